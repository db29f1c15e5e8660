#include "cli/store_select.h"

#include "cli/etcd_api.h"
#include "etcd/v2/store.h"
#include "etcd/v3/store.h"

namespace cfgctl::cli {

Result<std::unique_ptr<etcd::Store>> MakeStore(const Settings& settings, etcd::Client* client) {
  Result<EtcdApi> api = ParseEtcdApi(settings.etcdApi);
  if (!api) return std::unexpected(api.error());
  if (*api == EtcdApi::kV3) return std::make_unique<etcd::V3Store>(*client);
  return std::make_unique<etcd::V2Store>(client);
}

}  // namespace cfgctl::cli
