#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace cfgctl::cli {
namespace {

using Outcome = FlagsResult::Outcome;

struct FlagCase {
  std::vector<std::string_view> args;
  Outcome outcome;
  std::string config_or_error;  // config_file for kParsed, error for kError
};

TEST(ParseFlags, OptionsHelpAndErrors) {
  const std::vector<FlagCase> cases = {
      {{}, Outcome::kParsed, "./config"},
      {{"get", "-config", "x"}, Outcome::kParsed, "./config"},  // stops at the first non-option
      {{"-config", "a.conf", "get"}, Outcome::kParsed, "a.conf"},
      {{"--config=b", "get"}, Outcome::kParsed, "b"},
      {{"-config="}, Outcome::kParsed, ""},
      {{"-config", "-x"}, Outcome::kParsed, "-x"},  // the next word is the value, whatever it is
      {{"-config=a", "-config", "b"}, Outcome::kParsed, "b"},  // the last one counts
      {{"--", "-x"}, Outcome::kParsed, "./config"},
      {{"-", "-x"}, Outcome::kParsed, "./config"},
      {{"-h"}, Outcome::kHelp, ""},
      {{"--help"}, Outcome::kHelp, ""},
      {{"-help=1"}, Outcome::kHelp, ""},
      {{"-config", "x", "-h"}, Outcome::kHelp, ""},
      {{"-x"}, Outcome::kError, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::kError, "flag provided but not defined: -x"},
      {{"-Config"}, Outcome::kError, "flag provided but not defined: -Config"},
      {{"--config"}, Outcome::kError, "flag needs an argument: -config"},
      {{"---config"}, Outcome::kError, "bad flag syntax: ---config"},
      {{"-=x"}, Outcome::kError, "bad flag syntax: -=x"},
      {{"--="}, Outcome::kError, "bad flag syntax: --="},
      {{"-x", "-h"}, Outcome::kError, "flag provided but not defined: -x"},
  };
  for (const FlagCase& c : cases) {
    const FlagsResult r = ParseFlags(c.args);
    std::string words;
    for (auto w : c.args) words += std::string(w) + " ";
    SCOPED_TRACE(words);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::kParsed) {
      EXPECT_EQ(r.config_file, c.config_or_error);
    }
    if (c.outcome == Outcome::kError) {
      EXPECT_EQ(r.error, c.config_or_error);
    }
  }
}

TEST(ParseFlags, WatchFlagsAreTakenOffOnlyWhenTheyLead) {
  const struct {
    std::vector<std::string_view> args;
    std::int64_t from;
    std::uint64_t count;
    std::size_t leading;
  } cases[] = {
      {{"watch"}, 0, 0, 0},
      {{"-count", "3", "watch"}, 0, 3, 2},
      {{"-rev=7", "--count=2", "watch", "/k"}, 7, 2, 2},
      {{"-count", "3", "-config", "x", "watch"}, 0, 3, 2},
      {{"-config", "x", "-count", "3", "watch"}, 0, 3, 0},  // "-config" stays the first word
      {{"-rev", "9223372036854775807", "watch"}, INT64_MAX, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]));
    const FlagsResult r = ParseFlags(c.args);
    ASSERT_EQ(r.outcome, Outcome::kParsed) << r.error;
    EXPECT_EQ(r.watch_from, c.from);
    EXPECT_EQ(r.watch_count, c.count);
    EXPECT_EQ(r.leading_watch_flags, c.leading);
  }
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } refused[] = {
      {{"-count", "0"}, "invalid value \"0\" for flag -count: parse error"},
      {{"-count=x"}, "invalid value \"x\" for flag -count: parse error"},
      {{"-rev", "-1"}, "invalid value \"-1\" for flag -rev: parse error"},
      {{"-rev", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -rev: parse error"},
      {{"-rev"}, "flag needs an argument: -rev"},
  };
  for (const auto& c : refused) {
    const FlagsResult r = ParseFlags(c.args);
    EXPECT_EQ(r.outcome, Outcome::kError);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(HelpText, NamesProgramAndOption) {
  EXPECT_EQ(HelpText("./cfgctl"),
            "Usage of ./cfgctl:\n"
            "  -config string\n"
            "    \tconfig file location (default \"./config\")\n");
}

}  // namespace
}  // namespace cfgctl::cli
