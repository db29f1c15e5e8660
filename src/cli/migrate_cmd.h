#pragma once
// The migrate subcommand: the v2 tree at KEY copied into v3 over the run's client, whatever
// etcd_api says (cli/migrate has the core and its lines).

#include <string>

#include "cli/context.h"
#include "etcd/client.h"

namespace cfgctl::cli {

// Runs migrate for `key` with the v2 keys view as the source and v3 as the target (over the
// JSON gateway under etcd_api = v3-gateway, over gRPC otherwise), printing through ctx.out, and
// gives the exit status: 0 when every key matched in v3 and held no other key under it (a dry run:
// when both sides could be read). An unknown migrate_overwrite prints its error before anything is
// read. A failure prints "migrate <key> failed. error:<reason>" and a line feed (none more when the
// reason ends with one).
int Migrate(const Context& ctx, etcd::Client* client, const std::string& key);

}  // namespace cfgctl::cli
