#include "cli/rekey_cmd.h"

#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/values.h"

namespace cfgctl::cli {
namespace {

constexpr std::string_view kOptIn =
    "overwrite_undecryptable = yes makes rekey encrypt such values as plain text; with set = no "
    "it lists them first";

struct Plan {
  std::vector<std::string> keys;           // every key read, values and empty ones alike
  std::vector<etcd::GuardedWrite> writes;  // the values to re-encrypt, guarded
  std::vector<bool> taken_as_plain;        // per write: its value did not decrypt
  std::size_t current = 0;                 // values left as they are
  std::size_t plain = 0;                   // writes whose value did not decrypt
};

// The plain value rekey writes for `entry`: its decrypted value, or with
// overwrite_undecryptable its stored text when that does not decrypt (`plain` is then set).
common::Result<std::string> ValueOf(const etcd::VersionedEntry& entry, const Settings& settings,
                                    bool& plain) {
  common::Result<std::string> value =
      PlainValueNamingKey(entry.value, entry.key, settings, StoredText::kWithheld);
  if (value) return value;
  if (!settings.overwrite_undecryptable.value_or(false)) {
    return common::Fail(std::string(entry.key) + ": " + value.error().text + "\n" +
                        std::string(kOptIn));
  }
  plain = true;
  return std::string(entry.value);
}

// Every value under `key` decrypted and, unless current, re-encrypted into a guarded put.
common::Result<Plan> MakePlan(const Context& ctx, const std::string& key) {
  Plan plan;
  common::Result<void> leaf;
  common::Result<std::int64_t> read =
      ctx.store.ReadVersioned(key, [&](const etcd::VersionedEntry& entry) -> common::Result<void> {
        if (entry.dir) return {};
        plan.keys.emplace_back(entry.key);
        bool plain = false;
        common::Result<std::string> value = ValueOf(entry, ctx.settings, plain);
        if (!value) return leaf = std::unexpected(value.error());
        if (!plain && (entry.value.empty() || IsCurrentForm(entry.value, ctx.settings))) {
          ++plan.current;
          return {};
        }
        common::Result<std::string> text = ValueToSend(*value, entry.key, ctx.settings);
        if (!text) return leaf = std::unexpected(text.error());
        plan.writes.push_back({etcd::GuardedWrite::Op::kPut, std::string(entry.key),
                               std::move(*text), entry.revision});
        plan.taken_as_plain.push_back(plain);
        plan.plain += plain ? 1 : 0;
        return {};
      });
  if (!leaf) return std::unexpected(leaf.error());
  if (!read) return std::unexpected(read.error());
  return plan;
}

struct Written {
  std::size_t rekeyed = 0;
  std::size_t changed = 0;              // keys another writer changed after the read
  std::set<std::string> reported = {};  // their names, once each is reported
};

// Reports `key` as changed by another writer with `line` before it, once.
common::Result<void> ReportChanged(Printer& out, Written& written, std::string_view line,
                                   const std::string& key) {
  if (!written.reported.insert(key).second) return {};
  ++written.changed;
  return out.Print(std::string(line) + key + "\n");
}

constexpr std::string_view kLeftAsItIs = "changed since read, left as it is: ";

// After the writes: the tree read back, where every value must be in the current form (or
// empty) and every key read at first must still be there. A key another writer changed or
// added in another form, or removed, is reported as changed during the run.
common::Result<void> CheckAfter(const Context& ctx, const std::string& key, const Plan& plan,
                                Written& written) {
  std::set<std::string> found;
  common::Result<void> printed;
  common::Result<std::int64_t> read =
      ctx.store.ReadVersioned(key, [&](const etcd::VersionedEntry& entry) -> common::Result<void> {
        if (entry.dir) return {};
        found.emplace(entry.key);
        if (entry.value.empty() || IsCurrentForm(entry.value, ctx.settings)) return {};
        return printed = ReportChanged(ctx.out, written, kLeftAsItIs, std::string(entry.key));
      });
  if (!printed) return printed;
  if (!read && read.error().kind != common::ErrorKind::kNotFound)
    return std::unexpected(read.error());
  for (const std::string& held : plan.keys) {
    if (found.contains(held)) continue;
    if (common::Result<void> r = ReportChanged(ctx.out, written, "removed since read: ", held); !r)
      return r;
  }
  return {};
}

// The line of write `i`: "<re-encrypted> <key>", or "<encrypted> <key>" for a value that did
// not decrypt.
common::Result<void> PrintKeys(Printer& out, const Plan& plan, std::size_t begin, std::size_t end,
                               std::string_view re_encrypted, std::string_view encrypted) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::string_view prefix = plan.taken_as_plain[i] ? encrypted : re_encrypted;
    if (common::Result<void> r = out.Print(std::string(prefix) + plan.writes[i].key + "\n"); !r)
      return r;
  }
  return {};
}

common::Result<void> PrintWritten(Printer& out, const Plan& plan, std::size_t begin,
                                  std::size_t end) {
  return PrintKeys(out, plan, begin, end, "re-encrypted ", "encrypted ");
}

// Writes the writes [begin, end). A batch whose guard failed wrote nothing (v3: one
// transaction; v2: batches of one), so its writes are tried one by one, each changed key then
// left alone.
common::Result<void> WriteBatch(const Context& ctx, const Plan& plan, std::size_t begin,
                                std::size_t end, Written& written) {
  const auto batch = std::span(plan.writes).subspan(begin, end - begin);
  common::Result<void> put = ctx.store.WriteGuarded(batch);
  if (put) {
    written.rekeyed += batch.size();
    return PrintWritten(ctx.out, plan, begin, end);
  }
  if (put.error().kind != common::ErrorKind::kConflict) return put;
  for (std::size_t i = begin; i < end; ++i) {
    if (batch.size() > 1) put = ctx.store.WriteGuarded(std::span(plan.writes).subspan(i, 1));
    if (put) {
      ++written.rekeyed;
      if (common::Result<void> r = PrintWritten(ctx.out, plan, i, i + 1); !r) return r;
    } else if (put.error().kind == common::ErrorKind::kConflict) {
      if (common::Result<void> r = ReportChanged(ctx.out, written, kLeftAsItIs, plan.writes[i].key);
          !r) {
        return r;
      }
    } else {
      return put;
    }
  }
  return {};
}

std::string Keys(std::size_t n) { return std::to_string(n) + " keys"; }

// "(<m> already current" and, when some values did not decrypt, "; <p> of them <did>".
std::string CountsOpened(const Plan& plan, std::string_view did) {
  std::string text = " (" + std::to_string(plan.current) + " already current";
  if (plan.plain > 0) text += "; " + std::to_string(plan.plain) + " of them " + std::string(did);
  return text;
}

}  // namespace

common::Result<void> Rekey(const Context& ctx, const std::string& key) {
  auto failed = [&key](std::string_view reason) {
    return common::Fail(FailureLine("rekey " + key + " failed. error:", reason));
  };
  if (ctx.settings.encrypt_key.empty()) return failed("encrypt_key is not set");
  common::Result<Plan> plan = MakePlan(ctx, key);
  if (!plan) return failed(plan.error().text.empty() ? kAbsent : plan.error().text);
  const std::vector<etcd::GuardedWrite>& writes = plan->writes;
  if (ctx.DryRun()) {
    if (common::Result<void> r =
            PrintKeys(ctx.out, *plan, 0, writes.size(), "would re-encrypt ", "would encrypt ");
        !r) {
      return r;
    }
    return ctx.out.Print("would re-encrypt " + Keys(writes.size()) + " under " + key +
                         CountsOpened(*plan, "do not decrypt and are taken as plain text") +
                         "; dry run, nothing written)\n");
  }
  Written written;
  const std::size_t limit = std::max<std::size_t>(ctx.store.BatchLimit(), 1);
  for (std::size_t at = 0; at < writes.size(); at += limit) {
    const std::size_t end = std::min(at + limit, writes.size());
    if (common::Result<void> r = WriteBatch(ctx, *plan, at, end, written); !r) {
      if (ctx.out.WriteErrno() != 0) return r;
      std::string text =
          WithOutcome(r.error(), "the batch from " + writes[at].key + " may have been written");
      if (r.error().kind == common::ErrorKind::kUnknownOutcome)
        text.pop_back();  // `failed` ends it
      return failed(text);
    }
    ctx.Progressed(end, writes.size());
  }
  if (!writes.empty()) {
    if (common::Result<void> r = CheckAfter(ctx, key, *plan, written); !r) {
      if (ctx.out.WriteErrno() != 0) return r;
      return failed(r.error().text.empty() ? kAbsent : r.error().text);
    }
  }
  const std::string summary = "re-encrypted " + Keys(written.rekeyed) + " under " + key +
                              CountsOpened(*plan, "did not decrypt and were taken as plain text");
  if (written.changed == 0) {
    const std::int64_t at = writes.empty() ? 0 : ctx.store.LastRevision();
    return ctx.out.Print(summary + ")" + (at > 0 ? " (revision " + std::to_string(at) + ")" : "") +
                         "\n");
  }
  return common::Fail(summary + ", " + Keys(written.changed) +
                      " changed during the run and left as the other writer made them: run rekey "
                      "again)\n");
}

}  // namespace cfgctl::cli
