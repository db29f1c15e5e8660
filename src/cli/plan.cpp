/*
 * Computes the difference between a stored tree and a set of wanted values, prints it, and writes
 * it to the store under guards. ReadPlainTree and ImportedKeys supply the two sides, MakePlan
 * compares them, and CarryOutAndReport prints the lines, checks revisions and calls CarryOut
 * unless it is a dry run. The revisions read at the start travel with the plan lines into the
 * writes, so a change by someone else in between can be noticed. Tree keys and wanted keys must be
 * spelled alike, since they are compared as plain strings.
 */
#include "cli/plan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "cli/json_lines.h"
#include "cli/terminal.h"
#include "cli/values.h"
#include "common/quote.h"
#include "http/url.h"

namespace cfgctl::cli {
namespace {

using etcd::GuardedWrite;

// The stored texts of the plan's writes, in key order, encrypted as every write is.
common::Result<std::vector<GuardedWrite>> Writes(const Plan& plan,
                                                 const config::Settings& settings) {
  std::vector<GuardedWrite> writes;
  writes.reserve(plan.lines.size());
  for (const PlanLine& line : plan.lines) {
    // The revision is the one the key had when the tree was read, or 0 for an added key, and it
    // goes to the store with the write.
    GuardedWrite write{.key = line.key, .revision = line.revision};
    if (line.mark == '-') {
      write.op = GuardedWrite::Op::kDelete;
    } else {
      common::Result<std::string> stored = ValueToSend(line.new_value, line.key, settings);
      if (!stored) return std::unexpected(std::move(stored.error()));
      write.value = std::move(*stored);
    }
    writes.push_back(std::move(write));
  }
  // Plan lines come in wanted order with removals last. After sorting, the writes done are a
  // prefix in key order, which lets CarryOut describe partial progress by naming a single key.
  std::sort(writes.begin(), writes.end(),
            [](const GuardedWrite& a, const GuardedWrite& b) { return a.key < b.key; });
  return writes;
}

// The directories strictly below `base` that hold a removed key and no key that stays, deepest
// first: what the removals leave empty.
std::vector<GuardedWrite> EmptiedDirs(const Plan& plan, const Tree& after_keys,
                                      const std::string& base) {
  // Descending order puts a directory after those inside it, because a longer path compares
  // greater than its own prefix: "/p/a/b" comes before "/p/a". A parent can be empty only once its
  // subdirectories are gone.
  std::set<std::string, std::greater<>> dirs;
  for (const PlanLine& line : plan.lines) {
    if (line.mark != '-') continue;
    // For base "/p" and key "/p/a/b/k" the slashes at 6 and 4 give "/p/a/b" and "/p/a"; the one at
    // 2 is not beyond base.size(), so the base itself is not listed.
    for (std::size_t slash = line.key.rfind('/'); slash != std::string::npos && slash > base.size();
         slash = line.key.rfind('/', slash - 1)) {
      const std::string dir = line.key.substr(0, slash);
      const auto next = after_keys.lower_bound(dir + "/");
      // A key that stays below this directory is also below each of its parents, so the climb can
      // stop. The added slash keeps "/p/ab" from counting as below "/p/a".
      if (next != after_keys.end() && next->first.starts_with(dir + "/")) break;
      dirs.insert(dir);
    }
  }
  std::vector<GuardedWrite> out;
  for (const std::string& dir : dirs) {
    out.push_back({.op = GuardedWrite::Op::kRemoveEmptyDir, .key = dir});
  }
  return out;
}

// The keys that exist once the plan is carried out (their values do not matter here).
Tree KeysAfter(const Plan& plan, const Tree& tree) {
  Tree after = tree;
  for (const PlanLine& line : plan.lines) {
    // A '~' line finds its key already present and changes nothing, while a '+' line inserts it
    // with an empty value.
    if (line.mark == '-')
      after.erase(line.key);
    else
      after[line.key];
  }
  return after;
}

}  // namespace

common::Result<Tree> ReadPlainTree(const Context& ctx, const std::string& base,
                                   const std::string& fail, std::int64_t* revision) {
  Tree tree;
  common::Result<void> leaf;
  common::Result<std::int64_t> read =
      ctx.store.ReadVersioned(base, [&](const etcd::VersionedEntry& entry) -> common::Result<void> {
        if (entry.dir) return {};
        common::Result<std::string> plain =
            PlainValueNamingKey(entry.value, entry.key, ctx.settings);
        if (!plain && !ctx.settings.overwrite_undecryptable.value_or(false)) {
          return leaf = common::Fail(std::string(entry.key) + ": " + plain.error().text);
        }
        tree.emplace(std::string(entry.key),
                     plain ? TreeValue{std::move(*plain), entry.revision}
                           : TreeValue{std::string(entry.value), entry.revision,
                                       std::move(plain.error().text)});
        return {};
      });
  // A decryption failure is kept in `leaf` and checked before the read's own result, so its
  // message keeps the key's name and is not mistaken for a failed or absent read.
  if (!leaf) return common::Fail(FailureLine(fail, leaf.error().text));
  if (!read && read.error().kind != common::ErrorKind::kNotFound) {
    const std::string_view reason = read.error().text.empty() ? kAbsent : read.error().text;
    return common::Fail(FailureLine(fail, reason));
  }
  // Only kNotFound gets this far as a failure; it yields an empty tree and revision 0.
  if (!read) tree.clear();
  if (revision != nullptr) *revision = read.value_or(0);
  return tree;
}

Wanted ImportedKeys(const std::string& base, const ImportTree& doc,
                    std::vector<std::string>* skipped) {
  Wanted keys;
  // Maps each key to its index in `keys`, so a repeat replaces the value but keeps the first
  // place: a=1, b=2, a=3 gives a=3, b=2. Indexes stay valid when the vector grows, where pointers
  // would not.
  std::unordered_map<std::string, std::size_t> position;
  WalkImport(base, doc, [&](const std::string& path, const ImportMember& member) {
    if (member.kind != ImportMember::Kind::kString && member.kind != ImportMember::Kind::kValue) {
      if (skipped != nullptr) skipped->push_back(http::CleanPath(path));
      return true;
    }
    // Cleaned before the lookup, so two spellings that clean to the same path count as one key.
    std::string key = http::CleanPath(path);
    auto [it, inserted] = position.try_emplace(key, keys.size());
    if (inserted)
      keys.emplace_back(std::move(key), member.text);
    else
      keys[it->second].second = member.text;
    return true;
  });
  return keys;
}

Plan MakePlan(const Wanted& wanted, const Tree& tree, std::vector<std::string> skipped) {
  Plan plan;
  plan.skipped = std::move(skipped);
  // The views point into `wanted` and `plan.skipped`, so neither may be changed while `seen` is in
  // use.
  std::unordered_map<std::string_view, bool> seen;
  seen.reserve(wanted.size() + plan.skipped.size());
  // Marking the skipped members as seen is what keeps the last loop from planning their removal.
  for (const std::string& key : plan.skipped) seen[key] = true;
  for (const auto& [key, value] : wanted) {
    seen[key] = true;
    const auto it = tree.find(key);
    if (it == tree.end()) {
      ++plan.added;
      plan.lines.push_back({.mark = '+', .key = key, .new_value = value});
    } else if (it->second.value != value || !it->second.undecryptable.empty()) {
      // For an undecryptable entry `value` is the raw stored text, so being equal to the wanted
      // value does not mean the key already holds it.
      ++plan.changed;
      plan.lines.push_back({.mark = '~',
                            .key = key,
                            .old_value = it->second.value,
                            .new_value = value,
                            .revision = it->second.revision});
    } else {
      ++plan.unchanged;
    }
  }
  for (const auto& [key, held] : tree) {
    if (seen.contains(key)) continue;
    ++plan.removed;
    plan.lines.push_back(
        {.mark = '-', .key = key, .old_value = held.value, .revision = held.revision});
  }
  return plan;
}

common::Result<void> PrintPlanLines(Printer& out, const Plan& plan, const OutputStyle& style) {
  for (const std::string& key : plan.skipped) {
    if (common::Result<void> printed = out.Line(key, ":is not map or string"); !printed)
      return printed;
  }
  for (const PlanLine& line : plan.lines) {
    if (style.json) {
      if (common::Result<void> printed = out.Print(PlanLineJson(line)); !printed) return printed;
      continue;
    }
    std::string text{line.mark};
    text += ' ' + line.key + ' ';
    if (line.mark == '+') {
      text += common::Quote(line.new_value);
    } else if (line.mark == '~') {
      text += common::Quote(line.old_value) + " -> " + common::Quote(line.new_value);
    } else {
      text += common::Quote(line.old_value);
    }
    // The line feed is added after colouring, so it stays outside the text given to Coloured.
    if (style.colour) text = Coloured(line.mark, text);
    text += '\n';
    if (common::Result<void> printed = out.Print(text); !printed) return printed;
  }
  return {};
}

std::string PlanCounts(const Plan& plan) {
  return std::to_string(plan.added) + " added, " + std::to_string(plan.changed) + " changed, " +
         std::to_string(plan.removed) + " removed, " + std::to_string(plan.unchanged) +
         " unchanged" + SkippedCount(plan);
}

std::string SkippedCount(const Plan& plan) {
  if (plan.skipped.empty()) return {};
  return ", " + std::to_string(plan.skipped.size()) + " not map or string";
}

std::string KeyBelowValue(const Wanted& wanted, const Tree& tree) {
  std::unordered_map<std::string_view, bool> is_wanted;
  for (const auto& [key, value] : wanted) is_wanted[key] = true;
  for (const auto& [key, value] : wanted) {
    // Climbs from the nearest parent upwards. With "/p/a/b" wanted and "/p/a" in the tree but not
    // wanted, the message names "/p/a". Stopping at slash 0 avoids an empty holder and keeps
    // `slash - 1` from wrapping.
    for (std::size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      const std::string holder = key.substr(0, slash);
      if (tree.contains(holder) && !is_wanted.contains(holder)) {
        std::string text = "the key " + key;
        text += " is below the value ";
        text += holder;
        return text;
      }
    }
  }
  return {};
}

namespace {

using Progressed = std::function<void(std::size_t done, std::size_t total)>;

constexpr std::string_view kNothingOfBatch = "; nothing of this batch was written";

// Writes `writes` in guarded batches of the store's limit; `done` counts those written.
common::Result<void> WriteBatches(etcd::Store& store, std::span<const GuardedWrite> writes,
                                  std::size_t& done, const Progressed& progressed = {}) {
  while (done < writes.size()) {
    // The limit is asked for again in each round because the store may lower it. With 250 writes
    // and a limit of 100 the sizes are 100, 100 and 50; the minimum of 1 keeps a limit of 0 from
    // looping without progress.
    const std::size_t size =
        std::min(std::max<std::size_t>(1, store.BatchLimit()), writes.size() - done);
    common::Result<void> written = store.WriteGuarded(writes.subspan(done, size));
    // Retries from the same `done` only if the limit is now below the size just tried, say 50
    // after 100. Without that condition a refusal that lowers nothing would repeat forever;
    // instead it is returned as an error below.
    if (!written && written.error().kind == common::ErrorKind::kTooLarge &&
        store.BatchLimit() < size) {
      continue;  // nothing of it was written; the store lowered its limit
    }
    if (!written && written.error().kind == common::ErrorKind::kConflict) {
      return common::Fail(written.error().text + std::string(kNothingOfBatch));
    }
    // `done` is not advanced here, so the caller's count covers just the batches known to be
    // written, and the message names the first key of the doubtful one.
    if (!written && written.error().kind == common::ErrorKind::kUnknownOutcome) {
      return common::Fail(WithOutcome(
          written.error(), "the batch from " + writes[done].key + " may have been written"));
    }
    if (!written) return written;
    done += size;
    if (progressed) progressed(done, writes.size());
  }
  return {};
}

// The keys of `plan`'s end state that the tree read back (`now`) does not hold as planned.
std::vector<std::string> Differing(const Plan& plan, const Tree& before, const Tree& now) {
  // Starts from the tree as read and lays the plan over it, so keys the plan leaves alone are
  // checked as well.
  std::map<std::string, std::optional<std::string>> wanted;  // nullopt: absent
  for (const auto& [key, held] : before) wanted[key] = held.value;
  for (const PlanLine& line : plan.lines) {
    wanted[line.key] = line.mark == '-' ? std::nullopt : std::optional(line.new_value);
  }
  std::vector<std::string> differing;
  for (const auto& [key, value] : wanted) {
    const auto it = now.find(key);
    // A planned key differs when it is missing or has another value; a removed one differs when it
    // is there again.
    if (value ? it == now.end() || it->second.value != *value : it != now.end()) {
      differing.push_back(key);
    }
  }
  // Finds keys that were neither in the first tree nor in the plan, such as those another writer
  // added during the run.
  for (const auto& [key, held] : now) {
    if (!wanted.contains(key)) differing.push_back(key);
  }
  std::sort(differing.begin(), differing.end());
  return differing;
}

// After the writes, where the store could not see in its requests that the tree holds what they
// leave (Store::TreeKept): the tree read back must be the plan's end state.
// Errors are whole messages, as ReadPlainTree's.
common::Result<void> VerifyEndState(const Context& ctx, const Plan& plan, const Tree& before,
                                    const std::string& base, const std::string& fail) {
  // Both trees come from ReadPlainTree, so decrypted values are compared rather than stored texts.
  common::Result<Tree> now = ReadPlainTree(ctx, base, fail);
  if (!now) return std::unexpected(now.error());
  const std::vector<std::string> differing = Differing(plan, before, *now);
  if (differing.empty()) return {};
  std::string keys;
  for (const std::string& key : differing) keys += (keys.empty() ? "" : ", ") + key;
  return common::Fail(fail + "written, but keys under " + base +
                      " changed during the run: " + keys + " (the tree is not the file)\n");
}

// With -if-revision R: whether anything under `base` changed after R. The keys read must all
// be older than R + 1, and where the store keeps history, the tree at R must be the same keys
// at the same revisions (a key removed after R is found so).
common::Result<void> UnchangedSince(const Context& ctx, const ReadTree& tree,
                                    const std::string& base, std::int64_t since) {
  const std::string stale = "the tree under " + base + " changed after revision " +
                            std::to_string(since) + "; nothing was written";
  for (const auto& [key, held] : tree.keys) {
    // With `since` 40, a key last changed at 40 passes and one at 41 refuses the plan.
    if (held.revision > since) return common::Fail(stale);
  }
  // Without history only the check above applies, and a key removed after `since` goes unnoticed
  // here.
  etcd::History* past = ctx.store.Past();
  if (past == nullptr) return {};
  std::size_t same = 0;
  bool moved = false;
  common::Result<std::int64_t> then = past->ReadVersionedAt(
      base, since, [&](const etcd::VersionedEntry& entry) -> common::Result<void> {
        const auto it = tree.keys.find(std::string(entry.key));
        // A key that existed at `since` but has been removed is missing from today's tree and sets
        // `moved`.
        if (it == tree.keys.end() || it->second.revision != entry.revision) moved = true;
        ++same;
        return {};
      });
  if (!then && then.error().kind != common::ErrorKind::kNotFound)
    return std::unexpected(then.error());
  // `same` counts the entries seen at `since`, matching or not. A differing count exposes keys
  // held now but not then; if the base did not exist then, the count is 0 and just an empty tree
  // passes.
  if (moved || same != tree.keys.size()) return common::Fail(stale);
  return {};
}

}  // namespace

common::Result<void> CarryOut(etcd::Store& store, const Plan& plan, const ReadTree& tree,
                              const std::string& base, const config::Settings& settings,
                              const std::string& fail, std::int64_t guard_revision,
                              const Progressed& progressed) {
  // All values are encrypted before the first batch, so a failure here leaves the store untouched.
  common::Result<std::vector<GuardedWrite>> writes = Writes(plan, settings);
  if (!writes) return common::Fail(FailureLine(fail, writes.error().text));
  std::size_t done = 0;
  etcd::TreeGuard guard{.key = base, .revision = guard_revision};
  guard.keys.reserve(tree.keys.size());
  for (const auto& [key, held] : tree.keys) guard.keys.push_back(key);
  // The guard stays set in the store across the batches and the directory removals. Any return
  // added before it is lifted below would leave it in force for later writes.
  store.GuardTree(std::move(guard));
  common::Result<void> written = WriteBatches(store, *writes, done, progressed);
  if (written && plan.removed > 0) {
    const std::vector<GuardedWrite> dirs = EmptiedDirs(plan, KeysAfter(plan, tree.keys), base);
    // Counted apart from `done`, which must keep counting key writes: it indexes `writes` in the
    // message below.
    std::size_t removed = 0;
    written = WriteBatches(store, dirs, removed);
  }
  store.GuardTree(std::nullopt);
  if (written) return {};
  std::string reason = std::move(written.error().text);
  if (reason.ends_with('\n')) reason.pop_back();  // the message ends below
  // If the second batch of 100 fails out of 250 writes, `done` is 100 and the message names the
  // key at index 99, the last one written.
  if (done > 0) {
    reason += " (earlier batches wrote " + std::to_string(done) + " of " +
              std::to_string(writes->size()) + " changes, through " + (*writes)[done - 1].key + ")";
  }
  return common::Fail(fail + reason + "\n");
}

common::Result<void> CarryOutAndReport(const Context& ctx, const Plan& plan, const ReadTree& tree,
                                       const std::string& base, const std::string& fail,
                                       const Outcome& outcome, bool* pending) {
  if (common::Result<void> printed = PrintPlanLines(ctx.out, plan, ctx.style); !printed)
    return printed;
  std::int64_t guard = tree.revision;
  if (const std::optional<std::int64_t> since = ctx.run.if_revision) {
    // Checked ahead of the dry-run branch, so a dry run is refused for the same reason as a real
    // one.
    if (common::Result<void> same = UnchangedSince(ctx, tree, base, *since); !same) {
      return common::Fail(fail + same.error().text + "\n");
    }
    // The older revision becomes the guard: with 40 given and the tree read at 45, the writes are
    // guarded from 40 on.
    guard = *since;
  }
  if (ctx.DryRun()) {
    if (pending != nullptr) *pending = !plan.lines.empty();
    if (ctx.style.json) {
      return ctx.out.Print(PlanSummaryJson(outcome.would, plan, true, tree.revision));
    }
    return ctx.out.Print(outcome.would + " at revision " + std::to_string(tree.revision) + ": " +
                         PlanCounts(plan) + " (dry run)\n");
  }
  // If the plan's lines cannot be written out, the run ends here with the store unchanged.
  if (common::Result<void> flushed = ctx.out.Flush(); !flushed) return flushed;
  // Passes no guard; the call is made for its answer, which decides below whether a revision is
  // named.
  const bool guarded = ctx.store.GuardTree(std::nullopt);
  if (common::Result<void> done =
          CarryOut(ctx.store, plan, tree, base, ctx.settings, fail, guard,
                   [&ctx](std::size_t n, std::size_t total) { ctx.Progressed(n, total); });
      !done) {
    return done;
  }
  if (!plan.lines.empty() && !ctx.store.TreeKept()) {
    if (common::Result<void> same = VerifyEndState(ctx, plan, tree.keys, base, fail); !same)
      return same;
  }
  // With nothing written, LastRevision would not describe a write of this plan, so the read's
  // revision is used. A value of 0 leaves the revision out of the text line.
  const std::int64_t at = !guarded             ? 0
                          : plan.lines.empty() ? tree.revision
                                               : ctx.store.LastRevision();
  if (ctx.style.json) return ctx.out.Print(PlanSummaryJson(outcome.done, plan, false, at));
  const std::string produced = at > 0 ? " (revision " + std::to_string(at) + ")" : "";
  return ctx.out.Print(outcome.done + ": " + PlanCounts(plan) + produced + "\n");
}

}  // namespace cfgctl::cli
