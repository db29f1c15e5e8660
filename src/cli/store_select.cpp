/*
 * Turns the etcd_api setting into a Store. MakeStore passes on a bad setting's error, builds the
 * v2 store itself and leaves the v3 transports to MakeV3Store. NoStore looks at no setting and
 * returns a store whose operations fail.
 */
#include "cli/store_select.h"

#include "etcd/v2/store.h"
#include "etcd/v3/gateway/api.h"
#include "etcd/v3/grpc/store.h"
#include "etcd/v3/store.h"

namespace cfgctl::cli {
namespace {

class Absent final : public etcd::Store {
 public:
  // This call has no way to report an error, so it gives the smallest usable batch size; zero
  // could stall a caller that splits its writes by it.
  std::size_t BatchLimit() const override { return 1; }
  common::Result<void> Put(std::string_view, std::string_view) override { return Missing(); }
  common::Result<void> PutMany(std::span<const etcd::KeyValue>) override { return Missing(); }
  common::Result<void> Read(std::string_view, const etcd::EntryVisitor&) override {
    return Missing();
  }
  common::Result<std::vector<std::string>> Remove(std::string_view) override { return Missing(); }
  common::Result<std::int64_t> ReadVersioned(std::string_view,
                                             const etcd::VersionedVisitor&) override {
    return Missing();
  }
  common::Result<void> WriteGuarded(std::span<const etcd::GuardedWrite>) override {
    return Missing();
  }

 private:
  // std::unexpected converts to a Result of any value type, so one helper serves all the overrides
  // that fail.
  static std::unexpected<common::Error> Missing() {
    return common::Fail("no store for this command");
  }
};

}  // namespace

common::Result<std::unique_ptr<etcd::Store>> MakeStore(const config::Settings& settings,
                                                       etcd::Client* client) {
  const common::Result<config::EtcdApi>& api = settings.etcd_api;
  if (!api) return std::unexpected(api.error());
  if (*api == config::EtcdApi::kV2) return std::make_unique<etcd::v2::V2Store>(client);
  return MakeV3Store(*api, *client);
}

std::unique_ptr<etcd::Store> MakeV3Store(config::EtcdApi api, etcd::Client& client) {
  // Any value but kV3Gateway ends in gRPC, kV2 included, so a caller must deal with v2 first, as
  // MakeStore does.
  if (api == config::EtcdApi::kV3Gateway) {
    return std::make_unique<etcd::v3::V3Store>(
        std::make_unique<etcd::v3::gateway::GatewayApi>(client), client.options().v3);
  }
  return etcd::v3::grpc::MakeGrpcStore(client);
}

std::unique_ptr<etcd::Store> NoStore() { return std::make_unique<Absent>(); }

}  // namespace cfgctl::cli
