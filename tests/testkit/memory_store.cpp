/*
 * An in-memory key store and an output sink for tests, both able to fail on demand. Plain writes
 * pass through PutMany to Apply, which refuses keys that clash with the tree, and guarded puts
 * join the same path after their revisions are checked. One store-wide counter numbers the
 * changes, and each stored key remembers the number of its last write. Callbacks run ahead of the
 * step they watch, so a test can change the store or inject an error at that point.
 */
#include "testkit/memory_store.h"

#include "http/url.h"

namespace cfgctl::testkit {
namespace {

std::string Clean(std::string_view key) { return http::CleanPath("/" + std::string(key)); }

common::Error NotFound(const std::string& key) {
  return common::Error{"100: Key not found (" + key + ") [0]", common::ErrorKind::kNotFound};
}

}  // namespace

// The trailing slash keeps siblings out: for "/a" this finds "/a/b" but neither "/ab" nor "/a"
// itself. The scan may stop at the first mismatch because the keys are sorted.
std::vector<std::string> MemoryStore::Below(const std::string& cleaned) const {
  const std::string prefix = cleaned == "/" ? "/" : cleaned + "/";
  std::vector<std::string> found;
  for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.starts_with(prefix);
       ++it) {
    found.push_back(it->first);
  }
  return found;
}

common::Result<void> MemoryStore::Put(std::string_view key, std::string_view value) {
  const etcd::KeyValue item{std::string(key), std::string(value)};
  return PutMany(std::span(&item, 1));
}

// Not atomic: when an item fails, those before it stay written, and the batch is already counted.
// A batch refused by its size or by on_batch is not counted.
common::Result<void> MemoryStore::PutMany(std::span<const etcd::KeyValue> items) {
  if (items.size() > batch_limit) return common::Fail("batch over the limit");
  if (on_batch) {
    if (common::Result<void> r = on_batch(items); !r) return r;
  }
  batches.push_back(items.size());
  for (const etcd::KeyValue& item : items) {
    if (common::Result<void> r = Apply(Clean(item.key), item.value); !r) return r;
  }
  return {};
}

common::Result<void> MemoryStore::Apply(const std::string& cleaned, std::string_view value) {
  if (on_put) on_put(cleaned);
  if (auto it = put_errors.find(cleaned); it != put_errors.end()) return common::Fail(it->second);
  // Tests each proper parent, starting past the leading slash: for "/a/b/c" first "/a", then
  // "/a/b". A parent that holds a value cannot also be a directory.
  for (std::size_t slash = cleaned.find('/', 1); slash != std::string::npos;
       slash = cleaned.find('/', slash + 1)) {
    if (keys.contains(cleaned.substr(0, slash))) {
      return common::Fail("104: Not a directory (" + cleaned.substr(0, slash) + ") [0]",
                          common::ErrorKind::kNotDirectory);
    }
  }
  if (!Below(cleaned).empty()) return common::Fail("102: Not a file (" + cleaned + ") [0]");
  // A key in `lost` reports success and is listed in `written`, yet neither its value nor the
  // revision changes.
  if (!lost.contains(cleaned)) {
    keys[cleaned] = value;
    revisions[cleaned] = ++revision;
  }
  written.push_back(cleaned);
  return {};
}

common::Result<void> MemoryStore::Read(std::string_view key, const etcd::EntryVisitor& visit) {
  if (!read_error.empty()) return common::Fail(read_error);
  const std::string cleaned = Clean(key);
  std::vector<std::string> found;
  // An exact key wins over the subtree, so at most one of the two is read.
  if (keys.contains(cleaned)) {
    found.push_back(cleaned);
  } else {
    found = Below(cleaned);
  }
  const std::string prefix = cleaned == "/" ? "/" : cleaned + "/";
  std::vector<std::string> dirs;
  for (const std::string& dir : empty_dirs) {
    if (dir == cleaned || dir.starts_with(prefix)) dirs.push_back(dir);
  }
  if (found.empty() && dirs.empty()) return std::unexpected(NotFound(cleaned));
  for (const std::string& k : found) {
    // Counted before the call, so an entry whose visitor fails and ends the read is included.
    ++visited;
    if (common::Result<void> r = visit({k, keys.at(k), false}); !r) return r;
  }
  for (const std::string& dir : dirs) {
    ++visited;
    if (common::Result<void> r = visit({dir, "", true}); !r) return r;
  }
  return {};
}

common::Result<std::vector<std::string>> MemoryStore::Remove(std::string_view key) {
  const std::string cleaned = Clean(key);
  if (on_remove) on_remove(cleaned);
  std::vector<std::string> removed =
      keys.contains(cleaned) ? std::vector<std::string>{cleaned} : Below(cleaned);
  if (removed.empty()) return std::unexpected(NotFound(cleaned));
  for (const std::string& k : removed) keys.erase(k);
  // Removing a whole subtree counts as one change, however many keys go.
  ++revision;
  return removed;
}

// Gives 0 for an absent key, which lets a guard of 0 mean "must not exist yet".
std::int64_t MemoryStore::RevisionOf(const std::string& cleaned) const {
  if (!keys.contains(cleaned)) return 0;
  const auto it = revisions.find(cleaned);
  return it == revisions.end() ? 1 : it->second;  // a key the test set directly
}

common::Result<std::int64_t> MemoryStore::ReadVersioned(std::string_view key,
                                                        const etcd::VersionedVisitor& visit) {
  common::Result<void> read = Read(key, [&](const etcd::Entry& entry) {
    return visit({entry.key, entry.value, entry.dir, RevisionOf(std::string(entry.key))});
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // The result is the store's revision after the visits, not the highest among the visited keys.
  return revision;
}

common::Result<void> MemoryStore::WriteGuarded(std::span<const etcd::GuardedWrite> batch) {
  using Op = etcd::GuardedWrite::Op;
  // Runs before the guards are compared, so a key changed here makes the batch fail with a
  // conflict.
  if (before_guarded) before_guarded();
  if (batch.size() > batch_limit) return common::Fail("batch over the limit");
  // All guards are compared before the first write; a conflict therefore leaves the store as it
  // was.
  for (const etcd::GuardedWrite& write : batch) {
    if (write.op == Op::kRemoveEmptyDir) continue;
    if (RevisionOf(Clean(write.key)) != write.revision) {
      return common::Fail("key " + Clean(write.key) + " changed since it was read",
                          common::ErrorKind::kConflict);
    }
  }
  guarded_batches.push_back(batch.size());
  for (const etcd::GuardedWrite& write : batch) {
    const std::string cleaned = Clean(write.key);
    if (write.op == Op::kPut) {
      // Goes through Put, so every guarded put also runs on_batch and adds a 1 to `batches`. Each
      // takes its own revision: two puts at revision 5 end at 6 and 7. An error here leaves
      // earlier writes in place.
      if (common::Result<void> put = Put(cleaned, write.value); !put) return put;
    } else if (write.op == Op::kDelete) {
      keys.erase(cleaned);
      revisions.erase(cleaned);
      ++revision;
    }
  }
  return {};
}

common::Result<void> MemoryPrinter::Print(std::string_view more) {
  if (errno_ != 0) return common::Fail("write standard output failed");
  // All or nothing: with fail_at 10 and 8 bytes held, 2 more fit, while 3 fail and none of them is
  // kept. A nonzero fail_errno then makes later prints and flushes fail too.
  if (text.size() + more.size() > fail_at) {
    errno_ = fail_errno;
    return common::Fail("write standard output failed");
  }
  text += more;
  return {};
}

common::Result<void> MemoryPrinter::Flush() {
  if (errno_ != 0) return common::Fail("write standard output failed");
  // Records how much of the text was out at the last successful flush; a failed one leaves the
  // mark alone.
  flushed = text.size();
  return {};
}

}  // namespace cfgctl::testkit
