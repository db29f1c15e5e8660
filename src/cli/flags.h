#pragma once
// The command-line option parser: one text option, "config", the help options, the switches
// that shape a run's output (-json, -v, -version), and the options with a value that come
// before the subcommand (-schema, -export-format).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace cfgctl::cli {

inline constexpr std::string_view kConfigDefault = "./config";

// The run's own flags before the subcommand word that the commands read.
struct RunFlags {
  bool dry_run = false;  // -dry-run: every writing subcommand runs as with set = no
  // -if-revision R: apply and restore write only while nothing under their tree changed after
  // revision R.
  std::optional<std::int64_t> if_revision{};
  // -allow-removals: apply may remove every key of the tree, or more than apply_max_removals.
  bool allow_removals = false;
};

struct FlagsResult {
  enum class Outcome { kParsed, kHelp, kError };
  Outcome outcome = Outcome::kParsed;
  std::string config_file{kConfigDefault};  // the option's value, or its default
  std::string error;                        // for kError: the message line, without line end
  bool json = false;                        // -json: output a script can parse
  bool verbose = false;                     // -v: failovers are reported on standard error
  bool version = false;                     // -version: print the version and end
  bool dry_run = false;                     // -dry-run (see RunFlags)
  bool allow_removals = false;              // -allow-removals (see RunFlags)
  std::optional<std::int64_t> if_revision;  // -if-revision R (see RunFlags)
  std::int64_t watch_from = 0;    // -rev: where watch starts (history: after which); 0: default
  std::uint64_t watch_count = 0;  // -count: watch stops after this many; 0: never
  std::uint64_t value_cut = 0;    // -cut: change lines show this many bytes of a value; 0: all
  std::string schema_file;        // -schema FILE: overrides the schema_file setting
  config::DocumentFormat export_format = config::DocumentFormat::kJson;  // -export-format
  // How many words at the front are switches and options with a value: they are taken off
  // before dispatch. (A -config word ends the count, so "-config x get" still dispatches
  // "-config".)
  std::size_t leading_switches = 0;
};

// The settings with what the options override.
void ApplyFlags(const FlagsResult& flags, config::Settings& settings);

// The flags the commands read.
RunFlags RunFlagsOf(const FlagsResult& flags);

// A switch: a flag before the subcommand that takes no value ("-json", or "-json=false").
struct Switch {
  std::string_view name;
  bool FlagsResult::*field;
  std::string_view help;  // what the README and the man page say it does, in a few words
};

// Every switch, in the order the man page lists them.
std::span<const Switch> Switches();

// Parses the words after the program name, stopping at the first word that is not an option
// ("-" alone, "--" consumed, or a word without a leading "-"). -if-revision takes a positive
// whole number.
FlagsResult ParseFlags(const std::vector<std::string_view>& args);

// What -version prints: "cfgctl <version>" and a line feed, the version the build and the
// package carry.
std::string VersionText();

// The help text for `program` (the program name as the command line gives it).
std::string HelpText(std::string_view program);

}  // namespace cfgctl::cli
