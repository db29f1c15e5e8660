#pragma once
// The one place where a run's Store is chosen from its settings.

#include <memory>

#include "common/error.h"
#include "config/settings.h"
#include "etcd/client.h"
#include "etcd/store.h"

namespace cfgctl::cli {

// The store the commands run against: the v2 keys view, or the v3 gateway under
// etcd_api = v3. The error is the etcd_api message (see config/settings.h). REQUIRES: `client`
// outlives the store.
Result<std::unique_ptr<etcd::Store>> MakeStore(const config::Settings& settings,
                                               etcd::Client* client);

// The store of a command that needs none (its table row says so): every call fails with
// "no store for this command", and etcd_api is not checked.
std::unique_ptr<etcd::Store> NoStore();

}  // namespace cfgctl::cli
