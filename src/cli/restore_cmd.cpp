/*
 * Brings a tree back to a past revision by treating the past tree as the wanted state of an
 * ordinary plan and the present tree as its starting point. Restore checks the store and the
 * revision text, TreeAt reads and decrypts the history, and ReadPlainTree reads the present. Both
 * reads must succeed before MakePlan compares them, and the plan then goes to CarryOutAndReport.
 */
#include "cli/restore_cmd.h"

#include <charconv>
#include <optional>
#include <utility>

#include "cli/plan.h"
#include "cli/values.h"

namespace cfgctl::cli {
namespace {

// This text and the next are looked for inside the server's error message. If the wording does not
// match, only the added hint is lost; the error itself is still returned.
constexpr std::string_view kCompacted = "required revision has been compacted";
constexpr std::string_view kFuture = "required revision is a future revision";

// The revision the store is at now, as a read of `key` sees it; nullopt when that read fails
// (a tree that does not exist included).
std::optional<std::int64_t> NewestRevision(const Context& ctx, const std::string& key) {
  // The visitor ignores the entries, since only the revision the read returns is wanted.
  common::Result<std::int64_t> read = ctx.store.ReadVersioned(
      key, [](const etcd::VersionedEntry&) -> common::Result<void> { return {}; });
  if (!read) return std::nullopt;
  return *read;
}

// The tree at `revision` as wanted values in key order, decrypted.
common::Result<Wanted> TreeAt(const Context& ctx, etcd::History& past, const std::string& key,
                              std::int64_t revision) {
  Wanted wanted;
  // Holds a decryption failure from inside the visitor, apart from the read's own error. It is
  // tested first, so it is never taken for an absent key or a compacted revision.
  common::Result<void> leaf;
  common::Result<std::int64_t> read = past.ReadVersionedAt(
      key, revision, [&](const etcd::VersionedEntry& entry) -> common::Result<void> {
        common::Result<std::string> plain =
            PlainValueNamingKey(entry.value, entry.key, ctx.settings);
        if (!plain) return leaf = common::Fail(std::string(entry.key) + ": " + plain.error().text);
        wanted.emplace_back(std::string(entry.key), std::move(*plain));
        return {};
      });
  if (!leaf) return std::unexpected(std::move(leaf.error()));
  // A tree absent at that revision is a valid state with nothing wanted in it, not a failure.
  if (!read && read.error().kind == common::ErrorKind::kNotFound) return Wanted{};
  if (!read && read.error().text.find(kCompacted) != std::string::npos) {
    // When this second lookup fails too, control falls through to the plain return below and the
    // server's first message goes out without the hint.
    common::Result<std::int64_t> oldest = past.OldestRevision(key);
    if (oldest) {
      return common::Fail(read.error().text + " (the oldest revision held is " +
                          std::to_string(*oldest) + ")");
    }
  }
  if (!read && read.error().text.find(kFuture) != std::string::npos) {
    if (std::optional<std::int64_t> newest = NewestRevision(ctx, key)) {
      return common::Fail(read.error().text + " (the newest revision is " +
                          std::to_string(*newest) + ")");
    }
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return wanted;
}

}  // namespace

common::Result<void> Restore(const Context& ctx, const std::string& revision,
                             const std::string& key, bool* pending) {
  etcd::History* past = ctx.store.Past();
  if (past == nullptr)
    return common::Fail("restore needs etcd_api = v3: the v2 API keeps no history\n");
  const std::string fail = "restore " + revision + " failed. error:";
  std::int64_t at = 0;
  // The whole text must be used up: "12x" yields 12 but stops before the "x", and a number too
  // large for 64 bits sets `ec`. "0" and "-3" parse, and are turned away by the test on `at`.
  const auto [end, ec] = std::from_chars(revision.data(), revision.data() + revision.size(), at);
  if (ec != std::errc() || end != revision.data() + revision.size() || at <= 0) {
    return common::Fail(fail + "the revision must be a positive whole number\n");
  }
  common::Result<Wanted> wanted = TreeAt(ctx, *past, key, at);
  if (!wanted) return common::Fail(FailureLine(fail, wanted.error().text));
  std::int64_t read_at = 0;
  common::Result<Tree> tree = ReadPlainTree(ctx, key, fail, &read_at);
  // ReadPlainTree was given the `fail` prefix, so its error is passed on as it is, while TreeAt's
  // needs FailureLine above.
  if (!tree) return std::unexpected(std::move(tree.error()));
  const Plan plan = MakePlan(*wanted, *tree);
  const std::string what = key + " to revision " + revision;
  return CarryOutAndReport(ctx, plan, {*tree, read_at}, key, fail,
                           {"restored " + what, "would restore " + what}, pending);
}

}  // namespace cfgctl::cli
