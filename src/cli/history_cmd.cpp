/*
 * Prints the changes etcd still holds for a key or tree, as text or as JSON lines. Changes drives
 * the command through two callbacks: first_line gets the revision span, and the other turns a
 * change into its line. Both print through one lambda that keeps a print error aside, so that it
 * can be told from a failed read once Changes returns.
 */
#include "cli/history_cmd.h"

#include <optional>
#include <utility>

#include "cli/change_line.h"
#include "cli/json_lines.h"

namespace cfgctl::cli {

common::Result<void> History(const Context& ctx, const std::string& key) {
  etcd::History* past = ctx.store.Past();
  if (past == nullptr)
    return common::Fail("history needs etcd_api = v3: the v2 API keeps no history\n");
  const std::string fail = "history " + key + " failed. error:";
  // Each line is printed as its change comes, so what the command holds does not grow with
  // the history. A failed print is the command's own error, not the history's.
  std::optional<common::Error> unprinted;
  const auto print = [&](const std::string& text) -> common::Result<void> {
    common::Result<void> printed = ctx.out.Print(text);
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
    // With -rev 5 the span starts at 5 because that was asked for, so an oldest revision above 1
    // points to compaction just when `from` is 0.
    if (span.oldest > 1 && ctx.watch.from == 0) first += " (older revisions are compacted)";
    return print(first + "\n");
  };
  common::Result<etcd::RevisionSpan> span = past->Changes(
      key, ctx.watch.from, first_line, [&](const etcd::Change& change) -> common::Result<void> {
        common::Result<std::string> line = ChangeLine(ctx, change);
        if (!line) return std::unexpected(std::move(line.error()));
        return print(*line);
      });
  // Has to come before the span check, which would put "history <key> failed" in front of an
  // output error.
  if (unprinted) return std::unexpected(std::move(*unprinted));
  if (!span) return common::Fail(fail + span.error().text + "\n");
  return {};
}

}  // namespace cfgctl::cli
