#pragma once
// The process-wide etcd client, built once at start-up from the configured endpoint entries.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "etcd/client.h"

namespace cfgctl::etcd {

// The client of this process; set by InitEtcd before any subcommand runs.
extern std::unique_ptr<Client> etcdClient;

// An entry that starts with "http://" or "https://" stays as it is; any other gets "http://"
// put in front (an empty entry becomes "http://").
std::string NormalizeEndpoint(const std::string& entry);

// Builds etcdClient from the entries. Contacts no server. The error is the client's creation
// error (an entry that is no valid URL, or no entries at all).
Result<Client*> InitEtcd(const std::vector<std::string>& entries);

}  // namespace cfgctl::etcd
