/*
 * Runs the migrate core between a v2 and a v3 store that share the caller's client, then turns its
 * result into printed text and an exit status. A bad setting ends the run before any store is
 * made, and a failed print outranks what the migration returned.
 */
#include "cli/migrate_cmd.h"

#include "cli/migrate.h"
#include "cli/secrets.h"
#include "cli/store_select.h"
#include "etcd/v2/store.h"

namespace cfgctl::cli {

int Migrate(const Context& ctx, etcd::Client* client, const std::string& key) {
  const common::Result<bool>& overwrite = ctx.settings.migrate_overwrite;
  if (!overwrite) return Finish(ctx.out, std::unexpected(overwrite.error()));
  etcd::v2::V2Store v2(client, etcd::v2::KeysAPI::User::kMigrate);
  const std::unique_ptr<etcd::Store> v3 =
      MakeV3Store(ctx.settings.etcd_api.value_or(config::EtcdApi::kV3), *client);
  common::Result<void> printed;
  const MigrateOptions options{
      .dry_run = ctx.DryRun(),
      .overwrite = *overwrite,
      .progressed = [&ctx](std::size_t done, std::size_t total) { ctx.Progressed(done, total); }};
  common::Result<MigrateCounts> counts = Migrate(v2, *v3, key, options, [&](std::string_view line) {
    // The sink cannot return an error, so the first failed print is kept here and later lines are
    // skipped while the migration itself runs on.
    if (printed) printed = ctx.out.Print(line);
  });
  if (!printed) return Finish(ctx.out, printed);
  if (!counts) {
    const std::string reason =
        counts.error().text.empty()
            ? std::string(kAbsent)
            : WithOutcome(counts.error(), "the batch sent last may have been written");
    return Finish(
        ctx.out,
        HideSecrets(common::Fail(FailureLine("migrate " + key + " failed. error:", reason)),
                    ctx.settings));
  }
  const int status = Finish(ctx.out, {});
  if (status != 0) return status;
  // Under -dry-run: the status the real run would end with, which leaves the keys v3 holds
  // with other values (counted as changed) and those only in v3 unequal to v2.
  if (ctx.DryRun() && ctx.DryRunStatuses()) {
    // A dry run does no read-back and leaves `differ` at 0, so `changed` stands in for it: one
    // differing key without overwrite gives 1.
    return counts->changed == 0 && counts->only_in_v3 == 0 ? 0 : 1;
  }
  return MigrateStatus(*counts, ctx.DryRun());
}

}  // namespace cfgctl::cli
