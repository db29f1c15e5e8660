#include "etcd/client.h"

#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "common/quote.h"

namespace cfgctl::etcd {
namespace {

// The shuffled order of n endpoints: p[i] = p[j], p[j] = i for j drawn from [0, i].
std::vector<std::size_t> Permutation(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = std::uniform_int_distribution<std::size_t>(0, i)(generator);
    p[i] = p[j];
    p[j] = i;
  }
  return p;
}

// Reads a truth value the way the "wait" parameter is written; nullopt for any other text.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// Whether the request waits without a header timeout, or the error for a bad "wait" value.
Result<bool> IsWaitRequest(const HttpRequest& request) {
  const QueryValues query = ParseQuery(request.url.raw_query);
  const auto it = query.find("wait");
  if (it == query.end() || it->second.empty() || it->second.front().empty()) return false;
  const std::string& value = it->second.front();
  if (const std::optional<bool> wait = ParseBool(value)) return *wait;
  return Fail("wrong wait value " + value + " (parsing " + Quote(value) + ": invalid syntax for " +
              request.method + " " + Redacted(request.url) + ")");
}

std::string ClusterError(const std::vector<std::string>& errors) {
  std::string text = "client: etcd cluster is unavailable or misconfigured";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    text += "; error #" + std::to_string(i) + ": " + errors[i] + "\n";
  }
  return text;
}

// The failure a 5xx reply stands for, or nullopt for any other status.
std::optional<std::string> ServerFailure(int status, const Url& endpoint) {
  if (status / 100 != 5) return std::nullopt;
  if (status == 500 || status == 503) {
    return "client: etcd member " + Redacted(endpoint) + " has no leader";
  }
  return "client: etcd member " + Redacted(endpoint) + " returns server error [" +
         std::string(ReasonPhrase(status)) + "]";
}

}  // namespace

Result<std::unique_ptr<Client>> Client::New(const ClientConfig& config, std::uint64_t seed) {
  if (config.endpoints.empty()) return Fail("client: no endpoints available");
  std::vector<Url> parsed;
  parsed.reserve(config.endpoints.size());
  for (const std::string& text : config.endpoints) {
    Result<Url> url = ParseUrl(text);
    if (!url) return std::unexpected(url.error());
    parsed.push_back(std::move(*url));
  }
  std::unique_ptr<Client> client(new Client());
  client->config_ = config;
  for (std::size_t index : Permutation(parsed.size(), seed)) {
    client->endpoints_.push_back(parsed[index]);
  }
  return client;
}

std::vector<Url> Client::Endpoints() const {
  std::shared_lock lock(mu_);
  return endpoints_;
}

std::optional<Credentials> Client::CredentialsFor(const Url& endpoint) const {
  if (endpoint.has_user) return Credentials{endpoint.username, endpoint.password};
  return config_.credentials;
}

std::size_t Client::Pinned() const {
  std::shared_lock lock(mu_);
  return pinned_;
}

Result<HttpResponse> Client::Do(const RequestBuilder& build) {
  std::vector<Url> endpoints;
  std::size_t pinned = 0;
  {
    std::shared_lock lock(mu_);
    endpoints = endpoints_;
    pinned = pinned_;
  }
  const std::size_t n = endpoints.size();
  std::vector<std::string> errors;
  for (std::size_t i = pinned; i < pinned + n; ++i) {
    const std::size_t k = i % n;
    Result<HttpResponse> reply = Attempt(build, endpoints[k]);
    if (!reply) {
      errors.push_back(std::move(reply.error().text));
      continue;
    }
    if (std::optional<std::string> failure = ServerFailure(reply->status, endpoints[k])) {
      errors.push_back(std::move(*failure));
      continue;
    }
    if (k != pinned) {
      std::unique_lock lock(mu_);
      pinned_ = k;
    }
    return reply;
  }
  return Fail(ClusterError(errors));
}

Result<HttpResponse> Client::Attempt(const RequestBuilder& build, const Url& endpoint) {
  HttpRequest request = build(endpoint);
  for (int redirects = 0;; ++redirects) {
    if (redirects > config_.max_redirects) return Fail("client: too many redirects");
    Result<HttpResponse> reply = Exchange(request, endpoint);
    if (!reply || reply->status / 100 != 3) return reply;
    const std::string location(reply->Get("Location"));
    if (location.empty()) return Fail("Location header not set");
    Result<Url> target = ParseUrl(location);
    if (!target) return Fail("Location header not valid URL: " + location);
    request = build(endpoint);
    request.host = endpoint.host;
    request.url = std::move(*target);
  }
}

Result<HttpResponse> Client::Exchange(const HttpRequest& request, const Url& endpoint) {
  Result<bool> wait = IsWaitRequest(request);
  if (!wait) return std::unexpected(wait.error());
  std::optional<std::chrono::milliseconds> deadline;
  if (!*wait) deadline = config_.header_timeout;
  auto reply = transport().RoundTrip(request, deadline);
  if (reply) return std::move(*reply);
  if (reply.error().header_timeout) {
    return Fail("client: endpoint " + Redacted(endpoint) + " exceeded header timeout");
  }
  return Fail(std::move(reply.error().text));
}

Transport& Client::transport() {
  if (!transport_) {
    transport_ = std::make_unique<Transport>(TransportSettings{
        .proxy = ProxySettingsFromEnvironment(),
    });
  }
  return *transport_;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace cfgctl::etcd
