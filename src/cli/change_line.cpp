#include "cli/change_line.h"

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

}  // namespace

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

}  // namespace cfgctl::cli
