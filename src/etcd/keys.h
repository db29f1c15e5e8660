#pragma once
// The keys view: set and recursive get requests under "/v2/keys", and their replies.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "etcd/client.h"
#include "etcd/transport.h"

namespace cfgctl::etcd {

inline constexpr std::string_view kDefaultPrefix = "/v2/keys";

// One entry of a get reply. Texts and children live in the reply's storage (Response::storage).
struct Node {
  std::string_view key;
  std::string_view value;
  bool dir = false;
  std::span<const Node> nodes;  // children in the order of the reply
};

struct Response {
  std::string_view action;
  std::optional<Node> node;
  std::optional<Node> prevNode;
  std::uint64_t index = 0;              // X-Etcd-Index
  std::string cluster_id;               // X-Etcd-Cluster-ID
  std::shared_ptr<const void> storage;  // keeps the decoded texts and lists alive
};

struct GetOptions {
  bool recursive = false;
  bool sorted = false;
  bool quorum = false;
};

// The client paired with a keys prefix.
struct KeysAPI {
  Client* client = nullptr;
  std::string prefix{kDefaultPrefix};
};

// PUT <prefix><key> with the form body value=<value>.
Result<Response> Set(const KeysAPI& api, std::string_view key, std::string_view value);
// GET <prefix><key>?quorum=..&recursive=..&sorted=..
Result<Response> Get(const KeysAPI& api, std::string_view key, const GetOptions& options);

// The URL of a key request for one endpoint: the endpoint's own path and query kept, the
// path joined and normalised, `params` set on the query (replacing same-named ones).
Url KeyUrl(const Url& endpoint, std::string_view prefix, std::string_view key,
           const QueryValues& params);

// Turns a reply into a Response or the request's error. The body moves into the Response's
// storage: the decoded texts are views of it where they need no unescaping.
Result<Response> DecodeReply(HttpResponse reply);

// DELETE <prefix><key>?recursive=true: removes a key or a whole directory.
Result<Response> Delete(const KeysAPI& api, std::string_view key);

}  // namespace cfgctl::etcd
