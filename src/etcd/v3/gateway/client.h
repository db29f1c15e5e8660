#pragma once
// Calls to etcd's v3 JSON gateway through the shared client: POST with a JSON body to every
// member in the client's order (5xx and transport failures fail over as in v2), the cluster's
// own authentication (a token per set of credentials, renewed once when the server says it is
// no longer valid), and the gateway's error records turned into error texts.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "etcd/client.h"
#include "http/transport.h"

namespace cfgctl::etcd::v3::gateway {

class Gateway {
 public:
  // REQUIRES: `client` outlives the gateway.
  explicit Gateway(Client& client) : client_(client) {}
  // A gateway over `client` that starts with the tokens `other` holds, so that it does not
  // authenticate again.
  Gateway(Client& client, const Gateway& other) : client_(client), tokens_(other.tokens_) {}
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // POSTs `body` to `path` ("/v3/kv/put") and returns the 200 reply. Any other reply is an
  // error whose text is the server's message ("etcdserver: permission denied"), or, for a body
  // that is no gateway error record, the status and the start of the body. With credentials
  // for the member, the request carries a token; when the server answers that the token is
  // invalid or missing, the gateway authenticates once more and sends the request once more.
  // `body_complete`: see HttpRequest (a streamed reply, such as a watch's, ends when it says).
  // `body_idle`: see HttpRequest (a watch that waits for news is bounded by its silence alone).
  common::Result<http::HttpResponse> Call(
      std::string_view path, const std::string& body,
      const std::function<bool(std::string&)>& body_complete = {},
      std::optional<std::chrono::milliseconds> body_idle = {});

  // Authenticates now, as Call would before its request, when the pinned member has
  // credentials without a token; the error is Call's for a failed login.
  common::Result<void> Ready();
  // `refusal` (of the pinned member) with the authentication hint when no credentials went.
  common::Error Hinted(common::Error refusal) const;

 private:
  using Key = std::pair<std::string, std::string>;  // user and password

  // Sends to the members in the client's order; the reply of the member that answered.
  common::Result<http::HttpResponse> Send(std::string_view path, const std::string& body,
                                          const std::function<bool(std::string&)>& body_complete,
                                          std::optional<std::chrono::milliseconds> body_idle);
  // Makes sure a token (or the knowledge that none is needed) is held for `credentials`.
  common::Result<void> Authenticate(const cluster::Credentials& credentials);
  common::Result<void> EnsureToken(const http::Url& endpoint);

  Client& client_;
  // The token per credentials; an empty token: the cluster has authentication off.
  std::map<Key, std::string> tokens_;
};

inline constexpr std::string_view kV3Authenticate = "/v3/auth/authenticate";
// The body of an authenticate call: {"name":...,"password":...}.
std::string AuthenticateBody(const cluster::Credentials& credentials);

// The URL of a gateway call at one member: the member's own path in front of `path`, its
// query kept.
http::Url GatewayUrl(const http::Url& endpoint, std::string_view path);

// The error text of a reply other than 200 (see Gateway::Call). The gateway's refusal of a
// client certificate with a Common Name gets one more line saying what to do:
//   the v3 gateway refuses client certificates with a Common Name when authentication is on:
//   set etcd_api = v3 in app.conf, or use a certificate without a Common Name
// and a 404 (a member with the gateway off) gets
//   the member does not serve the v3 JSON gateway: set etcd_api = v3 in app.conf to use gRPC
std::string GatewayErrorText(http::HttpResponse& reply);

}  // namespace cfgctl::etcd::v3::gateway
