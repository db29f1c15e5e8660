// The v3 store's feed: one watch of the tree's range at a time, taken up again on the next
// member from the revision after the last change seen.

#include <string>
#include <utility>

#include "etcd/v3/keys.h"
#include "etcd/v3/store.h"

namespace cfgctl::etcd::v3 {
namespace {

// etcd's reason for a start revision below its compaction point (a watch is canceled with the
// compaction point alone, no reason).
constexpr std::string_view kCompacted = "etcdserver: mvcc: required revision has been compacted";

// Watches in a row that a member accepts and then drops before anything else: past this the
// follow gives up rather than go round the members for ever.
constexpr int kMaxFruitlessWatches = 3;

// What one watch of the follow came to.
struct WatchRun {
  bool created = false;           // the member accepted the watch
  bool heard = false;             // a record came after the creation
  bool enough = false;            // the visitor needs no more
  common::Result<void> failed{};  // an error that ends the follow
};

}  // namespace

common::Result<void> V3Store::Follow(std::string_view key, std::int64_t from,
                                     const LiveVisitor& visit) {
  common::Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  const std::string prefix = ChildPrefix(*v3key);
  // The key itself and every key below "key/"; the keys between (a sibling "key.x") are in the
  // range too and are passed over.
  WatchCreateRequest request{
      .key = *v3key, .range_end = PrefixEnd(prefix), .prev_kv = true, .progress_notify = true};
  std::int64_t next = from;  // the revision to watch from; 0 until the first creation says
  std::int64_t last = 0;     // the revision of the last event seen
  for (int fruitless = 0;;) {
    request.start_revision = next;
    WatchRun run;
    const auto record = [&](const WatchReply& reply) {
      if (reply.compact_revision > 0) {
        run.failed = common::Fail(std::string(kCompacted) + " (the oldest revision held is " +
                                  std::to_string(reply.compact_revision) + ")");
        return true;
      }
      if (reply.canceled) {
        run.failed = common::Fail(reply.cancel_reason.empty() ? "the watch was canceled"
                                                              : reply.cancel_reason);
        return true;
      }
      if (reply.created) {
        run.created = true;
        if (next == 0) next = static_cast<std::int64_t>(reply.revision) + 1;
        return false;
      }
      run.heard = true;
      bool first = true;
      for (const WatchEvent& event : reply.events) {
        const std::int64_t revision = event.kv.mod_revision;
        // A revision's events come in one record; the records' revisions rise.
        if (revision < next || revision < last || (first && revision == last)) {
          run.failed = common::Fail("v3 watch reply holds revision " + std::to_string(revision) +
                                    " after revision " + std::to_string(last));
          return true;
        }
        first = false;
        last = revision;
        if (event.kv.key != *v3key && !event.kv.key.starts_with(prefix)) continue;
        Change change{.revision = revision, .key = event.kv.key, .value = event.kv.value};
        change.has_old = event.prev_value.has_value();
        if (change.has_old) change.old_value = *event.prev_value;
        change.kind = event.deleted    ? Change::Kind::kRemove
                      : change.has_old ? Change::Kind::kChange
                                       : Change::Kind::kAdd;
        common::Result<bool> enough = visit(change);
        if (!enough) run.failed = std::unexpected(std::move(enough.error()));
        if (!enough || *enough) return run.enough = true;
      }
      if (last >= next) next = last + 1;
      return false;
    };
    common::Result<void> watched = api_->Watch(request, record);
    if (!run.failed) return run.failed;
    if (run.enough) return {};
    // Refused, or no member took the watch: nothing more to try.
    if (!watched && !run.created) return watched;
    // The member went away (or ended the stream): the next one takes over from `next`.
    fruitless = run.heard ? 0 : fruitless + 1;
    if (fruitless == kMaxFruitlessWatches) {
      if (!watched) return watched;
      return common::Fail("the watch ended " + std::to_string(fruitless) + " times without news");
    }
  }
}

}  // namespace cfgctl::etcd::v3
