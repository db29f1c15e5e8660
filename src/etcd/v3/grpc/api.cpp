/*
 * Carries typed v3 requests over gRPC and turns the replies into typed results or errors. Put,
 * Range and Txn encode their request and go through CallFor and Call; both watches go through
 * StreamWatch. The two paths meet in Checked, which gets a token, sends, and renews a refused
 * token once. Tokens are shared by later calls through tokens_, while body_ holds the last unary
 * reply, so a decoded reply must be used before the next unary call replaces it.
 */
#include "etcd/v3/grpc/api.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/quote.h"
#include "etcd/v3/grpc/messages.h"
#include "etcd/v3/refusal.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

constexpr int kOk = 0;

// The status is the index into the table, so the names must stay in the order of gRPC's codes: 3
// gives INVALID_ARGUMENT. A server may send a number outside it, such as 42, which gets a fixed
// text.
std::string_view StatusName(int status) {
  static constexpr std::string_view kNames[] = {"OK",
                                                "CANCELLED",
                                                "UNKNOWN",
                                                "INVALID_ARGUMENT",
                                                "DEADLINE_EXCEEDED",
                                                "NOT_FOUND",
                                                "ALREADY_EXISTS",
                                                "PERMISSION_DENIED",
                                                "RESOURCE_EXHAUSTED",
                                                "FAILED_PRECONDITION",
                                                "ABORTED",
                                                "OUT_OF_RANGE",
                                                "UNIMPLEMENTED",
                                                "INTERNAL",
                                                "UNAVAILABLE",
                                                "DATA_LOSS",
                                                "UNAUTHENTICATED"};
  if (status < 0 || static_cast<std::size_t>(status) >= std::size(kNames)) return "unknown status";
  return kNames[status];
}

// A watch message as the store reads it, the same whichever way the watch came: keys and
// values copied out of the message, which the next one replaces.
void ToWatchReply(const WatchResponse& message, WatchReply& out) {
  // `out` is reused from message to message, so every field is assigned, false and zero too, and
  // the events are cleared; otherwise one message's state would show in the next.
  out.revision = static_cast<std::uint64_t>(message.header.revision);
  out.created = message.created;
  out.canceled = message.canceled;
  out.compact_revision = message.compact_revision;
  out.cancel_reason = message.cancel_reason;
  out.events.clear();
  for (const Event& event : message.events) {
    const KeyValueView& kv = event.kv;
    out.events.push_back({.deleted = event.type == Event::Type::kDelete,
                          .kv = {.key = std::string(kv.key),
                                 .value = std::string(kv.value),
                                 .create_revision = kv.create_revision,
                                 .mod_revision = kv.mod_revision,
                                 .version = kv.version}});
    // Set only when the message brought the earlier pair, which may itself have an empty value.
    if (event.prev_kv) out.events.back().prev_value = std::string(event.prev_kv->value);
  }
}

common::Error Malformed(std::string_view method) {
  return common::Error{"v3 gRPC reply to " + std::string(method) + " is malformed"};
}

}  // namespace

// The status goes to V3Refusal along with either text, so the error can be classed even when etcd
// sent no words.
common::Error GrpcRefusal(const GrpcReply& reply) {
  if (!reply.message.empty()) return V3Refusal(reply.status, reply.message);
  return V3Refusal(reply.status, "v3 gRPC error code " + std::to_string(reply.status) + " (" +
                                     std::string(StatusName(reply.status)) + ")");
}

// Asked anew each time and not kept, since the answer depends on the member the next call goes to
// and a failover can change it.
std::optional<cluster::Credentials> GrpcApi::CurrentCredentials() const {
  if (!options_.credentials) return std::nullopt;
  return options_.credentials();
}

common::Result<GrpcReply> GrpcApi::Send(const Sender& send,
                                        const std::optional<cluster::Credentials>& credentials) {
  GrpcMetadata metadata;
  if (credentials) {
    // The password is part of the key, so a changed password does not find the old one's token. An
    // empty token sends no metadata at all.
    const auto it = tokens_.find({credentials->user, credentials->password});
    if (it != tokens_.end() && !it->second.empty()) metadata.emplace_back("token", it->second);
  }
  return send(metadata);
}

// Goes to the caller directly, not through Call: Checked would come back here for a token, and
// body_ would be replaced.
common::Result<void> GrpcApi::Authenticate(const cluster::Credentials& credentials) {
  const std::string request =
      Encode(AuthenticateRequest{.name = credentials.user, .password = credentials.password});
  common::Result<GrpcReply> reply = caller_.Call(kGrpcAuthenticate, request, {});
  if (!reply) return std::unexpected(reply.error());
  const Key key{credentials.user, credentials.password};
  if (reply->status != kOk) {
    if (IsAuthOff(reply->message)) {
      // The empty entry records that authentication is off. EnsureToken then finds the key and
      // does not ask again before every call.
      tokens_[key] = "";
      return {};
    }
    return common::Fail("authentication as user " + common::Quote(credentials.user) +
                            " failed: " + GrpcRefusal(*reply).text,
                        common::ErrorKind::kPermission);
  }
  // An empty token is refused here because in tokens_ it would read as authentication being off.
  // The decoded token views the reply, so it is copied before being kept.
  AuthenticateResponse decoded;
  // The token goes back in a header: a control character would end that header early.
  if (!Decode(reply->body, decoded) || decoded.token.empty() ||
      std::ranges::any_of(decoded.token, common::IsControl)) {
    return std::unexpected(Malformed(kGrpcAuthenticate));
  }
  tokens_[key] = std::string(decoded.token);
  return {};
}

common::Result<void> GrpcApi::EnsureToken(const std::optional<cluster::Credentials>& credentials) {
  // Tests for the entry, not for a token in it: an empty one counts as ready.
  if (!credentials || tokens_.contains({credentials->user, credentials->password})) return {};
  return Authenticate(*credentials);
}

common::Result<GrpcReply> GrpcApi::Checked(const Sender& send,
                                           const std::function<bool()>& repeatable) {
  std::optional<cluster::Credentials> credentials = CurrentCredentials();
  if (common::Result<void> ready = EnsureToken(credentials); !ready)
    return std::unexpected(ready.error());
  common::Result<GrpcReply> reply = Send(send, credentials);
  // A call that got no reply returns its error as it is; only a status from etcd can lead to a
  // renewal.
  if (!reply || reply->status == kOk) return reply;
  // The member that answered is the pinned one now; a token problem there is met once with a
  // fresh token for that member's credentials.
  credentials = CurrentCredentials();
  if (!credentials || !WantsNewToken(reply->status, reply->message) || !repeatable()) {
    // This case passes by Hinted, which would name the certificate's user when a client
    // certificate is set; here the matter is a missing token.
    if (!credentials && WantsNewToken(reply->status, reply->message)) {
      return std::unexpected(WithAuthenticationHint(GrpcRefusal(*reply), false));
    }
    return std::unexpected(Hinted(GrpcRefusal(*reply), credentials));
  }
  // Dropped before asking again, so that a failed renewal leaves no stale token and the next call
  // starts with Authenticate.
  tokens_.erase({credentials->user, credentials->password});
  if (common::Result<void> renewed = Authenticate(*credentials); !renewed) {
    return std::unexpected(renewed.error());
  }
  // The second answer is final. A call whose renewed token is refused too has made three sends
  // here: the call, Authenticate, the call again.
  reply = Send(send, credentials);
  if (reply && reply->status != kOk) return std::unexpected(GrpcRefusal(*reply));
  return reply;
}

common::Result<void> GrpcApi::Call(std::string_view method, const std::string& request) {
  // The last reply's views end with this call: its message goes before the next one arrives.
  std::string().swap(body_);
  // A unary call may go again after a token refusal, writes included, since etcd turned the first
  // one down.
  common::Result<GrpcReply> reply =
      Checked([&](const GrpcMetadata& metadata) { return caller_.Call(method, request, metadata); },
              [] { return true; });
  if (!reply) return std::unexpected(reply.error());
  // Moved into the member before anything decodes it: views into the local reply would dangle once
  // this returns.
  body_ = std::move(reply->body);
  return {};
}

template <class Reply, class... Bounds>
common::Result<void> GrpcApi::CallFor(std::string_view method, const std::string& request,
                                      Reply& out, Bounds... bounds) {
  if (common::Result<void> called = Call(method, request); !called) return called;
  if (!Decode(body_, out, bounds...)) {
    // A write's reply that came and could not be read: the member may have carried it out.
    common::Error malformed = Malformed(method);
    // A range changes nothing, so its unreadable reply leaves no outcome in doubt and keeps the
    // default kind.
    if (method != kGrpcRange) malformed.kind = common::ErrorKind::kUnknownOutcome;
    return std::unexpected(std::move(malformed));
  }
  return {};
}

common::Result<ResponseHeader> GrpcApi::Put(const PutRequest& request) {
  PutResponse reply;
  if (common::Result<void> done = CallFor(kGrpcPut, Encode(request), reply); !done) {
    return std::unexpected(done.error());
  }
  return reply.header;
}

common::Result<void> GrpcApi::Range(const RangeRequest& request, RangeResponse& out) {
  return CallFor(kGrpcRange, Encode(request), out);
}

// The request bounds how many responses its reply may hold: for a txn of two puts, a reply with
// three does not decode and the outcome is unknown.
common::Result<TxnResponse> GrpcApi::Txn(const TxnRequest& request) {
  TxnResponse reply;
  if (common::Result<void> done =
          CallFor(kGrpcTxn, Encode(request), reply, request.MostResponses());
      !done) {
    return std::unexpected(done.error());
  }
  return reply;
}

common::Result<void> GrpcApi::WatchRange(const WatchCreateRequest& request,
                                         const std::function<bool(const WatchReply&)>& record) {
  return StreamWatch(Encode(request), StreamBounds{}, record);
}

common::Result<void> GrpcApi::Watch(const WatchCreateRequest& request,
                                    const std::function<bool(const WatchReply&)>& record) {
  return StreamWatch(Encode(request), StreamBounds{.idle = kWatchQuietBound}, record);
}

// The sink can only say stop, so why it stopped is kept in `malformed` and `refused` and read
// after the stream has ended.
common::Result<void> GrpcApi::StreamWatch(const std::string& request, const StreamBounds& bounds,
                                          const std::function<bool(const WatchReply&)>& record) {
  std::size_t taken = 0;
  bool malformed = false;
  std::optional<common::Error> refused;  // a watch etcd canceled as a refusal
  WatchResponse message;
  WatchReply reply;
  const GrpcMessageSink take = [&](std::string& bytes) {
    // Counted before decoding, so even an unreadable message rules out a repeat; events already
    // given to `record` would otherwise come twice.
    ++taken;
    if (!Decode(bytes, message)) return malformed = true;
    ToWatchReply(message, reply);
    // A cancel that is no refusal leaves `refused` empty and goes on to `record`, which sees the
    // canceled flag and the compact revision.
    if (reply.canceled && (refused = WatchCancelRefusal(reply.cancel_reason))) return true;
    return record(reply);
  };
  common::Result<GrpcReply> done = Checked(
      [&](const GrpcMetadata& metadata) {
        return caller_.Stream(kGrpcWatch, request, metadata, take, bounds);
      },
      [&] { return taken == 0; });
  // The order matters: a failed call is reported first, then an unreadable message, then a cancel,
  // which arrives inside a stream that itself ended well.
  if (!done) return std::unexpected(std::move(done.error()));
  if (malformed) return std::unexpected(Malformed(kGrpcWatch));
  if (refused) return std::unexpected(Hinted(std::move(*refused), CurrentCredentials()));
  return {};
}

common::Error GrpcApi::Hinted(common::Error refusal,
                              const std::optional<cluster::Credentials>& credentials) const {
  if (!credentials && options_.client_certificate)
    return WithCertificateUserHint(std::move(refusal));
  return WithAuthenticationHint(std::move(refusal), credentials.has_value());
}

// The twin starts with a copy of the tokens, so it need not authenticate again; later renewals on
// either side stay there. Plain `new` is used because make_unique cannot reach the private
// constructor.
std::unique_ptr<V3Api> GrpcApi::Twin() const {
  if (!options_.new_caller) return nullptr;
  std::unique_ptr<GrpcCaller> caller = options_.new_caller();
  if (!caller) return nullptr;
  return std::unique_ptr<V3Api>(new GrpcApi(std::move(caller), *this));
}

}  // namespace cfgctl::etcd::v3::grpc
