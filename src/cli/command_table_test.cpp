// The command table against what is written elsewhere by hand: the usage texts scripts compare
// and the man page. (The bash completion is made from the table by the build.)

#include "cli/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "cli/flags.h"

namespace cfgctl::cli {
namespace {

// CFGCTL_SOURCE_DIR has to be defined by the build as a string. A file that cannot be opened
// records a failure with its path and yields empty text, so the searches in it fail as well.
std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(CFGCTL_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines are spelled out here and not built from the table, so a changed, added or reordered
// row fails until this text follows.
TEST(CommandTable, UsageTextsAreByteExact) {
  const std::string original =
      "etcd:\n"
      "subcommand:\n"
      "    set-from-file  filename\n"
      "    set  key   value\n"
      "    get  [key]\n";
  EXPECT_EQ(UsageText(false), original);
  EXPECT_EQ(UsageText(true), original +
                                 "    export  [key]\n"
                                 "    diff  filename\n"
                                 "    rm  key\n"
                                 "    migrate  [key]\n"
                                 "    apply  filename\n"
                                 "    history  [key]\n"
                                 "    restore  revision  [key]\n"
                                 "    rekey  [key]\n"
                                 "    validate  filename\n"
                                 "    fingerprints  [key]\n"
                                 "    watch  [key]\n");
}

TEST(CommandTable, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const Command& command : Commands()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // Compares addresses: a second row of the same name would get the first row's pointer and fail
    // here too.
    EXPECT_EQ(FindCommand(command.name), &command);
    EXPECT_LE(command.min_words, command.max_words) << command.name;
    EXPECT_TRUE(command.usage.starts_with(std::string(command.name) + "  ")) << command.name;
  }
  // Extends the real word "set" by one letter, which a prefix match would accept.
  EXPECT_EQ(FindCommand("sets"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
}

TEST(CommandTable, TheManPageNamesEveryCommandAndSwitchAndShowsTheUsageTexts) {
  const std::string page = SourceFile("doc/cfgctl.1");
  for (const Command& command : Commands()) {
    const std::string name(command.name);
    // The newline after the name keeps "set" from being satisfied by the "set-from-file" entry.
    EXPECT_NE(page.find(".Nm\n.Cm " + name + "\n"), std::string::npos) << "synopsis: " << name;
    EXPECT_NE(page.find(".It Cm " + name + " "), std::string::npos) << "description: " << name;
  }
  for (const Switch& flag : Switches()) {
    const std::string name(flag.name);
    // A switch with an argument has a space after its name, one without may end the line.
    EXPECT_TRUE(page.find(".It Fl " + name + " ") != std::string::npos ||
                page.find(".It Fl " + name + "\n") != std::string::npos)
        << "options: " << name;
    // The synopsis may show a switch as optional, or as a form of its own followed by the next
    // .Nm.
    EXPECT_TRUE(page.find(".Op Fl " + name + "\n") != std::string::npos ||
                page.find(".Fl " + name + "\n.Nm") != std::string::npos)
        << "synopsis: " << name;
  }
  const std::string block = ".Bd -literal -offset indent\n";
  const std::string original = UsageText(false);
  EXPECT_NE(page.find(block + original + ".Ed\n"), std::string::npos);
  // Cutting off the original's length leaves the newer lines, which the page shows in a block of
  // their own.
  EXPECT_NE(page.find(block + UsageText(true).substr(original.size()) + ".Ed\n"),
            std::string::npos);
}

}  // namespace
}  // namespace cfgctl::cli
