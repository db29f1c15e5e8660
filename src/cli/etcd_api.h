#pragma once
// The etcd_api setting: which of etcd's APIs the key commands speak.

#include <string_view>

#include "common/error.h"

namespace cfgctl::cli {

enum class EtcdApi { kV2, kV3 };

// "v2", the empty text (also a missing key) -> v2; "v3" -> v3. Any other text is an error whose
// text is the one-line message, in the shape of the other settings' checks:
//   unknown etcd_api "v4": accepted values are "v2" (the default) and "v3"
Result<EtcdApi> ParseEtcdApi(std::string_view setting);

}  // namespace cfgctl::cli
