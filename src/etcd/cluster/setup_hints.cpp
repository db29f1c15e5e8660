#include "etcd/cluster/setup_hints.h"

#include <algorithm>
#include <string_view>

namespace cfgctl::etcd::cluster {
namespace {

struct Hint {
  std::vector<std::string_view> signs;  // texts of an item that show the mistake
  std::string_view line;
};

// What TLS says when the member refused our handshake for want of a client certificate (TLS 1.2
// and TLS 1.3), when no trusted CA signed the member's certificate, and what nghttp2 says when
// the first reply to our HTTP/2 preface is no HTTP/2 frame.
const Hint kHints[] = {
    {{"alert bad certificate", "alert certificate required"},
     "the member wants a client certificate that its CA signed: set etcd_cert and etcd_key in "
     "app.conf\n"},
    {{"unable to get local issuer certificate", "self-signed certificate in certificate chain",
      "self signed certificate in certificate chain"},
     "the member's certificate is not signed by a CA this host trusts: set etcd_cacert in "
     "app.conf to the CA that signed it\n"},
    {{"SETTINGS expected"},
     "the member does not speak gRPC: set etcd_api = v3-gateway in app.conf to use its JSON "
     "gateway\n"},
};

bool Shows(const std::vector<std::string>& errors, const Hint& hint) {
  return std::ranges::any_of(errors, [&](const std::string& item) {
    return std::ranges::any_of(
        hint.signs, [&](std::string_view sign) { return item.find(sign) != std::string::npos; });
  });
}

}  // namespace

std::string SetupHints(const std::vector<std::string>& errors) {
  std::string lines;
  for (const Hint& hint : kHints) {
    if (Shows(errors, hint)) lines += hint.line;
  }
  return lines;
}

}  // namespace cfgctl::etcd::cluster
