// The v3 store's history: reads at a past revision, and the changes a watch replays.

#include <string>
#include <utility>

#include "etcd/v3/reply.h"
#include "etcd/v3/request.h"
#include "etcd/v3/store.h"

namespace cfgctl::etcd {
namespace {

Change ToChange(const WatchEvent& event) {
  Change change{.revision = event.mod_revision,
                .key = event.kv.key,
                .value = event.kv.value,
                .old_value = event.prev_value,
                .has_old = event.has_prev};
  if (event.deleted)
    change.kind = Change::Kind::kRemove;
  else if (event.has_prev || event.version > 1)  // a change whose old value may be compacted
    change.kind = Change::Kind::kChange;
  return change;
}

}  // namespace

Result<std::int64_t> V3Store::WatchUpTo(
    std::int64_t start, std::int64_t last,
    const std::function<Result<void>(const WatchEvent&)>& take) {
  std::size_t offset = 0;  // the start of the first record not read yet
  std::int64_t compacted = 0;
  bool reached = false;
  Result<void> failed;
  // Reads each complete line of the stream once; true once the stream need not go on.
  auto complete = [&](std::string_view body) {
    if (body.size() < offset) offset = 0;  // a new reply (sent once more): start over
    for (std::size_t end; (end = body.find('\n', offset)) != std::string_view::npos;) {
      std::string line(body.substr(offset, end - offset));
      offset = end + 1;
      Result<WatchReply> record = DecodeWatchRecord(line);
      if (!record) {
        failed = std::unexpected(std::move(record.error()));
        return true;
      }
      if (record->canceled) {
        compacted = record->compact_revision;
        if (compacted == 0) failed = Fail("the watch was canceled: " + record->cancel_reason);
        return true;
      }
      for (const WatchEvent& event : record->events) {
        if (event.mod_revision > last) return reached = true;
        if (Result<void> taken = take(event); !taken) {
          failed = std::move(taken);
          return true;
        }
        reached = reached || event.mod_revision == last;
      }
      if (reached) return true;
    }
    return false;
  };
  Result<HttpResponse> reply = gateway_.Call(kV3Watch, WatchAllBody(start), complete);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!failed) return std::unexpected(std::move(failed.error()));
  if (!reached && compacted == 0) {
    return Fail("the watch ended before revision " + std::to_string(last));
  }
  return compacted;
}

Result<std::int64_t> V3Store::OldestRevision() {
  if (Result<void> read = ReadPage({.key = "/", .limit = 1}, [](const VersionedEntry&) {
        return Result<void>{};
      });
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  const auto newest = static_cast<std::int64_t>(page_.revision);
  if (newest <= 1) return 1;
  // The first record after the watch's creation is its cancellation when compacted, else the
  // events of revision 1 on: taking none of them ends the stream at once.
  bool any = false;
  Result<std::int64_t> compacted = WatchUpTo(1, newest, [&any](const WatchEvent&) -> Result<void> {
    any = true;
    return Fail("");
  });
  if (!compacted && any) return 1;
  if (!compacted) return std::unexpected(std::move(compacted.error()));
  return *compacted > 0 ? *compacted : 1;
}

Result<RevisionSpan> V3Store::Changes(std::string_view key, const ChangeVisitor& visit) {
  Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  const std::string prefix = ChildPrefix(*v3key);
  if (Result<void> read = ReadPage({.key = *v3key, .limit = 1}, [](const VersionedEntry&) {
        return Result<void>{};
      });
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  RevisionSpan span{.oldest = 1, .newest = static_cast<std::int64_t>(page_.revision)};
  if (span.newest <= 1) return span;  // nothing was ever written
  auto take = [&](const WatchEvent& event) -> Result<void> {
    if (event.kv.key != *v3key && !event.kv.key.starts_with(prefix)) return {};
    return visit(ToChange(event));
  };
  Result<std::int64_t> compacted = WatchUpTo(1, span.newest, take);
  if (compacted && *compacted > 0) {
    span.oldest = *compacted;
    compacted = WatchUpTo(span.oldest, span.newest, take);
  }
  if (!compacted) return std::unexpected(std::move(compacted.error()));
  return span;
}

}  // namespace cfgctl::etcd
