#pragma once
// The command-line option parser: one text option, "config", and the help options.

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
};

// Parses the words after the program name, stopping at the first word that is not an option
// ("-" alone, "--" consumed, or a word without a leading "-").
FlagsResult ParseFlags(const std::vector<std::string_view>& args);

// The help text for `program` (the program name as the command line gives it).
std::string HelpText(std::string_view program);

}  // namespace cfgctl::cli
