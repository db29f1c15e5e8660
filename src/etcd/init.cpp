// Start-up of the process's client: its members in an order of this process's own.
#include "etcd/init.h"

#include <chrono>

namespace cfgctl::etcd {

std::string NormalizeEndpoint(const std::string& entry) {
  if (entry.starts_with("http://") || entry.starts_with("https://")) return entry;
  return "http://" + entry;
}

common::Result<std::unique_ptr<Client>> InitEtcd(const Options& options) {
  // The shuffle is seeded with the nanoseconds elapsed within the current second.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return Client::New(options, nanos % 1'000'000'000);
}

}  // namespace cfgctl::etcd
