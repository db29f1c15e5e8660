#include "cli/diff_cmd.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/import_file.h"
#include "cli/values.h"
#include "common/quote.h"
#include "http/url.h"

namespace cfgctl::cli {
namespace {

// The keys the import would write, as the store will name them, each with its last value, in
// the order the import writes them first.
std::vector<std::pair<std::string, std::string>> ImportedKeys(const std::string& basePath,
                                                              const JsonObject& doc) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::unordered_map<std::string, std::size_t> position;
  WalkImport(basePath, doc, [&](const std::string& path, const JsonMember& member) {
    if (member.kind != JsonMember::Kind::kString && member.kind != JsonMember::Kind::kValue) {
      return true;
    }
    std::string key = etcd::CleanPath(path);
    auto [it, inserted] = position.try_emplace(key, keys.size());
    if (inserted)
      keys.emplace_back(std::move(key), member.text);
    else
      keys[it->second].second = member.text;
    return true;
  });
  return keys;
}

}  // namespace

Result<bool> Diff(const Context& ctx, const std::string& file_name) {
  const std::string basePath = BasePath(ctx.settings);
  Result<JsonObject> doc = LoadImport(ctx.settings, file_name, basePath, ctx.read_import);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const auto imported = ImportedKeys(basePath, *doc);

  std::unordered_map<std::string, std::string> tree;
  Result<void> leaf;
  Result<void> read = ctx.store.Read(basePath, [&](const etcd::Entry& entry) -> Result<void> {
    if (entry.dir) return {};
    Result<std::string> plain = PlainValue(entry.value, ctx.settings.encrypt_key);
    if (!plain) return leaf = Fail(std::string(entry.key) + ": " + plain.error().text);
    tree.emplace(std::string(entry.key), std::move(*plain));
    return {};
  });
  if (!read && leaf) {
    if (read.error().kind != ErrorKind::kNotFound) {
      const std::string_view reason = read.error().text.empty() ? kAbsent : read.error().text;
      return Fail("diff " + basePath + " failed. error:" + std::string(reason) + "\n");
    }
    tree.clear();
  }
  if (!leaf) return Fail("diff " + basePath + " failed. error:" + leaf.error().text + "\n");

  std::size_t added = 0, changed = 0, unchanged = 0;
  Printer& out = ctx.out;
  for (const auto& [key, value] : imported) {
    const auto it = tree.find(key);
    Result<void> printed;
    if (it == tree.end()) {
      ++added;
      printed = out.Print("+ " + key + " " + Quote(value) + "\n");
    } else if (it->second != value) {
      ++changed;
      printed = out.Print("~ " + key + " " + Quote(it->second) + " -> " + Quote(value) + "\n");
    } else {
      ++unchanged;
    }
    if (!printed) return std::unexpected(printed.error());
    if (it != tree.end()) tree.erase(it);
  }
  std::vector<std::pair<std::string, std::string>> only(tree.begin(), tree.end());
  std::sort(only.begin(), only.end());
  for (const auto& [key, value] : only) {
    if (Result<void> r = out.Print("- " + key + " " + Quote(value) + "\n"); !r) {
      return std::unexpected(r.error());
    }
  }
  Result<void> summary = out.Print(std::to_string(added) + " to add, " + std::to_string(changed) +
                                   " to change, " + std::to_string(unchanged) + " unchanged, " +
                                   std::to_string(only.size()) + " only in the tree\n");
  if (!summary) return std::unexpected(summary.error());
  return added + changed > 0;
}

}  // namespace cfgctl::cli
