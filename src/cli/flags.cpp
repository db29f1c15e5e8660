#include "cli/flags.h"

#include <charconv>
#include <cstddef>

#include "common/quote.h"

namespace cfgctl::cli {
namespace {

constexpr std::string_view kConfigName = "config";
constexpr std::string_view kDryRunName = "dry-run";
constexpr std::string_view kIfRevisionName = "if-revision";
constexpr std::string_view kAllowRemovalsName = "allow-removals";

bool IsHelpName(std::string_view name) { return name == "h" || name == "help"; }

// A truth value as a boolean flag takes it; nullopt for any other text.
std::optional<bool> ParseTruth(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// A positive whole number, or nullopt.
std::optional<std::int64_t> ParseRevision(std::string_view text) {
  std::int64_t revision = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), revision);
  if (ec != std::errc() || end != text.data() + text.size() || revision <= 0) return std::nullopt;
  return revision;
}

}  // namespace

FlagsResult ParseFlags(const std::vector<std::string_view>& args) {
  FlagsResult result;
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
    const std::size_t eq = name.find('=', 1);
    const bool has_value = eq != std::string_view::npos;
    std::string_view value = has_value ? name.substr(eq + 1) : std::string_view{};
    if (has_value) name = name.substr(0, eq);
    const bool leading = result.command_at == i;  // no -config or other word before it
    if (name == kDryRunName || name == kAllowRemovalsName) {
      const std::optional<bool> on = has_value ? ParseTruth(value) : true;
      if (!on) {
        return fail("invalid boolean value " + Quote(value) + " for -" + std::string(name) +
                    ": parse error");
      }
      (name == kDryRunName ? result.run.dry_run : result.run.allow_removals) = *on;
      if (leading) result.command_at = i + 1;
      continue;
    }
    if (name != kConfigName && name != kIfRevisionName) {
      if (IsHelpName(name)) {
        result.outcome = FlagsResult::Outcome::kHelp;
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i + 1 == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    if (name == kConfigName) {
      result.config_file = std::string(value);
      continue;
    }
    result.run.if_revision = ParseRevision(value);
    if (!result.run.if_revision) {
      return fail("invalid value " + Quote(value) + " for flag -" + std::string(name) +
                  ": a positive whole number is needed");
    }
    if (leading) result.command_at = i + 1;
  }
  return result;
}

std::string HelpText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text += ":\n  -config string\n    \tconfig file location (default \"";
  text += kConfigDefault;
  text += "\")\n";
  return text;
}

}  // namespace cfgctl::cli
