#include "cli/rekey_cmd.h"

#include <span>
#include <vector>

#include "cli/values.h"

namespace cfgctl::cli {
namespace {

struct Plan {
  std::vector<etcd::GuardedWrite> writes;  // the values to re-encrypt, guarded
  std::size_t current = 0;                 // values left as they are
};

// Every value under `key` decrypted and, unless current, re-encrypted into a guarded put.
Result<Plan> MakePlan(const Context& ctx, const std::string& key) {
  Plan plan;
  Result<void> leaf;
  Result<std::int64_t> read =
      ctx.store.ReadVersioned(key, [&](const etcd::VersionedEntry& entry) -> Result<void> {
        if (entry.dir) return {};
        const bool current = entry.value.empty() || IsCurrentForm(entry.value, ctx.settings);
        Result<std::string> plain = PlainValue(entry.value, entry.key, ctx.settings);
        if (!plain) return leaf = Fail(std::string(entry.key) + ": " + plain.error().text);
        if (current) {
          ++plan.current;
          return {};
        }
        Result<std::string> text = ValueToSend(*plain, entry.key, ctx.settings);
        if (!text) return leaf = std::unexpected(text.error());
        plan.writes.push_back({etcd::GuardedWrite::Op::kPut, std::string(entry.key),
                               std::move(*text), entry.revision});
        return {};
      });
  if (!leaf) return std::unexpected(leaf.error());
  if (!read) return std::unexpected(read.error());
  return plan;
}

struct Written {
  std::size_t rekeyed = 0;
  std::size_t changed = 0;  // keys another writer changed after the read
};

Result<void> PrintKeys(Printer& out, std::string_view prefix,
                       std::span<const etcd::GuardedWrite> writes) {
  for (const etcd::GuardedWrite& write : writes) {
    if (Result<void> r = out.Print(std::string(prefix) + write.key + "\n"); !r) return r;
  }
  return {};
}

// Writes one batch. A batch whose guard failed wrote nothing (v3: one transaction; v2: batches
// of one), so its writes are tried one by one, each changed key then left alone.
Result<void> WriteBatch(const Context& ctx, std::span<const etcd::GuardedWrite> batch,
                        Written& written) {
  Result<void> put = ctx.store.WriteGuarded(batch);
  if (put) {
    written.rekeyed += batch.size();
    return PrintKeys(ctx.out, "re-encrypted ", batch);
  }
  if (put.error().kind != ErrorKind::kConflict) return put;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto one = batch.subspan(i, 1);
    if (batch.size() > 1) put = ctx.store.WriteGuarded(one);
    if (put) {
      ++written.rekeyed;
      if (Result<void> r = PrintKeys(ctx.out, "re-encrypted ", one); !r) return r;
    } else if (put.error().kind == ErrorKind::kConflict) {
      ++written.changed;
      if (Result<void> r = PrintKeys(ctx.out, "changed since read, left as it is: ", one); !r) {
        return r;
      }
    } else {
      return put;
    }
  }
  return {};
}

std::string Keys(std::size_t n) { return std::to_string(n) + " keys"; }

}  // namespace

Result<void> Rekey(const Context& ctx, const std::string& key) {
  auto failed = [&key](std::string_view reason) {
    return Fail("rekey " + key + " failed. error:" + std::string(reason) + "\n");
  };
  if (ctx.settings.encrypt_key.empty()) return failed("encrypt_key is not set");
  Result<Plan> plan = MakePlan(ctx, key);
  if (!plan) return failed(plan.error().text.empty() ? kAbsent : plan.error().text);
  const std::string current = " (" + std::to_string(plan->current) + " already current";
  const std::vector<etcd::GuardedWrite>& writes = plan->writes;
  if (ctx.DryRun()) {
    if (Result<void> r = PrintKeys(ctx.out, "would re-encrypt ", writes); !r) return r;
    return ctx.out.Print("would re-encrypt " + Keys(writes.size()) + " under " + key + current +
                         "; dry run, nothing written)\n");
  }
  Written written;
  const std::size_t limit = std::max<std::size_t>(ctx.store.BatchLimit(), 1);
  for (std::size_t at = 0; at < writes.size(); at += limit) {
    const auto batch = std::span(writes).subspan(at, std::min(limit, writes.size() - at));
    if (Result<void> r = WriteBatch(ctx, batch, written); !r) {
      if (ctx.out.WriteErrno() != 0) return r;
      std::string text =
          WithOutcome(r.error(), "the batch from " + batch.front().key + " may have been written");
      if (r.error().kind == ErrorKind::kUnknownOutcome) text.pop_back();  // `failed` ends it
      return failed(text);
    }
  }
  const std::string summary = "re-encrypted " + Keys(written.rekeyed) + " under " + key + current;
  if (written.changed == 0) {
    const std::int64_t at = writes.empty() ? 0 : ctx.store.LastRevision();
    return ctx.out.Print(summary + ")" + (at > 0 ? " (revision " + std::to_string(at) + ")" : "") +
                         "\n");
  }
  return Fail(summary + ", " + Keys(written.changed) +
              " changed during the run and left as the other writer made them: run rekey "
              "again)\n");
}

}  // namespace cfgctl::cli
