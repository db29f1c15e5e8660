/*
 * Sends v3 requests as gRPC calls and turns the replies into messages or errors. Put, Range and
 * Txn encode their request and go through CallFor to Call, which sees to a token, sends, and meets
 * a token refusal with one new authentication and one resend. Two members carry state between
 * calls: tokens_, keyed by user and password, and body_, the bytes of the last successful reply,
 * from which CallFor decodes.
 */
#include "etcd/v3/grpc_api.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/quote.h"
#include "etcd/v3/refusal.h"

namespace cfgctl::etcd {
namespace {

constexpr int kOk = 0;

// The index is the status code, so the order of the names matters: 5 gives NOT_FOUND, 16 gives
// UNAUTHENTICATED, and 17 or -1 gets the text for unknown codes.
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

Error Malformed(std::string_view method) {
  return Error{"v3 gRPC reply to " + std::string(method) + " is malformed"};
}

}  // namespace

// A refusal without a message still gets a text that names its code: status 5 gives "v3 gRPC error
// code 5 (NOT_FOUND)".
Error GrpcRefusal(const GrpcReply& reply) {
  if (!reply.message.empty()) return V3Refusal(reply.status, reply.message);
  return V3Refusal(reply.status, "v3 gRPC error code " + std::to_string(reply.status) + " (" +
                                     std::string(StatusName(reply.status)) + ")");
}

std::optional<Credentials> GrpcApi::CurrentCredentials() const {
  if (!options_.credentials) return std::nullopt;
  return options_.credentials();
}

Result<GrpcReply> GrpcApi::Send(std::string_view method, const std::string& request,
                                const std::optional<Credentials>& credentials) {
  GrpcMetadata metadata;
  if (credentials) {
    // An empty token is the mark Authenticate leaves when authentication is off; the call then
    // goes out without the token header.
    const auto it = tokens_.find({credentials->user, credentials->password});
    if (it != tokens_.end() && !it->second.empty()) metadata.emplace_back("token", it->second);
  }
  return caller_.Call(method, request, metadata);
}

Result<void> GrpcApi::Authenticate(const Credentials& credentials) {
  const std::string request =
      Encode(AuthenticateRequest{.name = credentials.user, .password = credentials.password});
  // Goes straight to the caller with no metadata: through Call it would ask for a token first and
  // so come back here.
  Result<GrpcReply> reply = caller_.Call(kGrpcAuthenticate, request, {});
  if (!reply) return std::unexpected(reply.error());
  const Key key{credentials.user, credentials.password};
  if (reply->status != kOk) {
    if (IsAuthOff(reply->message)) {
      // The empty entry makes EnsureToken's lookup succeed, so later calls with these credentials
      // do not authenticate again.
      tokens_[key] = "";
      return {};
    }
    return Fail("authentication as user " + Quote(credentials.user) +
                    " failed: " + GrpcRefusal(*reply).text,
                ErrorKind::kPermission);
  }
  AuthenticateResponse decoded;
  // The token goes back in a header: a control character would end that header early.
  if (!Decode(reply->body, decoded) || decoded.token.empty() ||
      std::ranges::any_of(decoded.token, IsControl)) {
    return std::unexpected(Malformed(kGrpcAuthenticate));
  }
  tokens_[key] = std::string(decoded.token);
  return {};
}

Result<void> GrpcApi::EnsureToken(const std::optional<Credentials>& credentials) {
  if (!credentials || tokens_.contains({credentials->user, credentials->password})) return {};
  return Authenticate(*credentials);
}

Result<void> GrpcApi::Call(std::string_view method, const std::string& request) {
  std::optional<Credentials> credentials = CurrentCredentials();
  if (Result<void> ready = EnsureToken(credentials); !ready) return ready;
  Result<GrpcReply> reply = Send(method, request, credentials);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != kOk) {
    // The member that answered is the pinned one now; a token problem there is met once with
    // a fresh token for that member's credentials.
    credentials = CurrentCredentials();
    if (!credentials || !WantsNewToken(reply->status, reply->message)) {
      // Without credentials the user counts as known only through a client certificate, and then
      // only if the refusal is not about a token.
      const bool user_known =
          credentials.has_value() ||
          (options_.client_certificate && !WantsNewToken(reply->status, reply->message));
      return std::unexpected(WithAuthenticationHint(GrpcRefusal(*reply), user_known));
    }
    // Dropped before the new attempt: if that fails, the next call finds no entry and
    // authenticates afresh instead of sending the refused token.
    tokens_.erase({credentials->user, credentials->password});
    if (Result<void> renewed = Authenticate(*credentials); !renewed) return renewed;
    reply = Send(method, request, credentials);
    if (!reply) return std::unexpected(reply.error());
    // A second refusal ends the call whatever its reason, so a member that keeps refusing tokens
    // cannot cause a loop.
    if (reply->status != kOk) return std::unexpected(GrpcRefusal(*reply));
  }
  // The bytes must outlive this method, since CallFor decodes them after it returns. The next
  // successful call replaces them, so nothing may view them beyond that.
  body_ = std::move(reply->body);
  return {};
}

template <class Reply>
Result<void> GrpcApi::CallFor(std::string_view method, const std::string& request, Reply& out) {
  if (Result<void> called = Call(method, request); !called) return called;
  // A reply that does not decode is an error even though its status was OK; `out` is not to be
  // used then.
  if (!Decode(body_, out)) return std::unexpected(Malformed(method));
  return {};
}

Result<ResponseHeader> GrpcApi::Put(const PutRequest& request) {
  PutResponse reply;
  if (Result<void> done = CallFor(kGrpcPut, Encode(request), reply); !done) {
    return std::unexpected(done.error());
  }
  return reply.header;
}

Result<void> GrpcApi::Range(const RangeRequest& request, RangeResponse& out) {
  return CallFor(kGrpcRange, Encode(request), out);
}

Result<TxnResponse> GrpcApi::Txn(const TxnRequest& request) {
  TxnResponse reply;
  if (Result<void> done = CallFor(kGrpcTxn, Encode(request), reply); !done) {
    return std::unexpected(done.error());
  }
  return reply;
}

// Gives null when no factory for callers was set or the factory yields none, so the result needs a
// check before use.
std::unique_ptr<V3Api> GrpcApi::Twin() const {
  if (!options_.new_caller) return nullptr;
  std::unique_ptr<GrpcCaller> caller = options_.new_caller();
  if (!caller) return nullptr;
  return std::unique_ptr<V3Api>(new GrpcApi(std::move(caller), *this));
}

}  // namespace cfgctl::etcd
