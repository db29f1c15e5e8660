#include "cli/migrate_cmd.h"

#include "cli/migrate.h"
#include "cli/store_select.h"
#include "etcd/v2/store.h"

namespace cfgctl::cli {

int Migrate(const Context& ctx, etcd::Client* client, const std::string& key) {
  etcd::V2Store v2(client);
  const std::unique_ptr<etcd::Store> v3 =
      MakeV3Store(ctx.settings.etcd_api.value_or(config::EtcdApi::kV3), *client);
  Result<void> printed;
  Result<MigrateCounts> counts = Migrate(v2, *v3, key, ctx.DryRun(), [&](std::string_view line) {
    if (printed) printed = ctx.out.Print(line);
  });
  if (!printed) return Finish(ctx.out, printed);
  if (!counts) {
    const std::string reason =
        counts.error().text.empty() ? std::string(kAbsent) : counts.error().text;
    return Finish(ctx.out, Fail("migrate " + key + " failed. error:" + reason + "\n"));
  }
  const int status = Finish(ctx.out, {});
  return status != 0 ? status : MigrateStatus(*counts, ctx.DryRun());
}

}  // namespace cfgctl::cli
