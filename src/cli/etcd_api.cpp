/*
 * Maps the etcd_api text to its enum value by exact comparison, quoting any other text in the
 * error message.
 */
#include "cli/etcd_api.h"

#include <string>

#include "common/quote.h"

namespace cfgctl::cli {

Result<EtcdApi> ParseEtcdApi(std::string_view setting) {
  if (setting.empty() || setting == "v2") return EtcdApi::kV2;
  if (setting == "v3") return EtcdApi::kV3;
  return Fail("unknown etcd_api " + Quote(setting) +
              ": accepted values are \"v2\" (the default) and \"v3\"");
}

}  // namespace cfgctl::cli
