// Fuzz target: decoding of etcd replies. The first input byte gives the length of the
// X-Etcd-Index header value that follows it; the rest is the body. The same reply is decoded
// as a success (200) and as an error (404). A decoded node tree is walked after the reply and
// the first result are gone: its texts must live on in the result's own storage.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "etcd/v2/reply.h"

namespace {

using namespace cfgctl::etcd::v2;
using namespace cfgctl::http;

// Copies every text of the tree, so that each byte is read; no deeper than a reply may be.
void Walk(const Node& root, std::string& sink) {
  std::vector<std::pair<const Node*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxReplyDepth) std::abort();
    sink.assign(node->key);
    sink.append(node->value);
    for (const Node& child : node->nodes) stack.push_back({&child, depth + 2});
  }
}

HttpResponse MakeReply(int status, std::string_view index, std::string_view body) {
  HttpResponse reply;
  reply.status = status;
  if (!index.empty()) reply.headers.push_back({"X-Etcd-Index", std::string(index)});
  reply.headers.push_back({"X-Etcd-Cluster-ID", "cdf818194e3a8c32"});
  // As the transport hands it over: spare room after a non-empty body for an in-place parse.
  if (!body.empty()) reply.body.reserve(body.size() + 64);
  reply.body.assign(body);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t index_size = std::min<std::size_t>(data[0] % 32, input.size());
  const std::string_view index = input.substr(0, index_size);
  const std::string_view body = input.substr(index_size);

  std::optional<cfgctl::common::Result<Response>> kept;
  {
    const HttpResponse reply = MakeReply(200, index, body);
    kept = DecodeReply(reply);
  }
  if (*kept) {
    const Response response = std::move(**kept);
    kept.reset();
    std::string sink;
    sink.assign(response.action);
    if (response.node) Walk(*response.node, sink);
    if (response.prevNode) Walk(*response.prevNode, sink);
  } else if ((*kept).error().text.empty()) {
    std::abort();
  }

  const cfgctl::common::Result<Response> failed = DecodeReply(MakeReply(404, index, body));
  if (failed || failed.error().text.empty()) std::abort();
  return 0;
}
