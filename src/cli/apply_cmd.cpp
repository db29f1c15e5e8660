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
common::Result<void> PrintUndecryptable(Printer& out, const Tree& tree) {
  for (const auto& [key, held] : tree) {
    if (held.undecryptable.empty()) continue;
    const std::string line = "does not decrypt, overwritten by the plan: " + key + ": " +
                             OnOneLine(held.undecryptable) + "\n";
    if (common::Result<void> r = out.Print(line); !r) return r;
  }
  return {};
}

constexpr std::string_view kHowToAllow =
    "; nothing was written (give -allow-removals before the subcommand to allow it)";

// Whether the file's text is the JSON null (what a query for a missing member writes).
bool IsNull(const Context& ctx, const std::string& file_name) {
  common::Result<std::string> text = ctx.read_import(file_name);
  if (!text) return false;
  const std::size_t start = text->find_first_not_of(" \t\r\n");
  const std::size_t end = text->find_last_not_of(" \t\r\n");
  return start != std::string::npos && text->substr(start, end - start + 1) == "null";
}

// The refusal of a plan that removes every key of the tree, or more than apply_max_removals;
// empty when the plan may go.
std::string TooManyRemovals(const Context& ctx, const Plan& plan, std::size_t tree_size,
                            const std::string& base) {
  if (ctx.run.allow_removals || plan.removed == 0) return {};
  const std::optional<std::size_t> limit = ctx.settings.apply_max_removals.value_or(std::nullopt);
  if (plan.removed == tree_size) {
    return "the plan removes every key under " + base + " (" + std::to_string(tree_size) + ")" +
           std::string(kHowToAllow);
  }
  if (limit && plan.removed > *limit) {
    return "the plan removes " + std::to_string(plan.removed) + " keys under " + base +
           ", more than apply_max_removals = " + std::to_string(*limit) + std::string(kHowToAllow);
  }
  return {};
}

}  // namespace

common::Result<void> Apply(const Context& ctx, const std::string& file_name, bool* pending) {
  const std::string base = BasePath(ctx.settings);
  if (!ctx.settings.apply_max_removals)
    return common::Fail(ctx.settings.apply_max_removals.error().text);
  common::Result<ImportTree> doc = LoadImport(ctx.settings, file_name, base, ctx.read_import);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const std::string fail = "apply " + file_name + " failed. error:";
  if (doc->members.empty() && IsNull(ctx, file_name)) {
    return common::Fail(fail + "the file holds null, not an object; nothing was written\n");
  }
  std::vector<std::string> skipped;
  const Wanted wanted = ImportedKeys(base, *doc, &skipped);
  std::int64_t revision = 0;
  common::Result<Tree> tree = ReadPlainTree(ctx, base, fail, &revision);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (const std::string below = KeyBelowValue(wanted, *tree); !below.empty()) {
    return common::Fail(fail + below + "; nothing was written\n");
  }
  const Plan plan = MakePlan(wanted, *tree, std::move(skipped));
  if (common::Result<void> r = PrintUndecryptable(ctx.out, *tree); !r) return r;
  if (!ctx.DryRun()) {
    if (const std::string refused = TooManyRemovals(ctx, plan, tree->size(), base);
        !refused.empty()) {
      if (common::Result<void> printed = PrintPlanLines(ctx.out, plan, ctx.style); !printed)
        return printed;
      return common::Fail(fail + refused + "\n");
    }
  }
  return CarryOutAndReport(ctx, plan, {*tree, revision}, base, fail,
                           {"applied to " + base, "would apply to " + base}, pending);
}

}  // namespace cfgctl::cli
