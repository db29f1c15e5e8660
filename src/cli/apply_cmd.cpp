#include "cli/apply_cmd.h"

#include <utility>

#include "cli/import_file.h"
#include "cli/plan.h"

namespace cfgctl::cli {
namespace {

// `text` with its line ends shown as "; ".
std::string OnOneLine(std::string_view text) {
  std::string line;
  for (const char c : text) line += c == '\n' ? std::string_view("; ") : std::string_view(&c, 1);
  return line;
}

// One line per value that does not decrypt (overwrite_undecryptable), before the plan's lines:
//   does not decrypt, overwritten by the plan: <key>: <reason, on one line>
Result<void> PrintUndecryptable(Printer& out, const Tree& tree) {
  for (const auto& [key, held] : tree) {
    if (held.undecryptable.empty()) continue;
    const std::string line = "does not decrypt, overwritten by the plan: " + key + ": " +
                             OnOneLine(held.undecryptable) + "\n";
    if (Result<void> r = out.Print(line); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> Apply(const Context& ctx, const std::string& file_name) {
  const std::string base = BasePath(ctx.settings);
  Result<ImportTree> doc = LoadImport(ctx.settings, file_name, base);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const std::string fail = "apply " + file_name + " failed. error:";
  const Wanted wanted = ImportedKeys(base, *doc);
  Result<Tree> tree = ReadPlainTree(ctx, base, fail);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (const std::string below = KeyBelowValue(wanted, *tree); !below.empty()) {
    return Fail(fail + below + "; nothing was written\n");
  }
  const Plan plan = MakePlan(wanted, *tree);
  if (Result<void> r = PrintUndecryptable(ctx.out, *tree); !r) return r;
  return CarryOutAndReport(ctx, plan, *tree, base, fail,
                           {"applied to " + base, "would apply to " + base});
}

}  // namespace cfgctl::cli
