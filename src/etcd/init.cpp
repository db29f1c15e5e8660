#include "etcd/init.h"

#include <chrono>

namespace cfgctl::etcd {

std::unique_ptr<Client> etcdClient;

std::string NormalizeEndpoint(const std::string& entry) {
  if (entry.starts_with("http://") || entry.starts_with("https://")) return entry;
  return "http://" + entry;
}

Result<Client*> InitEtcd(const std::vector<std::string>& entries) {
  ClientConfig config;
  for (const std::string& entry : entries) config.endpoints.push_back(NormalizeEndpoint(entry));
  // The shuffle is seeded with the nanoseconds elapsed within the current second.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Result<std::unique_ptr<Client>> client = Client::New(config, nanos % 1'000'000'000);
  if (!client) return std::unexpected(client.error());
  etcdClient = std::move(*client);
  return etcdClient.get();
}

}  // namespace cfgctl::etcd
