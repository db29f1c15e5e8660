#pragma once
// The v3 key space as the tool sees it: the key a key path names, the ranges that select a
// tree, and what one put costs a txn against the server's request size limit.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::etcd::v3 {

// The v3 key of a key path: the key the v2 keys request for `path` writes. The path is cleaned
// exactly as the v2 request path is (KeyRequestPath under "/v2/keys"), the keys prefix taken
// off, and a trailing "/" dropped as the v2 server drops it: "a//b/" -> "/a/b", "" -> "/".
// A path whose cleaning leaves the keys prefix ("../x") names no key: an error.
common::Result<std::string> V3Key(std::string_view path);

// The first key past every key that starts with `prefix`: its last byte below 0xFF raised by
// one, the bytes after it dropped ("/a/" -> "/a0"); "\0" (the end of the key space) when every
// byte is 0xFF.
std::string PrefixEnd(std::string_view prefix);

// The prefix of the keys below a v3 key: "/a" -> "/a/"; the root "/" -> "/" (which also
// selects the key "/" itself, the first key of that range).
std::string ChildPrefix(std::string_view v3key);

// The bytes one put adds to a txn besides its key and value: what a batch counts against the
// request size limit. The JSON gateway's cost (Base64 grows the key and value by a third too),
// which is more than the same put takes in protobuf.
inline constexpr std::size_t kTxnPutOverhead = 48;

}  // namespace cfgctl::etcd::v3
