#pragma once
// What a run does only on a terminal: plan lines in colour, a progress line, failovers
// reported. The terminal check is a seam, so tests choose what is a terminal.

#include <functional>
#include <optional>
#include <string>

namespace cfgctl::cli {

// Whether descriptor `fd` is a terminal.
using TerminalCheck = std::function<bool(int fd)>;

// The process's own check: isatty.
bool IsTerminal(int fd);

struct TerminalUse {
  bool colour = false;     // plan lines in colour: standard output is a terminal
  bool progress = false;   // a progress line on standard error, which is a terminal
  bool failovers = false;  // failovers reported on standard error: a terminal, or -v
};

// What the run may do. NO_COLOR set (`no_color` has a value, whatever it is) turns colour and
// progress off; `verbose` (-v) reports failovers wherever standard error goes.
TerminalUse DecideTerminalUse(const TerminalCheck& is_terminal,
                              const std::optional<std::string>& no_color, bool verbose);

// The value of NO_COLOR in the environment, nullopt when it is not set.
std::optional<std::string> NoColorSetting();

// Plan marks in colour: '+' green, '~' yellow, '-' red. `text` wrapped in the mark's colour
// and a reset, or as it is for any other mark.
std::string Coloured(char mark, std::string_view text);

}  // namespace cfgctl::cli
