#include "etcd/v2/store.h"

#include <utility>
#include <vector>

namespace cfgctl::etcd::v2 {
namespace {

// The keys API's refusals of a guarded write: "101: Compare failed", "105: Key already
// exists", "100: Key not found".
bool IsGuardFailure(const common::Error& error) {
  return error.text.starts_with("101: ") || error.text.starts_with("105: ") ||
         error.text.starts_with("100: ");
}

}  // namespace

common::Result<void> V2Store::Put(std::string_view key, std::string_view value) {
  common::Result<Response> resp = Set(api_, key, value);
  if (!resp) return Settled(resp.error(), {.key = std::string(key), .value = std::string(value)});
  return {};
}

common::Result<void> V2Store::Settled(const common::Error& failed, const GuardedWrite& write) {
  const bool conflict = IsGuardFailure(failed);
  if (failed.kind != common::ErrorKind::kUnknownOutcome && !conflict)
    return std::unexpected(failed);
  common::Result<Response> now = Get(api_, write.key, {});
  const bool absent = !now && now.error().kind == common::ErrorKind::kNotFound;
  if (!now && !absent) {
    // Unknown stays unknown; a guard's refusal is the refusal it was.
    return std::unexpected(failed);
  }
  const bool held =
      write.op == GuardedWrite::Op::kDelete
          ? absent
          : !absent && now->node && !now->node->dir && now->node->value == write.value;
  if (held) return {};
  if (conflict) return std::unexpected(failed);
  return std::unexpected(common::Error{failed.text, common::ErrorKind::kUnavailable});
}

common::Result<void> V2Store::PutMany(std::span<const KeyValue> items) {
  for (const KeyValue& item : items) {
    if (common::Result<void> put = Put(item.key, item.value); !put) return put;
  }
  return {};
}

namespace {

// Calls `visit(node)` for the leaves and the empty directories below `root` (itself included),
// depth first in the order of the children lists, with an explicit stack.
template <class Visit>
common::Result<void> WalkLeaves(const Node& root, Visit&& visit) {
  struct Level {
    std::span<const Node> nodes;
    std::size_t next = 0;
  };
  std::vector<Level> stack{{std::span<const Node>(&root, 1), 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.nodes.size()) {
      stack.pop_back();
      continue;
    }
    const Node& node = level.nodes[level.next++];
    if (node.dir && !node.nodes.empty()) {
      stack.push_back({node.nodes, 0});
      continue;
    }
    if (common::Result<void> visited = visit(node); !visited) return visited;
  }
  return {};
}

}  // namespace

common::Result<void> VisitNodes(const Node& root, const EntryVisitor& visit) {
  return WalkLeaves(root, [&visit](const Node& node) {
    return visit(Entry{node.key, node.dir ? std::string_view() : node.value, node.dir});
  });
}

common::Result<std::int64_t> V2Store::ReadVersioned(std::string_view key,
                                                    const VersionedVisitor& visit) {
  common::Result<Response> resp = Get(api_, key, {.recursive = true});
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (!resp->node) return common::Fail("");
  common::Result<void> walked = WalkLeaves(*resp->node, [&visit](const Node& node) {
    return visit(VersionedEntry{node.key, node.dir ? std::string_view() : node.value, node.dir,
                                static_cast<std::int64_t>(node.modified_index)});
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return static_cast<std::int64_t>(resp->index);
}

common::Result<void> V2Store::WriteGuarded(std::span<const GuardedWrite> batch) {
  for (const GuardedWrite& write : batch) {
    const auto index = static_cast<std::uint64_t>(write.revision);
    common::Result<Response> done;
    switch (write.op) {
      case GuardedWrite::Op::kPut:
        done = SetIfUnchanged(api_, write.key, write.value, index);
        break;
      case GuardedWrite::Op::kDelete:
        done = DeleteIfUnchanged(api_, write.key, index);
        break;
      case GuardedWrite::Op::kRemoveEmptyDir:
        // "Directory not empty" (108) or gone (100): the directory stays as it is.
        if (done = DeleteEmptyDir(api_, write.key);
            !done && (done.error().text.starts_with("108: ") ||
                      done.error().kind == common::ErrorKind::kNotFound)) {
          done = Response{};
        }
        break;
    }
    if (!done && write.op != GuardedWrite::Op::kRemoveEmptyDir) {
      // A guard refusing the write's own earlier copy (sent again after a lost reply), or a
      // lost reply: the key read back settles it.
      if (common::Result<void> settled = Settled(done.error(), write); settled) continue;
    }
    if (!done && IsGuardFailure(done.error())) {
      return common::Fail("key " + write.key + " changed since it was read",
                          common::ErrorKind::kConflict);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

common::Result<void> V2Store::Read(std::string_view key, const EntryVisitor& visit) {
  common::Result<Response> resp = Get(api_, key, {.recursive = true});
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (!resp->node) return common::Fail("");
  return VisitNodes(*resp->node, visit);
}

common::Result<std::vector<std::string>> V2Store::Remove(std::string_view key) {
  std::vector<std::string> keys;
  common::Result<void> listed = Read(key, [&keys](const Entry& entry) -> common::Result<void> {
    if (!entry.dir) keys.emplace_back(entry.key);
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  common::Result<Response> removed = Delete(api_, key);
  if (!removed) {
    common::Result<void> settled =
        Settled(removed.error(), {.op = GuardedWrite::Op::kDelete, .key = std::string(key)});
    if (!settled) return std::unexpected(std::move(settled.error()));
  }
  return keys;
}

}  // namespace cfgctl::etcd::v2
