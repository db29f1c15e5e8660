#pragma once
// The v3 JSON gateway's side of a request: the key a key path names in the v3 key space, the
// ranges that select a tree, and the JSON bodies of put, range, txn and authenticate. Keys and
// values travel as standard Base64; 64-bit numbers as JSON strings, the form the gateway writes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/client.h"
#include "etcd/store.h"
#include "etcd/v3/messages.h"

namespace cfgctl::etcd {

inline constexpr std::string_view kV3Put = "/v3/kv/put";
inline constexpr std::string_view kV3Range = "/v3/kv/range";
inline constexpr std::string_view kV3Txn = "/v3/kv/txn";
inline constexpr std::string_view kV3Watch = "/v3/watch";

// The v3 key of a key path: the key the v2 keys request for `path` writes. The path is cleaned
// exactly as the v2 request path is (KeyRequestPath under "/v2/keys"), the keys prefix taken
// off, and a trailing "/" dropped as the v2 server drops it: "a//b/" -> "/a/b", "" -> "/".
// A path whose cleaning leaves the keys prefix ("../x") names no key: an error.
Result<std::string> V3Key(std::string_view path);

// The first key past every key that starts with `prefix`: its last byte below 0xFF raised by
// one, the bytes after it dropped ("/a/" -> "/a0"); "\0" (the end of the key space) when every
// byte is 0xFF.
std::string PrefixEnd(std::string_view prefix);

// The prefix of the keys below a v3 key: "/a" -> "/a/"; the root "/" -> "/" (which also
// selects the key "/" itself, the first key of that range).
std::string ChildPrefix(std::string_view v3key);

std::string RangeBody(const RangeRequest& range);
std::string PutBody(const PutRequest& put);
// A txn: its compares (when it has any), its success ops, its failure ops (when it has any).
// Puts carry their value even when empty; compares name their target and relation as the
// gateway spells the enums ("MOD", "EQUAL").
std::string TxnBody(const TxnRequest& txn);

// The bytes one put adds to a txn body besides its key and value (their Base64 grows them by
// a third): what a batch counts against the request size limit (more than the same put takes
// in protobuf).
inline constexpr std::size_t kTxnPutOverhead = 48;

// The create request of a watch of the whole key space from `start_revision`. (The whole key
// space: a revision always has an event there, so the stream is known to be complete once it
// reaches the revision read before it.)
std::string WatchAllBody(std::int64_t start_revision);

}  // namespace cfgctl::etcd
