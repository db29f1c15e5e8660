#include "cli/history_cmd.h"

#include <optional>
#include <utility>

#include "cli/json_lines.h"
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

// The -json form of a change: {"revision":R,"op":"add"|"change"|"remove","key":K} with
// "old_value" (when the change has one) and "value" (but for a removal).
Result<std::string> ChangeJson(const Context& ctx, const etcd::Change& change) {
  using Kind = etcd::Change::Kind;
  JsonObjectLine object;
  object.Number("revision", change.revision)
      .Text("op", change.kind == Kind::kAdd      ? "add"
                  : change.kind == Kind::kChange ? "change"
                                                 : "remove")
      .Text("key", change.key);
  if (change.kind != Kind::kAdd && change.has_old) {
    Result<std::string> old = Plain(ctx, change, change.old_value);
    if (!old) return old;
    object.Text("old_value", *old);
  }
  if (change.kind != Kind::kRemove) {
    Result<std::string> now = Plain(ctx, change, change.value);
    if (!now) return now;
    object.Text("value", *now);
  }
  return object.Line();
}

Result<std::string> ChangeLine(const Context& ctx, const etcd::Change& change) {
  if (ctx.style.json) return ChangeJson(ctx, change);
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
  // Each line is printed as its change comes, so what the command holds does not grow with
  // the history. A failed print is the command's own error, not the history's.
  std::optional<Error> unprinted;
  const auto print = [&](const std::string& text) -> Result<void> {
    Result<void> printed = ctx.out.Print(text);
    if (!printed) unprinted = printed.error();
    return printed;
  };
  const auto first_line = [&](const etcd::RevisionSpan& span) {
    if (ctx.style.json) {
      return print(JsonObjectLine()
                       .Text("history", key)
                       .Number("oldest", span.oldest)
                       .Number("newest", span.newest)
                       .Line());
    }
    std::string first = "history of " + key + " from revision " + std::to_string(span.oldest) +
                        " to " + std::to_string(span.newest);
    if (span.oldest > 1) first += " (older revisions are compacted)";
    return print(first + "\n");
  };
  Result<etcd::RevisionSpan> span =
      past->Changes(key, first_line, [&](const etcd::Change& change) -> Result<void> {
        Result<std::string> line = ChangeLine(ctx, change);
        if (!line) return std::unexpected(std::move(line.error()));
        return print(*line);
      });
  if (unprinted) return std::unexpected(std::move(*unprinted));
  if (!span) return Fail(fail + span.error().text + "\n");
  return {};
}

}  // namespace cfgctl::cli
