#pragma once
// The command-line option parser: "config", the help options, and the newer options that come
// before the subcommand word.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace cfgctl::cli {

inline constexpr std::string_view kConfigDefault = "./config";

struct FlagsResult {
  enum class Outcome { kParsed, kHelp, kError };
  Outcome outcome = Outcome::kParsed;
  std::string config_file{kConfigDefault};  // the option's value, or its default
  std::string error;                        // for kError: the message line, without line end
  // Where the subcommand word stands: after the newer options that lead the words. -config
  // has always been taken for the subcommand word, and still is.
  std::size_t subcommand_at = 0;
  std::string schema_file;  // -schema FILE: overrides the schema_file setting
  config::DocumentFormat export_format = config::DocumentFormat::kJson;  // -export-format
};

// The settings with what the options override.
void ApplyFlags(const FlagsResult& flags, config::Settings& settings);

// Parses the words after the program name, stopping at the first word that is not an option
// ("-" alone, "--" consumed, or a word without a leading "-").
FlagsResult ParseFlags(const std::vector<std::string_view>& args);

// The help text for `program` (the program name as the command line gives it).
std::string HelpText(std::string_view program);

}  // namespace cfgctl::cli
