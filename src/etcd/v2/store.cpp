#include "etcd/v2/store.h"

#include <utility>
#include <vector>

namespace cfgctl::etcd {

Result<void> V2Store::Put(std::string_view key, std::string_view value) {
  Result<Response> resp = Set(api_, key, value);
  if (!resp) return std::unexpected(std::move(resp.error()));
  return {};
}

Result<void> V2Store::PutMany(std::span<const KeyValue> items) {
  for (const KeyValue& item : items) {
    if (Result<void> put = Put(item.key, item.value); !put) return put;
  }
  return {};
}

Result<void> VisitNodes(const Node& root, const EntryVisitor& visit) {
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
    const Entry entry{node.key, node.dir ? std::string_view() : node.value, node.dir};
    if (Result<void> visited = visit(entry); !visited) return visited;
  }
  return {};
}

Result<void> V2Store::Read(std::string_view key, const EntryVisitor& visit) {
  Result<Response> resp = Get(api_, key, {.recursive = true});
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (!resp->node) return Fail("");
  return VisitNodes(*resp->node, visit);
}

Result<std::vector<std::string>> V2Store::Remove(std::string_view key) {
  std::vector<std::string> keys;
  Result<void> listed = Read(key, [&keys](const Entry& entry) -> Result<void> {
    if (!entry.dir) keys.emplace_back(entry.key);
    return {};
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  Result<Response> removed = Delete(api_, key);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return keys;
}

}  // namespace cfgctl::etcd
