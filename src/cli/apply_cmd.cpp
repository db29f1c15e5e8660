#include "cli/apply_cmd.h"

#include <utility>

#include "cli/import_file.h"
#include "cli/plan.h"

namespace cfgctl::cli {

Result<void> Apply(const Context& ctx, const std::string& file_name, bool* pending) {
  const std::string base = BasePath(ctx.settings);
  Result<JsonObject> doc = LoadImport(ctx.settings, file_name, base);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const std::string fail = "apply " + file_name + " failed. error:";
  const Wanted wanted = ImportedKeys(base, *doc);
  std::int64_t revision = 0;
  Result<Tree> tree = ReadPlainTree(ctx, base, fail, &revision);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (const std::string below = KeyBelowValue(wanted, *tree); !below.empty()) {
    return Fail(fail + below + "; nothing was written\n");
  }
  const Plan plan = MakePlan(wanted, *tree);
  return CarryOutAndReport(ctx, plan, {*tree, revision}, base, fail,
                           {"applied to " + base, "would apply to " + base}, pending);
}

}  // namespace cfgctl::cli
