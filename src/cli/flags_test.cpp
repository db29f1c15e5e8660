/*
 * Checks the option parser and the help text through tables of command lines. Each row gives the
 * words after the program name and what ParseFlags must make of them, and a loop runs the rows
 * with a trace that tells which one failed. Besides the parsed values, most tables pin
 * leading_switches, which decides how many words are taken off before dispatch. Rows for refused
 * input compare the whole message, so a change of wording in the parser needs a change here.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace cfgctl::cli {
namespace {

using Outcome = FlagsResult::Outcome;

// For kHelp rows the text is not compared, so it is left empty there.
struct FlagCase {
  std::vector<std::string_view> args;
  Outcome outcome;
  std::string config_or_error;  // config_file for kParsed, error for kError
};

// Covers where parsing stops, both spellings of a value, and which outcome wins. "-help=1" is
// still help, because the value is cut off before the name is tested, while "-x" before "-h" is an
// error, because the first bad word ends the parse.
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
    // Joins all the words instead of taking the first, since the first row has none.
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

TEST(ParseFlags, NewerOptionsLeadTheSubcommandWord) {
  using config::DocumentFormat;
  // The count is in words, not options: a value given as its own word adds 2 and one joined with
  // "=" adds 1. For "-json -schema s -v" it goes 1, 3, 4.
  const struct {
    std::vector<std::string_view> args;
    std::size_t leading_switches;
    std::string schema_file;
    DocumentFormat format;
  } cases[] = {
      {{"get"}, 0, "", DocumentFormat::kJson},
      {{"-schema", "s.json", "apply", "f.yaml"}, 2, "s.json", DocumentFormat::kJson},
      {{"--schema=s.json", "-export-format", "toml", "export"}, 3, "s.json", DocumentFormat::kToml},
      {{"-export-format=yaml", "export"}, 1, "", DocumentFormat::kYaml},
      {{"-json", "-schema", "s", "-v", "diff", "f.toml"}, 4, "s", DocumentFormat::kJson},
      // -config has always been taken for the subcommand word, and still is.
      {{"-config", "x", "get"}, 0, "", DocumentFormat::kJson},
      {{"-schema", "s", "-config", "x", "get"}, 2, "s", DocumentFormat::kJson},
      {{"-config=x", "-schema", "s", "get"}, 0, "s", DocumentFormat::kJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const FlagsResult r = ParseFlags(c.args);
    // Ends the test at the first row that does not parse, showing the parser's message, as the
    // checks below would mean little.
    ASSERT_EQ(r.outcome, Outcome::kParsed) << r.error;
    EXPECT_EQ(r.leading_switches, c.leading_switches);
    EXPECT_EQ(r.schema_file, c.schema_file);
    EXPECT_EQ(r.export_format, c.format);
  }
  // An unknown format is refused while parsing, before any subcommand is looked at.
  const FlagsResult bad = ParseFlags({"-export-format", "xml", "export"});
  EXPECT_EQ(bad.outcome, Outcome::kError);
  EXPECT_EQ(bad.error,
            "invalid value \"xml\" for flag -export-format: accepted values are json, yaml and "
            "toml");
  EXPECT_EQ(ParseFlags({"-schema"}).error, "flag needs an argument: -schema");
}

// A switch that turns something off still counts as a leading word: "-json=true -json=false"
// leaves json false and the count at 2. A switch behind -config takes effect but is not counted,
// and one behind the subcommand is not read at all.
TEST(ParseFlags, SwitchesAreTakenOffTheFrontOfTheWords) {
  const struct {
    std::vector<std::string_view> args;
    bool json, verbose, version;
    std::size_t leading;
  } cases[] = {
      {{"-json", "get"}, true, false, false, 1},
      {{"--json", "-v", "get"}, true, true, false, 2},
      {{"-json=true", "-json=false", "get"}, false, false, false, 2},  // the last one counts
      {{"-version"}, false, false, true, 1},
      {{"-v=1", "-version=F"}, false, true, false, 2},
      // After -config, the words are dispatched as they always were: -config stays the first word.
      {{"-config", "a.conf", "-json", "get"}, true, false, false, 0},
      {{"-json", "-config", "a.conf", "get"}, true, false, false, 1},
      {{"get", "-json"}, false, false, false, 0},
  };
  for (const auto& c : cases) {
    const FlagsResult r = ParseFlags(c.args);
    // Needs at least one word in each row; an empty list would make both accesses invalid.
    SCOPED_TRACE(std::string(c.args[0]) + " " + std::string(c.args.back()));
    EXPECT_EQ(r.outcome, Outcome::kParsed);
    EXPECT_EQ(r.json, c.json);
    EXPECT_EQ(r.verbose, c.verbose);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.leading_switches, c.leading);
  }
  // "yes" is not among the spellings ParseSwitchValue takes, so it is an error and not read as
  // true or false.
  const FlagsResult bad = ParseFlags({"-json=yes", "get"});
  EXPECT_EQ(bad.outcome, Outcome::kError);
  EXPECT_EQ(bad.error, "invalid boolean value \"yes\" for -json: parse error");
  // Names are matched whole, so a longer word does not pass for -json.
  EXPECT_EQ(ParseFlags({"-jsonx"}).error, "flag provided but not defined: -jsonx");
}

// The run's flags lead the words; the subcommand follows them. -config keeps its place as the
// first word, so a run that starts with it still names it as its subcommand.
TEST(ParseFlags, RunFlagsBeforeTheSubcommand) {
  struct RunCase {
    std::vector<std::string_view> args;
    bool dry_run;
    bool allow_removals;
    std::optional<std::int64_t> if_revision;
    std::size_t leading_switches;
  };
  // "-if-revision 42 -allow-removals" gives 3: two words for the option and its value, one for the
  // switch. The -config row shows that dry_run is set even though no word is taken off.
  const RunCase cases[] = {
      {{"-dry-run", "apply", "f"}, true, false, std::nullopt, 1},
      {{"--dry-run=false", "apply"}, false, false, std::nullopt, 1},
      {{"-if-revision", "42", "-allow-removals", "apply"}, false, true, 42, 3},
      {{"-if-revision=7", "-dry-run", "restore", "5"}, true, false, 7, 2},
      {{"-config", "x", "-dry-run", "apply"}, true, false, std::nullopt, 0},
      {{"apply", "-dry-run"}, false, false, std::nullopt, 0},
  };
  for (const RunCase& c : cases) {
    const FlagsResult r = ParseFlags(c.args);
    SCOPED_TRACE(std::string(c.args[0]));
    EXPECT_EQ(r.outcome, Outcome::kParsed) << r.error;
    EXPECT_EQ(r.dry_run, c.dry_run);
    EXPECT_EQ(r.allow_removals, c.allow_removals);
    // Compares optionals, so a row with nullopt also fails if the parser stores some number when
    // the option was not given.
    EXPECT_EQ(r.if_revision, c.if_revision);
    EXPECT_EQ(r.leading_switches, c.leading_switches);
  }
  // Zero is refused just like text that is no number, and a missing value has a message of its
  // own. The "maybe" row goes through the switch path, hence its different wording.
  const std::pair<std::vector<std::string_view>, std::string> errors[] = {
      {{"-if-revision", "0", "apply"},
       "invalid value \"0\" for flag -if-revision: a positive whole number is needed"},
      {{"-if-revision=x"},
       "invalid value \"x\" for flag -if-revision: a positive whole number is needed"},
      {{"-if-revision"}, "flag needs an argument: -if-revision"},
      {{"-dry-run=maybe"}, "invalid boolean value \"maybe\" for -dry-run: parse error"},
  };
  for (const auto& [args, error] : errors) {
    const FlagsResult r = ParseFlags(args);
    EXPECT_EQ(r.outcome, Outcome::kError);
    EXPECT_EQ(r.error, error);
  }
}

// The same leading rule for the numeric options: "-cut 40 -rev=5" counts 2 and then 1, which makes
// 3. Behind "-config x" the count option still sets its value, but the leading count stays 0.
TEST(ParseFlags, WatchAndHistoryFlagsAreTakenOffOnlyWhenTheyLead) {
  const struct {
    std::vector<std::string_view> args;
    std::int64_t from;
    std::uint64_t count;
    std::size_t leading;
    // The default lets rows without -cut leave this field out; it must stay last for that.
    std::uint64_t cut = 0;
  } cases[] = {
      {{"watch"}, 0, 0, 0},
      {{"-count", "3", "watch"}, 0, 3, 2},
      {{"-rev=7", "--count=2", "watch", "/k"}, 7, 2, 2},
      {{"-count", "3", "-config", "x", "watch"}, 0, 3, 2},
      {{"-config", "x", "-count", "3", "watch"}, 0, 3, 0},  // "-config" stays the first word
      {{"-rev", "9223372036854775807", "watch"}, INT64_MAX, 0, 2},
      {{"-cut", "40", "-rev=5", "history"}, 5, 0, 3, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]));
    const FlagsResult r = ParseFlags(c.args);
    ASSERT_EQ(r.outcome, Outcome::kParsed) << r.error;
    // The row with 9223372036854775807 is the largest value accepted; the table below refuses the
    // next number up.
    EXPECT_EQ(r.watch_from, c.from);
    EXPECT_EQ(r.watch_count, c.count);
    EXPECT_EQ(r.value_cut, c.cut);
    EXPECT_EQ(r.leading_switches, c.leading);
  }
  // In "-rev -1" the second word is taken as the value, so the message is about a bad number and
  // not an undefined flag. The number one above INT64_MAX would fit the unsigned type it is parsed
  // into, so this row tests the explicit bound.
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
      {{"-cut", "0", "history"}, "invalid value \"0\" for flag -cut: parse error"},
  };
  for (const auto& c : refused) {
    const FlagsResult r = ParseFlags(c.args);
    EXPECT_EQ(r.outcome, Outcome::kError);
    EXPECT_EQ(r.error, c.error);
  }
}

// Compares the whole text, so the program name must come out just as passed, with its "./", and
// the default must match kConfigDefault.
TEST(HelpText, NamesProgramAndOption) {
  EXPECT_EQ(HelpText("./cfgctl"),
            "Usage of ./cfgctl:\n"
            "  -config string\n"
            "    \tconfig file location (default \"./config\")\n");
}

}  // namespace
}  // namespace cfgctl::cli
