#pragma once
// The one place where a run's Store is chosen from its settings.

#include <memory>

#include "cli/settings.h"
#include "etcd/client.h"
#include "etcd/store.h"

namespace cfgctl::cli {

// The store the commands run against. REQUIRES: `client` outlives the store.
std::unique_ptr<etcd::Store> MakeStore(const Settings& settings, etcd::Client* client);

}  // namespace cfgctl::cli
