#pragma once
// The process-wide etcd client, built once at start-up from the configured endpoint entries
// and the settings for secured clusters.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "etcd/client.h"

namespace cfgctl::etcd {

// The client of this process; set by InitEtcd before any subcommand runs.
extern std::unique_ptr<Client> etcdClient;

// The settings for secured clusters, as the settings file names them; each may be empty.
struct ClusterAccess {
  std::string cacert;    // etcd_cacert
  std::string cert;      // etcd_cert
  std::string key;       // etcd_key
  std::string user;      // etcd_user
  std::string password;  // etcd_password; never shown
};

// An entry that starts with "http://" or "https://" stays as it is; any other gets "http://"
// put in front (an empty entry becomes "http://").
std::string NormalizeEndpoint(const std::string& entry);

// Builds etcdClient from the entries. Contacts no server and reads no file. The error is the
// client's creation error (an entry that is no valid URL, or no entries at all), or a setting
// that cannot stand alone:
//   etcd_cert is set without etcd_key
//   etcd_key is set without etcd_cert
//   etcd_password is set without etcd_user
Result<Client*> InitEtcd(const std::vector<std::string>& entries, const ClusterAccess& access = {});

}  // namespace cfgctl::etcd
