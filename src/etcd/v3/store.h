#pragma once
// The v3 view of the key store: etcd's v3 key space through a V3Api (the JSON gateway or
// native gRPC). Keys are the v2 keys' texts (V3Key), so both APIs address the same names;
// batches go in txns of puts; trees are read page by page from one pinned revision.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "etcd/client.h"
#include "etcd/options.h"
#include "etcd/store.h"
#include "etcd/v3/api.h"
#include "etcd/v3/page.h"
#include "etcd/v3/records.h"

namespace cfgctl::etcd::v3 {

class V3Store final : public Store, public History, public Feed {
 public:
  // Over the JSON gateway: V3Store(std::make_unique<GatewayApi>(client)).
  explicit V3Store(std::unique_ptr<V3Api> api, V3Options options = {});

  // The txn limit, less the compares and counts the tree guard adds to each guarded batch while
  // it is on (at least one), so that a full batch fits the limit with them.
  std::size_t BatchLimit() const override;
  common::Result<void> Put(std::string_view key, std::string_view value) override;
  // One txn when the batch fits, so it is written all or nothing.
  common::Result<void> PutMany(std::span<const KeyValue> items) override;
  std::size_t PutManyWritten() const override { return put_many_written_; }
  // Logs in now when the api holds no token for the credentials it would send.
  common::Result<void> Ready() override { return api_->Ready(); }
  // The key itself, then every key under "key/" in key order, from one snapshot, page by page.
  common::Result<void> Read(std::string_view key, const EntryVisitor& visit) override;
  common::Result<std::vector<std::string>> Remove(std::string_view key) override;
  // Read's walk with each key's mod_revision; returns the snapshot's revision.
  common::Result<std::int64_t> ReadVersioned(std::string_view key,
                                             const VersionedVisitor& visit) override;
  // One txn: every write guarded (Compare::Absent for revision 0, else ModRevisionIs), and on
  // a failed guard a range of each key, to name the first that moved. All or nothing: a refused
  // guard writes nothing and is kConflict, "key K changed since it was read", unless the guards
  // find some keys as the batch leaves them, beside others that are not: an earlier copy of the
  // batch may have been written, and the error, of kind kOther, says so. kRemoveEmptyDir does
  // nothing (the v3 key space has no directories). A txn the server finds too large or
  // with too many operations: the server's text with kTooLarge (a smaller batch may go).
  common::Result<void> WriteGuarded(std::span<const GuardedWrite> batch) override;
  // Read and Remove of a key that does not exist fail with a kNotFound error:
  // "100: Key not found (<key>) [<revision>]".
  History* Past() override { return this; }
  std::int64_t LastRevision() const override { return last_revision_; }
  // Every later WriteGuarded also compares the tree's range: its keys' mod_revision must be
  // below the guard's revision plus one; the guard moves to each batch's own revision. etcd's
  // compares see only keys that exist, so a removal shows in two other ways: while the tree's
  // other keys fit in the batch's txn beside it (the op limit), each is compared as present,
  // and a txn that finds one gone fails with "key K changed since it was read"; and every
  // batch counts the tree's keys after its writes, in its own txn, against what the guard's
  // keys and the batches leave (TreeKept).
  bool GuardTree(std::optional<TreeGuard> guard) override;
  // A removal is refused before the batch is written while the tree's other keys fit in its
  // txn, and is counted in the txn after it otherwise.
  bool TreeKept() const override { return tree_kept_; }
  // ReadVersioned at `revision`.
  common::Result<std::int64_t> ReadVersionedAt(std::string_view key, std::int64_t revision,
                                               const VersionedVisitor& visit) override;
  // The compaction point, found with range reads of the tree at past revisions; 1 when not
  // compacted.
  common::Result<std::int64_t> OldestRevision(std::string_view key) override;
  // The tree read at the span's start and at its newest revision, then one watch of the tree's
  // range from the revision after the start, read until the tree its changes build equals the
  // newest one (history.cpp says why that is the end); the events of the tree are visited, each
  // with the value before it.
  common::Result<RevisionSpan> Changes(std::string_view key, std::int64_t from,
                                       const SpanVisitor& begin,
                                       const ChangeVisitor& visit) override;
  Feed* Live() override { return this; }
  // Watches of the tree's range with previous values and progress notifications (V3Api::Watch),
  // one at a time: when a member drops the watch or goes quiet past kWatchQuietBound, the
  // next watch starts at the revision after the last event seen. A compacted start revision:
  //   etcdserver: mvcc: required revision has been compacted (the oldest revision held is
  //   <compaction point>)
  common::Result<void> Follow(std::string_view key, std::int64_t from,
                              const LiveVisitor& visit) override;
  // Over a Twin of the api (nullptr when it has none), with this store's options and its
  // learned txn limit.
  std::unique_ptr<Store> Twin() const override;

 private:
  V3Store(std::unique_ptr<V3Api> api, const V3Store& other);

  // The v3 key a write goes to; the root "/" is refused as v2 refuses it.
  common::Result<std::string> WritableKey(std::string_view key);
  // One txn of puts with distinct keys; `items` are moved into the request and back, so that
  // their bytes are not copied once more.
  common::Result<void> PutTxn(std::span<KeyValue> items);
  // For each of `writes` (v3 keys), whether the store holds what it leaves behind now (a put's
  // value; a delete's absence): ranges of the keys, in txns of the op limit. The last revision
  // becomes the writes' own: the newest of the keys found as a put left them (the read's, for
  // removals alone).
  common::Result<std::vector<bool>> Landed(std::span<const GuardedWrite> writes);
  // The outcome of `writes`, which failed with `lost`. Unless `lost` is kUnknownOutcome it is
  // the outcome. Else the keys are read back: all written is a success; none is `lost` as
  // kUnavailable (the request was not carried out); some is `lost` with a line naming the keys
  // not written (unwritten_: the first of them); a read-back that fails too leaves `lost`, whose
  // kind then says that the writes may have been carried out.
  common::Result<void> Settled(const common::Error& lost, std::span<const GuardedWrite> writes);
  // Remove's outcome after its reply was lost (`lost`): the tree read back. Gone: removed
  // (the keys it held are not known: none are returned); still there: `lost` as kUnavailable;
  // the read failing too: `lost`.
  common::Result<std::vector<std::string>> RemovedAfterAll(std::string_view key,
                                                           const common::Error& lost);
  // A guarded batch was written at `revision`: the last revision, and the tree guard's.
  void Written(std::int64_t revision);
  // The outcome of the guarded txn of `cleaned` (v3 keys; `given`: as the caller named them)
  // that `txn` refused: written when every key is as the batch leaves it (its own earlier copy
  // met), unknown when only some are, else the conflict that names the first key moved.
  common::Result<void> Refused(const TxnResponse& txn, std::span<const GuardedWrite> cleaned,
                               std::span<const std::string_view> given, const std::string& tree);
  // Sends the txn of `cleaned` (v3 keys) with the tree guard's ops over `tree` when it is on
  // (`counts`: how many counts it ends with).
  common::Result<TxnResponse> SendGuarded(std::span<const GuardedWrite> cleaned,
                                          const std::string& tree, std::size_t& counts);
  // Adds to `request` (the txn of `batch`, v3 keys) the tree guard's compares over `tree`:
  // the range's, and each of tree_keys_ that `batch` does not write as present when they fit
  // (into present_); then its counts, after the batch's ops. Returns how many counts it added.
  std::size_t AddTreeGuard(TxnRequest& request, std::span<const GuardedWrite> batch,
                           const std::string& tree);
  // The tree's keys once `batch` (v3 keys) is written: tree_count_ and tree_keys_ moved by its
  // puts of absent keys and its removals under `tree`.
  void TreeWritten(std::span<const GuardedWrite> batch, const std::string& tree);
  // After a txn that wrote `batch` and ended with `counts` counts of the tree: a count that is
  // not what the batches leave means another writer removed keys (tree_kept_ goes false).
  void TreeCounted(const TxnResponse& txn, std::span<const GuardedWrite> batch,
                   const std::string& tree, std::size_t counts);
  // Called with each key of page_.
  using PageVisitor = std::function<common::Result<void>(const KeyValueView&)>;
  // One range page into page_, checked (and taken from `budget`, for a paged read); visits its
  // keys.
  common::Result<void> ReadPage(const RangeRequest& range, const PageVisitor& visit,
                                PageBudget* budget = nullptr);
  // Read's walk at `revision` (0: the newest); returns the revision of the snapshot it read.
  common::Result<std::int64_t> ReadTree(std::string_view key, std::int64_t revision,
                                        const PageVisitor& visit);
  // Whether a range read of the tree at `v3key` at `revision` (0: the newest) is still
  // answered; the read's page is left in page_.
  common::Result<bool> Holds(const std::string& v3key, std::int64_t revision);
  // The oldest and the newest revision the store holds, from reads of the tree at `v3key`.
  common::Result<RevisionSpan> HeldRevisions(const std::string& v3key);
  // Watches `request` and hands every event from revision `first` up to revision `last` to
  // `take`, oldest first; the stream ends after the event at `last`, at an event past it, or
  // after a record of events once `complete` says so. Returns 0, or the compaction point when
  // the start is below it (nothing is taken then). The events' revisions must rise from one
  // record to the next (a revision's events come in one record) and start at the request's
  // start: a stream that repeats or goes back is an error, so it ends by `last` at the latest.
  common::Result<std::int64_t> WatchUpTo(
      const WatchCreateRequest& request, std::int64_t first, std::int64_t last,
      const std::function<common::Result<void>(const WatchEvent&)>& take,
      const std::function<bool()>& complete);
  // WatchUpTo over the whole key space, from the span's start to its end, for a tree no watch
  // of its own range is sure to bring a record for; a role that may not watch it all takes 0.
  common::Result<std::int64_t> WatchAllUpTo(
      const RevisionSpan& span, const std::function<common::Result<void>(const WatchEvent&)>& take);

  std::unique_ptr<V3Api> api_;
  V3Options options_;
  std::size_t ops_limit_;
  RangeResponse page_;                   // reused by every page: its storage grows once
  std::size_t put_many_written_ = 0;     // see PutManyWritten
  std::size_t unwritten_ = 0;            // see Settled
  std::int64_t last_revision_ = 0;       // see LastRevision
  std::optional<TreeGuard> tree_guard_;  // its keys are kept below, not in it
  std::size_t guard_ops_ = 0;            // compares (and counts) the tree guard adds to a txn
  std::int64_t tree_count_ = 0;          // keys under the guarded tree after the last batch
  std::set<std::string> tree_keys_;      // their names, while they fit in a txn
  bool tree_keys_known_ = false;         // whether tree_keys_ holds them
  std::vector<std::string> present_;     // the keys the last txn compared as present
  bool tree_kept_ = true;                // see TreeKept
};

}  // namespace cfgctl::etcd::v3
