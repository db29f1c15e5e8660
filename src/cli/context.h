#pragma once
// What every command runs with: the store it reads and writes, where its output goes, and the
// run's settings. Commands take it explicitly and reach nothing process-wide.

#include <cstddef>
#include <string>
#include <string_view>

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
};

struct Context {
  etcd::Store& store;
  Printer& out;
  const Settings& settings;
  // Where set-from-file and diff read their file.
  ImportReader read_import = ReadImportFile;
  OutputStyle style{};

  // The dry-run switch (set = "no"): every write only echoes.
  bool DryRun() const { return settings.dry_run; }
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
Error WriteFailed(std::string_view reason);

// Ends a command: prints the failure's message (its exact text, as the command made it) unless
// the output has already failed, flushes, and gives the exit status: 0 for success, 1 for a
// failure or a failed write (the process's end then reports the write, see EndOnWriteFailure).
int Finish(Printer& out, const Result<void>& result);

}  // namespace cfgctl::cli
