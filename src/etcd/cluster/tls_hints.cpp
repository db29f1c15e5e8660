/*
 * Picks out failures that look like a TLS member refusing plain HTTP, then probes those members
 * and suggests https entries.
 */
#include "etcd/cluster/tls_hints.h"

#include "http/tls_probe.h"

namespace cfgctl::etcd::cluster {

bool MaybeTlsMember(const http::Url& endpoint, const std::string& error) {
  return endpoint.scheme == "http" && error.ends_with(": EOF");
}

std::string TlsHints(const std::vector<http::Url>& suspects) {
  std::string hints;
  for (const http::Url& member : suspects) {
    std::string port = http::Port(member);
    if (port.empty()) port = std::string(http::DefaultPort(member.scheme));
    if (!http::SpeaksTls(http::Hostname(member), port)) continue;
    http::Url https = member;
    https.scheme = "https";
    if (http::Port(member).empty()) https.host += ":" + port;
    hints += "member " + http::Redacted(member) + " seems to speak TLS: write its entry as " +
             http::Redacted(https) + "\n";
  }
  return hints;
}

}  // namespace cfgctl::etcd::cluster
