#pragma once
// The lines after a cluster error for http:// members that seem to speak TLS, over HTTP/1.1
// and gRPC alike.

#include <string>
#include <vector>

#include "http/url.h"

namespace cfgctl::etcd::cluster {

// Whether a failed exchange with `endpoint` is what a TLS member does with a plain request: it
// closes the connection before any reply (the error ends with ": EOF").
bool MaybeTlsMember(const http::Url& endpoint, const std::string& error);

// One line per member in `suspects` that answers a TLS ClientHello, naming the https:// entry
// that reaches it (the port it was reached on kept):
//   member <url> seems to speak TLS: write its entry as https://<host:port>\n
std::string TlsHints(const std::vector<http::Url>& suspects);

}  // namespace cfgctl::etcd::cluster
