#include "etcd/v3/gateway/client.h"

#include "common/json_text.h"
#include "common/quote.h"
#include "etcd/v3/gateway/reply.h"
#include "etcd/v3/refusal.h"

namespace cfgctl::etcd::v3::gateway {
namespace {

// How much of a body that is no error record a message shows.
constexpr std::size_t kShownBody = 200;

// What the gateway answers (HTTP 400, a text body) to a client certificate with a Common Name
// when authentication is on, and the line we add to it, which ends with a line feed like every
// line of ours.
constexpr std::string_view kCommonNameRefusal =
    "CommonName of client sending a request against gateway will be ignored";
constexpr std::string_view kCommonNameHint =
    "\nthe v3 gateway refuses client certificates with a Common Name when authentication is on: "
    "set etcd_api = v3 in app.conf, or use a certificate without a Common Name\n";

// A member with the gateway off (etcd --enable-grpc-gateway=false) answers 404 to every /v3/ path.
constexpr std::string_view kNoGatewayHint =
    "\nthe member does not serve the v3 JSON gateway: set etcd_api = v3 in app.conf to use gRPC\n";

}  // namespace

std::string AuthenticateBody(const cluster::Credentials& credentials) {
  std::string out = "{\"name\":";
  common::AppendJsonString(out, credentials.user);
  out += ",\"password\":";
  common::AppendJsonString(out, credentials.password);
  out += '}';
  return out;
}

// The member's URL for `path`, without the entry's user information (never sent, and not shown
// in messages).
http::Url GatewayUrl(const http::Url& endpoint, std::string_view path) {
  http::Url url = http::WithoutUserInfo(endpoint);
  std::string joined = endpoint.path;
  if (!joined.empty() && joined.back() == '/') joined.pop_back();
  joined += path;
  url.path = http::CanonicalUrlPath(joined);
  url.fragment.clear();
  return url;
}

std::string GatewayErrorText(http::HttpResponse& reply) {
  if (std::optional<GatewayError> error = DecodeGatewayError(reply.body)) {
    if (!error->message.empty()) return error->message;
    return "v3 gateway error code " + std::to_string(error->code) + " (HTTP " +
           std::to_string(reply.status) + ")";
  }
  std::string_view shown(reply.body);
  const bool cut = shown.size() > kShownBody;
  if (cut) shown = shown.substr(0, kShownBody);
  std::string text = "v3 gateway answered HTTP " + std::to_string(reply.status) + ": " +
                     common::Quote(shown) + (cut ? "..." : "");
  if (reply.body.find(kCommonNameRefusal) != std::string::npos) text += kCommonNameHint;
  if (reply.status == 404) text += kNoGatewayHint;
  return text;
}

common::Result<http::HttpResponse> Gateway::Send(
    std::string_view path, const std::string& body,
    const std::function<bool(std::string&)>& body_complete,
    std::optional<std::chrono::milliseconds> body_idle) {
  return client_.Do([&](const http::Url& endpoint) {
    http::HttpRequest request;
    request.method = "POST";
    request.url = GatewayUrl(endpoint, path);
    request.headers.push_back({"Content-Type", "application/json"});
    if (std::optional<cluster::Credentials> credentials = client_.CredentialsFor(endpoint)) {
      const auto it = tokens_.find({credentials->user, credentials->password});
      if (it != tokens_.end() && !it->second.empty()) {
        request.headers.push_back({"Authorization", it->second});
      }
    }
    request.body = body;
    request.body_complete = body_complete;
    request.body_idle = body_idle;
    return request;
  });
}

common::Result<void> Gateway::Authenticate(const cluster::Credentials& credentials) {
  const std::string body = AuthenticateBody(credentials);
  common::Result<http::HttpResponse> reply = client_.Do([&](const http::Url& endpoint) {
    http::HttpRequest request;
    request.method = "POST";
    request.url = GatewayUrl(endpoint, kV3Authenticate);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    return request;
  });
  if (!reply) return std::unexpected(reply.error());
  const Key key{credentials.user, credentials.password};
  if (reply->status != 200) {
    std::optional<GatewayError> error = DecodeGatewayError(reply->body);
    if (error && IsAuthOff(error->message)) {
      tokens_[key] = "";
      return {};
    }
    return common::Fail("authentication as user " + common::Quote(credentials.user) +
                            " failed: " + GatewayErrorText(*reply),
                        common::ErrorKind::kPermission);
  }
  common::Result<std::string> token = DecodeToken(reply->body);
  if (!token) return std::unexpected(token.error());
  tokens_[key] = std::move(*token);
  return {};
}

common::Result<void> Gateway::EnsureToken(const http::Url& endpoint) {
  const std::optional<cluster::Credentials> credentials = client_.CredentialsFor(endpoint);
  if (!credentials || tokens_.contains({credentials->user, credentials->password})) return {};
  return Authenticate(*credentials);
}

common::Result<void> Gateway::Ready() { return EnsureToken(client_.Endpoints()[client_.Pinned()]); }

common::Error Gateway::Hinted(common::Error refusal) const {
  const bool credentials =
      client_.CredentialsFor(client_.Endpoints()[client_.Pinned()]).has_value();
  return WithAuthenticationHint(std::move(refusal), credentials);
}

common::Result<http::HttpResponse> Gateway::Call(
    std::string_view path, const std::string& body,
    const std::function<bool(std::string&)>& body_complete,
    std::optional<std::chrono::milliseconds> body_idle) {
  const std::vector<http::Url> endpoints = client_.Endpoints();
  if (common::Result<void> ready = Ready(); !ready) return std::unexpected(ready.error());
  common::Result<http::HttpResponse> reply = Send(path, body, body_complete, body_idle);
  if (!reply || reply->status == 200) return reply;
  // The member that answered is the pinned one now; a token problem there is met once with a
  // fresh token for that member's credentials.
  const std::optional<cluster::Credentials> credentials =
      client_.CredentialsFor(endpoints[client_.Pinned()]);
  std::optional<GatewayError> error = DecodeGatewayError(reply->body);
  if (credentials && error && WantsNewToken(error->code, error->message)) {
    tokens_.erase({credentials->user, credentials->password});
    if (common::Result<void> renewed = Authenticate(*credentials); !renewed) {
      return std::unexpected(renewed.error());
    }
    reply = Send(path, body, body_complete, body_idle);
    if (!reply || reply->status == 200) return reply;
    error = DecodeGatewayError(reply->body);
  }
  return std::unexpected(WithAuthenticationHint(
      V3Refusal(error ? error->code : 0, GatewayErrorText(*reply)), credentials.has_value()));
}

}  // namespace cfgctl::etcd::v3::gateway
