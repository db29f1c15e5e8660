#include "cli/flags.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace cfgctl::cli {
namespace {

constexpr std::string_view kConfigName = "config";

bool IsHelpName(std::string_view name) { return name == "h" || name == "help"; }

bool IsWatchFlag(std::string_view name) { return name == "rev" || name == "count"; }

// Stores a watch flag's value, a whole number from 1 on; false for any other text.
bool TakeWatchFlag(std::string_view name, std::string_view value, FlagsResult& result) {
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || number == 0 ||
      number > static_cast<std::uint64_t>(INT64_MAX)) {
    return false;
  }
  if (name == "rev") {
    result.watch_from = static_cast<std::int64_t>(number);
  } else {
    result.watch_count = number;
  }
  return true;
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
    if (name != kConfigName && !IsWatchFlag(name)) {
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
    if (!TakeWatchFlag(name, value, result)) {
      return fail("invalid value \"" + std::string(value) + "\" for flag -" + std::string(name) +
                  ": parse error");
    }
    if (result.leading_watch_flags + (has_value ? 0 : 1) == i) result.leading_watch_flags = i + 1;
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
