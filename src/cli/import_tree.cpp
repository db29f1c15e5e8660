/*
 * Walks an import tree depth first with an explicit stack and one shared path string, and counts
 * its strings and kept values through the same walk.
 */
#include "cli/import_tree.h"

namespace cfgctl::cli {

bool WalkImport(const std::string& basePath, const ImportTree& root, const ImportVisitor& visit) {
  struct Frame {
    const ImportTree* object;
    std::size_t next;       // the member to take next
    std::size_t path_size;  // the object's own path length
  };
  std::string path = basePath;
  std::vector<Frame> stack{{&root, 0, path.size()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.object->members.size()) {
      stack.pop_back();
      continue;
    }
    // next moves on before a child is pushed, as push_back may reallocate the stack and leave
    // frame dangling.
    const ImportMember& member = frame.object->members[frame.next++];
    // Drops what the previous member or its subtree appended: /b/a/c goes back to /b before /d is
    // added.
    path.resize(frame.path_size);
    path += '/';
    path += member.name;
    if (member.kind == ImportMember::Kind::kObject) {
      stack.push_back({member.object.get(), 0, path.size()});
    } else if (!visit(path, member)) {
      return false;
    }
  }
  return true;
}

std::size_t CountImportedValues(const std::string& basePath, const ImportTree& root) {
  std::size_t count = 0;
  WalkImport(basePath, root, [&count](const std::string&, const ImportMember& member) {
    if (member.kind == ImportMember::Kind::kString || member.kind == ImportMember::Kind::kValue) {
      ++count;
    }
    return true;
  });
  return count;
}

}  // namespace cfgctl::cli
