#pragma once
// The etcd cluster client: the endpoint list in its shuffled order, the pinned index, and the
// endpoint loop that tries each member once per request, following redirects.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "etcd/transport.h"
#include "etcd/url.h"

namespace cfgctl::etcd {

// A user name and password for the cluster's own authentication.
struct Credentials {
  std::string user;
  std::string password;  // never shown in messages
};

struct ClientConfig {
  std::vector<std::string> endpoints;        // URL texts, already normalised
  std::optional<Credentials> credentials{};  // etcd_user / etcd_password, for every member
  std::chrono::milliseconds header_timeout{5000};
  int max_redirects = 10;
};

// Builds the request of one action for one endpoint.
using RequestBuilder = std::function<HttpRequest(const Url& endpoint)>;

class Client {
 public:
  // Parses every endpoint (the first that fails is the error) and shuffles them with a
  // generator seeded by `seed`. Contacts no server and opens nothing.
  static Result<std::unique_ptr<Client>> New(const ClientConfig& config, std::uint64_t seed);

  // Sends the action to the pinned endpoint, then to each other endpoint in turn until one
  // answers with a status outside 5xx; that endpoint becomes the pinned one. The error of a
  // request that no endpoint answered is the cluster error.
  Result<HttpResponse> Do(const RequestBuilder& build);

  std::vector<Url> Endpoints() const;

  // The credentials for `endpoint`: its URL's own user information when it has any, else the
  // configured ones, else none.
  std::optional<Credentials> CredentialsFor(const Url& endpoint) const;
  std::size_t Pinned() const;

 private:
  Client() = default;
  // One attempt at one endpoint: an exchange, and the redirects it is answered with.
  Result<HttpResponse> Attempt(const RequestBuilder& build, const Url& endpoint);
  // One exchange under the header timeout (lifted by a true "wait" query parameter).
  Result<HttpResponse> Exchange(const HttpRequest& request, const Url& endpoint);
  Transport& transport();

  ClientConfig config_;
  mutable std::shared_mutex mu_;  // guards endpoints_ and pinned_
  std::vector<Url> endpoints_;
  std::size_t pinned_ = 0;
  std::unique_ptr<Transport> transport_;  // built on first use
};

// The standard reason phrase of an HTTP status ("Bad Gateway"), empty when it has none.
std::string_view ReasonPhrase(int status);

}  // namespace cfgctl::etcd
