#pragma once
// The process's etcd client, built once at start-up from the configured endpoint entries and
// the settings for secured clusters.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "etcd/client.h"

namespace cfgctl::etcd {

// The settings for secured clusters, as the settings file names them; each may be empty, and
// the certificate and its key are set together, the password only with a user.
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

// Builds the client from the entries. Contacts no server and reads no file. The error is the
// client's creation error (an entry that is no valid URL, or no entries at all).
common::Result<std::unique_ptr<Client>> InitEtcd(const std::vector<std::string>& entries,
                                                 const ClusterAccess& access = {});

}  // namespace cfgctl::etcd
