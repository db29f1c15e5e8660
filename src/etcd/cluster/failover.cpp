/*
 * Builds the failover notice, passing both URLs through http::Redacted to keep their passwords
 * out.
 */
#include "etcd/cluster/failover.h"

namespace cfgctl::etcd::cluster {

std::string FailoverLine(const http::Url& left, const http::Url& next, std::string_view reason) {
  return "left member " + http::Redacted(left) + " for " + http::Redacted(next) + ": " +
         std::string(reason) + "\n";
}

}  // namespace cfgctl::etcd::cluster
