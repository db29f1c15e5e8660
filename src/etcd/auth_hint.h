#pragma once
// The hint that follows a refusal when authentication is on and no credentials were sent.

#include <string_view>

namespace cfgctl::etcd {

// The line added after an error that says the cluster wants a user when the member has no
// credentials configured.
inline constexpr std::string_view kAuthenticationHint =
    "authentication is on for this cluster: set etcd_user and etcd_password, or use a client "
    "certificate whose CN is an etcd user\n";

}  // namespace cfgctl::etcd
