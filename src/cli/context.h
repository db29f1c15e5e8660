#pragma once
// What every command runs with: the store it reads and writes, where its output goes, and the
// run's settings. Commands take it explicitly and reach nothing process-wide.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/import_file.h"
#include "cli/output.h"
#include "config/settings.h"
#include "etcd/store.h"

namespace cfgctl::cli {

using config::Settings;

// Where a watch starts and when it stops: the -rev and -count flags.
struct WatchLimits {
  std::int64_t from = 0;    // the first revision (v2: index) shown; 0: from now on
  std::uint64_t count = 0;  // stop after this many changes; 0: never
};

struct Context {
  etcd::Store& store;
  Printer& out;
  const Settings& settings;
  // Where set-from-file and diff read their file.
  ImportReader read_import = ReadImportFile;
  // The watch command's -rev and -count.
  WatchLimits watch{};

  // The dry-run switch (set = "no"): every write only echoes.
  bool DryRun() const { return settings.dry_run; }
};

// The import's base path "/<project_name>/<runmode>/config".
std::string BasePath(const Settings& settings);

// What a message shows where a value is absent.
inline constexpr std::string_view kAbsent = "%!s(<nil>)";

// The failure of a write of set or set-from-file (a refused login included):
// "set etcd failed. response :%!s(<nil>) ,error:<reason>".
Error WriteFailed(std::string_view reason);

// Ends a command: prints the failure's message (its exact text, as the command made it) unless
// the output has already failed, flushes, and gives the exit status: 0 for success, 1 for a
// failure or a failed write (the process's end then reports the write, see EndOnWriteFailure).
int Finish(Printer& out, const Result<void>& result);

}  // namespace cfgctl::cli
