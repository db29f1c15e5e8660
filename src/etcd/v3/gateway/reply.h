#pragma once
// Decoding of the v3 JSON gateway's replies: put, range pages, txn, authenticate, and the
// gateway's error record. Replies are read token by token where they lie (simdjson on demand),
// so a range page costs its decoded keys and values and little more. Keys and values arrive as
// standard Base64; 64-bit numbers as JSON strings (plain numbers are taken too).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3::gateway {

// The text of every reply that is not what its request asks for: not JSON, a field of the
// wrong type, a key or value that is not Base64.
inline constexpr std::string_view kInvalidV3Reply =
    "client: response is invalid json. The endpoint is probably not valid etcd cluster endpoint.";

struct RangeReply {
  std::uint64_t revision = 0;  // header.revision: the snapshot the page was read from
  bool more = false;           // keys past this page remain in the range
  std::uint64_t count = 0;     // keys in the whole range, not the page
  std::vector<KvRecord> kvs;   // in key order, decoded
};

// One element of a txn's responses.
struct TxnOpReply {
  enum class Kind : std::uint8_t { kOther, kRange, kPut, kDeleteRange };
  Kind kind = Kind::kOther;
  std::vector<KvRecord> kvs{};  // a range's kvs; a delete's prev_kvs
  bool more = false;            // a range's
  std::uint64_t count = 0;      // a range's count; a delete's number of deleted keys
};

struct TxnReply {
  std::uint64_t revision = 0;
  bool succeeded = false;
  std::vector<TxnOpReply> responses;  // in reply order
};

// The gateway's error record {"error","message","code"}.
struct GatewayError {
  std::int64_t code = 0;  // the gRPC status code
  std::string message;    // "etcdserver: permission denied"
};

// Each decoder takes a reply body and may pad it in place for the parser.
// header.revision of a put (or of any reply with a header).
common::Result<std::uint64_t> DecodeHeaderRevision(std::string& body);
// A range reply into `out`, reusing its storage (kvs is cleared first).
common::Result<void> DecodeRange(std::string& body, RangeReply& out);
// A txn reply; one of more than `most_responses` responses is invalid
// (TxnRequest::MostResponses).
common::Result<TxnReply> DecodeTxn(std::string& body, std::size_t most_responses);
// The token of an authenticate reply; an error when it has none.
common::Result<std::string> DecodeToken(std::string& body);
// One record of a watch stream (the gateway writes each on a line of its own):
// {"result":{...}}, or {"error":{"message":...}}, which is an error with that message.
common::Result<WatchReply> DecodeWatchRecord(std::string& record);
// The error record of a failed request; nullopt when the body is not one (a proxy's page, a
// server without the gateway).
std::optional<GatewayError> DecodeGatewayError(std::string& body);

}  // namespace cfgctl::etcd::v3::gateway
