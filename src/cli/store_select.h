#pragma once
// The one place where a run's Store is chosen from its settings.

#include <memory>

#include "common/error.h"
#include "config/settings.h"
#include "etcd/client.h"
#include "etcd/store.h"

namespace cfgctl::cli {

// The store the commands run against: the v2 keys view, v3 over gRPC under etcd_api = v3, or
// v3 over the JSON gateway under etcd_api = v3-gateway. The error is the etcd_api message (see
// config/settings.h). REQUIRES: `client` outlives the store.
common::Result<std::unique_ptr<etcd::Store>> MakeStore(const config::Settings& settings,
                                                       etcd::Client* client);

// The v3 store for `api`: over the JSON gateway under v3-gateway, over gRPC under anything
// else. REQUIRES: `client` outlives the store.
std::unique_ptr<etcd::Store> MakeV3Store(config::EtcdApi api, etcd::Client& client);

// The store of a command that needs none (its table row says so): every call fails with
// "no store for this command", and etcd_api is not checked.
std::unique_ptr<etcd::Store> NoStore();

}  // namespace cfgctl::cli
