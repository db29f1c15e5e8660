#include "cli/history_cmd.h"

#include <utility>

#include "cli/values.h"
#include "common/quote.h"

namespace cfgctl::cli {
namespace {

// The plain text of a value of the change, or the reason it has none.
Result<std::string> Plain(const Context& ctx, const etcd::Change& change, std::string_view value) {
  Result<std::string> plain = PlainValueNamingKey(value, change.key, ctx.settings);
  if (!plain) {
    return Fail(std::string(change.key) + " at revision " + std::to_string(change.revision) + ": " +
                plain.error().text);
  }
  return plain;
}

Result<std::string> ChangeLine(const Context& ctx, const etcd::Change& change) {
  using Kind = etcd::Change::Kind;
  std::string line = std::to_string(change.revision) + " ";
  line += change.kind == Kind::kAdd ? '+' : change.kind == Kind::kChange ? '~' : '-';
  line += " " + std::string(change.key);
  if (change.kind != Kind::kAdd && change.has_old) {
    Result<std::string> old = Plain(ctx, change, change.old_value);
    if (!old) return old;
    line += " " + Quote(*old);
    if (change.kind == Kind::kChange) line += " ->";
  }
  if (change.kind != Kind::kRemove) {
    Result<std::string> now = Plain(ctx, change, change.value);
    if (!now) return now;
    line += " " + Quote(*now);
  }
  return line + "\n";
}

}  // namespace

Result<void> History(const Context& ctx, const std::string& key) {
  etcd::History* past = ctx.store.Past();
  if (past == nullptr) return Fail("history needs etcd_api = v3: the v2 API keeps no history\n");
  const std::string fail = "history " + key + " failed. error:";
  std::string lines;  // the changes, printed after the first line that needs the span
  Result<etcd::RevisionSpan> span =
      past->Changes(key, [&](const etcd::Change& change) -> Result<void> {
        Result<std::string> line = ChangeLine(ctx, change);
        if (!line) return std::unexpected(std::move(line.error()));
        lines += *line;
        return {};
      });
  if (!span) return Fail(fail + span.error().text + "\n");
  std::string first = "history of " + key + " from revision " + std::to_string(span->oldest) +
                      " to " + std::to_string(span->newest);
  if (span->oldest > 1) first += " (older revisions are compacted)";
  if (Result<void> printed = ctx.out.Print(first + "\n"); !printed) return printed;
  return ctx.out.Print(lines);
}

}  // namespace cfgctl::cli
