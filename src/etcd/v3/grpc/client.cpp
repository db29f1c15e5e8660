// The member loop of gRPC calls; see grpc_client.h.
#include "etcd/v3/grpc/client.h"

#include <optional>
#include <string>
#include <utility>

#include "etcd/client.h"
#include "etcd/cluster/error.h"
#include "etcd/cluster/setup_hints.h"
#include "etcd/cluster/tls_hints.h"
#include "etcd/v3/grpc/frame.h"
#include "http/request.h"

namespace cfgctl::etcd::v3::grpc {
namespace {

// The URL of `method` at `endpoint`: its scheme and host, the method as the path.
http::Url MethodUrl(const http::Url& endpoint, std::string_view method) {
  http::Url url;
  url.scheme = endpoint.scheme;
  url.host = endpoint.host;
  url.path = method;
  return url;
}

http::H2Request CallRequest(const http::Url& endpoint, std::string_view method,
                            std::string_view request, const GrpcMetadata& metadata) {
  http::H2Request call{.url = MethodUrl(endpoint, method),
                       .headers = {{"content-type", "application/grpc"},
                                   {"te", "trailers"},
                                   {"user-agent", std::string(http::kUserAgent)}},
                       .body = GrpcFrame(request)};
  for (const auto& [name, value] : metadata) call.headers.push_back({name, value});
  return call;
}

// Whether a failed exchange with `endpoint` may be a TLS member meeting our plain HTTP/2: it
// hangs up on the connection preface, which it may do while we are still writing it.
bool MaybeTlsMemberOverH2(const http::Url& endpoint, const std::string& error) {
  return cluster::MaybeTlsMember(endpoint, error) ||
         (endpoint.scheme == "http" &&
          (error.ends_with(": broken pipe") || error.ends_with(": connection reset by peer")));
}

}  // namespace

GrpcClient::GrpcClient(std::vector<http::Url> endpoints, std::size_t pinned, Options options)
    : endpoints_(std::move(endpoints)),
      pinned_(pinned),
      options_(std::move(options)),
      h2_(options_.http) {}

std::unique_ptr<GrpcClient> GrpcClient::ForClient(const Client& client) {
  return std::make_unique<GrpcClient>(client.Endpoints(), client.Pinned(), client.options());
}

std::unique_ptr<GrpcClient> GrpcClient::Twin() const {
  return std::make_unique<GrpcClient>(endpoints_, pinned_, options_);
}

common::Result<GrpcReply> GrpcClient::Call(std::string_view method, std::string_view request,
                                           const GrpcMetadata& metadata) {
  std::string body;
  const GrpcMessageSink keep = [&](std::string& message) {
    body = std::move(message);
    return false;
  };
  common::Result<GrpcReply> reply = Run({.method = method,
                                         .request = request,
                                         .metadata = metadata,
                                         .single = true,
                                         .take = keep,
                                         .policy = options_.policy});
  if (reply && reply->status == 0) reply->body = std::move(body);
  return reply;
}

common::Result<GrpcReply> GrpcClient::Stream(std::string_view method, std::string_view request,
                                             const GrpcMetadata& metadata,
                                             const GrpcMessageSink& take,
                                             const StreamBounds& bounds) {
  return Run({.method = method,
              .request = request,
              .metadata = metadata,
              .single = false,
              .take = take,
              .policy = http::WaitingPolicy(options_.policy, bounds.paced, bounds.idle)});
}

common::Result<GrpcReply> GrpcClient::Run(const CallParts& parts) {
  const std::size_t n = endpoints_.size();
  std::vector<std::string> errors;
  std::vector<http::Url> maybe_tls;
  bool lost = false;  // a member may have acted on the call without answering
  for (std::size_t i = pinned_; i < pinned_ + n; ++i) {
    const std::size_t k = i % n;
    const http::Url& endpoint = endpoints_[k];
    Attempt attempt = AskMember(endpoint, parts);
    if (attempt.local) return common::Fail(std::move(attempt.error) + "\n");
    // A unary reply's message is the caller's only with the call's success; a stream's are
    // the caller's as they come: after one, no other member starts over.
    const bool committed = !parts.single && attempt.taken > 0;
    if (committed && !attempt.reply) return common::Fail(std::move(attempt.error));
    if (!attempt.reply) {
      if (attempt.maybe_tls) maybe_tls.push_back(endpoint);
      lost = lost || attempt.maybe_delivered;
      errors.push_back(std::move(attempt.error));
    } else if (attempt.reply->status == kGrpcUnavailable && !committed) {
      errors.push_back("client: etcd member " + http::Redacted(endpoint) +
                       " is unavailable: " + attempt.reply->message);
    } else {
      pinned_ = k;
      return std::move(*attempt.reply);
    }
    if (i + 1 < pinned_ + n && options_.on_failover) {
      options_.on_failover(cluster::FailoverLine(endpoint, endpoints_[(i + 1) % n], errors.back()));
    }
  }
  return common::Fail(
      cluster::ClusterError(errors) + cluster::TlsHints(maybe_tls) + cluster::SetupHints(errors),
      lost ? common::ErrorKind::kUnknownOutcome : common::ErrorKind::kUnavailable);
}

GrpcClient::Attempt GrpcClient::AskMember(const http::Url& endpoint, const CallParts& parts) {
  Attempt attempt;
  GrpcMessageReader reader(parts.single, parts.policy.max_size);
  std::optional<common::Error> framing;  // the messages broke gRPC's framing
  bool done = false;                     // `take` needed no more
  http::H2Request call = CallRequest(endpoint, parts.method, parts.request, parts.metadata);
  call.on_data = [&](const http::H2Response& head, std::string_view data) {
    if (!CarriesGrpc(head)) return true;  // its headers say all there is to say
    common::Result<bool> read = reader.Feed(data, [&](std::string& message) {
      ++attempt.taken;
      return parts.take(message);
    });
    if (!read) framing = std::move(read.error());
    done = read.value_or(true);
    return done;
  };
  // A reply that came and cannot be read: the member may have carried the call out.
  const auto failed = [&](std::string cause) {
    attempt.error = http::MethodWord("POST") + " \"" + http::Redacted(call.url) + "\": " + cause;
    attempt.maybe_delivered = true;
    return attempt;
  };
  std::expected<http::H2Response, http::ExchangeError> reply = h2_.Exchange(call, parts.policy);
  if (!reply) {
    attempt.local = reply.error().local;
    attempt.maybe_delivered = reply.error().maybe_delivered;
    attempt.maybe_tls = MaybeTlsMemberOverH2(endpoint, reply.error().text);
    attempt.error = reply.error().header_timeout ? "client: endpoint " + http::Redacted(endpoint) +
                                                       " exceeded header timeout"
                                                 : std::move(reply.error().text);
    return attempt;
  }
  if (framing) return failed(std::move(framing->text));
  if (done && CarriesGrpc(*reply)) {
    attempt.reply = GrpcReply{};  // ended here by the taker: a success
    return attempt;
  }
  common::Result<GrpcReply> outcome = ReadGrpcStatus(*reply);
  if (!outcome) return failed(std::move(outcome.error().text));
  if (outcome->status == 0) {
    if (common::Result<void> whole = reader.Finish(); !whole)
      return failed(std::move(whole.error().text));
  }
  attempt.reply = std::move(*outcome);
  return attempt;
}

}  // namespace cfgctl::etcd::v3::grpc
