#pragma once
// The error of a request that no member answered, over HTTP/1.1 and gRPC alike.

#include <string>
#include <vector>

namespace cfgctl::etcd::cluster {

// One item per member tried, in order:
//   client: etcd cluster is unavailable or misconfigured; error #0: <item>\n
std::string ClusterError(const std::vector<std::string>& errors);

}  // namespace cfgctl::etcd::cluster
