#pragma once
// The etcd cluster client: the endpoint list in its shuffled order, the pinned index, and the
// endpoint loop that tries each member once per request, following redirects. A client serves
// one call at a time and has no locks; work on another thread gets a Twin of its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "etcd/cluster/credentials.h"
#include "etcd/cluster/failover.h"
#include "etcd/options.h"
#include "http/http.h"
#include "http/url.h"

namespace cfgctl::etcd {

// Builds the request of one action for one endpoint.
using RequestBuilder = std::function<http::HttpRequest(const http::Url& endpoint)>;

class Client {
 public:
  // Parses every endpoint (the first that fails is the error) and shuffles them with a
  // generator seeded by `seed`. Contacts no server and opens nothing. Requests go through
  // `exchanger`; without one, a Transport over options.http is made on first use.
  static common::Result<std::unique_ptr<Client>> New(
      const Options& options, std::uint64_t seed,
      std::unique_ptr<http::Exchanger> exchanger = nullptr);

  // Sends the action to the pinned endpoint, then to each other endpoint in turn until one
  // answers with a status outside 5xx; that endpoint becomes the pinned one. Each member left
  // for the next one is reported to options().on_failover. The error of a request that no
  // endpoint answered is the cluster error (cluster/error.h), then a line for each http://
  // member that closed the connection without a reply and answers a TLS ClientHello
  // (cluster/tls_hints.h), then SetupHints (cluster/setup_hints.h). A local failure (see
  // ExchangeError::local) ends the loop at once with its own text and a line break; so does a
  // streamed reply that broke off once the request's body_complete had taken part of it (its
  // text alone), as the gRPC client's streams do.
  //
  // A request built with member_credentials and no Authorization header of its own carries
  // the member's credentials (CredentialsFor) as HTTP Basic authentication, and keeps them
  // through redirects to the same host and port; a redirect to any other host gets none.
  common::Result<http::HttpResponse> Do(const RequestBuilder& build);

  // A client over the same members in the same order, pinned to the same one, with a
  // transport of its own made on first use (never the exchanger given to New): a second
  // connection for work that runs beside this client's, on another thread. The two share
  // nothing after the call.
  std::unique_ptr<Client> Twin() const;

  // Reports each later failover of this client, its twins and the gRPC clients made from it.
  void SetFailoverNotice(cluster::FailoverNotice notice) {
    options_.on_failover = std::move(notice);
  }

  std::vector<http::Url> Endpoints() const;

  // The credentials for `endpoint`: its URL's own user information when it has any, else the
  // configured ones, else none.
  std::optional<cluster::Credentials> CredentialsFor(const http::Url& endpoint) const;
  std::size_t Pinned() const;
  const Options& options() const { return options_; }

 private:
  Client() = default;
  // One attempt at one endpoint: an exchange, and the redirects it is answered with.
  std::expected<http::HttpResponse, http::ExchangeError> Attempt(const RequestBuilder& build,
                                                                 const http::Url& endpoint);
  // One exchange within the default policy, the header timeout lifted by a true "wait" query
  // parameter, the body paced as the request asks (HttpRequest::body_paced, body_idle).
  std::expected<http::HttpResponse, http::ExchangeError> Exchange(const http::HttpRequest& request,
                                                                  const http::Url& endpoint);
  // Adds the member's Basic credentials when the request asks for them (see Do).
  void Authorize(http::HttpRequest& request, const http::Url& endpoint) const;
  http::Exchanger& exchanger();

  Options options_;
  std::vector<http::Url> endpoints_;
  std::size_t pinned_ = 0;
  std::unique_ptr<http::Exchanger> exchanger_;  // the transport, made on first use
};

}  // namespace cfgctl::etcd
