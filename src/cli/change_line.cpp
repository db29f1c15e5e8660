#include "cli/change_line.h"

#include "cli/json_lines.h"
#include "cli/values.h"
#include "common/quote.h"

namespace cfgctl::cli {
namespace {

// The plain text of a value of the change, or the reason it has none.
common::Result<std::string> Plain(const Context& ctx, const etcd::Change& change,
                                  std::string_view value) {
  common::Result<std::string> plain = PlainValueNamingKey(value, change.key, ctx.settings);
  if (!plain) {
    return common::Fail(std::string(change.key) + " at revision " +
                        std::to_string(change.revision) + ": " + plain.error().text);
  }
  return plain;
}

// The -json form of a change: {"revision":R,"op":"add"|"change"|"remove","key":K} with
// "old_value" (when the change has one) and "value" (but for a removal).
common::Result<std::string> ChangeJson(const Context& ctx, const etcd::Change& change) {
  using Kind = etcd::Change::Kind;
  JsonObjectLine object;
  object.Number("revision", change.revision)
      .Text("op", change.kind == Kind::kAdd      ? "add"
                  : change.kind == Kind::kChange ? "change"
                                                 : "remove")
      .Text("key", change.key);
  if (change.kind != Kind::kAdd && change.has_old) {
    common::Result<std::string> old = Plain(ctx, change, change.old_value);
    if (!old) return old;
    object.Text("old_value", *old);
  }
  if (change.kind != Kind::kRemove) {
    common::Result<std::string> now = Plain(ctx, change, change.value);
    if (!now) return now;
    object.Text("value", *now);
  }
  return object.Line();
}

// A value as a change line shows it: quoted, and with -cut N, when it is longer than N bytes,
// its first N bytes (fewer where N would split a UTF-8 sequence) quoted, then "..." and its
// whole size: "abc"... (1200 bytes).
std::string Shown(const Context& ctx, std::string_view value) {
  if (ctx.style.cut == 0 || value.size() <= ctx.style.cut) return common::Quote(value);
  std::size_t head = ctx.style.cut;
  while (head > 0 && (static_cast<unsigned char>(value[head]) & 0xC0) == 0x80) --head;
  return common::Quote(value.substr(0, head)) + "... (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace

common::Result<std::string> ChangeLine(const Context& ctx, const etcd::Change& change) {
  if (ctx.style.json) return ChangeJson(ctx, change);
  using Kind = etcd::Change::Kind;
  std::string line = std::to_string(change.revision) + " ";
  line += change.kind == Kind::kAdd ? '+' : change.kind == Kind::kChange ? '~' : '-';
  line += " " + std::string(change.key);
  if (change.kind != Kind::kAdd && change.has_old) {
    common::Result<std::string> old = Plain(ctx, change, change.old_value);
    if (!old) return old;
    line += " " + Shown(ctx, *old);
    if (change.kind == Kind::kChange) line += " ->";
  }
  if (change.kind != Kind::kRemove) {
    common::Result<std::string> now = Plain(ctx, change, change.value);
    if (!now) return now;
    line += " " + Shown(ctx, *now);
  }
  return line + "\n";
}

}  // namespace cfgctl::cli
