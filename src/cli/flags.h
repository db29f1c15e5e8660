#pragma once
// The command-line option parser: one text option, "config", and the help options.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfgctl::cli {

inline constexpr std::string_view kConfigDefault = "./config";

// The run's switches, given as flags before the subcommand word.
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
  RunFlags run{};
  // Where the subcommand word is: after the run's flags that lead the words (-dry-run,
  // -allow-removals, -if-revision R). -config keeps its place as the first word: a run that starts
  // with it names "-config" as its subcommand.
  std::size_t command_at = 0;
};

// Parses the words after the program name, stopping at the first word that is not an option
// ("-" alone, "--" consumed, or a word without a leading "-"). Besides -config and the help
// options: -dry-run and -allow-removals (truth values: -dry-run, -dry-run=false) and
// -if-revision R (R a positive whole number).
FlagsResult ParseFlags(const std::vector<std::string_view>& args);

// The help text for `program` (the program name as the command line gives it).
std::string HelpText(std::string_view program);

}  // namespace cfgctl::cli
