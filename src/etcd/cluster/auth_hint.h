#pragma once
// The hints that follow a refusal when authentication is on and no credentials were sent.

#include <string_view>

namespace cfgctl::etcd::cluster {

// The line added after an error that says the cluster wants a user when the member has no
// credentials configured.
inline constexpr std::string_view kAuthenticationHint =
    "authentication is on for this cluster: set etcd_user and etcd_password, or use a client "
    "certificate whose CN is an etcd user\n";

// The line added after a permission refusal over gRPC when the only identity sent was a client
// certificate: etcd took its CN as the user (or had none, for a certificate without a CN).
inline constexpr std::string_view kCertificateUserHint =
    "the cluster takes the user from the client certificate's CN: use a certificate whose CN is "
    "an etcd user whose role grants this key, or set etcd_user and etcd_password\n";

}  // namespace cfgctl::etcd::cluster
