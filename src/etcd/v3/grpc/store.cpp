/*
 * Joins a client's gRPC caller, the API that calls through it and the store over that API into one
 * object with one owner. The store owns the API wrapper, the wrapper owns caller and API, and its
 * methods hand each call on unchanged. The client is borrowed: the callbacks given to the API
 * refer to it.
 */
#include "etcd/v3/grpc/store.h"

#include <utility>

#include "etcd/v3/grpc/api.h"
#include "etcd/v3/grpc/client.h"
#include "etcd/v3/store.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

// A GrpcApi together with the caller it calls through; twins call through twins of it.
class OwnedGrpcApi final : public V3Api {
 public:
  OwnedGrpcApi(Client& client, std::unique_ptr<GrpcClient> caller)
      : caller_(std::move(caller)), api_(*caller_, ApiOptions(client, *caller_)) {}

  common::Result<ResponseHeader> Put(const PutRequest& request) override {
    return api_.Put(request);
  }
  common::Result<void> Range(const RangeRequest& request, RangeResponse& out) override {
    return api_.Range(request, out);
  }
  common::Result<TxnResponse> Txn(const TxnRequest& request) override { return api_.Txn(request); }
  common::Result<void> Ready() override { return api_.Ready(); }
  common::Result<void> WatchRange(const WatchCreateRequest& request,
                                  const std::function<bool(const WatchReply&)>& record) override {
    return api_.WatchRange(request, record);
  }
  common::Result<void> Watch(const WatchCreateRequest& request,
                             const std::function<bool(const WatchReply&)>& record) override {
    return api_.Watch(request, record);
  }
  std::unique_ptr<V3Api> Twin() const override { return api_.Twin(); }

 private:
  // Both callbacks capture by reference. The pinned member is looked up when the callback runs, so
  // after a failover the credentials are those for the member pinned then.
  static GrpcApiOptions ApiOptions(const Client& client, const GrpcClient& caller) {
    return GrpcApiOptions{
        .credentials = [&client,
                        &caller] { return client.CredentialsFor(caller.PinnedEndpoint()); },
        .new_caller = [&caller]() -> std::unique_ptr<GrpcCaller> { return caller.Twin(); },
        .client_certificate = !client.options().http.tls.cert_file.empty(),
    };
  }

  // Declared before api_, which is built on *caller_: members are built in this order and
  // destroyed in reverse.
  std::unique_ptr<GrpcClient> caller_;
  GrpcApi api_;
};

}  // namespace

std::unique_ptr<Store> MakeGrpcStore(Client& client) {
  // A copy, so the page size set below leaves the client's own options as they were.
  V3Options v3 = client.options().v3;
  v3.page_size = v3.grpc_page_size;
  return std::make_unique<V3Store>(
      std::make_unique<OwnedGrpcApi>(client, GrpcClient::ForClient(client)), v3);
}

}  // namespace cfgctl::etcd::v3::grpc
