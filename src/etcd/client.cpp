/*
 * Sends requests to a cluster of etcd members, moving on to the next one when a member fails.
 * Client::New fixes a shuffled endpoint order; Do walks it from the pinned member, Attempt follows
 * one member's redirects, and Exchange makes a single round trip under the timeout policy.
 * Failures travel up as ExchangeError, whose flags decide whether Do stops, tries the next member
 * or reports an unknown outcome. The pinned index and the exchanger change during a call without a
 * lock, so calls on one Client must not overlap.
 */
#include "etcd/client.h"

#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "common/quote.h"
#include "etcd/cluster/error.h"
#include "etcd/cluster/setup_hints.h"
#include "etcd/cluster/tls_hints.h"
#include "etcd/server_reason.h"
#include "http/reason_phrase.h"
#include "http/request.h"
#include "http/transport.h"

namespace cfgctl::etcd {
namespace {

// The shuffled order of n endpoints: p[i] = p[j], p[j] = i for j drawn from [0, i].
std::vector<std::size_t> Permutation(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::size_t> p(n);
  // Builds and shuffles in one pass; the old p[j] must be moved to i before j is overwritten. With
  // n = 3 and draws 0, 0, 1 the array goes [0], [1, 0], [1, 2, 0]. The same seed repeats the same
  // order.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = std::uniform_int_distribution<std::size_t>(0, i)(generator);
    p[i] = p[j];
    p[j] = i;
  }
  return p;
}

// Reads a truth value the way the "wait" parameter is written; nullopt for any other text.
std::optional<bool> ParseBool(std::string_view text) {
  // Only these exact spellings count: "tRUE" or "yes" gives nullopt, which the caller turns into
  // an error.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// Whether the request waits without a header timeout, or the error for a bad "wait" value.
common::Result<bool> IsWaitRequest(const http::HttpRequest& request) {
  const http::QueryValues query = http::ParseQuery(request.url.raw_query);
  const auto it = query.find("wait");
  // A missing or empty "wait" means no waiting. When the parameter is repeated, only its first
  // value is looked at.
  if (it == query.end() || it->second.empty() || it->second.front().empty()) return false;
  const std::string& value = it->second.front();
  if (const std::optional<bool> wait = ParseBool(value)) return *wait;
  return common::Fail("wrong wait value " + value + " (parsing " + common::Quote(value) +
                      ": invalid syntax for " + request.method + " " + http::Redacted(request.url) +
                      ")");
}

// Whether a redirect target is the member's own host and port (the scheme's port filled in),
// so that the member's credentials may follow it.
bool SameHost(const http::Url& a, const http::Url& b) {
  // An omitted port and the scheme's default port written out must compare equal, or a redirect
  // that merely spells out the port would lose the credentials.
  const auto port = [](const http::Url& url) {
    const std::string port = http::Port(url);
    return port.empty() ? std::string(http::DefaultPort(url.scheme)) : port;
  };
  return common::EqualFoldAscii(http::Hostname(a), http::Hostname(b)) && port(a) == port(b);
}

bool HasAuthorization(const http::HttpRequest& request) {
  // Header names are case-insensitive in HTTP, so "authorization" counts as well.
  for (const http::Header& header : request.headers) {
    if (common::EqualFoldAscii(header.name, "Authorization")) return true;
  }
  return false;
}

std::unexpected<http::ExchangeError> Failed(std::string text) {
  // Sets the text only; the flags keep their defaults, so a caller that needs one must set it
  // afterwards, as Exchange does.
  return std::unexpected(http::ExchangeError{.text = std::move(text)});
}

// The failure a 5xx reply stands for, or nullopt for any other status. The member's own reason,
// when its body is an error record, follows the fixed text: "... has no leader: <reason>".
std::optional<std::string> ServerFailure(const http::HttpResponse& reply,
                                         const http::Url& endpoint) {
  const int status = reply.status;
  // Other statuses, 4xx included, are answers from a working member and go back to the caller of
  // Do. A 503 reads "has no leader", while a 502 reads "returns server error [...]" with its
  // reason phrase.
  if (status / 100 != 5) return std::nullopt;
  std::string text = "client: etcd member " + http::Redacted(endpoint);
  if (status == 500 || status == 503) {
    text += " has no leader";
  } else {
    text += " returns server error [" + std::string(http::ReasonPhrase(status)) + "]";
  }
  if (const std::string reason = ServerReason(reply.body); !reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace

// Parses the endpoints before building the client, so one bad URL fails the whole call. A null
// exchanger is allowed: exchanger() then creates a transport on first use.
common::Result<std::unique_ptr<Client>> Client::New(const Options& options, std::uint64_t seed,
                                                    std::unique_ptr<http::Exchanger> exchanger) {
  if (options.endpoints.empty()) return common::Fail("client: no endpoints available");
  std::vector<http::Url> parsed;
  parsed.reserve(options.endpoints.size());
  for (const std::string& text : options.endpoints) {
    common::Result<http::Url> url = http::ParseUrl(text);
    if (!url) return std::unexpected(url.error());
    parsed.push_back(std::move(*url));
  }
  std::unique_ptr<Client> client(new Client());
  client->options_ = options;
  client->exchanger_ = std::move(exchanger);
  for (std::size_t index : Permutation(parsed.size(), seed)) {
    client->endpoints_.push_back(parsed[index]);
  }
  return client;
}

// Copies the options, the endpoint order and the current pin, but not the exchanger: the twin
// makes its own transport on first use, even if this client was given one. Later pin changes are
// not shared.
std::unique_ptr<Client> Client::Twin() const {
  std::unique_ptr<Client> twin(new Client());
  twin->options_ = options_;
  twin->endpoints_ = endpoints_;
  twin->pinned_ = pinned_;
  return twin;
}

std::vector<http::Url> Client::Endpoints() const { return endpoints_; }

std::optional<cluster::Credentials> Client::CredentialsFor(const http::Url& endpoint) const {
  // A user written into the endpoint's URL takes precedence over the configured credentials, for
  // that member only.
  if (endpoint.has_user) return cluster::Credentials{endpoint.username, endpoint.password};
  return options_.credentials;
}

std::size_t Client::Pinned() const { return pinned_; }

common::Result<http::HttpResponse> Client::Do(const RequestBuilder& build) {
  const std::size_t n = endpoints_.size();
  const std::size_t pinned = pinned_;
  std::vector<std::string> errors;
  std::vector<http::Url> maybe_tls;
  bool lost = false;  // a member may have acted on the request without answering
  // Visits each member once, starting at the pinned one and wrapping round: with n = 3 and pinned
  // = 2, k is 2, 0, 1.
  for (std::size_t i = pinned; i < pinned + n; ++i) {
    const std::size_t k = i % n;
    std::expected<http::HttpResponse, http::ExchangeError> reply = Attempt(build, endpoints_[k]);
    // Ends in a line break, as the cluster error does.
    if (!reply && reply.error().local) return common::Fail(std::move(reply.error().text) + "\n");
    // Local and streamed failures end the call at once without trying another member, and the pin
    // stays as it was.
    if (!reply && reply.error().streamed) return common::Fail(std::move(reply.error().text));
    if (!reply) {
      // Must read the error text before it is moved into errors below.
      if (cluster::MaybeTlsMember(endpoints_[k], reply.error().text))
        maybe_tls.push_back(endpoints_[k]);
      lost = lost || reply.error().maybe_delivered;
      errors.push_back(std::move(reply.error().text));
    } else if (std::optional<std::string> failure = ServerFailure(*reply, endpoints_[k])) {
      errors.push_back(std::move(*failure));
    } else {
      // The next call starts with the member that answered. When all members fail, the pin does
      // not move.
      pinned_ = k;
      return std::move(*reply);
    }
    // Reported only while another member is left to try; errors.back() is the failure just added
    // for this one.
    if (i + 1 < pinned + n && options_.on_failover) {
      options_.on_failover(
          cluster::FailoverLine(endpoints_[k], endpoints_[(i + 1) % n], errors.back()));
    }
  }
  // If a member may have acted on the request, the error kind says the outcome is unknown, so a
  // caller can tell this from a request that is known not to have arrived.
  return common::Fail(
      cluster::ClusterError(errors) + cluster::TlsHints(maybe_tls) + cluster::SetupHints(errors),
      lost ? common::ErrorKind::kUnknownOutcome : common::ErrorKind::kUnavailable);
}

void Client::Authorize(http::HttpRequest& request, const http::Url& endpoint) const {
  // Adds credentials only if the request asks for them, carries no Authorization of its own and
  // goes to the member's own host, so a redirect elsewhere does not receive them.
  if (!request.member_credentials || HasAuthorization(request)) return;
  if (!SameHost(request.url, endpoint)) return;
  if (std::optional<cluster::Credentials> credentials = CredentialsFor(endpoint)) {
    request.headers.push_back(
        {"Authorization", http::BasicAuthorization(credentials->user, credentials->password)});
  }
}

std::expected<http::HttpResponse, http::ExchangeError> Client::Attempt(const RequestBuilder& build,
                                                                       const http::Url& endpoint) {
  http::HttpRequest request = build(endpoint);
  Authorize(request, endpoint);
  for (int redirects = 0;; ++redirects) {
    // The first exchange is not a redirect, so a limit of 2 allows three exchanges and fails on
    // the third redirect.
    if (redirects > options_.max_redirects) return Failed("client: too many redirects");
    std::expected<http::HttpResponse, http::ExchangeError> reply = Exchange(request, endpoint);
    // Errors and non-3xx replies go to Do as they are, 5xx included; Do decides what counts as a
    // failure.
    if (!reply || reply->status / 100 != 3) return reply;
    const std::string location(reply->Get("Location"));
    if (location.empty()) return Failed("Location header not set");
    common::Result<http::Url> target = http::ParseUrl(location);
    if (!target) return Failed("Location header not valid URL: " + location);
    // Each hop starts from a newly built request, so no header added for an earlier target carries
    // over. The URL is the redirect's, while the host field stays the member's.
    request = build(endpoint);
    request.host = endpoint.host;
    request.url = std::move(*target);
    // A request's own Authorization (the v3 gateway's token) stays with the member's host too.
    if (!SameHost(request.url, endpoint)) {
      std::erase_if(request.headers, [](const http::Header& h) {
        return common::EqualFoldAscii(h.name, "Authorization");
      });
    }
    Authorize(request, endpoint);
  }
}

std::expected<http::HttpResponse, http::ExchangeError> Client::Exchange(
    const http::HttpRequest& request, const http::Url& endpoint) {
  // Checked before anything is sent, so a malformed value never reaches the member.
  common::Result<bool> wait = IsWaitRequest(request);
  if (!wait) return Failed(std::move(wait.error().text));
  http::ExchangePolicy policy =
      http::WaitingPolicy(options_.policy, request.body_paced, request.body_idle);
  // A waiting request may get no header until something changes, so the header timeout would cut
  // off a healthy wait.
  if (*wait) policy.header.reset();
  http::ExchangeResult reply = exchanger().RoundTrip(request, policy);
  if (reply || !reply.error().header_timeout) return reply;
  std::unexpected<http::ExchangeError> timeout =
      Failed("client: endpoint " + http::Redacted(endpoint) + " exceeded header timeout");
  // Failed() builds a fresh error; without this copy Do would lose the sign that the request may
  // have arrived and would report the cluster as merely unavailable.
  timeout.error().maybe_delivered = reply.error().maybe_delivered;
  return timeout;
}

http::Exchanger& Client::exchanger() {
  if (!exchanger_) {
    exchanger_ = std::make_unique<http::Transport>(options_.http);
  }
  return *exchanger_;
}

}  // namespace cfgctl::etcd
