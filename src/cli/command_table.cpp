/*
 * Turns the words after a subcommand into arguments for the command cores, and describes each
 * subcommand by one row of a constant table. A handler picks its words by position, falls back to
 * the base path where the key is optional, and passes a closure to Run, which runs the core and
 * makes an exit status of its result. Some handlers index the words unchecked, so the caller has
 * to hold the count to the row's limits first. Row order carries meaning, because the usage text
 * walks the table.
 */
#include "cli/command_table.h"

#include "cli/apply_cmd.h"
#include "cli/commands.h"
#include "cli/diff_cmd.h"
#include "cli/export_cmd.h"
#include "cli/fingerprints_cmd.h"
#include "cli/history_cmd.h"
#include "cli/memory.h"
#include "cli/migrate_cmd.h"
#include "cli/rekey_cmd.h"
#include "cli/restore_cmd.h"
#include "cli/rm_cmd.h"
#include "cli/secrets.h"
#include "cli/validate_cmd.h"
#include "cli/watch_cmd.h"

namespace cfgctl::cli {
namespace {

using WrongCount = Command::WrongCount;

// The first word after the subcommand word, or `otherwise` when there is none.
std::string Arg(const Call& call, std::string_view otherwise = {}) {
  return std::string(call.words.empty() ? otherwise : call.words[0]);
}

// The core under `activity` (named by an out-of-memory report), and the run's exit status.
template <class Core>
int Run(std::string_view activity, const Call& call, Core&& core) {
  Doing(activity);
  // Finish gets the result only after HideSecrets has processed it, so a new handler should come
  // through here and not call Finish on a raw result.
  return Finish(call.ctx.out, HideSecrets(core(), call.ctx.settings));
}

int SetFromFile(const Call& call) {
  const std::string file = Arg(call);
  // Tested outside Run, so a path without a status shows the usage text instead of ImportFile's
  // open error.
  if (!PathExists(file)) return kShowUsage;
  return Run("importing " + file, call, [&] { return ImportFile(call.ctx, file); });
}

int Set(const Call& call) {
  // Both words are read by index; the row's minimum of 2 keeps words[1] in range.
  return Run("writing " + Arg(call), call,
             [&] { return setKey(call.ctx, call.words[0], call.words[1]); });
}

int Get(const Call& call) {
  if (call.words.empty()) {
    return Run("reading the run mode's keys", call, [&] { return GetConfig(call.ctx); });
  }
  const std::string key = Arg(call);
  return Run("reading " + key, call, [&] { return GetKey(call.ctx, key); });
}

int ExportTree(const Call& call) {
  const std::string key = Arg(call, BasePath(call.ctx.settings));
  return Run("exporting " + key, call, [&] { return Export(call.ctx, key); });
}

int DiffFile(const Call& call) {
  const std::string file = Arg(call);
  bool pending = false;
  // Diff yields a bool but Run takes a result without a value, so the closure stores the bool
  // outside and passes on just success or failure.
  const int status = Run("comparing " + file, call, [&]() -> common::Result<void> {
    common::Result<bool> diff = Diff(call.ctx, file);
    if (!diff) return std::unexpected(diff.error());
    pending = *diff;
    return {};
  });
  // A failure keeps its own status; pending differences change the status of a successful run
  // alone.
  return status == 0 && pending ? kDiffPending : status;
}

int RemoveTree(const Call& call) {
  const std::string key = Arg(call);
  return Run("removing " + key, call, [&] { return Remove(call.ctx, key); });
}

int MigrateTree(const Call& call) {
  const std::string key = Arg(call, BasePath(call.ctx.settings));
  // Migrate returns an exit status itself and bypasses Run, so the activity has to be announced
  // here.
  Doing("migrating " + key);
  return Migrate(call.ctx, call.client, key);
}

// A dry run under -dry-run that found something to write ends as diff's "changes pending".
int PendingStatus(const Call& call, int status, bool pending) {
  return status == 0 && pending && call.ctx.DryRunStatuses() ? kDiffPending : status;
}

int ApplyFile(const Call& call) {
  const std::string file = Arg(call);
  bool pending = false;
  // Apply reports through the pointer whether anything was left to write.
  const int status = Run("applying " + file, call, [&] { return Apply(call.ctx, file, &pending); });
  return PendingStatus(call, status, pending);
}

int HistoryOf(const Call& call) {
  const std::string key = Arg(call, BasePath(call.ctx.settings));
  return Run("reading the history of " + key, call, [&] { return History(call.ctx, key); });
}

int RestoreTree(const Call& call) {
  const std::string revision = Arg(call);
  // The key is the second word here, which Arg cannot fetch.
  const std::string key =
      call.words.size() > 1 ? std::string(call.words[1]) : BasePath(call.ctx.settings);
  bool pending = false;
  const int status =
      Run("restoring " + key, call, [&] { return Restore(call.ctx, revision, key, &pending); });
  return PendingStatus(call, status, pending);
}

int RekeyTree(const Call& call) {
  const std::string key = Arg(call, BasePath(call.ctx.settings));
  return Run("re-encrypting " + key, call, [&] { return Rekey(call.ctx, key); });
}

int ValidateFile(const Call& call) {
  const std::string file = Arg(call);
  return Run("validating " + file, call, [&] { return Validate(call.ctx, file); });
}

int FingerprintsOf(const Call& call) {
  const std::string key = Arg(call, BasePath(call.ctx.settings));
  return Run("counting the keys of " + key, call, [&] { return Fingerprints(call.ctx, key); });
}

int WatchTree(const Call& call) {
  const std::string key = Arg(call, BasePath(call.ctx.settings));
  return Run("watching " + key, call, [&] { return Watch(call.ctx, key, call.ctx.watch); });
}

// Entries are positional and follow Command's field order. The validate row is the one that sets
// needs_store to false and gives the trailing runs_alone.
constexpr Command kCommands[] = {
    {"set-from-file", 1, 1, "set-from-file  filename", true, WrongCount::kNotSupported, true,
     SetFromFile},
    {"set", 2, 2, "set  key   value", true, WrongCount::kUsage, true, Set},
    {"get", 0, 1, "get  [key]", true, WrongCount::kUsage, true, Get},
    {"export", 0, 1, "export  [key]", false, WrongCount::kNewerUsage, true, ExportTree},
    {"diff", 1, 1, "diff  filename", false, WrongCount::kNewerUsage, true, DiffFile},
    {"rm", 1, 1, "rm  key", false, WrongCount::kNewerUsage, true, RemoveTree},
    {"migrate", 0, 1, "migrate  [key]", false, WrongCount::kNewerUsage, true, MigrateTree},
    {"apply", 1, 1, "apply  filename", false, WrongCount::kNewerUsage, true, ApplyFile},
    {"history", 0, 1, "history  [key]", false, WrongCount::kNewerUsage, true, HistoryOf},
    {"restore", 1, 2, "restore  revision  [key]", false, WrongCount::kNewerUsage, true,
     RestoreTree},
    {"rekey", 0, 1, "rekey  [key]", false, WrongCount::kNewerUsage, true, RekeyTree},
    {"validate", 1, 1, "validate  filename", false, WrongCount::kNewerUsage, false, ValidateFile,
     true},
    {"fingerprints", 0, 1, "fingerprints  [key]", false, WrongCount::kNewerUsage, true,
     FingerprintsOf},
    {"watch", 0, 1, "watch  [key]", false, WrongCount::kNewerUsage, true, WatchTree},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

// Matches the whole word exactly. The pointer refers to the static table, so it stays valid for
// the whole run.
const Command* FindCommand(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.name == word) return &command;
  }
  return nullptr;
}

std::string UsageText(bool newer) {
  std::string text = "etcd:\nsubcommand:\n";
  // The first pass takes the original rows and the second the others, so the longer text begins
  // with the shorter one, byte for byte.
  for (const bool original : {true, false}) {
    if (!original && !newer) break;
    for (const Command& command : kCommands) {
      if (command.original == original) text.append("    ").append(command.usage).append("\n");
    }
  }
  return text;
}

}  // namespace cfgctl::cli
