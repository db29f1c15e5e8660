#include "cli/migrate.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "etcd/parallel_put.h"

namespace cfgctl::cli {
namespace {

using etcd::GuardedWrite;

// The tree at a root in v3: every key in the store's order, and each key's value and revision.
struct V3Side {
  struct Held {
    std::string value;
    std::int64_t revision = 0;
  };
  std::vector<std::string> order;
  std::unordered_map<std::string, Held> keys;
  std::int64_t revision = 0;  // the store's revision the read saw (0: the store does not say)
};

// The v2 side: its leaves in the store's order, and their keys for look-ups.
struct V2Side {
  std::vector<etcd::KeyValue> leaves;
  std::unordered_set<std::string_view> keys;  // views into `leaves`, filled once it is complete
};

// Every key, value and revision of the tree at `root` in `v3`; a tree that does not exist is
// empty.
common::Result<V3Side> ReadV3(etcd::Store& v3, std::string_view root) {
  V3Side side;
  common::Result<std::int64_t> read =
      v3.ReadVersioned(root, [&side](const etcd::VersionedEntry& entry) -> common::Result<void> {
        if (entry.dir) return {};
        side.order.emplace_back(entry.key);
        side.keys.emplace(entry.key, V3Side::Held{std::string(entry.value), entry.revision});
        return {};
      });
  if (!read && read.error().kind != common::ErrorKind::kNotFound)
    return std::unexpected(read.error());
  side.revision = read.value_or(0);
  return side;
}

common::Result<V2Side> ReadV2(etcd::Store& v2, std::string_view root, MigrateCounts& counts) {
  V2Side side;
  common::Result<void> read = v2.Read(root, [&](const etcd::Entry& entry) -> common::Result<void> {
    if (entry.dir) {
      ++counts.empty_dirs;
    } else {
      side.leaves.push_back({std::string(entry.key), std::string(entry.value)});
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  for (const etcd::KeyValue& leaf : side.leaves) side.keys.insert(leaf.key);
  return side;
}

std::string Count(std::size_t n) { return std::to_string(n); }

// The counter of what `write` does once it is made.
std::size_t& Counter(MigrateCounts& counts, const GuardedWrite& write) {
  if (write.op == GuardedWrite::Op::kDelete) return counts.removed;
  return write.revision == 0 ? counts.copied : counts.overwritten;
}

// The line that announces `write` once it is made, before the key.
std::string_view DoneLine(const GuardedWrite& write) {
  if (write.op == GuardedWrite::Op::kDelete) return "removed from v3: ";
  return write.revision == 0 ? "copied " : "overwritten in v3: ";
}

// The same in a dry run.
std::string_view WouldLine(const GuardedWrite& write) {
  if (write.op == GuardedWrite::Op::kDelete) return "would remove ";
  return write.revision == 0 ? "would copy " : "would overwrite ";
}

constexpr std::string_view kLeftAsItIs = "differs in v3, left as it is: ";
constexpr std::string_view kOverwriteHint =
    "to make v2's values replace those that differ in v3, set migrate_overwrite = yes in app.conf "
    "(it also removes the keys only in v3)\n";
constexpr std::string_view kOnlyInV3 = "only in v3: ";

// The writes that bring v3 to v2 as far as `options` allows, each guarded by what `before`
// read, with the counts and lines of the keys left alone. Keys only in v3 that stay there go to
// `extra`.
std::vector<GuardedWrite> PlanWrites(const V2Side& v2, const V3Side& before,
                                     const MigrateOptions& options, MigrateCounts& counts,
                                     std::vector<std::string>& extra, const LineSink& out) {
  std::vector<GuardedWrite> writes;
  for (const etcd::KeyValue& leaf : v2.leaves) {
    const auto it = before.keys.find(leaf.key);
    if (it == before.keys.end()) {
      writes.push_back({.op = GuardedWrite::Op::kPut, .key = leaf.key, .value = leaf.value});
    } else if (it->second.value == leaf.value) {
      ++counts.equal;
    } else if (options.overwrite) {
      writes.push_back({.op = GuardedWrite::Op::kPut,
                        .key = leaf.key,
                        .value = leaf.value,
                        .revision = it->second.revision});
    } else {
      ++counts.changed;
      out(std::string(kLeftAsItIs) + leaf.key + "\n");
    }
  }
  for (const std::string& key : before.order) {
    if (v2.keys.contains(key)) continue;
    if (options.overwrite) {
      writes.push_back({.op = GuardedWrite::Op::kDelete,
                        .key = key,
                        .value = {},
                        .revision = before.keys.at(key).revision});
    } else {
      extra.push_back(key);
    }
  }
  for (const GuardedWrite& write : writes) ++Counter(counts, write);
  return writes;
}

// Views of the v3 store that write at the same time (see etcd::PutInParallel): etcd commits
// concurrent txns together, so on 100,000 keys two connections write in about two thirds of
// the time one needs.
constexpr std::size_t kWriters = 2;

// Makes `writes` in batches; each key's line follows the batch that wrote it, and a write whose
// guard failed is counted and reported as differing in v3.
common::Result<void> WriteAll(etcd::Store& v3, std::span<const GuardedWrite> writes,
                              MigrateCounts& counts, const MigrateOptions& options,
                              const LineSink& out) {
  std::size_t done = 0;
  std::vector<std::unique_ptr<etcd::Store>> twins;
  std::vector<etcd::Store*> writers{&v3};
  while (writers.size() < kWriters && writes.size() > v3.BatchLimit()) {
    std::unique_ptr<etcd::Store> twin = v3.Twin();
    if (!twin) break;
    writers.push_back(twin.get());
    twins.push_back(std::move(twin));
  }
  common::Result<void> written = etcd::WriteGuardedInParallel(
      writers, writes, v3.BatchLimit(),
      [&](std::span<const GuardedWrite> batch, std::span<const std::size_t> refused) {
        std::size_t next_refused = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (next_refused < refused.size() && refused[next_refused] == i) {
            ++next_refused;
            --Counter(counts, batch[i]);
            ++counts.changed;
            out(std::string(kLeftAsItIs) + batch[i].key + "\n");
          } else {
            out(std::string(DoneLine(batch[i])) + batch[i].key + "\n");
          }
        }
        done += batch.size();
        if (options.progressed) options.progressed(done, writes.size());
      });
  if (!writes.empty()) counts.revision = 0;
  for (const etcd::Store* writer : writers) {
    counts.revision = std::max(counts.revision, writer->LastRevision());
  }
  return written;
}

// Reads v3 back and compares every v2 leaf with it; lists the keys only v3 holds.
common::Result<void> Verify(etcd::Store& v3, std::string_view root, const V2Side& v2,
                            MigrateCounts& counts, const LineSink& out) {
  common::Result<V3Side> written = ReadV3(v3, root);
  if (!written) return std::unexpected(written.error());
  for (const etcd::KeyValue& leaf : v2.leaves) {
    const auto it = written->keys.find(leaf.key);
    if (it == written->keys.end() || it->second.value != leaf.value) {
      ++counts.differ;
      out("differs in v3: " + leaf.key + "\n");
    }
  }
  for (const std::string& key : written->order) {
    if (v2.keys.contains(key)) continue;
    ++counts.only_in_v3;
    out(std::string(kOnlyInV3) + key + "\n");
  }
  std::string verdict = "all match";
  if (counts.differ != 0 || counts.only_in_v3 != 0) {
    verdict = Count(counts.differ) + " differ";
    if (counts.only_in_v3 != 0) verdict += ", " + Count(counts.only_in_v3) + " only in v3";
  }
  out("verified " + Count(v2.leaves.size()) + " keys in v3: " + verdict + "\n");
  return {};
}

// The summary line's counts after "migrate ROOT: " or the dry run's prefix.
std::string Summary(const MigrateCounts& counts, const MigrateOptions& options) {
  const bool dry = options.dry_run;
  std::string text = Count(counts.copied) + (dry ? " to copy, " : " copied, ");
  if (options.overwrite) {
    text += Count(counts.overwritten) + (dry ? " to overwrite, " : " overwritten, ");
    text += Count(counts.removed) + (dry ? " to remove, " : " removed, ");
  }
  text += Count(counts.equal) + " already equal, " + Count(counts.changed) + " differ in v3, " +
          Count(counts.empty_dirs) + " empty v2 directories";
  if (counts.only_in_v3 != 0) text += ", " + Count(counts.only_in_v3) + " only in v3";
  if (!dry && counts.revision > 0) text += " (revision " + std::to_string(counts.revision) + ")";
  text += "\n";
  if (counts.changed != 0 && !options.overwrite) text += kOverwriteHint;
  return text;
}

}  // namespace

common::Result<MigrateCounts> Migrate(etcd::Store& v2, etcd::Store& v3, std::string_view root,
                                      const MigrateOptions& options, const LineSink& out) {
  MigrateCounts counts;
  common::Result<V2Side> source = ReadV2(v2, root, counts);
  if (!source) return std::unexpected(source.error());
  common::Result<V3Side> before = ReadV3(v3, root);
  if (!before) return std::unexpected(before.error());

  std::vector<std::string> extra;
  const std::vector<GuardedWrite> writes =
      PlanWrites(*source, *before, options, counts, extra, out);
  if (options.dry_run) {
    for (const GuardedWrite& write : writes) out(std::string(WouldLine(write)) + write.key + "\n");
    for (const std::string& key : extra) out(std::string(kOnlyInV3) + key + "\n");
    counts.only_in_v3 = extra.size();
    out("migrate " + std::string(root) +
        " (dry run, nothing written): " + Summary(counts, options));
    return counts;
  }
  // Nothing to write: the tree is as the read saw it, at a revision a store with history names.
  if (v3.Past() != nullptr) counts.revision = before->revision;
  if (common::Result<void> written = WriteAll(v3, writes, counts, options, out); !written) {
    return std::unexpected(written.error());
  }
  out("migrate " + std::string(root) + ": " + Summary(counts, options));
  if (common::Result<void> verified = Verify(v3, root, *source, counts, out); !verified) {
    return std::unexpected(verified.error());
  }
  return counts;
}

int MigrateStatus(const MigrateCounts& counts, bool dry_run) {
  return dry_run || (counts.differ == 0 && counts.only_in_v3 == 0) ? 0 : 1;
}

}  // namespace cfgctl::cli
