// Start-up of the process's client: endpoints normalised, the settings for secured clusters
// handed on (config/settings.h has checked that they stand together).
#include "etcd/init.h"

#include <chrono>

namespace cfgctl::etcd {

std::string NormalizeEndpoint(const std::string& entry) {
  if (entry.starts_with("http://") || entry.starts_with("https://")) return entry;
  return "http://" + entry;
}

common::Result<std::unique_ptr<Client>> InitEtcd(const std::vector<std::string>& entries,
                                                 const ClusterAccess& access) {
  ClientConfig config;
  for (const std::string& entry : entries) config.endpoints.push_back(NormalizeEndpoint(entry));
  config.tls = {.ca_file = access.cacert, .cert_file = access.cert, .key_file = access.key};
  if (!access.user.empty()) config.credentials = cluster::Credentials{access.user, access.password};
  // The shuffle is seeded with the nanoseconds elapsed within the current second.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return Client::New(config, nanos % 1'000'000'000);
}

}  // namespace cfgctl::etcd
