#pragma once
// The one place where a run's Store is chosen from its settings.

#include <memory>

#include "cli/settings.h"
#include "common/error.h"
#include "etcd/client.h"
#include "etcd/store.h"

namespace cfgctl::cli {

// The store the commands run against: the v2 keys view, or the v3 gateway under
// etcd_api = v3. The error is the etcd_api message (see cli/etcd_api.h). REQUIRES: `client`
// outlives the store.
Result<std::unique_ptr<etcd::Store>> MakeStore(const Settings& settings, etcd::Client* client);

}  // namespace cfgctl::cli
