#pragma once
// The v3 API over native gRPC: each typed request is encoded as its protobuf message
// (grpc/messages.h) and sent as one unary call through a GrpcCaller, which picks the member and
// fails over. With credentials, the calls carry the token of etcd's Authenticate in the
// `token` metadata; a refusal that asks for a fresh token gets one, and the call goes once
// more. A refusal ends the call with etcd's message ("etcdserver: permission denied") as the
// gateway shows it. The reply of a call is kept here, and its typed reply views it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "etcd/cluster/credentials.h"
#include "etcd/v3/api.h"
#include "etcd/v3/grpc/call.h"

namespace cfgctl::etcd::v3::grpc {

inline constexpr std::string_view kGrpcRange = "/etcdserverpb.KV/Range";
inline constexpr std::string_view kGrpcPut = "/etcdserverpb.KV/Put";
inline constexpr std::string_view kGrpcDeleteRange = "/etcdserverpb.KV/DeleteRange";
inline constexpr std::string_view kGrpcTxn = "/etcdserverpb.KV/Txn";
inline constexpr std::string_view kGrpcAuthenticate = "/etcdserverpb.Auth/Authenticate";
inline constexpr std::string_view kGrpcWatch = "/etcdserverpb.Watch/Watch";

struct GrpcApiOptions {
  // The credentials for the member the next call goes to (Client::CredentialsFor of the
  // pinned member); unset or nullopt: no authentication, and nothing extra is sent (a client
  // certificate's Common Name is then the etcd user).
  std::function<std::optional<cluster::Credentials>()> credentials;
  // A caller over a connection of its own, for a Twin; unset: Twin gives nullptr.
  std::function<std::unique_ptr<GrpcCaller>()> new_caller;
  // A client certificate goes with every call. Without credentials, a refusal that is not for
  // a missing user is then the certificate's user's (its Common Name's role), and gets no
  // authentication hint.
  bool client_certificate = false;
};

class GrpcApi final : public V3Api {
 public:
  // REQUIRES: `caller` outlives the api.
  GrpcApi(GrpcCaller& caller, GrpcApiOptions options)
      : caller_(caller), options_(std::move(options)) {}

  common::Result<ResponseHeader> Put(const PutRequest& request) override;
  common::Result<void> Range(const RangeRequest& request, RangeResponse& out) override;
  common::Result<TxnResponse> Txn(const TxnRequest& request) override;
  // A bidirectional stream of which this client sends one create_request, then END_STREAM:
  // etcd goes on sending after the client's half-close, and nothing more needs to go. Ended by
  // a reset (CANCEL) once `record` needs no more, the connection kept; a message that is no
  // WatchResponse ends it with the call's malformed-reply error.
  common::Result<void> WatchRange(const WatchCreateRequest& request,
                                  const std::function<bool(const WatchReply&)>& record) override;
  // As WatchRange, over the request's range, the stream bounded by kWatchQuietBound alone.
  common::Result<void> Watch(const WatchCreateRequest& request,
                             const std::function<bool(const WatchReply&)>& record) override;
  common::Result<void> Ready() override { return EnsureToken(CurrentCredentials()); }
  // Over options.new_caller's caller, with the same options and the tokens held here.
  std::unique_ptr<V3Api> Twin() const override;

 private:
  using Key = std::pair<std::string, std::string>;  // user and password

  GrpcApi(std::unique_ptr<GrpcCaller> own_caller, const GrpcApi& other)
      : caller_(*own_caller),
        own_caller_(std::move(own_caller)),
        options_(other.options_),
        tokens_(other.tokens_) {}

  // Sends a call with this metadata.
  using Sender = std::function<common::Result<GrpcReply>(const GrpcMetadata& metadata)>;

  std::optional<cluster::Credentials> CurrentCredentials() const;
  // `refusal` with the hint its identity calls for: the certificate's user when a client
  // certificate went alone, else the authentication hint when no credentials went.
  common::Error Hinted(common::Error refusal,
                       const std::optional<cluster::Credentials>& credentials) const;
  // One call with the token for `credentials` (when one is held and not empty).
  common::Result<GrpcReply> Send(const Sender& send,
                                 const std::optional<cluster::Credentials>& credentials);
  // One call with the token for the member it goes to; a refusal that asks for a fresh token
  // gets one, and the call goes once more when `repeatable` says so. A refusal is an error.
  common::Result<GrpcReply> Checked(const Sender& send, const std::function<bool()>& repeatable);
  // Calls `method`; the OK reply's message is left in body_. A refusal is an error.
  common::Result<void> Call(std::string_view method, const std::string& request);
  // Call, and the reply decoded into `out` (with the decoder's `bounds`), viewing body_.
  template <class Reply, class... Bounds>
  common::Result<void> CallFor(std::string_view method, const std::string& request, Reply& out,
                               Bounds... bounds);
  // Makes sure a token (or the knowledge that none is needed) is held for `credentials`.
  common::Result<void> EnsureToken(const std::optional<cluster::Credentials>& credentials);
  common::Result<void> Authenticate(const cluster::Credentials& credentials);
  // One Watch stream of the encoded `request`, read within `bounds`.
  common::Result<void> StreamWatch(const std::string& request, const StreamBounds& bounds,
                                   const std::function<bool(const WatchReply&)>& record);

  GrpcCaller& caller_;
  std::unique_ptr<GrpcCaller> own_caller_;  // a twin's; the first api's is the caller's
  GrpcApiOptions options_;
  // The token per credentials; an empty token: the cluster has authentication off.
  std::map<Key, std::string> tokens_;
  std::string body_;  // the last reply's message, which the last typed reply views
};

// The error of a call that ended with a status other than OK: etcd's message, or, when it
// sent none, the status ("v3 gRPC error code 3 (INVALID_ARGUMENT)").
common::Error GrpcRefusal(const GrpcReply& reply);

}  // namespace cfgctl::etcd::v3::grpc
