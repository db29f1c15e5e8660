#pragma once
// The key store as the commands see it: write keys, read a tree, remove a tree. Each of etcd's
// APIs implements it in a store of its own; commands are written once against this interface,
// and tests can hand them an in-memory store.
//
// Keys are key paths as the commands build or the operator types them; every store cleans them
// the same way, so every store addresses the same keys. Values are stored texts: encryption and
// decryption happen above this interface.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cfgctl::etcd {

struct KeyValue {
  std::string key;
  std::string value;
};

// One entry of a tree read: a key holding a value, or, in a store that has directories, an
// empty directory, which has no other way to show up.
struct Entry {
  std::string_view key;    // the key as the server names it
  std::string_view value;  // the stored text
  bool dir = false;        // an empty directory; value is then empty
};

// Called for every entry of a read, in the store's order; an error stops the read and is
// returned from it unchanged.
using EntryVisitor = std::function<common::Result<void>(const Entry&)>;

// An entry of a versioned read: an Entry with the stamp of the key's last change, in the
// store's own count, which a guarded write names to say "still unchanged".
struct VersionedEntry {
  std::string_view key;
  std::string_view value;
  bool dir = false;
  std::int64_t revision = 0;
};
using VersionedVisitor = std::function<common::Result<void>(const VersionedEntry&)>;

// One write of a guarded batch. It happens only while the key is as the caller last read it:
// absent when `revision` is 0, else still carrying that revision.
struct GuardedWrite {
  enum class Op {
    kPut,
    kDelete,
    // Removes the directory `key` if it is (still) empty, unguarded; a directory that is gone
    // or holds keys is left as it is. A store without directories does nothing.
    kRemoveEmptyDir,
  };
  Op op = Op::kPut;
  std::string key;
  std::string value{};  // kPut only
  std::int64_t revision = 0;
};

// A guard over a whole tree, for every write of a guarded batch: no key at `key` or below it
// changed after `revision`, and none of `keys` (the tree's keys at `revision`, as the store
// names them) was removed.
struct TreeGuard {
  std::string key;
  std::int64_t revision = 0;
  std::vector<std::string> keys{};
};

// A change of a key as the store's history holds it.
struct Change {
  enum class Kind { kAdd, kChange, kRemove };
  Kind kind = Kind::kAdd;
  std::int64_t revision = 0;
  std::string_view key;
  std::string_view value;        // kAdd, kChange: the value written
  std::string_view old_value{};  // kChange, kRemove: the value before
  bool has_old = false;          // whether old_value is set (kChange and kRemove always have one)
};
using ChangeVisitor = std::function<common::Result<void>(const Change&)>;

// The revisions a history read covered: from the oldest the store still held (its compaction
// point, or 1) to the newest.
struct RevisionSpan {
  std::int64_t oldest = 1;
  std::int64_t newest = 0;
};
using SpanVisitor = std::function<common::Result<void>(const RevisionSpan&)>;

// The past a store keeps until it is compacted (a store that keeps none has none: Past()).
class History {
 public:
  virtual ~History() = default;
  // ReadVersioned of the tree as it was at `revision`. A revision the store no longer holds
  // fails with the server's reason.
  virtual common::Result<std::int64_t> ReadVersionedAt(std::string_view key, std::int64_t revision,
                                                       const VersionedVisitor& visit) = 0;
  // The oldest revision the store still holds, learned from reads of the tree at `key` alone.
  virtual common::Result<std::int64_t> OldestRevision(std::string_view key) = 0;
  // Visits every change of `key` and of the keys below "key/" after revision `from` (0: the
  // oldest revision the store holds; the tree as it was then is their starting point), oldest
  // first, up to the newest revision at the start of the call. `begin` learns that span before
  // the first change is visited, so a caller can print as the changes come. Only the tree is
  // read: a reader allowed that tree alone may call it. A `from` below the oldest revision
  // held or past the newest fails, naming that revision.
  virtual common::Result<RevisionSpan> Changes(std::string_view key, std::int64_t from,
                                               const SpanVisitor& begin,
                                               const ChangeVisitor& visit) = 0;
};

// Called with each change of a followed tree as it comes; true: no more are needed.
using LiveVisitor = std::function<common::Result<bool>(const Change&)>;

// A tree's changes as they happen.
class Feed {
 public:
  virtual ~Feed() = default;
  // Visits every change of `key` and of the keys below "key/" from revision `from` (in the
  // store's own count) on, or from now on when it is 0, in order, until `visit` needs no more or
  // fails (its error is returned unchanged). A member that fails, or goes quiet past the
  // store's bound for a follow where it has one, is left for the next one, and the follow
  // resumes after the last change visited: no change is lost and none is visited twice. Ends
  // with an error when no member can go on, when the store no longer holds the revision to
  // resume at (etcd's message, then the oldest one it holds), or when the server refuses it.
  virtual common::Result<void> Follow(std::string_view key, std::int64_t from,
                                      const LiveVisitor& visit) = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // How many keys one PutMany request may carry.
  virtual std::size_t BatchLimit() const = 0;

  // Writes one key. The error text is the reason alone; the command adds its own prefix.
  virtual common::Result<void> Put(std::string_view key, std::string_view value) = 0;

  // Writes up to BatchLimit() keys, in as few requests as the server allows. A key given twice
  // keeps its last value. On error, earlier batches stay written.
  virtual common::Result<void> PutMany(std::span<const KeyValue> items) = 0;

  // After PutMany failed: how many of its items, from the first on, its earlier requests wrote
  // (0 when the first request failed). A key given twice whose last copy was not written ends
  // the count at its first copy: every item counted was written, some after it may have been.
  virtual std::size_t PutManyWritten() const { return 0; }

  // Whatever a write needs before it can be sent, done now (a login with the configured
  // credentials), so that a refused login stops a command before it echoes anything.
  virtual common::Result<void> Ready() { return {}; }

  // Reads `key` and everything below it and visits each entry, in the store's order. A key
  // that does not exist is an error of kind kNotFound.
  virtual common::Result<void> Read(std::string_view key, const EntryVisitor& visit) = 0;

  // Removes `key` and everything below it; returns the removed keys (values only, no
  // directories) in the order Read would visit them. A key that does not exist is an error of
  // kind kNotFound.
  //
  // Every write (Put, PutMany, Remove, WriteGuarded) whose reply was lost after a member may
  // have acted on it reads its keys back before it returns: what it finds written is a
  // success, what it finds not written is the request's own error, and when the read-back
  // fails too the error's kind is kUnknownOutcome (the keys may have been written).
  virtual common::Result<std::vector<std::string>> Remove(std::string_view key) = 0;

  // Read with each key's revision. Returns the store's revision the read saw, for a later read
  // at or after it.
  // A key that does not exist is the error Read gives.
  virtual common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                                     const VersionedVisitor& visit) = 0;

  // Writes a batch of at most BatchLimit() guarded writes. A guard that fails returns a
  // kConflict error whose text is the first such key as the store names it; whether the batch's
  // other writes stay is the store's to say. A batch the server refuses as too large writes
  // nothing and fails with kTooLarge after lowering BatchLimit(), so the caller can split it.
  virtual common::Result<void> WriteGuarded(std::span<const GuardedWrite> batch) = 0;

  // The revision the last write that succeeded (or whose lost reply a read-back settled)
  // produced; 0 when the store does not say.
  virtual std::int64_t LastRevision() const { return 0; }

  // Guards every later WriteGuarded batch with `guard` as well, in the same request, so a
  // batch fails with kConflict when any key under the tree changed since the guard's revision,
  // and each written batch moves the guard to its own revision; nullopt lifts it. Stores that
  // cannot guard a tree in the request ignore it: their callers read the tree back after writing.
  // Returns whether the store guards trees.
  virtual bool GuardTree(std::optional<TreeGuard> guard) {
    (void)guard;
    return false;
  }

  // After the batches written under the last TreeGuard: whether the store saw, in the batches'
  // own requests, that no key of the guard was removed by another writer (a batch whose reply
  // was lost is not seen). When it did not, the caller reads the tree back.
  virtual bool TreeKept() const { return false; }

  // The store's history, or nullptr when it keeps none.
  virtual History* Past() { return nullptr; }

  // The store's changes as they happen, or nullptr when it cannot follow them.
  virtual Feed* Live() { return nullptr; }

  // A second view of the same store over a connection of its own, for writes beside this
  // one's on another thread: the two share nothing once it is made. nullptr when the store
  // has no such view; callers then do all their work through this one.
  virtual std::unique_ptr<Store> Twin() const { return nullptr; }
};

}  // namespace cfgctl::etcd
