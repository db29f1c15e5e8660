#pragma once
// The command-line option parser: one text option, "config", and the help options.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cfgctl::cli {

inline constexpr std::string_view kConfigDefault = "./config";

struct FlagsResult {
  enum class Outcome { kParsed, kHelp, kError };
  Outcome outcome = Outcome::kParsed;
  std::string config_file{kConfigDefault};  // the option's value, or its default
  std::string error;                        // for kError: the message line, without line end
  std::int64_t watch_from = 0;              // -rev: where watch starts; 0: from now on
  std::uint64_t watch_count = 0;            // -count: watch stops after this many; 0: never
  // How many words at the front are -rev and -count with their values: they are taken off
  // before dispatch. (A -config word ends the count, so "-config x get" still dispatches
  // "-config".)
  std::size_t leading_watch_flags = 0;
};

// Parses the words after the program name, stopping at the first word that is not an option
// ("-" alone, "--" consumed, or a word without a leading "-").
FlagsResult ParseFlags(const std::vector<std::string_view>& args);

// The help text for `program` (the program name as the command line gives it).
std::string HelpText(std::string_view program);

}  // namespace cfgctl::cli
