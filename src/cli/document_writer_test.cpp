// The writers of export's formats: exact bytes for a small tree, and every format's text read
// back by its own decoder as the same keys and values, whatever the names and values hold.

#include "cli/document_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/import_format.h"

namespace cfgctl::cli {
namespace {

using config::DocumentFormat;

// A tree from "path=value" pairs in order, the path's names split at '/'.
ImportTree TreeOf(const std::vector<std::pair<std::string, std::string>>& leaves) {
  ImportTree root;
  for (const auto& [path, value] : leaves) {
    ImportTree* tree = &root;
    std::size_t start = 0;
    // Each pass takes one name that a '/' follows: "db/tls/on" gives "db", then "tls", and leaves
    // "on" for the leaf. A path without '/' skips the loop and its leaf lands in the root.
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
      const std::string name = path.substr(start, slash - start);
      ImportMember* found = nullptr;
      // Reusing an object of the same name puts "db/host" and "db/port" under one "db". A name
      // must not serve as both a value and a prefix, since a string member gets no object to
      // descend into.
      for (ImportMember& member : tree->members) {
        if (member.name == name) found = &member;
      }
      if (found == nullptr) {
        found = &tree->members.emplace_back();
        found->name = name;
        found->kind = ImportMember::Kind::kObject;
        found->object = std::make_unique<ImportTree>();
      }
      // The object is held through a unique_ptr, so this pointer does not depend on where the
      // member itself is stored.
      tree = found->object.get();
    }
    ImportMember& leaf = tree->members.emplace_back();
    leaf.name = path.substr(start);
    leaf.kind = ImportMember::Kind::kString;
    leaf.text = value;
  }
  return root;
}

// Flattens a tree to sorted "path=text" strings, so that two trees compare equal whatever the
// order of their members. Repeated leaves are kept, so a key read back twice would show as a
// difference.
std::vector<std::string> SortedLeaves(const ImportTree& tree) {
  std::vector<std::string> leaves;
  WalkImport("", tree, [&leaves](const std::string& path, const ImportMember& member) {
    leaves.push_back(path + "=" + member.text);
    return true;
  });
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

TEST(WriteDocument, ExactTextOfEachFormat) {
  // "db/port" follows "db/tls/on" on purpose: JSON and YAML keep that order, while TOML puts port
  // before [db.tls] and moves "z y" ahead of both headers. Only YAML quotes the key "on", which it
  // could read as a boolean.
  const ImportTree tree = TreeOf(
      {{"a", "1"}, {"db/host", "h"}, {"db/tls/on", "yes"}, {"db/port", "5432"}, {"z y", "q\"\n"}});
  EXPECT_EQ(WriteDocument(DocumentFormat::kJson, tree),
            "{\n  \"a\": \"1\",\n  \"db\": {\n    \"host\": \"h\",\n    \"tls\": {\n"
            "      \"on\": \"yes\"\n    },\n    \"port\": \"5432\"\n  },\n"
            "  \"z y\": \"q\\\"\\n\"\n}\n");
  EXPECT_EQ(WriteDocument(DocumentFormat::kYaml, tree),
            "a: \"1\"\ndb:\n  host: \"h\"\n  tls:\n    \"on\": \"yes\"\n  port: \"5432\"\n"
            "\"z y\": \"q\\\"\\n\"\n");
  EXPECT_EQ(WriteDocument(DocumentFormat::kToml, tree),
            "a = \"1\"\n\"z y\" = \"q\\\"\\n\"\n\n[db]\nhost = \"h\"\nport = \"5432\"\n\n"
            "[db.tls]\non = \"yes\"\n");
  const ImportTree empty;
  EXPECT_EQ(WriteDocument(DocumentFormat::kJson, empty), "{}\n");
  EXPECT_EQ(WriteDocument(DocumentFormat::kYaml, empty), "{}\n");
  EXPECT_EQ(WriteDocument(DocumentFormat::kToml, empty), "");
}

TEST(WriteDocument, EachFormatReadsBackAsTheSameKeysAndValues) {
  // Unquoted, names such as "yes", "~" and "1" could reach a YAML reader as something other than
  // strings. "c.d" needs its quotes in the TOML header ["a b"."c.d"], or the dot would split it in
  // two. The "ctl" value passes its length, 8, because the zero byte inside would otherwise end
  // the string after six bytes. "deep/after" makes the writers come back up from three nested
  // objects before the next member.
  const ImportTree tree = TreeOf({
      {"plain", "text"},
      {"yes", "no"},
      {"1", "1.0"},
      {"~", "~"},
      {"<<", "null"},
      {"-", ""},
      {"a b/c.d/\"q\"", "back\\slash"},
      {"ctl", std::string("\x01\x7F\t\r\b\f\0z", 8)},
      {"c1", "\xC2\x85\xC2\x9F\xEF\xBB\xBF"},
      {"utf8/\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"deep/x/y/z", "1"},
      {"deep/after", "2"},
      {"key with: colon #hash", "- item"},
  });
  for (const DocumentFormat format :
       {DocumentFormat::kJson, DocumentFormat::kYaml, DocumentFormat::kToml}) {
    SCOPED_TRACE(std::string(FormatName(format)));
    const std::string text = WriteDocument(format, tree);
    const common::Result<ImportTree> back = DecodeDocument(format, text, ImportValues::kStrings);
    // ASSERT_TRUE ends the test here on a failed decode, because *back below needs a value.
    ASSERT_TRUE(back) << back.error().text << "\n" << text;
    // TOML reads a table's members in key order and writes a table's strings before its
    // subtables: the leaves are compared as sets.
    EXPECT_EQ(SortedLeaves(*back), SortedLeaves(tree)) << text;
  }
}

}  // namespace
}  // namespace cfgctl::cli
