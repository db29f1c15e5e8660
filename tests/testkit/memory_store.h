#pragma once
// In-memory stand-ins for the command layer's seams: a Store over a sorted map that answers
// like the v2 keys view (its error texts included), and a Printer that keeps what was printed
// and what had been flushed, and can be told to fail.

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/output.h"
#include "etcd/store.h"

namespace cfgctl::testkit {

class MemoryStore final : public etcd::Store {
 public:
  std::map<std::string, std::string> keys;                // cleaned key -> stored text
  std::vector<std::string> written;                       // keys in the order Put was called
  std::function<void(const std::string& key)> on_put;     // called before each Put is applied
  std::function<void(const std::string& key)> on_remove;  // called before each Remove
  std::map<std::string, std::string> put_errors;          // cleaned key -> the error Put gives
  std::size_t visited = 0;                                // entries Read has visited
  // The versioned side: the store's revision, raised by every write, and each key's revision.
  std::int64_t revision = 1;
  std::map<std::string, std::int64_t> revisions;  // cleaned key -> its last write's revision
  std::size_t batch_limit = 1;
  std::vector<std::size_t> guarded_batches;  // the size of every WriteGuarded that wrote
  std::function<void()> before_guarded;      // called as each WriteGuarded starts

  std::size_t BatchLimit() const override { return batch_limit; }
  Result<void> Put(std::string_view key, std::string_view value) override;
  Result<void> PutMany(std::span<const etcd::KeyValue> items) override;
  // The key itself when it holds a value, else every key below it in key order.
  Result<void> Read(std::string_view key, const etcd::EntryVisitor& visit) override;
  Result<std::vector<std::string>> Remove(std::string_view key) override;
  Result<std::int64_t> ReadVersioned(std::string_view key,
                                     const etcd::VersionedVisitor& visit) override;
  // All or nothing, as a v3 txn: every guard is checked before anything is written.
  Result<void> WriteGuarded(std::span<const etcd::GuardedWrite> batch) override;
  bool IsMissing(const Error& error) const override;

 private:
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

  Result<void> Print(std::string_view more) override;
  Result<void> Flush() override;
  int WriteErrno() const override { return errno_; }

 private:
  int errno_ = 0;
};

}  // namespace cfgctl::testkit
