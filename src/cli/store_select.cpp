#include "cli/store_select.h"

#include "etcd/v2_store.h"

namespace cfgctl::cli {

std::unique_ptr<etcd::Store> MakeStore(const Settings& /*settings*/, etcd::Client* client) {
  return std::make_unique<etcd::V2Store>(client);
}

}  // namespace cfgctl::cli
