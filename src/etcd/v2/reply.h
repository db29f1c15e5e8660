#pragma once
// Decoding of the v2 keys API's replies: a success body into a Response and its Node tree, an
// error body into the request's error text. Walks the reply with an explicit stack, so the
// depth of a reply never depends on the size of the thread's stack.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/http.h"

namespace cfgctl::etcd::v2 {

// The nesting a reply may have: a directory level takes two (its node and its "nodes" array),
// and keys may be 10000 levels deep. Counted as the parser counts: an empty object or array
// adds no level.
inline constexpr std::size_t kMaxReplyDepth = 2 * 10000 + 16;

// One entry of a get reply. Texts and children live in the reply's storage (Response::storage).
struct Node {
  std::string_view key;
  std::string_view value;
  bool dir = false;
  std::uint64_t modified_index = 0;  // the etcd index of the node's last change
  std::span<const Node> nodes;       // children in the order of the reply
};

struct Response {
  std::string_view action;
  std::optional<Node> node;
  std::optional<Node> prevNode;
  std::uint64_t index = 0;              // X-Etcd-Index
  std::string cluster_id;               // X-Etcd-Cluster-ID
  std::shared_ptr<const void> storage;  // keeps the decoded texts and lists alive
};

// Turns a reply into a Response (status 200 or 201) or the request's error (any other
// status: "<code>: <message> (<cause>) [<index>]", of kind kNotFound for errorCode 100,
// kNotDirectory for 104, kPermission for 110). The body moves into the Response's storage: the
// decoded texts are views of it where they need no unescaping. Invalid UTF-8 and lone surrogate
// escapes in the body read as U+FFFD.
common::Result<Response> DecodeReply(http::HttpResponse reply);

// Whether `body` is a JSON text at all (any value): a member's own replies are, a proxy's or a
// server's error page mostly is not.
bool IsJsonText(std::string_view body);

// The cause of an error record with errorCode 401 (a watch for an index etcd no longer holds),
// or nothing when `body` is no such record.
std::optional<std::string> ClearedHistoryCause(std::string_view body);

}  // namespace cfgctl::etcd::v2
