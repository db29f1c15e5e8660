#pragma once
// The client's options, filled once from the settings.

#include "config/settings.h"
#include "etcd/options.h"

namespace cfgctl::config {

// The client's options from the settings: etcd_addrs' entries completed into endpoints
// (etcd::NormalizeEndpoint), etcd_cacert / etcd_cert / etcd_key as the TLS settings, etcd_user
// and etcd_password as the credentials (none without a user), the proxies of the environment;
// every other tunable keeps its default. REQUIRES: s.cluster_access holds no error.
etcd::Options ClientOptions(const Settings& s);

}  // namespace cfgctl::config
