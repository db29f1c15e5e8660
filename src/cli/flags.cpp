/*
 * Parses the options before the subcommand in the style of Go's flag package and hands the results
 * on. ParseFlags walks the words once: switches are looked up in kSwitches, options with a value
 * go through TakeNewerFlag, and -config is handled in the loop itself. Alongside the values it
 * keeps leading_switches, the length of the unbroken run of options at the front. ApplyFlags and
 * RunFlagsOf then pass the parsed values to the settings and the commands.
 */
#include "cli/flags.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/quote.h"

namespace cfgctl::cli {
namespace {

constexpr std::string_view kConfigName = "config";

bool IsHelpName(std::string_view name) { return name == "h" || name == "help"; }

// Each row ties a name to the FlagsResult field it sets, so a new switch needs a field and a row
// but no change in the parser.
constexpr Switch kSwitches[] = {
    {"json", &FlagsResult::json, "output for scripts: one JSON object per line"},
    {"v", &FlagsResult::verbose, "report each failover to another member on standard error"},
    {"version", &FlagsResult::version, "print the version and end"},
    {"dry-run", &FlagsResult::dry_run, "every writing subcommand runs as with set = no"},
    {"allow-removals", &FlagsResult::allow_removals,
     "apply may remove every key of the tree, or more than apply_max_removals"},
};

const Switch* FindSwitch(std::string_view name) {
  for (const Switch& s : kSwitches) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// A switch's value as Go's strconv.ParseBool reads it; nullopt for any other text.
std::optional<bool> ParseSwitchValue(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// Keep this list in step with TakeNewerFlag: a name added only here would have its value read as
// an export format.
bool IsNewerFlag(std::string_view name) {
  return name == "schema" || name == "export-format" || name == "if-revision" || name == "rev" ||
         name == "count" || name == "cut";
}

// Stores the value of -rev, -count or -cut, a whole number from 1 on; false for any other text.
bool TakeWholeNumberFlag(std::string_view name, std::string_view value, FlagsResult& result) {
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Refuses empty text, trailing characters as in "12x", signs, and zero. The upper bound holds
  // for all three options and makes the cast to int64_t below exact.
  if (ec != std::errc() || end != value.data() + value.size() || number == 0 ||
      number > static_cast<std::uint64_t>(INT64_MAX)) {
    return false;
  }
  if (name == "rev") {
    result.watch_from = static_cast<std::int64_t>(number);
  } else if (name == "cut") {
    result.value_cut = number;
  } else {
    result.watch_count = number;
  }
  return true;
}

// A positive whole number, or nullopt.
std::optional<std::int64_t> ParseRevision(std::string_view text) {
  std::int64_t revision = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), revision);
  // A minus sign does parse here, as the type is signed, so "-5" is refused by the range test.
  if (ec != std::errc() || end != text.data() + text.size() || revision <= 0) return std::nullopt;
  return revision;
}

// Stores the value of a newer option (IsNewerFlag); the error line of a value it refuses.
std::string TakeNewerFlag(std::string_view name, std::string_view value, FlagsResult& result) {
  if (name == "rev" || name == "count" || name == "cut") {
    if (!TakeWholeNumberFlag(name, value, result)) {
      return "invalid value \"" + std::string(value) + "\" for flag -" + std::string(name) +
             ": parse error";
    }
  } else if (name == "schema") {
    result.schema_file = std::string(value);
  } else if (name == "if-revision") {
    result.if_revision = ParseRevision(value);
    if (!result.if_revision) {
      return "invalid value " + common::Quote(value) + " for flag -" + std::string(name) +
             ": a positive whole number is needed";
    }
  } else if (value == "json") {
    result.export_format = config::DocumentFormat::kJson;
  } else if (value == "yaml") {
    result.export_format = config::DocumentFormat::kYaml;
  } else if (value == "toml") {
    result.export_format = config::DocumentFormat::kToml;
  } else {
    return "invalid value \"" + std::string(value) + "\" for flag -" + std::string(name) +
           ": accepted values are json, yaml and toml";
  }
  return {};
}

}  // namespace

std::span<const Switch> Switches() { return kSwitches; }

FlagsResult ParseFlags(const std::vector<std::string_view>& args) {
  FlagsResult result;
  // Gives back a copy of the result, including what earlier words already set.
  auto fail = [&result](std::string message) {
    result.outcome = FlagsResult::Outcome::kError;
    result.error = std::move(message);
    return result;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word.size() < 2 || word[0] != '-') break;
    const std::size_t dashes = word[1] == '-' ? 2 : 1;
    if (dashes == 2 && word.size() == 2) break;  // "--" ends the options
    std::string_view name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(word));
    }
    // Splits at the first "=", so "-config=a=b" gives the value "a=b". "-config=" has a value, the
    // empty one, and does not take the next word.
    const std::size_t eq = name.find('=', 1);
    const bool has_value = eq != std::string_view::npos;
    std::string_view value = has_value ? name.substr(eq + 1) : std::string_view{};
    if (has_value) name = name.substr(0, eq);
    if (const Switch* flag = FindSwitch(name)) {
      const std::optional<bool> on = has_value ? ParseSwitchValue(value) : true;
      if (!on) {
        return fail("invalid boolean value \"" + std::string(value) + "\" for -" +
                    std::string(name) + ": parse error");
      }
      result.*(flag->field) = *on;
      // Counts the switch only if every word before it was counted. In "-json -config x -v" the
      // count stays 1, since -v is word 3.
      if (result.leading_switches == i) ++result.leading_switches;
      continue;
    }
    // Help is tested only for names not defined above, and an earlier bad option wins over a later
    // -h.
    if (name != kConfigName && !IsNewerFlag(name)) {
      if (IsHelpName(name)) {
        result.outcome = FlagsResult::Outcome::kHelp;
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i + 1 == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // Takes the next word even if it starts with "-", and moves `i` onto it.
      value = args[++i];
    }
    if (name == kConfigName) {
      // Leaves leading_switches alone, which ends the leading run.
      result.config_file = std::string(value);
      continue;
    }
    if (std::string error = TakeNewerFlag(name, value, result); !error.empty()) {
      return fail(std::move(error));
    }
    // `i` is now on the option's last word. For "-schema s" at the front, 0 + 2 equals 1 + 1, so
    // the count becomes 2.
    if (result.leading_switches + (has_value ? 1 : 2) == i + 1) result.leading_switches = i + 1;
  }
  return result;
}

void ApplyFlags(const FlagsResult& flags, config::Settings& settings) {
  // An empty name, as from "-schema=", keeps the setting; the export format is overwritten on
  // every call, with JSON when no option was given.
  if (!flags.schema_file.empty()) settings.schema_file = flags.schema_file;
  settings.export_format = flags.export_format;
}

RunFlags RunFlagsOf(const FlagsResult& flags) {
  // Designated initializers must follow the order in which RunFlags declares its fields.
  return RunFlags{.dry_run = flags.dry_run,
                  .if_revision = flags.if_revision,
                  .allow_removals = flags.allow_removals};
}

std::string VersionText() { return std::string("cfgctl ") + CFGCTL_VERSION + "\n"; }

std::string HelpText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  // Names only -config; HelpText's test compares this text exactly, tab included.
  text += ":\n  -config string\n    \tconfig file location (default \"";
  text += kConfigDefault;
  text += "\")\n";
  return text;
}

}  // namespace cfgctl::cli
