// What a run does on a terminal, decided through the terminal seam, and the progress line.

#include "cli/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/progress.h"

namespace cfgctl::cli {
namespace {

TEST(TerminalUse, ColourAndProgressOnlyOnATerminalWithoutNoColor) {
  const struct {
    bool out_tty, err_tty;
    std::optional<std::string> no_color;
    bool verbose;
    TerminalUse want;
  } cases[] = {
      {false, false, std::nullopt, false, {false, false, false}},  // a pipe: nothing changes
      {true, true, std::nullopt, false, {true, true, true}},
      {true, false, std::nullopt, false, {true, false, false}},  // stderr redirected
      {false, true, std::nullopt, false, {false, true, true}},   // stdout piped
      {true, true, "", false, {false, false, true}},             // NO_COLOR set, even empty
      {true, true, "1", true, {false, false, true}},
      {false, false, std::nullopt, true, {false, false, true}},  // -v in a pipe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_tty) + std::to_string(c.err_tty) +
                 c.no_color.value_or("unset") + std::to_string(c.verbose));
    const TerminalUse use = DecideTerminalUse(
        [&c](int fd) {
          EXPECT_TRUE(fd == STDOUT_FILENO || fd == STDERR_FILENO);
          return fd == STDOUT_FILENO ? c.out_tty : c.err_tty;
        },
        c.no_color, c.verbose);
    EXPECT_EQ(use.colour, c.want.colour);
    EXPECT_EQ(use.progress, c.want.progress);
    EXPECT_EQ(use.failovers, c.want.failovers);
  }
}

TEST(Coloured, EachPlanMarkHasItsColour) {
  EXPECT_EQ(Coloured('+', "+ /a \"1\""), "\x1b[32m+ /a \"1\"\x1b[0m");
  EXPECT_EQ(Coloured('~', "~ x"), "\x1b[33m~ x\x1b[0m");
  EXPECT_EQ(Coloured('-', "- x"), "\x1b[31m- x\x1b[0m");
  EXPECT_EQ(Coloured('?', "x"), "x");
}

TEST(Progress, DrawsWhenThePercentageMovesAndErasesItself) {
  std::vector<std::string> drawn;
  Progress progress("apply", [&drawn](std::string_view text) { drawn.emplace_back(text); });
  progress.Update(10, Progress::kFloor);  // a short run shows nothing
  progress.Erase();                       // nothing shown, nothing erased
  EXPECT_TRUE(drawn.empty());
  progress.Update(0, 1000);
  progress.Update(5, 1000);  // still 0 %
  progress.Update(10, 1000);
  progress.Erase();           // other output goes to the terminal
  progress.Update(12, 1000);  // 1 % again, drawn again
  progress.Update(1000, 1000);
  progress.Erase();
  EXPECT_EQ(drawn, (std::vector<std::string>{
                       "\r\x1b[Kapply: 0 of 1000 keys (0%)", "\r\x1b[Kapply: 10 of 1000 keys (1%)",
                       "\r\x1b[K", "\r\x1b[Kapply: 12 of 1000 keys (1%)",
                       "\r\x1b[Kapply: 1000 of 1000 keys (100%)", "\r\x1b[K"}));
}

}  // namespace
}  // namespace cfgctl::cli
