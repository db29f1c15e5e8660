// Fuzz target: decoding of the v3 gateway's replies. Every decoder reads the same body (each
// from its own copy, as each reply arrives in a buffer of its own), and the error text of a
// failed reply is built from it; a decoded page is read through to its last byte, and one that
// passes the page checks must move a tree read forward (no endless paging) and stay inside it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "etcd/v3/gateway/client.h"
#include "etcd/v3/gateway/reply.h"
#include "etcd/v3/page.h"

namespace {

using namespace cfgctl::etcd::v3;
using namespace cfgctl::etcd::v3::gateway;
using namespace cfgctl::http;

// As the transport hands a body over: spare room after it for an in-place parse, or none.
std::string Body(std::string_view bytes, bool spare) {
  std::string body;
  if (spare) body.reserve(bytes.size() + 64);
  body.assign(bytes);
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool spare = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string body = Body(bytes, spare);
  RangeReply page;
  volatile char sink = 0;
  if (DecodeRange(body, page)) {
    for (const KvRecord& kv : page.kvs) {
      for (char c : kv.key + kv.value) sink = sink ^ c;
    }
    const RangeRequest tree{.key = "/t/", .range_end = "/t0", .limit = 2, .revision = 9};
    RangeResponse view{.more = page.more, .count = static_cast<std::int64_t>(page.count)};
    for (const KvRecord& kv : page.kvs) view.kvs.push_back({.key = kv.key, .value = kv.value});
    if (CheckPage(tree, view)) {
      const bool inside = page.kvs.empty() || (page.kvs.front().key >= tree.key &&
                                               page.kvs.back().key < tree.range_end);
      const bool forward = !page.more || (!page.kvs.empty() && page.kvs.back().key >= tree.key);
      if (!inside || !forward) __builtin_trap();
    }
  }
  body = Body(bytes, spare);
  if (auto txn = DecodeTxn(body, 128)) {  // as many responses as a batch has writes
    for (const TxnOpReply& op : txn->responses) {
      for (const KvRecord& kv : op.kvs) {
        for (char c : kv.key + kv.value) sink = sink ^ c;
      }
    }
  }
  body = Body(bytes, spare);
  (void)DecodeToken(body);
  body = Body(bytes, spare);
  (void)DecodeHeaderRevision(body);
  HttpResponse reply{400, {}, Body(bytes, spare)};
  const std::string text = GatewayErrorText(reply);
  if (text.empty()) __builtin_trap();  // every failure has a reason to show
  return 0;
}
