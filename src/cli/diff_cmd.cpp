/*
 * Compares an import file with the stored tree in one straight run: the file is loaded and
 * flattened to keys, the tree under the same base path is read, and the plan made from both is
 * printed and then summed up. The file comes first, so one that fails to load ends the run before
 * ReadPlainTree is called. A failed step returns its error at once, and nothing after it runs.
 */
#include "cli/diff_cmd.h"

#include <utility>

#include "cli/import_file.h"
#include "cli/json_lines.h"
#include "cli/plan.h"

namespace cfgctl::cli {

common::Result<bool> Diff(const Context& ctx, const std::string& file_name) {
  const std::string basePath = BasePath(ctx.settings);
  common::Result<ImportTree> doc = LoadImport(ctx.settings, file_name, basePath, ctx.read_import);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::vector<std::string> skipped;
  const Wanted imported = ImportedKeys(basePath, *doc, &skipped);
  common::Result<Tree> tree = ReadPlainTree(ctx, basePath, "diff " + basePath + " failed. error:");
  if (!tree) return std::unexpected(std::move(tree.error()));

  // ImportedKeys has to run first, as it is handed the skipped list that moves into the plan here.
  const Plan plan = MakePlan(imported, *tree, std::move(skipped));
  if (common::Result<void> printed = PrintPlanLines(ctx.out, plan, ctx.style); !printed) {
    return std::unexpected(printed.error());
  }
  common::Result<void> summary =
      ctx.style.json
          ? ctx.out.Print(PlanSummaryJson("diff " + basePath, plan, false))
          : ctx.out.Print(std::to_string(plan.added) + " to add, " + std::to_string(plan.changed) +
                          " to change, " + std::to_string(plan.unchanged) + " unchanged, " +
                          std::to_string(plan.removed) + " only in the tree" + SkippedCount(plan) +
                          "\n");
  if (!summary) return std::unexpected(summary.error());
  return plan.added + plan.changed > 0;
}

}  // namespace cfgctl::cli
