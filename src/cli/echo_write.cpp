/*
 * Echoes the pair first and only then looks at the dry-run flag, so a dry run shows the same line
 * as a real write, and an encryption failure comes after the line was printed.
 */
#include "cli/echo_write.h"

#include "cli/values.h"

namespace cfgctl::cli {

common::Result<std::optional<std::string>> EchoWrite(const Context& ctx, std::string_view key,
                                                     std::string_view value) {
  Printer& out = ctx.out;
  if (common::Result<void> r = out.Print(key); !r) return std::unexpected(r.error());
  if (common::Result<void> r = out.Print("    "); !r) return std::unexpected(r.error());
  if (common::Result<void> r = out.Print(value); !r) return std::unexpected(r.error());
  if (common::Result<void> r = out.Print("\n"); !r) return std::unexpected(r.error());
  // An empty optional is a success with nothing to store, so callers must tell it apart from an
  // error.
  if (ctx.DryRun()) return std::nullopt;
  common::Result<std::string> to_send = ValueToSend(value, key, ctx.settings);
  if (!to_send) return std::unexpected(std::move(to_send.error()));
  return std::move(*to_send);
}

}  // namespace cfgctl::cli
