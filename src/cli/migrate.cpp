#include "cli/migrate.h"

#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "etcd/parallel_put.h"

namespace cfgctl::cli {
namespace {

using Snapshot = std::unordered_map<std::string, std::string>;

// Every key and value of the tree at `root` in `store`; a tree that does not exist is empty.
Result<Snapshot> ReadSide(etcd::Store& store, std::string_view root) {
  Snapshot keys;
  Result<void> read = store.Read(root, [&keys](const etcd::Entry& entry) -> Result<void> {
    if (!entry.dir) keys.emplace(entry.key, entry.value);
    return {};
  });
  if (!read && read.error().kind != ErrorKind::kNotFound) return std::unexpected(read.error());
  return keys;
}

std::string Count(std::size_t n) { return std::to_string(n); }

// Views of the v3 store that write at the same time (see etcd::PutInParallel): etcd commits
// concurrent txns together, so on 100,000 keys two connections write in about two thirds of
// the time one needs.
constexpr std::size_t kWriters = 2;

// Writes `items` in batches; each key's line follows the batch that wrote it.
Result<void> CopyAll(etcd::Store& v3, std::span<const etcd::KeyValue> items, const LineSink& out) {
  std::vector<std::unique_ptr<etcd::Store>> twins;
  std::vector<etcd::Store*> writers{&v3};
  while (writers.size() < kWriters && items.size() > v3.BatchLimit()) {
    std::unique_ptr<etcd::Store> twin = v3.Twin();
    if (!twin) break;
    writers.push_back(twin.get());
    twins.push_back(std::move(twin));
  }
  return etcd::PutInParallel(writers, items, v3.BatchLimit(),
                             [&out](std::span<const etcd::KeyValue> batch) {
                               for (const etcd::KeyValue& item : batch) {
                                 out("copied " + item.key + "\n");
                               }
                             });
}

// Reads v3 back and compares every v2 leaf with it.
Result<void> Verify(etcd::Store& v3, std::string_view root,
                    const std::vector<etcd::KeyValue>& leaves, MigrateCounts& counts,
                    const LineSink& out) {
  Result<Snapshot> written = ReadSide(v3, root);
  if (!written) return std::unexpected(written.error());
  for (const etcd::KeyValue& leaf : leaves) {
    const auto it = written->find(leaf.key);
    if (it == written->end() || it->second != leaf.value) {
      ++counts.differ;
      out("differs in v3: " + leaf.key + "\n");
    }
  }
  out("verified " + Count(leaves.size()) + " keys in v3: " +
      (counts.differ == 0 ? std::string("all match") : Count(counts.differ) + " differ") + "\n");
  return {};
}

}  // namespace

Result<MigrateCounts> Migrate(etcd::Store& v2, etcd::Store& v3, std::string_view root, bool dry_run,
                              const LineSink& out) {
  MigrateCounts counts;
  std::vector<etcd::KeyValue> leaves;
  Result<void> read = v2.Read(root, [&](const etcd::Entry& entry) -> Result<void> {
    if (entry.dir) {
      ++counts.empty_dirs;
    } else {
      leaves.push_back({std::string(entry.key), std::string(entry.value)});
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  Result<Snapshot> before = ReadSide(v3, root);
  if (!before) return std::unexpected(before.error());

  std::vector<etcd::KeyValue> to_copy;
  for (const etcd::KeyValue& leaf : leaves) {
    const auto it = before->find(leaf.key);
    if (it == before->end()) {
      to_copy.push_back(leaf);
    } else if (it->second == leaf.value) {
      ++counts.equal;
    } else {
      ++counts.changed;
      out("changed in v3, left as it is: " + leaf.key + "\n");
    }
  }
  counts.copied = to_copy.size();
  const std::string tail = Count(counts.equal) + " already equal, " + Count(counts.changed) +
                           " changed in v3, " + Count(counts.empty_dirs) +
                           " empty v2 directories\n";
  if (dry_run) {
    for (const etcd::KeyValue& item : to_copy) out("would copy " + item.key + "\n");
    out("migrate " + std::string(root) + " (dry run, nothing written): " + Count(counts.copied) +
        " to copy, " + tail);
    return counts;
  }
  if (Result<void> copied = CopyAll(v3, to_copy, out); !copied) {
    return std::unexpected(copied.error());
  }
  out("migrate " + std::string(root) + ": " + Count(counts.copied) + " copied, " + tail);
  if (Result<void> verified = Verify(v3, root, leaves, counts, out); !verified) {
    return std::unexpected(verified.error());
  }
  return counts;
}

int MigrateStatus(const MigrateCounts& counts, bool dry_run) {
  return dry_run || counts.differ == 0 ? 0 : 1;
}

}  // namespace cfgctl::cli
