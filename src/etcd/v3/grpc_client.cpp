// The member loop of gRPC calls; see grpc_client.h.
#include "etcd/v3/grpc_client.h"

#include <string>
#include <utility>

#include "etcd/v3/grpc_frame.h"
#include "http/proxy.h"
#include "http/request.h"

namespace cfgctl::etcd {
namespace {

// The URL of `method` at `endpoint`: its scheme and host, the method as the path.
Url MethodUrl(const Url& endpoint, std::string_view method) {
  // Just these three parts are filled in, so a path in the endpoint's own URL does not end up in
  // front of the method.
  Url url;
  url.scheme = endpoint.scheme;
  url.host = endpoint.host;
  url.path = method;
  return url;
}

// "te: trailers" is part of the gRPC protocol, which brings a call's status in the trailers. The
// caller's metadata, such as a token, follows the fixed headers.
H2Request CallRequest(const Url& endpoint, std::string_view method, std::string_view request,
                      const GrpcMetadata& metadata) {
  H2Request call{.url = MethodUrl(endpoint, method),
                 .headers = {{"content-type", "application/grpc"},
                             {"te", "trailers"},
                             {"user-agent", std::string(kUserAgent)}},
                 .body = GrpcFrame(request)};
  for (const auto& [name, value] : metadata) call.headers.push_back({name, value});
  return call;
}

// Whether a failed exchange with `endpoint` may be a TLS member meeting our plain HTTP/2: it
// hangs up on the connection preface, which it may do while we are still writing it.
bool MaybeTlsMemberOverH2(const Url& endpoint, const std::string& error) {
  return MaybeTlsMember(endpoint, error) ||
         (endpoint.scheme == "http" &&
          (error.ends_with(": broken pipe") || error.ends_with(": connection reset by peer")));
}

}  // namespace

// h2_ is given the member settings_, as the parameter has been moved from by then. The settings
// are also kept for Twin, which builds its own connection state from them.
GrpcClient::GrpcClient(std::vector<Url> endpoints, std::size_t pinned, H2Settings settings,
                       std::chrono::milliseconds header_timeout)
    : endpoints_(std::move(endpoints)),
      pinned_(pinned),
      settings_(std::move(settings)),
      header_timeout_(header_timeout),
      h2_(settings_) {}

std::unique_ptr<GrpcClient> GrpcClient::ForClient(const Client& client) {
  H2Settings settings{
      .transport = {.proxy = ProxySettingsFromEnvironment(), .tls = client.config().tls}};
  return std::make_unique<GrpcClient>(client.Endpoints(), client.Pinned(), std::move(settings),
                                      client.config().header_timeout);
}

// The twin starts at the member pinned now; from then on each of the two moves its own pin.
std::unique_ptr<GrpcClient> GrpcClient::Twin() const {
  return std::make_unique<GrpcClient>(endpoints_, pinned_, settings_, header_timeout_);
}

// Tries each member once, from the pinned one round: with three members and pin 2 the order is 2,
// 0, 1. The pin moves only when a member answers, just before the return.
Result<GrpcReply> GrpcClient::Call(std::string_view method, std::string_view request,
                                   const GrpcMetadata& metadata) {
  const std::size_t n = endpoints_.size();
  std::vector<std::string> errors;
  std::vector<Url> maybe_tls;
  for (std::size_t i = pinned_; i < pinned_ + n; ++i) {
    const std::size_t k = i % n;
    const Url& endpoint = endpoints_[k];
    const H2Request call = CallRequest(endpoint, method, request, metadata);
    std::expected<H2Response, ExchangeError> reply = h2_.Exchange(call, header_timeout_);
    // A local failure ends the call at once, as no other member is asked, and it is not reported
    // as kUnavailable.
    if (!reply && reply.error().local) return Fail(std::move(reply.error().text) + "\n");
    if (!reply && reply.error().header_timeout) {
      errors.push_back("client: endpoint " + Redacted(endpoint) + " exceeded header timeout");
      continue;
    }
    if (!reply) {
      if (MaybeTlsMemberOverH2(endpoint, reply.error().text)) maybe_tls.push_back(endpoint);
      errors.push_back(std::move(reply.error().text));
      continue;
    }
    // A reply that is not valid gRPC counts against the member like a failed connection, and the
    // next one is tried.
    Result<GrpcReply> outcome = ReadGrpcReply(std::move(*reply));
    if (!outcome) {
      errors.push_back(MethodWord("POST") + " \"" + Redacted(call.url) +
                       "\": " + outcome.error().text);
      continue;
    }
    // Only UNAVAILABLE moves on to the next member. Any other status, a refusal included, is the
    // cluster's answer: it is returned as an outcome, not an error, and pins the member.
    if (outcome->status == kGrpcUnavailable) {
      errors.push_back("client: etcd member " + Redacted(endpoint) +
                       " is unavailable: " + outcome->message);
      continue;
    }
    pinned_ = k;
    return outcome;
  }
  // Reached with the pin unchanged, carrying the errors gathered in the order the members were
  // tried.
  return Fail(ClusterError(errors) + TlsHints(maybe_tls), ErrorKind::kUnavailable);
}

}  // namespace cfgctl::etcd
