#pragma once
// The lines that follow a cluster error when its items show a setup mistake the operator can
// fix in app.conf: a member that wants a client certificate, a member whose certificate no
// trusted CA signed, a member that does not speak gRPC. Used by the HTTP/1.1 loop and the gRPC
// loop alike.

#include <string>
#include <vector>

namespace cfgctl::etcd::cluster {

// One line per kind of mistake that any of `errors` (the cluster error's items) shows, each
// once, in this order:
//   the member wants a client certificate that its CA signed: set etcd_cert and etcd_key in
//   app.conf\n
//   the member's certificate is not signed by a CA this host trusts: set etcd_cacert in
//   app.conf to the CA that signed it\n
//   the member does not speak gRPC: set etcd_api = v3-gateway in app.conf to use its JSON
//   gateway\n
std::string SetupHints(const std::vector<std::string>& errors);

}  // namespace cfgctl::etcd::cluster
