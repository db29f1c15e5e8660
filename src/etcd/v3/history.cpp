// The v3 store's history: reads at a past revision, and the changes a watch of the tree's range
// replays.
//
// Only the tree's range is read and watched, so a role that may read the tree (and nothing
// else) can list its history. What the whole key space gave for free, a revision that always
// has an event, the range does not: the newest revision may have changed another tree only,
// and an etcd watch says nothing of revisions without an event of its own. Its progress
// request cannot stand in: etcd 3.4.23 (measured) answers it at once, ahead of the catch-up's
// events (etcd issue 15220, fixed in 2023), and the fix left it unanswered on a stream whose
// watch is brought up to date without an event (issue 17507, fixed in 2024). So the end is
// known from range reads instead:
//   - the tree at the newest revision R gives each key's last change (its mod_revision); the
//     watch's changes are known complete once the tree they build equals it, key for key and
//     mod revision for mod revision. Deletions are covered too: a key removed before R is in
//     the tree the changes build until its removal comes.
//   - what can follow the point where the trees agree is only a key made and removed again
//     before R. etcd sends a watch's catch-up from one read of its store, in one record (it cuts
//     a record after 1000 revisions of the range's events), so such a pair comes in the record
//     that makes the trees agree, and the watch ends after that whole record.
//   - a tree that did not change at all gives no record; the watch is then started at the
//     newest change still held (a key's mod_revision at or above the compaction point) so that
//     its first record comes, the events before the start passed over. A tree with no such
//     change (empty at both ends, or with keys that all predate the compaction point and stand
//     as they did) is watched over the whole key space, which has an event at R, where the
//     role allows it; a key made and removed again in between is seen by no read otherwise.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "etcd/v3/keys.h"
#include "etcd/v3/store.h"

namespace cfgctl::etcd::v3 {
namespace {

constexpr std::string_view kCompactedReason = "required revision has been compacted";

// A key of a tree as the changes leave it: its value and the revision of its last change.
struct HeldKey {
  std::string value;
  std::int64_t revision = 0;
};

// The tree the changes build, from the tree at the span's start, and how it stands against
// the tree at the newest revision: the number of keys on which the two differ (present in one
// only, or with another mod revision).
class Replay {
 public:
  Replay(std::unordered_map<std::string, HeldKey> start,
         std::unordered_map<std::string, std::int64_t> newest)
      : tree_(std::move(start)), newest_(std::move(newest)) {
    for (const auto& [key, held] : tree_) apart_ += Differs(key) ? 1 : 0;
    for (const auto& [key, revision] : newest_) apart_ += tree_.contains(key) ? 0 : 1;
  }

  // The change `event` (of a key of the tree) makes; its views stay valid until Apply.
  Change ChangeOf(const WatchEvent& event) const {
    Change change{.revision = event.kv.mod_revision, .key = event.kv.key, .value = event.kv.value};
    const auto found = tree_.find(std::string(event.kv.key));
    change.has_old = found != tree_.end();
    if (change.has_old) change.old_value = found->second.value;
    change.kind = event.deleted    ? Change::Kind::kRemove
                  : change.has_old ? Change::Kind::kChange
                                   : Change::Kind::kAdd;
    return change;
  }
  void Apply(const WatchEvent& event) {
    const std::string key(event.kv.key);
    apart_ -= Differs(key) ? 1 : 0;
    if (event.deleted) {
      tree_.erase(key);
    } else {
      tree_[key] = {std::string(event.kv.value), event.kv.mod_revision};
    }
    apart_ += Differs(key) ? 1 : 0;
  }
  bool Agrees() const { return apart_ == 0; }
  // The newest mod revision of the tree at the newest revision; 0 for an empty tree.
  std::int64_t LastChange() const {
    std::int64_t last = 0;
    for (const auto& [key, revision] : newest_) last = std::max(last, revision);
    return last;
  }

 private:
  bool Differs(const std::string& key) const {
    const auto now = tree_.find(key);
    const auto newest = newest_.find(key);
    if (newest == newest_.end()) return now != tree_.end();
    return now == tree_.end() || now->second.revision != newest->second;
  }

  std::unordered_map<std::string, HeldKey> tree_;
  std::unordered_map<std::string, std::int64_t> newest_;
  long apart_ = 0;
};

// The span of a history from `from` (0: the oldest revision held) within `held`, or the
// reason `from` is not held.
common::Result<RevisionSpan> SpanFrom(const RevisionSpan& held, std::int64_t from) {
  if (from > 0 && from < held.oldest) {
    return common::Fail("etcdserver: mvcc: " + std::string(kCompactedReason) +
                        " (the oldest revision held is " + std::to_string(held.oldest) + ")");
  }
  if (from > held.newest) {
    return common::Fail(
        "etcdserver: mvcc: required revision is a future revision (the newest revision is " +
        std::to_string(held.newest) + ")");
  }
  return RevisionSpan{.oldest = from > 0 ? from : held.oldest, .newest = held.newest};
}

}  // namespace

common::Result<std::int64_t> V3Store::WatchUpTo(
    const WatchCreateRequest& request, std::int64_t first, std::int64_t last,
    const std::function<common::Result<void>(const WatchEvent&)>& take,
    const std::function<bool()>& complete) {
  std::int64_t compacted = 0;
  bool reached = false;
  std::int64_t previous = request.start_revision - 1;  // the revision of the last event seen
  common::Result<void> failed;
  // True once the stream need not go on.
  auto record = [&](const WatchReply& reply) {
    if (reply.canceled) {
      compacted = reply.compact_revision;
      if (compacted == 0) failed = common::Fail("the watch was canceled: " + reply.cancel_reason);
      return true;
    }
    bool first_event = true;
    for (const WatchEvent& event : reply.events) {
      const std::int64_t revision = event.kv.mod_revision;
      if (revision < previous || (first_event && revision == previous)) {
        failed = common::Fail("v3 watch reply holds revision " + std::to_string(revision) +
                              " after revision " + std::to_string(previous));
        return true;
      }
      first_event = false;
      previous = revision;
      if (revision > last) return reached = true;
      if (revision < first) continue;
      if (common::Result<void> taken = take(event); !taken) {
        failed = std::move(taken);
        return true;
      }
      reached = reached || revision == last;
    }
    reached = reached || (!reply.events.empty() && complete());
    return reached;
  };
  if (common::Result<void> watched = api_->WatchRange(request, record); !watched) {
    return std::unexpected(std::move(watched.error()));
  }
  if (!failed) return std::unexpected(std::move(failed.error()));
  if (!reached && compacted == 0) {
    return common::Fail("the watch ended before revision " + std::to_string(last));
  }
  return compacted;
}

common::Result<bool> V3Store::Holds(const std::string& v3key, std::int64_t revision) {
  const RangeRequest range{
      .key = v3key, .range_end = PrefixEnd(ChildPrefix(v3key)), .limit = 1, .revision = revision};
  common::Result<void> read =
      ReadPage(range, [](const KeyValueView&) { return common::Result<void>{}; });
  if (read) return true;
  if (read.error().text.find(kCompactedReason) != std::string::npos) return false;
  return std::unexpected(std::move(read.error()));
}

common::Result<RevisionSpan> V3Store::HeldRevisions(const std::string& v3key) {
  common::Result<bool> newest = Holds(v3key, 0);
  if (!newest) return std::unexpected(std::move(newest.error()));
  RevisionSpan span{.oldest = 1, .newest = page_.header.revision};
  common::Result<bool> first = Holds(v3key, 1);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first || span.newest <= 1) return span;
  // Revisions from the compaction point on are held, those below it are not: a binary search
  // of range reads (a few milliseconds) finds it without the wait a watch's first sync costs.
  std::int64_t gone = 1;
  std::int64_t held = span.newest;
  while (held - gone > 1) {
    const std::int64_t middle = gone + (held - gone) / 2;
    common::Result<bool> holds = Holds(v3key, middle);
    if (!holds) return std::unexpected(std::move(holds.error()));
    (*holds ? held : gone) = middle;
  }
  span.oldest = held;
  return span;
}

common::Result<std::int64_t> V3Store::OldestRevision(std::string_view key) {
  common::Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  common::Result<RevisionSpan> span = HeldRevisions(*v3key);
  if (!span) return std::unexpected(std::move(span.error()));
  return span->oldest;
}

// Nothing of the tree is held that a watch of its range could start from and be sure of a
// record (an empty tree, or one whose keys all predate the span and stand as they did), yet keys
// may have been made and removed in between. The whole key space has an event at the newest
// revision, so a role that may watch it learns them all; for one that may not, the reads have
// said all that can be known.
common::Result<std::int64_t> V3Store::WatchAllUpTo(
    const RevisionSpan& span, const std::function<common::Result<void>(const WatchEvent&)>& take) {
  const WatchCreateRequest all{.key = std::string(1, '\0'),
                               .range_end = std::string(1, '\0'),
                               .start_revision = span.oldest + 1};
  common::Result<std::int64_t> compacted =
      WatchUpTo(all, span.oldest + 1, span.newest, take, [] { return false; });
  if (!compacted && compacted.error().kind == common::ErrorKind::kPermission) return 0;
  return compacted;
}

common::Result<RevisionSpan> V3Store::Changes(std::string_view key, std::int64_t from,
                                              const SpanVisitor& begin,
                                              const ChangeVisitor& visit) {
  common::Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  const std::string prefix = ChildPrefix(*v3key);
  common::Result<RevisionSpan> held = HeldRevisions(*v3key);
  if (!held) return std::unexpected(std::move(held.error()));
  common::Result<RevisionSpan> spanned = SpanFrom(*held, from);
  if (!spanned) return spanned;
  const RevisionSpan span = *spanned;
  // The tree at the span's start, then every change after it: each change's old value is the
  // one the tree held then, so the watch need not ask the server for previous values.
  std::unordered_map<std::string, HeldKey> start;
  common::Result<std::int64_t> base =
      ReadVersionedAt(*v3key, span.oldest, [&](const VersionedEntry& entry) {
        start.emplace(entry.key, HeldKey{std::string(entry.value), entry.revision});
        return common::Result<void>{};
      });
  if (!base && base.error().kind != common::ErrorKind::kNotFound)
    return std::unexpected(std::move(base.error()));
  if (common::Result<void> begun = begin(span); !begun)
    return std::unexpected(std::move(begun.error()));
  if (span.newest <= span.oldest) return span;
  std::unordered_map<std::string, std::int64_t> newest;
  common::Result<std::int64_t> end =
      ReadVersionedAt(*v3key, span.newest, [&](const VersionedEntry& entry) {
        newest.emplace(entry.key, entry.revision);
        return common::Result<void>{};
      });
  if (!end && end.error().kind != common::ErrorKind::kNotFound)
    return std::unexpected(std::move(end.error()));
  Replay replay(std::move(start), std::move(newest));
  WatchCreateRequest request{
      .key = *v3key, .range_end = PrefixEnd(prefix), .start_revision = span.oldest + 1};
  // A watch that gives a record for certain: one that reaches a change of the tree.
  const std::int64_t last_change = replay.LastChange();
  if (last_change >= held->oldest && last_change < request.start_revision) {
    request.start_revision = last_change;
  }
  auto take = [&](const WatchEvent& event) -> common::Result<void> {
    if (event.kv.key != *v3key && !event.kv.key.starts_with(prefix)) return {};
    if (common::Result<void> seen = visit(replay.ChangeOf(event)); !seen) return seen;
    replay.Apply(event);
    return {};
  };
  common::Result<std::int64_t> compacted =
      replay.Agrees() && last_change < request.start_revision
          ? WatchAllUpTo(span, take)
          : WatchUpTo(request, span.oldest + 1, span.newest, take, [&] { return replay.Agrees(); });
  if (!compacted) return std::unexpected(std::move(compacted.error()));
  if (*compacted > 0) {
    return common::Fail("etcd compacted its history up to revision " + std::to_string(*compacted) +
                        " while it was read; run it again");
  }
  return span;
}

}  // namespace cfgctl::etcd::v3
