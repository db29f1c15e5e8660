#include "etcd/v3/store.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "etcd/v3/keys.h"
#include "etcd/v3/page.h"
#include "etcd/v3/refusal.h"

namespace cfgctl::etcd::v3 {
namespace {

constexpr std::string_view kRoot = "/";
constexpr std::string_view kPutWithoutRevision = "v3 put reply holds no revision";
constexpr std::string_view kInvalidReadBack =
    "the read-back of a write got a reply of another shape";

// The error of a read or remove that found nothing, in the v2 keys API's shape so that both
// The first key-value of a range reply, if it holds one.
std::optional<KeyValueView> FirstOf(const RangeResponse& range) {
  if (range.kvs.empty()) return std::nullopt;
  return range.kvs.front();
}

// APIs say it alike: "100: Key not found (/a) [42]", the revision in place of the v2 index.
common::Error NotFound(std::string_view key, std::int64_t revision) {
  return common::Error{
      "100: Key not found (" + std::string(key) + ") [" + std::to_string(revision) + "]",
      common::ErrorKind::kNotFound};
}

// The error of a write to the root, which holds every key, in the v2 keys API's shape:
// "107: Root is read only (/) [42]".
common::Error RootIsReadOnly(std::int64_t revision) {
  return common::Error{"107: Root is read only (/) [" + std::to_string(revision) + "]"};
}

// The items with every key once, each at its last place and with its last value: what writing
// them one after another leaves behind. Nothing when no key is there twice: the items are that
// already, and an import's thousands of keys are not copied once more.
std::optional<std::vector<KeyValue>> LastOfEach(std::span<const KeyValue> items) {
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) last[items[i].key] = i;
  if (last.size() == items.size()) return std::nullopt;
  std::vector<KeyValue> out;
  out.reserve(last.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (last[items[i].key] == i) out.push_back(items[i]);
  }
  return out;
}

// One txn that puts every item, its keys and values moved in (PutsTaken gives them back);
// REQUIRES: no key twice (the server refuses duplicates).
TxnRequest PutsTxn(std::span<KeyValue> items) {
  TxnRequest txn;
  txn.success.reserve(items.size());
  for (KeyValue& item : items) {
    txn.success.emplace_back(
        PutRequest{.key = std::move(item.key), .value = std::move(item.value)});
  }
  return txn;
}

// The keys and values of PutsTxn(items), moved back into `items`.
void PutsTaken(TxnRequest& txn, std::span<KeyValue> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& put = std::get<PutRequest>(txn.success[i]);
    items[i] = {std::move(put.key), std::move(put.value)};
  }
}

// One txn that deletes `key` and the range [prefix, PrefixEnd(prefix)), both with prev_kv
// (the range alone when `key` is `prefix`, the root, whose range holds the root key itself:
// no overlapping ranges).
TxnRequest DeleteTreeTxn(std::string_view key, std::string_view prefix) {
  TxnRequest txn;
  if (key != prefix) {
    txn.success.emplace_back(DeleteRangeRequest{.key = std::string(key), .prev_kv = true});
  }
  txn.success.emplace_back(DeleteRangeRequest{
      .key = std::string(prefix), .range_end = PrefixEnd(prefix), .prev_kv = true});
  return txn;
}

// How many of `items`, from the first on, were written with their values once the first
// `committed` entries of LastOfEach(items) were. A key whose later copy was not committed stops
// the count at its first copy, so the count never takes in an item that was not written.
std::size_t WrittenItems(std::span<const KeyValue> items, std::size_t committed) {
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < items.size(); ++i) last[items[i].key] = i;
  std::size_t boundary = items.size();  // the place of the first entry not committed
  std::size_t seen = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (last[items[i].key] != i) continue;
    if (seen++ == committed) {
      boundary = i;
      break;
    }
  }
  std::size_t written = 0;
  while (written < boundary && last[items[written].key] < boundary) ++written;
  return written;
}

// The txn of a guarded batch (see V3Store::WriteGuarded); keys are v3 keys.
TxnRequest GuardedTxn(std::span<const GuardedWrite> batch) {
  TxnRequest txn;
  for (const GuardedWrite& write : batch) {
    txn.compare.push_back(write.revision == 0 ? Compare::Absent(write.key)
                                              : Compare::ModRevisionIs(write.key, write.revision));
    if (write.op == GuardedWrite::Op::kPut) {
      txn.success.emplace_back(PutRequest{.key = write.key, .value = write.value});
    } else {
      txn.success.emplace_back(DeleteRangeRequest{.key = write.key});
    }
    txn.failure.emplace_back(RangeRequest{.key = write.key});
  }
  return txn;
}

// How many compares (and as many counts) the guard of the tree at `key` (a v3 key) adds to a
// txn: the key itself and the range below it, or the range alone for the root.
std::size_t TreeGuardOps(const std::string& key) { return ChildPrefix(key) != key ? 2 : 1; }

// Adds to `txn` the compares that hold while no key of the tree at `key` (a v3 key) changed
// after `revision`: the key itself and the range of the keys below it (not a range from `key`
// on, which would take in its siblings "/a/bc" of "/a/b").
void AddTreeCompare(TxnRequest& txn, const std::string& key, std::int64_t revision) {
  const auto unchanged = [&](std::string from, std::string end) {
    txn.compare.push_back({.relation = Compare::Relation::kLess,
                           .target = Compare::Target::kMod,
                           .key = std::move(from),
                           .number = revision + 1,
                           .range_end = std::move(end)});
  };
  const std::string prefix = ChildPrefix(key);
  if (prefix != key) unchanged(key, "");
  unchanged(prefix, PrefixEnd(prefix));
}

// Whether `key` (a v3 key) is the tree at `tree` or below it.
bool InTree(std::string_view key, const std::string& tree) {
  return key == tree || key.starts_with(ChildPrefix(tree));
}

// Adds to `txn`'s success ops the counts of the tree at `key` (a v3 key): the key itself and
// the range below it. Returns how many it added.
std::size_t AddTreeCount(TxnRequest& txn, const std::string& key) {
  const std::string prefix = ChildPrefix(key);
  if (prefix != key) txn.success.emplace_back(RangeRequest{.key = key, .count_only = true});
  txn.success.emplace_back(
      RangeRequest{.key = prefix, .range_end = PrefixEnd(prefix), .count_only = true});
  return TreeGuardOps(key);
}

// Whether `now` (nullptr: the key is absent) is what `write` leaves behind.
bool AsWritten(const GuardedWrite& write, const KeyValueView* now) {
  if (write.op == GuardedWrite::Op::kDelete) return now == nullptr;
  return now != nullptr && now->value == write.value;
}

}  // namespace

V3Store::V3Store(std::unique_ptr<V3Api> api, V3Options options)
    : api_(std::move(api)),
      options_(options),
      ops_limit_(std::max<std::size_t>(1, options.max_txn_ops)) {}

V3Store::V3Store(std::unique_ptr<V3Api> api, const V3Store& other)
    : api_(std::move(api)), options_(other.options_), ops_limit_(other.ops_limit_) {}

std::size_t V3Store::BatchLimit() const {
  return ops_limit_ > guard_ops_ ? ops_limit_ - guard_ops_ : 1;
}

std::unique_ptr<Store> V3Store::Twin() const {
  std::unique_ptr<V3Api> api = api_->Twin();
  if (!api) return nullptr;
  return std::unique_ptr<Store>(new V3Store(std::move(api), *this));
}

common::Result<std::string> V3Store::WritableKey(std::string_view key) {
  common::Result<std::string> v3key = V3Key(key);
  if (!v3key || *v3key != kRoot) return v3key;
  // v2 keeps the root as the directory of every key and refuses to write it; so does this
  // store, with the revision a v2 error carries as its index.
  if (common::Result<void> read =
          ReadPage({.key = *v3key}, [](const KeyValueView&) -> common::Result<void> { return {}; });
      !read) {
    return std::unexpected(read.error());
  }
  return std::unexpected(RootIsReadOnly(page_.header.revision));
}

common::Result<void> V3Store::Put(std::string_view key, std::string_view value) {
  common::Result<std::string> v3key = WritableKey(key);
  if (!v3key) return std::unexpected(v3key.error());
  const GuardedWrite write{.key = std::move(*v3key), .value = std::string(value)};
  common::Result<ResponseHeader> put =
      api_->Put(PutRequest{.key = write.key, .value = write.value});
  // Every write makes a new revision past the first (1): a reply without one does not say
  // whether the key was written.
  if (put && put->revision < 2) {
    put = common::Fail(std::string(kPutWithoutRevision), common::ErrorKind::kUnknownOutcome);
  }
  if (put) {
    last_revision_ = put->revision;
    return {};
  }
  common::Result<void> settled = Settled(put.error(), std::span(&write, 1));
  if (!settled && settled.error().kind != common::ErrorKind::kUnknownOutcome &&
      settled.error().text == kPutWithoutRevision) {
    settled.error().text += ": nothing written";
  }
  return settled;
}

common::Result<void> V3Store::PutMany(std::span<const KeyValue> items) {
  std::vector<KeyValue> cleaned;
  cleaned.reserve(items.size());
  for (const KeyValue& item : items) {
    common::Result<std::string> v3key = WritableKey(item.key);
    if (!v3key) return std::unexpected(v3key.error());
    cleaned.push_back({std::move(*v3key), item.value});
  }
  std::optional<std::vector<KeyValue>> deduplicated = LastOfEach(cleaned);
  const std::span<KeyValue> batch = deduplicated ? std::span(*deduplicated) : std::span(cleaned);
  std::size_t start = 0;
  while (start < batch.size()) {
    std::size_t end = start;
    std::size_t bytes = 0;
    while (end < batch.size() && end - start < ops_limit_) {
      const std::size_t size = batch[end].key.size() + batch[end].value.size() + kTxnPutOverhead;
      if (end > start && bytes + size > options_.max_txn_bytes) break;
      bytes += size;
      ++end;
    }
    common::Result<void> written = PutTxn(batch.subspan(start, end - start));
    // A refused batch wrote nothing: it is split by the limit the server named (etcd names
    // its two size refusals alike in all but their text).
    if (!written && end - start > 1 && written.error().kind == common::ErrorKind::kTooLarge) {
      if (written.error().text == kTooManyOps) {
        ops_limit_ = std::max<std::size_t>(1, (end - start) / 2);
        continue;
      }
      if (written.error().text == kTooLarge) {
        options_.max_txn_bytes = std::max<std::size_t>(1, bytes / 2);
        continue;
      }
    }
    if (!written) {
      put_many_written_ = WrittenItems(cleaned, start + unwritten_);
      return written;
    }
    start = end;
  }
  return {};
}

common::Result<void> V3Store::PutTxn(std::span<KeyValue> items) {
  TxnRequest request = PutsTxn(items);
  common::Result<TxnResponse> txn = api_->Txn(request);
  PutsTaken(request, items);
  if (txn && !txn->succeeded) {
    return common::Fail("txn of " + std::to_string(items.size()) + " puts not applied");
  }
  if (txn) {
    last_revision_ = txn->header.revision;
    return {};
  }
  std::vector<GuardedWrite> writes;
  writes.reserve(items.size());
  for (const KeyValue& item : items) writes.push_back({.key = item.key, .value = item.value});
  return Settled(txn.error(), writes);
}

common::Result<std::vector<bool>> V3Store::Landed(std::span<const GuardedWrite> writes) {
  std::vector<bool> landed;
  landed.reserve(writes.size());
  std::int64_t own = 0;  // the newest revision of a key found as a put left it
  std::int64_t read_at = 0;
  for (std::size_t start = 0; start < writes.size(); start += ops_limit_) {
    const std::span<const GuardedWrite> part =
        writes.subspan(start, std::min(ops_limit_, writes.size() - start));
    TxnRequest reads;
    for (const GuardedWrite& write : part)
      reads.success.emplace_back(RangeRequest{.key = write.key});
    common::Result<TxnResponse> read = api_->Txn(reads);
    if (!read) return std::unexpected(read.error());
    if (read->responses.size() != part.size()) return common::Fail(std::string(kInvalidReadBack));
    for (std::size_t i = 0; i < part.size(); ++i) {
      const auto* range = std::get_if<RangeResponse>(&read->responses[i]);
      if (range == nullptr) return common::Fail(std::string(kInvalidReadBack));
      const std::optional<KeyValueView> now = FirstOf(*range);
      landed.push_back(AsWritten(part[i], now ? &*now : nullptr));
      if (landed.back() && now) own = std::max(own, now->mod_revision);
    }
    read_at = read->header.revision;
  }
  // The write's own revision where a key it put shows it; else (removals alone) the read's.
  last_revision_ = own > 0 ? own : read_at;
  return landed;
}

common::Result<void> V3Store::Settled(const common::Error& lost,
                                      std::span<const GuardedWrite> writes) {
  unwritten_ = 0;
  if (lost.kind != common::ErrorKind::kUnknownOutcome) return std::unexpected(lost);
  common::Result<std::vector<bool>> landed = Landed(writes);
  // The outcome stays unknown: said so, with the write's own reason.
  if (!landed) return std::unexpected(lost);
  const std::size_t held = std::ranges::count(*landed, true);
  if (held == writes.size()) return {};
  common::Error known{lost.text, common::ErrorKind::kUnavailable};
  if (held > 0) {
    std::string missing;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (!(*landed)[i]) missing += (missing.empty() ? "" : ", ") + writes[i].key;
    }
    known.text += "reading back found only some keys written; not written: " + missing + "\n";
    known.kind = common::ErrorKind::kOther;
    unwritten_ = std::ranges::find(*landed, false) - landed->begin();
  }
  return std::unexpected(std::move(known));
}

common::Result<void> V3Store::ReadPage(const RangeRequest& range, const PageVisitor& visit,
                                       PageBudget* budget) {
  if (common::Result<void> got = api_->Range(range, page_); !got) return got;
  if (common::Result<void> checked = CheckPage(range, page_); !checked) return checked;
  if (budget != nullptr) {
    const std::int64_t at = range.revision != 0 ? range.revision : page_.header.revision;
    if (common::Result<void> within = budget->Take(page_, at); !within) return within;
  }
  for (const KeyValueView& kv : page_.kvs) {
    if (common::Result<void> seen = visit(kv); !seen) return seen;
  }
  return {};
}

common::Result<std::int64_t> V3Store::ReadTree(std::string_view key, std::int64_t revision,
                                               const PageVisitor& visit) {
  common::Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  const std::string prefix = ChildPrefix(*v3key);
  bool found = false;
  if (prefix != *v3key) {
    if (common::Result<void> own = ReadPage({.key = *v3key, .revision = revision}, visit); !own) {
      return std::unexpected(own.error());
    }
    found = !page_.kvs.empty();
    if (revision == 0) revision = page_.header.revision;
  }
  RangeRequest range{.key = prefix,
                     .range_end = PrefixEnd(prefix),
                     .limit = options_.page_size,
                     .revision = revision};
  PageBudget budget;
  for (;;) {
    if (common::Result<void> seen = ReadPage(range, visit, &budget); !seen) {
      return std::unexpected(seen.error());
    }
    found = found || !page_.kvs.empty();
    // Every later page comes from the first one's snapshot.
    if (range.revision == 0) range.revision = page_.header.revision;
    if (!page_.more || page_.kvs.empty()) break;
    range.key = page_.kvs.back().key;
    range.key += '\0';
  }
  if (!found) return std::unexpected(NotFound(*v3key, range.revision));
  return range.revision;
}

common::Result<void> V3Store::Read(std::string_view key, const EntryVisitor& visit) {
  common::Result<std::int64_t> read = ReadTree(key, 0, [&](const KeyValueView& kv) {
    return visit(Entry{kv.key, kv.value});
  });
  if (!read) return std::unexpected(read.error());
  return {};
}

common::Result<std::int64_t> V3Store::ReadVersionedAt(std::string_view key, std::int64_t revision,
                                                      const VersionedVisitor& visit) {
  return ReadTree(key, revision, [&](const KeyValueView& kv) {
    return visit(VersionedEntry{kv.key, kv.value, false, kv.mod_revision});
  });
}

common::Result<std::int64_t> V3Store::ReadVersioned(std::string_view key,
                                                    const VersionedVisitor& visit) {
  return ReadTree(key, 0, [&](const KeyValueView& kv) {
    return visit(VersionedEntry{.key = kv.key, .value = kv.value, .revision = kv.mod_revision});
  });
}

common::Result<void> V3Store::WriteGuarded(std::span<const GuardedWrite> batch) {
  std::vector<GuardedWrite> cleaned;
  cleaned.reserve(batch.size());
  std::vector<std::string_view> given;  // each cleaned write's key as the caller named it
  for (const GuardedWrite& write : batch) {
    if (write.op == GuardedWrite::Op::kRemoveEmptyDir) continue;  // v3 has no directories
    given.push_back(write.key);
    common::Result<std::string> v3key =
        write.op == GuardedWrite::Op::kPut ? WritableKey(write.key) : V3Key(write.key);
    if (!v3key) return std::unexpected(v3key.error());
    cleaned.push_back(write);
    cleaned.back().key = std::move(*v3key);
  }
  if (cleaned.empty()) return {};
  std::string tree;  // the guarded tree's v3 key
  if (tree_guard_) {
    common::Result<std::string> v3tree = V3Key(tree_guard_->key);
    if (!v3tree) return std::unexpected(v3tree.error());
    tree = std::move(*v3tree);
  }
  std::size_t counts = 0;
  common::Result<TxnResponse> txn = SendGuarded(cleaned, tree, counts);
  if (!txn) {
    const std::string& text = txn.error().text;
    // Refused for its size: the limit becomes the power of two below the txn's longest list
    // (its compares), which is the server's own limit when that is 64, 32, ...
    if (text == kTooManyOps && cleaned.size() > 1) {
      const std::size_t longest = cleaned.size() + guard_ops_ + present_.size();
      ops_limit_ = std::min(ops_limit_, std::bit_floor(longest - 1));
    }
    if (text == kTooManyOps || text == kTooLarge)
      return common::Fail(text, common::ErrorKind::kTooLarge);
    if (common::Result<void> settled = Settled(txn.error(), cleaned); !settled) return settled;
    Written(last_revision_);
    if (tree_guard_) {
      tree_kept_ = false;  // the batch's count was lost with its reply
      TreeWritten(cleaned, tree);
    }
    return {};
  }
  if (txn->succeeded) {
    Written(txn->header.revision);
    if (tree_guard_) TreeCounted(*txn, cleaned, tree, counts);
    return {};
  }
  return Refused(*txn, cleaned, given, tree);
}

common::Result<void> V3Store::Refused(const TxnResponse& txn, std::span<const GuardedWrite> cleaned,
                                      std::span<const std::string_view> given,
                                      const std::string& tree) {
  // A guard that failed on this batch's own write (sent once more after a reply was lost)
  // finds every key as the batch leaves it: the batch is written.
  std::int64_t own = 0;  // the revision of the keys the batch put
  bool landed = txn.responses.size() == cleaned.size() + present_.size();
  // The first key the ranges found moved; the first of the batch when the reply does not say.
  std::optional<std::size_t> moved;
  std::size_t moved_as_written = 0;  // keys found moved to what the batch leaves
  std::string not_as_written;
  for (std::size_t i = 0; i < std::min(cleaned.size(), txn.responses.size()); ++i) {
    const auto* range = std::get_if<RangeResponse>(&txn.responses[i]);
    const std::optional<KeyValueView> first = range == nullptr ? std::nullopt : FirstOf(*range);
    const KeyValueView* now = first ? &*first : nullptr;
    const bool as_written = range != nullptr && AsWritten(cleaned[i], now);
    const bool changed = (now == nullptr ? 0 : now->mod_revision) != cleaned[i].revision;
    landed = landed && as_written;
    if (now != nullptr) own = std::max(own, now->mod_revision);
    if (!moved && changed) moved = i;
    moved_as_written += as_written && changed ? 1 : 0;
    if (!as_written) not_as_written += (not_as_written.empty() ? "" : ", ") + std::string(given[i]);
  }
  if (landed) {
    Written(own > 0 ? own : txn.header.revision);
    if (tree_guard_) {
      tree_kept_ = false;  // the resend's txn did not count the tree
      TreeWritten(cleaned, tree);
    }
    return {};
  }
  // Keys moved to what this batch leaves, beside others that are not: an earlier copy of it may
  // have been written (its reply lost) before another writer changed those others.
  if (moved_as_written > 0) {
    return common::Fail(
        "the batch from " + std::string(given.front()) +
        " may have been written, its reply lost: its guards found only some keys as it "
        "leaves them; not as written: " +
        not_as_written);
  }
  // A key of the tree the batch left alone that is gone.
  for (std::size_t i = 0; !moved && i < present_.size(); ++i) {
    const std::size_t at = cleaned.size() + i;
    const auto* range =
        at < txn.responses.size() ? std::get_if<RangeResponse>(&txn.responses[at]) : nullptr;
    if (range != nullptr && range->kvs.empty()) {
      return common::Fail("key " + present_[i] + " changed since it was read",
                          common::ErrorKind::kConflict);
    }
  }
  if (!moved && tree_guard_) {
    return common::Fail("a key under " + tree_guard_->key + " changed since it was read",
                        common::ErrorKind::kConflict);
  }
  return common::Fail("key " + std::string(given[moved.value_or(0)]) + " changed since it was read",
                      common::ErrorKind::kConflict);
}

void V3Store::Written(std::int64_t revision) {
  last_revision_ = revision;
  if (tree_guard_) tree_guard_->revision = std::max(tree_guard_->revision, revision);
}

common::Result<TxnResponse> V3Store::SendGuarded(std::span<const GuardedWrite> cleaned,
                                                 const std::string& tree, std::size_t& counts) {
  for (;;) {
    TxnRequest request = GuardedTxn(cleaned);
    present_.clear();
    if (tree_guard_) counts = AddTreeGuard(request, cleaned, tree);
    common::Result<TxnResponse> txn = api_->Txn(request);
    // The server's limit is below the compares of the present keys: learned, and sent again
    // with as many as fit (none, at last).
    if (!txn && txn.error().text == kTooManyOps && !present_.empty()) {
      ops_limit_ = std::max<std::size_t>(1, std::min(ops_limit_, request.compare.size() / 2));
      continue;
    }
    return txn;
  }
}

bool V3Store::GuardTree(std::optional<TreeGuard> guard) {
  if (!guard) {
    tree_guard_.reset();
    guard_ops_ = 0;
    return true;
  }
  const common::Result<std::string> tree = V3Key(guard->key);
  guard_ops_ = TreeGuardOps(tree ? *tree : guard->key);
  tree_count_ = static_cast<std::int64_t>(guard->keys.size());
  tree_keys_known_ = guard->keys.size() <= ops_limit_;
  tree_keys_.clear();
  if (tree_keys_known_) tree_keys_.insert(guard->keys.begin(), guard->keys.end());
  tree_kept_ = true;
  guard->keys.clear();
  tree_guard_ = std::move(guard);
  return true;
}

std::size_t V3Store::AddTreeGuard(TxnRequest& request, std::span<const GuardedWrite> batch,
                                  const std::string& tree) {
  AddTreeCompare(request, tree, tree_guard_->revision);
  if (tree_keys_known_) {
    std::set<std::string_view> written;
    for (const GuardedWrite& write : batch) written.insert(write.key);
    for (const std::string& key : tree_keys_) {
      if (!written.contains(key)) present_.push_back(key);
    }
    if (request.compare.size() + present_.size() > ops_limit_) present_.clear();
  }
  for (const std::string& key : present_) {
    request.compare.push_back({.relation = Compare::Relation::kGreater,
                               .target = Compare::Target::kVersion,
                               .key = key,
                               .number = 0});
    request.failure.emplace_back(RangeRequest{.key = key});
  }
  return AddTreeCount(request, tree);
}

void V3Store::TreeWritten(std::span<const GuardedWrite> batch, const std::string& tree) {
  for (const GuardedWrite& write : batch) {
    if (!InTree(write.key, tree)) continue;
    if (write.op == GuardedWrite::Op::kDelete) {
      --tree_count_;
      tree_keys_.erase(write.key);
    } else if (write.revision == 0) {
      ++tree_count_;
      if (tree_keys_known_) tree_keys_.insert(write.key);
    }
  }
  if (tree_keys_.size() > ops_limit_) {
    tree_keys_known_ = false;
    tree_keys_.clear();
  }
}

void V3Store::TreeCounted(const TxnResponse& txn, std::span<const GuardedWrite> batch,
                          const std::string& tree, std::size_t counts) {
  TreeWritten(batch, tree);
  std::int64_t counted = 0;
  bool whole = txn.responses.size() == batch.size() + counts;
  for (std::size_t i = batch.size(); whole && i < txn.responses.size(); ++i) {
    const auto* range = std::get_if<RangeResponse>(&txn.responses[i]);
    whole = range != nullptr;
    if (whole) counted += range->count;
  }
  if (!whole || counted != tree_count_) tree_kept_ = false;
  if (whole) tree_count_ = counted;
}

common::Result<std::vector<std::string>> V3Store::Remove(std::string_view key) {
  common::Result<std::string> v3key = V3Key(key);
  if (!v3key) return std::unexpected(v3key.error());
  common::Result<TxnResponse> txn = api_->Txn(DeleteTreeTxn(*v3key, ChildPrefix(*v3key)));
  if (!txn && txn.error().kind == common::ErrorKind::kUnknownOutcome)
    return RemovedAfterAll(key, txn.error());
  if (!txn) return std::unexpected(txn.error());
  std::vector<std::string> keys;
  for (const ResponseOp& op : txn->responses) {
    if (const auto* deleted = std::get_if<DeleteRangeResponse>(&op)) {
      for (const KeyValueView& kv : deleted->prev_kvs) keys.emplace_back(kv.key);
    }
  }
  if (keys.empty()) return std::unexpected(NotFound(*v3key, txn->header.revision));
  last_revision_ = txn->header.revision;
  return keys;
}

common::Result<std::vector<std::string>> V3Store::RemovedAfterAll(std::string_view key,
                                                                  const common::Error& lost) {
  std::size_t left = 0;
  common::Result<std::int64_t> read =
      ReadTree(key, 0, [&left](const KeyValueView&) -> common::Result<void> {
        ++left;
        return {};
      });
  if (!read && read.error().kind == common::ErrorKind::kNotFound) {
    last_revision_ = 0;  // the removal's own revision is not known
    return std::vector<std::string>{};
  }
  if (!read) return std::unexpected(lost);  // still unknown
  return std::unexpected(common::Error{lost.text, common::ErrorKind::kUnavailable});
}

}  // namespace cfgctl::etcd::v3
