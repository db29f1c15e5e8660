#pragma once
// The process's etcd client, built once at start-up from the client's options.

#include <memory>
#include <string>

#include "common/error.h"
#include "etcd/client.h"
#include "etcd/options.h"

namespace cfgctl::etcd {

// An entry that starts with "http://" or "https://" stays as it is; any other gets "http://"
// put in front (an empty entry becomes "http://").
std::string NormalizeEndpoint(const std::string& entry);

// Builds the client over options.endpoints, in an order shuffled afresh for each process.
// Contacts no server and reads no file. The error is the client's creation error (an endpoint
// that is no valid URL, or no endpoints at all).
common::Result<std::unique_ptr<Client>> InitEtcd(const Options& options);

}  // namespace cfgctl::etcd
