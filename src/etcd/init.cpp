// Start-up of the process-wide client: endpoints normalised, settings for secured clusters
// checked for what can be checked without reading a file.
#include "etcd/init.h"

#include <chrono>

namespace cfgctl::etcd {

std::unique_ptr<Client> etcdClient;

std::string NormalizeEndpoint(const std::string& entry) {
  if (entry.starts_with("http://") || entry.starts_with("https://")) return entry;
  return "http://" + entry;
}

Result<Client*> InitEtcd(const std::vector<std::string>& entries, const ClusterAccess& access) {
  ClientConfig config;
  for (const std::string& entry : entries) config.endpoints.push_back(NormalizeEndpoint(entry));
  config.tls = {.ca_file = access.cacert, .cert_file = access.cert, .key_file = access.key};
  if (Result<void> pair = CheckClientPair(config.tls); !pair) return std::unexpected(pair.error());
  if (!access.user.empty()) {
    config.credentials = Credentials{access.user, access.password};
  } else if (!access.password.empty()) {
    return Fail("etcd_password is set without etcd_user");
  }
  // The shuffle is seeded with the nanoseconds elapsed within the current second.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Result<std::unique_ptr<Client>> client = Client::New(config, nanos % 1'000'000'000);
  if (!client) return std::unexpected(client.error());
  etcdClient = std::move(*client);
  return etcdClient.get();
}

}  // namespace cfgctl::etcd
