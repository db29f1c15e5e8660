// The schema check: violations named by place and rule, and the schema's own faults.

#include "cli/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace cfgctl::cli {
namespace {

// Runs Schema against real files and compares its messages with expected text. Each test gets a
// directory named after the process id, which TearDown deletes with everything in it, so no schema
// file carries over to the next test. One test fixes the exact violation lines and their order,
// the other the way each kind of load failure begins.
class SchemaTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before Load opens it.
    std::ofstream(path) << text;
    return path.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs as each fixture is constructed, so the directory exists before a test body calls Write.
  std::filesystem::path dir_ = [] {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("schema_test." + std::to_string(::getpid()));
    // An existing directory is no error here, so one left behind under the same process id does
    // not stop the test.
    std::filesystem::create_directories(dir);
    return dir;
  }();
};

// Only the top level forbids unlisted properties. Inside "db" they are allowed, so a misspelt
// "host" shows up only as the required name being absent.
constexpr const char* kSchema = R"({
  "type": "object",
  "required": ["db"],
  "additionalProperties": false,
  "properties": {
    "db": {
      "type": "object",
      "required": ["host"],
      "properties": {"host": {"type": "string"}, "port": {"type": "string"}}
    },
    "tags": {"type": "array", "items": {"type": "string"}}
  }
})";

TEST_F(SchemaTest, ViolationsNameTheirPlaceAndRule) {
  const common::Result<Schema> schema = Schema::Load(Write("s.json", kSchema));
  ASSERT_TRUE(schema) << schema.error().text;
  // A valid document must give no violations; "tags" may be left out because only "db" is
  // required.
  EXPECT_TRUE(schema->Check(nlohmann::json::parse(R"({"db": {"host": "h"}})")).empty());
  // Holds four faults: "hots" leaves "host" absent, "port" is a number, the item at index 1 of
  // "tags" is a number, and "extra" is not allowed.
  const std::vector<Violation> violations = schema->Check(nlohmann::json::parse(
      R"({"db": {"hots": "h", "port": 5432}, "tags": ["a", 1], "extra": "x"})"));
  std::string lines = ViolationLines("f.yaml", "s.json", violations);
  // Order and wording come from the validator, which reports inner faults before the object around
  // them. The comparison also proves that the enclosing reports were dropped.
  EXPECT_EQ(lines,
            "f.yaml: at /db/port: Value type not permitted by 'type' constraint. (schema s.json)\n"
            "f.yaml: at /db: Missing required property 'host'. (schema s.json)\n"
            "f.yaml: at /tags/1: Value type not permitted by 'type' constraint. (schema s.json)\n"
            "f.yaml: at /: Object contains a property that could not be validated using "
            "'properties' or 'additionalProperties' constraints: 'extra'. (schema s.json)\n");
}

TEST_F(SchemaTest, ASchemaThatCannotBeUsedIsItsOwnError) {
  const std::string missing = (dir_ / "missing.json").string();
  const struct {
    std::string path, error;
  } cases[] = {
      {missing, "schema " + missing + ": open " + missing + ": no such file or directory"},
      {Write("a.json", "{\"type\": \n"), "schema " + (dir_ / "a.json").string() +
                                             ": not JSON: parse error at line 2, column 1: "
                                             "syntax error while parsing value - unexpected end "
                                             "of input; expected '[', '{', or a literal"},
      {Write("b.json", R"({"type": 5})"),
       "schema " + (dir_ / "b.json").string() + ": not a valid schema: "},
      {Write("c.json", R"({"$ref": "other.json#/x"})"),
       "schema " + (dir_ / "c.json").string() + ": not a valid schema: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const common::Result<Schema> schema = Schema::Load(c.path);
    ASSERT_FALSE(schema);
    // Only the start is compared, because for "b.json" and "c.json" the reason that follows is the
    // library's own wording.
    EXPECT_TRUE(schema.error().text.starts_with(c.error)) << schema.error().text;
  }
}

}  // namespace
}  // namespace cfgctl::cli
