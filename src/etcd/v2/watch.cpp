// The v2 store's feed: long polls of the keys API, one change each.

#include <string_view>

#include "etcd/v2/store.h"

namespace cfgctl::etcd::v2 {
namespace {

bool IsRemoval(std::string_view action) {
  return action == "delete" || action == "compareAndDelete" || action == "expire";
}

}  // namespace

common::Result<void> V2Store::Follow(std::string_view key, std::int64_t from,
                                     const LiveVisitor& visit) {
  std::uint64_t next = static_cast<std::uint64_t>(from);
  if (next == 0) {
    common::Result<std::uint64_t> now = CurrentIndex(api_, key);
    if (!now) return std::unexpected(std::move(now.error()));
    next = *now + 1;
  }
  for (;;) {
    // The member loop sends the same poll to the next member when one fails: the index asked
    // for stays, so nothing is lost on the way.
    common::Result<Response> answer = Watch(api_, key, next);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->node) return common::Fail("v2 watch reply holds no node");
    const Node& node = *answer->node;
    if (node.modified_index < next) {
      return common::Fail("v2 watch reply holds index " + std::to_string(node.modified_index) +
                          " before index " + std::to_string(next));
    }
    next = node.modified_index + 1;
    const bool removal = IsRemoval(answer->action);
    if (node.dir && !removal) continue;  // a directory made: its keys show as they come
    Change change{.revision = static_cast<std::int64_t>(node.modified_index),
                  .key = node.key,
                  .value = node.value};
    const Node* prev = answer->prevNode ? &*answer->prevNode : nullptr;
    change.has_old = prev != nullptr && !prev->dir;
    if (change.has_old) change.old_value = prev->value;
    change.kind = removal          ? Change::Kind::kRemove
                  : change.has_old ? Change::Kind::kChange
                                   : Change::Kind::kAdd;
    common::Result<bool> enough = visit(change);
    if (!enough) return std::unexpected(std::move(enough.error()));
    if (*enough) return {};
  }
}

}  // namespace cfgctl::etcd::v2
