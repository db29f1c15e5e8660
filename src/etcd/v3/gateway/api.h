#pragma once
// The v3 API over etcd's JSON gateway: each typed request becomes its JSON body (request.h),
// goes through the Gateway (members in the client's order, tokens), and its reply is decoded
// (reply.h) into storage this object keeps, which the typed reply views. Of a reply's header
// only the revision is read.

#include <memory>

#include "etcd/client.h"
#include "etcd/v3/api.h"
#include "etcd/v3/gateway/client.h"
#include "etcd/v3/gateway/reply.h"

namespace cfgctl::etcd::v3::gateway {

class GatewayApi final : public V3Api {
 public:
  // REQUIRES: `client` outlives the api.
  explicit GatewayApi(Client& client) : client_(client), gateway_(client) {}

  common::Result<ResponseHeader> Put(const PutRequest& request) override;
  common::Result<void> Range(const RangeRequest& request, RangeResponse& out) override;
  common::Result<TxnResponse> Txn(const TxnRequest& request) override;
  // POST /v3/watch, its streamed reply read line by line (a record a line) as it comes.
  common::Result<void> WatchRange(const WatchCreateRequest& request,
                                  const std::function<bool(const WatchReply&)>& record) override;
  // As WatchRange, over the request's range; the reply's body bounded by kWatchQuietBound alone.
  common::Result<void> Watch(const WatchCreateRequest& request,
                             const std::function<bool(const WatchReply&)>& record) override;
  common::Result<void> Ready() override { return gateway_.Ready(); }
  // Over a Twin of the client.
  std::unique_ptr<V3Api> Twin() const override;

 private:
  GatewayApi(std::unique_ptr<Client> own_client, const GatewayApi& other)
      : client_(*own_client),
        own_client_(std::move(own_client)),
        gateway_(client_, other.gateway_) {}

  // One watch stream of `body`, its records read line by line as they come, each line let go
  // once read.
  common::Result<void> StreamWatch(const std::string& body,
                                   std::optional<std::chrono::milliseconds> body_idle,
                                   const std::function<bool(const WatchReply&)>& record);

  Client& client_;
  std::unique_ptr<Client> own_client_;  // a twin's client; the first api's is the caller's
  Gateway gateway_;
  RangeReply page_;  // reused by every page: its storage grows once
  TxnReply txn_;
};

}  // namespace cfgctl::etcd::v3::gateway
