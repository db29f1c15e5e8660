/*
 * Joins the members' errors into one text, numbered from 0; an empty list gives just the opening
 * words, without a line break.
 */
#include "etcd/cluster/error.h"

namespace cfgctl::etcd::cluster {

std::string ClusterError(const std::vector<std::string>& errors) {
  std::string text = "client: etcd cluster is unavailable or misconfigured";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    text += "; error #" + std::to_string(i) + ": " + errors[i] + "\n";
  }
  return text;
}

}  // namespace cfgctl::etcd::cluster
