#pragma once
// The keys view: set, recursive get and delete requests under "/v2/keys". Their replies are
// decoded by etcd/reply.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "etcd/client.h"
#include "etcd/v2/reply.h"
#include "http/url.h"

namespace cfgctl::etcd::v2 {

inline constexpr std::string_view kDefaultPrefix = "/v2/keys";

struct GetOptions {
  bool recursive = false;
  bool sorted = false;
  bool quorum = false;
};

// The client paired with a keys prefix.
struct KeysAPI {
  Client* client = nullptr;
  std::string prefix{kDefaultPrefix};
  // Who reads through this view, for the hint a member without the v2 API gets: the v2
  // commands (which etcd_api = v3 moves to v3) or migrate (which only the v2 API can feed).
  enum class User { kCommands, kMigrate } user = User::kCommands;
};

// PUT <prefix><key> with the form body value=<value>.
common::Result<Response> Set(const KeysAPI& api, std::string_view key, std::string_view value);
// GET <prefix><key>?quorum=..&recursive=..&sorted=..
common::Result<Response> Get(const KeysAPI& api, std::string_view key, const GetOptions& options);
// GET <prefix><key>?wait=true&recursive=true&waitIndex=<wait_index> (no waitIndex when it is
// 0): the first change of the tree at or after that index, a long poll that no header or body
// bound cuts short. An index etcd no longer holds fails with its 401 error and one more line:
//   the watch asked for index <asked>; the oldest index etcd still holds is <oldest>
common::Result<Response> Watch(const KeysAPI& api, std::string_view key, std::uint64_t wait_index);
// The cluster's index now: the X-Etcd-Index of a HEAD of the key (found or not).
common::Result<std::uint64_t> CurrentIndex(const KeysAPI& api, std::string_view key);
// DELETE <prefix><key>?recursive=true: removes a key, or a directory with everything below it.
// The reply's node is the removed key or directory (without children), prevNode its state
// before; a key that does not exist fails with etcd's error 100.
common::Result<Response> Delete(const KeysAPI& api, std::string_view key);

// The guarded writes: PUT with prevIndex=<index>, or prevExist=false when `index` is 0;
// DELETE with prevIndex=<index>; and DELETE ?dir=true, which removes an empty directory only.
common::Result<Response> SetIfUnchanged(const KeysAPI& api, std::string_view key,
                                        std::string_view value, std::uint64_t index);
common::Result<Response> DeleteIfUnchanged(const KeysAPI& api, std::string_view key,
                                           std::uint64_t index);
common::Result<Response> DeleteEmptyDir(const KeysAPI& api, std::string_view key);

}  // namespace cfgctl::etcd::v2
