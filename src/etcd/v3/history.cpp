// The v3 store's history: reads at a past revision, and the changes a watch replays.

#include <string>
#include <unordered_map>
#include <utility>

#include "etcd/v3/keys.h"
#include "etcd/v3/store.h"

namespace cfgctl::etcd {
namespace {

constexpr std::string_view kCompactedReason = "required revision has been compacted";

}  // namespace

Result<std::int64_t> V3Store::WatchUpTo(
    std::int64_t start, std::int64_t last,
    const std::function<Result<void>(const WatchEvent&)>& take) {
  std::int64_t compacted = 0;
  bool reached = false;
  std::int64_t previous = start - 1;  // the revision of the last event taken
  Result<void> failed;
  // True once the stream need not go on.
  auto record = [&](const WatchReply& reply) {
    if (reply.canceled) {
      compacted = reply.compact_revision;
      if (compacted == 0) failed = Fail("the watch was canceled: " + reply.cancel_reason);
      return true;
    }
    bool first = true;
    for (const WatchEvent& event : reply.events) {
      const std::int64_t revision = event.kv.mod_revision;
      if (revision < previous || (first && revision == previous)) {
        failed = Fail("v3 watch reply holds revision " + std::to_string(revision) +
                      " after revision " + std::to_string(previous));
        return true;
      }
      first = false;
      previous = revision;
      if (revision > last) return reached = true;
      if (Result<void> taken = take(event); !taken) {
        failed = std::move(taken);
        return true;
      }
      reached = reached || revision == last;
    }
    return reached;
  };
  if (Result<void> watched = api_->WatchAll(start, record); !watched) {
    return std::unexpected(std::move(watched.error()));
  }
  if (!failed) return std::unexpected(std::move(failed.error()));
  if (!reached && compacted == 0) {
    return Fail("the watch ended before revision " + std::to_string(last));
  }
  return compacted;
}

Result<bool> V3Store::Holds(std::int64_t revision) {
  Result<void> read = ReadPage({.key = "/", .limit = 1, .revision = revision},
                               [](const KeyValueView&) { return Result<void>{}; });
  if (read) return true;
  if (read.error().text.find(kCompactedReason) != std::string::npos) return false;
  return std::unexpected(std::move(read.error()));
}

Result<RevisionSpan> V3Store::HeldRevisions() {
  Result<bool> newest = Holds(0);
  if (!newest) return std::unexpected(std::move(newest.error()));
  RevisionSpan span{.oldest = 1, .newest = page_.header.revision};
  Result<bool> first = Holds(1);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first || span.newest <= 1) return span;
  // Revisions from the compaction point on are held, those below it are not: a binary search
  // of range reads (a few milliseconds) finds it without the wait a watch's first sync costs.
  std::int64_t gone = 1;
  std::int64_t held = span.newest;
  while (held - gone > 1) {
    const std::int64_t middle = gone + (held - gone) / 2;
    Result<bool> holds = Holds(middle);
    if (!holds) return std::unexpected(std::move(holds.error()));
    (*holds ? held : gone) = middle;
  }
  span.oldest = held;
  return span;
}

Result<std::int64_t> V3Store::OldestRevision() {
  Result<RevisionSpan> span = HeldRevisions();
  if (!span) return std::unexpected(std::move(span.error()));
  return span->oldest;
}

Result<RevisionSpan> V3Store::Changes(std::string_view key, const SpanVisitor& begin,
                                      const ChangeVisitor& visit) {
  Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  const std::string prefix = ChildPrefix(*v3key);
  Result<RevisionSpan> span = HeldRevisions();
  if (!span) return std::unexpected(std::move(span.error()));
  // The tree at the oldest revision held, then every change after it: each change's old value
  // is the one the tree held then, so the watch need not ask the server for previous values.
  std::unordered_map<std::string, std::string> values;
  Result<std::int64_t> base =
      ReadVersionedAt(*v3key, span->oldest, [&](const VersionedEntry& entry) {
        values.emplace(entry.key, entry.value);
        return Result<void>{};
      });
  if (!base && base.error().kind != ErrorKind::kNotFound)
    return std::unexpected(std::move(base.error()));
  if (Result<void> begun = begin(*span); !begun) return std::unexpected(std::move(begun.error()));
  if (span->newest <= span->oldest) return span;
  auto take = [&](const WatchEvent& event) -> Result<void> {
    if (event.kv.key != *v3key && !event.kv.key.starts_with(prefix)) return {};
    Change change{.revision = event.kv.mod_revision, .key = event.kv.key, .value = event.kv.value};
    const auto held = values.find(event.kv.key);
    if (held != values.end()) change.old_value = held->second;
    change.has_old = held != values.end();
    change.kind = event.deleted    ? Change::Kind::kRemove
                  : change.has_old ? Change::Kind::kChange
                                   : Change::Kind::kAdd;
    if (Result<void> seen = visit(change); !seen) return seen;
    if (event.deleted)
      values.erase(event.kv.key);
    else
      values[event.kv.key] = event.kv.value;
    return {};
  };
  Result<std::int64_t> compacted = WatchUpTo(span->oldest + 1, span->newest, take);
  if (!compacted) return std::unexpected(std::move(compacted.error()));
  if (*compacted > 0) {
    return Fail("etcd compacted its history up to revision " + std::to_string(*compacted) +
                " while it was read; run it again");
  }
  return span;
}

}  // namespace cfgctl::etcd
