#pragma once
// What every command runs with: the store it reads and writes, where its output goes, and the
// run's settings. Commands take it explicitly and reach nothing process-wide.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/flags.h"
#include "cli/import_file.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "config/settings.h"
#include "etcd/store.h"

namespace cfgctl::cli {

using config::Settings;

// How a run shapes its output beyond the plain lines (which stay the default, byte for byte).
struct OutputStyle {
  bool json = false;             // -json: one JSON object per line (cli/json_lines.h)
  bool colour = false;           // plan lines in colour (standard output is a terminal)
  Progress* progress = nullptr;  // the progress line (standard error is a terminal), or none
  std::uint64_t cut = 0;         // -cut N: change lines show N bytes of a value at most; 0: all
};

// Where a watch starts and when it stops: the -rev and -count flags (history takes -rev too).
struct WatchLimits {
  // watch: the first revision (v2: index) shown; 0: from now on. history: the revision whose
  // tree the changes after it start from; 0: the oldest revision held.
  std::int64_t from = 0;
  std::uint64_t count = 0;  // stop after this many changes; 0: never
};

struct Context {
  etcd::Store& store;
  Printer& out;
  const Settings& settings;
  // Where set-from-file and diff read their file.
  ImportReader read_import = ReadImportFile;
  OutputStyle style{};
  // The flags given before the subcommand.
  RunFlags run{};
  // The watch command's -rev and -count.
  WatchLimits watch{};

  // The dry-run switch (set = "no", or -dry-run): every write only echoes.
  bool DryRun() const { return settings.dry_run || run.dry_run; }
  // A dry run asked for by -dry-run ends with the status the real run would: apply and
  // restore 3 when they would write, migrate 1 when it would leave v3 unequal to v2. set = no
  // keeps its 0.
  bool DryRunStatuses() const { return run.dry_run; }
  // Shows that `done` of `total` keys are done on the progress line, if there is one.
  void Progressed(std::size_t done, std::size_t total) const {
    if (style.progress != nullptr) style.progress->Update(done, total);
  }
};

// The import's base path "/<project_name>/<runmode>/config".
std::string BasePath(const Settings& settings);

// What a message shows where a value is absent.
inline constexpr std::string_view kAbsent = "%!s(<nil>)";

// The failure of a write of set or set-from-file (a refused login included):
// "set etcd failed. response :%!s(<nil>) ,error:<reason>".
common::Error WriteFailed(std::string_view reason);

// A command's failure line: "<head><reason>", ended by one line feed (a reason that ends its own
// lines, a cluster error or a hint, gets no empty line after it).
std::string FailureLine(std::string_view head, std::string_view reason);

// `error`'s text, on lines of its own, then, when its kind is kUnknownOutcome (a write whose
// reply was lost and whose read-back failed too), the line
//   <maybe>: the reply was lost and reading back failed
// where `maybe` says what may have happened ("the key /a may have been written").
std::string WithOutcome(const common::Error& error, std::string_view maybe);

// Ends a command: prints the failure's message (its exact text, as the command made it) unless
// the output has already failed, flushes, and gives the exit status: 0 for success, 1 for a
// failure or a failed write (the process's end then reports the write, see EndOnWriteFailure).
int Finish(Printer& out, const common::Result<void>& result);

}  // namespace cfgctl::cli
