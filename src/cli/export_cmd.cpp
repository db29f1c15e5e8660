/*
 * Turns the entries under one key into a single document. Export collects the plain values as
 * leaves while the store is read, sorts them with PathLess, has TreeOf fold them into nested
 * objects, and prints the result last. TreeOf relies on that order: it looks only at the previous
 * leaf and the objects still open. A problem found on the way ends the run before anything is
 * printed.
 */
#include "cli/export_cmd.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cli/document_writer.h"
#include "cli/values.h"
#include "common/utf8.h"
#include "http/url.h"

namespace cfgctl::cli {
namespace {

struct Leaf {
  std::string key;       // as the store names it
  std::size_t relative;  // where the part below the exported key starts in `key`
  std::string value;     // plain
};

// Byte order of the paths with "/" below every other byte: the same order as comparing the
// names level by level, so a tree's members stand together and in name order.
bool PathLess(std::string_view a, std::string_view b) {
  // Plain byte order would put "a-b" before "a/b", because '-' is below '/', and so part "a" from
  // its members. Here "a", "a/b", "a-b" is the order.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  // One path is a prefix of the other, or they are equal; the shorter goes first, so a value
  // stands directly before keys below it.
  return a.size() < b.size();
}

// A name of the tree that an import would turn into another key.
bool ComesBackChanged(std::string_view name) { return name.empty() || name == "." || name == ".."; }

// Splits at each slash and keeps empty names, so "a//b" gives "a", "", "b" and the caller can
// refuse it. The views point into the caller's text.
std::vector<std::string_view> Names(std::string_view relative) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    names.push_back(relative.substr(start, slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

// The tree of sorted leaves, built level by level without recursion.
common::Result<ImportTree> TreeOf(std::span<const Leaf> leaves) {
  ImportTree root;
  std::vector<std::string_view> open;     // the names of the objects now open, outermost first
  // Holds one more entry than `open`. The pointers stay good while member lists grow, because each
  // nested tree is a separate heap object.
  std::vector<ImportTree*> trees{&root};  // the open objects, the root first
  const Leaf* previous = nullptr;
  for (const Leaf& leaf : leaves) {
    const std::string_view relative = std::string_view(leaf.key).substr(leaf.relative);
    if (previous != nullptr) {
      const std::string_view before = std::string_view(previous->key).substr(previous->relative);
      // Checking the neighbour is enough, since the sort puts "a/b" right behind "a". The slash
      // test lets "a" and "ab" stand side by side.
      if (relative.size() > before.size() && relative.starts_with(before) &&
          relative[before.size()] == '/') {
        return common::Fail(previous->key + " holds a value and has keys below it");
      }
    }
    const std::vector<std::string_view> names = Names(relative);
    for (const std::string_view name : names) {
      if (ComesBackChanged(name)) {
        return common::Fail("the key " + leaf.key +
                            " has a name that would not come back as the same key");
      }
    }
    std::size_t common = 0;
    // Counts the open objects this leaf shares. The last name is left out because it names the
    // value: with a, b open and the leaf a/c/d, `common` is 1, b is closed and c is opened.
    while (common < open.size() && common + 1 < names.size() && open[common] == names[common]) {
      ++common;
    }
    open.resize(common);
    trees.resize(common + 1);
    for (; open.size() + 1 < names.size(); open.push_back(names[open.size()])) {
      ImportMember& member = trees.back()->members.emplace_back();
      member.name = names[open.size()];
      member.kind = ImportMember::Kind::kObject;
      member.object = std::make_unique<ImportTree>();
      trees.push_back(member.object.get());
    }
    ImportMember& member = trees.back()->members.emplace_back();
    member.name = names.back();
    member.kind = ImportMember::Kind::kString;
    member.text = leaf.value;
    previous = &leaf;
  }
  return root;
}

}  // namespace

common::Result<void> Export(const Context& ctx, const std::string& key) {
  auto failed = [&key](std::string_view reason) {
    return common::Fail(FailureLine("export " + key + " failed. error:", reason));
  };
  const std::string root = http::CleanPath("/" + key);
  // Skips the slash after the root too: for "/app" it is 5, so "/app/db/host" leaves "db/host".
  const std::size_t relative = root == "/" ? 1 : root.size() + 1;
  std::vector<Leaf> leaves;
  // Kept outside the callback so that its reason is the one reported, whatever error Read gives
  // back; hence it is checked before `read`.
  std::string problem;
  common::Result<void> read =
      ctx.store.Read(key, [&](const etcd::Entry& entry) -> common::Result<void> {
        if (entry.dir) return {};
        // The size test comes first and keeps the index below in range. With root "/app" it
        // refuses "/app" itself, and the slash test refuses "/apple".
        if (entry.key.size() < relative || !entry.key.starts_with(root) ||
            (root != "/" && entry.key[root.size()] != '/')) {
          problem = std::string(entry.key) + " holds a value, not a tree";
          return common::Fail(problem);
        }
        common::Result<std::string> plain =
            PlainValueNamingKey(entry.value, entry.key, ctx.settings);
        if (!plain) {
          problem = std::string(entry.key) + ": " + plain.error().text;
        } else if (!common::IsValidUtf8(entry.key)) {
          problem = "the key " + std::string(entry.key) +
                    " is not valid UTF-8, which JSON text cannot hold";
        } else if (!common::IsValidUtf8(*plain)) {
          problem = "the value of the key " + std::string(entry.key) +
                    " is not valid UTF-8, which JSON text cannot hold";
        } else {
          leaves.push_back({std::string(entry.key), relative, std::move(*plain)});
          return {};
        }
        return common::Fail(problem);
      });
  if (!problem.empty()) return failed(problem);
  if (!read) return failed(read.error().text.empty() ? kAbsent : read.error().text);
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return PathLess(std::string_view(a.key).substr(a.relative),
                    std::string_view(b.key).substr(b.relative));
  });
  common::Result<ImportTree> tree = TreeOf(leaves);
  if (!tree) return failed(tree.error().text);
  // Output errors go back as they are, without the "export ... failed" text.
  if (common::Result<void> r = ctx.out.Print(WriteDocument(ctx.settings.export_format, *tree));
      !r) {
    return r;
  }
  return ctx.out.Flush();
}

}  // namespace cfgctl::cli
