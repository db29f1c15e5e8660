#pragma once
// In-memory stand-ins for the command layer's seams: a Store over a sorted map that answers
// like the v2 keys view (its error texts and kinds included), configurable for the batched
// stores (batch limit, a hook on every batch, lost writes, empty directories, a failing read),
// and a Printer that keeps what was printed and what had been flushed, and can be told to fail.

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/output.h"
#include "etcd/store.h"

namespace cfgctl::testkit {

// Keys are cleaned as the stores clean them ("a//b/" is "/a/b").
class MemoryStore final : public etcd::Store {
 public:
  std::map<std::string, std::string> keys;  // cleaned key -> stored text
  std::set<std::string> empty_dirs;         // keys Read shows as empty directories, after values
  std::size_t batch_limit = 1;              // BatchLimit(); a larger PutMany is refused
  std::vector<std::string> written;         // keys in the order their writes were applied
  std::vector<std::size_t> batches;         // the size of every write request (Put: 1)
  std::map<std::string, std::string> put_errors;  // cleaned key -> the error its write gives
  std::set<std::string> lost;  // writes of these keys are acknowledged and not kept
  std::string read_error;      // when set, every Read fails with it
  std::size_t visited = 0;     // entries Read has visited
  // Called with every write request before any of it is applied; its error fails the request
  // and nothing of it is written.
  std::function<common::Result<void>(std::span<const etcd::KeyValue> batch)> on_batch;
  std::function<void(const std::string& key)> on_put;     // before each key is applied
  std::function<void(const std::string& key)> on_remove;  // before each Remove
  // The versioned side: the store's revision, raised by every write, and each key's revision.
  std::int64_t revision = 1;
  std::map<std::string, std::int64_t> revisions;  // cleaned key -> its last write's revision
  std::vector<std::size_t> guarded_batches;       // the size of every WriteGuarded that wrote
  std::function<void()> before_guarded;           // called as each WriteGuarded starts

  std::size_t BatchLimit() const override { return batch_limit; }
  common::Result<void> Put(std::string_view key, std::string_view value) override;
  // Applies the keys in order; a key that fails stops the batch (earlier ones stay written).
  common::Result<void> PutMany(std::span<const etcd::KeyValue> items) override;
  // The key itself when it holds a value, else every key below it in key order, then the
  // empty directories at or below it. Nothing there: "100: Key not found (<key>) [0]".
  common::Result<void> Read(std::string_view key, const etcd::EntryVisitor& visit) override;
  common::Result<std::vector<std::string>> Remove(std::string_view key) override;
  common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                             const etcd::VersionedVisitor& visit) override;
  // All or nothing, as a v3 txn: every guard is checked before anything is written.
  common::Result<void> WriteGuarded(std::span<const etcd::GuardedWrite> batch) override;

 private:
  common::Result<void> Apply(const std::string& cleaned, std::string_view value);
  // 0 for an absent key.
  std::int64_t RevisionOf(const std::string& cleaned) const;
  std::vector<std::string> Below(const std::string& cleaned) const;
};

class MemoryPrinter final : public cli::Printer {
 public:
  std::string text;          // everything printed
  std::size_t flushed = 0;   // how much of `text` had been flushed
  std::size_t fail_at = -1;  // the write that would pass this many bytes fails...
  int fail_errno = ENOSPC;   // ...with this errno

  common::Result<void> Print(std::string_view more) override;
  common::Result<void> Flush() override;
  int WriteErrno() const override { return errno_; }

 private:
  int errno_ = 0;
};

}  // namespace cfgctl::testkit
