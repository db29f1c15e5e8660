#include "cli/migrate_cmd.h"

#include "cli/migrate.h"
#include "cli/secrets.h"
#include "etcd/v2/store.h"
#include "etcd/v3/store.h"

namespace cfgctl::cli {

int Migrate(const Context& ctx, etcd::Client* client, const std::string& key) {
  etcd::V2Store v2(client);
  etcd::V3Store v3(*client);
  Result<void> printed;
  Result<MigrateCounts> counts = Migrate(v2, v3, key, ctx.DryRun(), [&](std::string_view line) {
    if (printed) printed = ctx.out.Print(line);
  });
  if (!printed) return Finish(ctx.out, printed);
  if (!counts) {
    const std::string reason =
        counts.error().text.empty() ? std::string(kAbsent) : counts.error().text;
    return Finish(ctx.out, HideSecrets(Fail("migrate " + key + " failed. error:" + reason + "\n"),
                                       ctx.settings));
  }
  const int status = Finish(ctx.out, {});
  return status != 0 ? status : MigrateStatus(*counts, ctx.DryRun());
}

}  // namespace cfgctl::cli
