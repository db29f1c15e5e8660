/*
 * Decides which terminal features a run uses and colours plan lines by their mark. The descriptors
 * are checked through the function passed in, and NO_COLOR arrives as a value, so
 * DecideTerminalUse reads nothing from the process itself.
 */
#include "cli/terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace cfgctl::cli {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

TerminalUse DecideTerminalUse(const TerminalCheck& is_terminal,
                              const std::optional<std::string>& no_color, bool verbose) {
  const bool err_terminal = is_terminal(STDERR_FILENO);
  const bool plain = no_color.has_value();
  return TerminalUse{.colour = !plain && is_terminal(STDOUT_FILENO),
                     .progress = !plain && err_terminal,
                     .failovers = verbose || err_terminal};
}

std::optional<std::string> NoColorSetting() {
  const char* value = std::getenv("NO_COLOR");
  // Only an unset variable gives nullopt; one set to nothing still counts as a request for plain
  // output.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Coloured(char mark, std::string_view text) {
  std::string_view colour;
  switch (mark) {
    case '+':
      colour = "\x1b[32m";
      break;
    case '~':
      colour = "\x1b[33m";
      break;
    case '-':
      colour = "\x1b[31m";
      break;
    default:
      return std::string(text);
  }
  // The closing reset keeps the colour from running into later output.
  return std::string(colour) + std::string(text) + "\x1b[0m";
}

}  // namespace cfgctl::cli
