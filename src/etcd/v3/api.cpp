/*
 * Gives the pure virtual WatchAll a body, callable by its qualified name, that fails without
 * calling `record`.
 */
#include "etcd/v3/api.h"

namespace cfgctl::etcd {

Result<void> V3Api::WatchAll(std::int64_t /*start*/,
                             const std::function<bool(const WatchReply&)>& /*record*/) {
  return Fail("history needs etcd's JSON gateway: watching over gRPC is not built yet");
}

}  // namespace cfgctl::etcd
