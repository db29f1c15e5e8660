/*
 * Loads a JSON Schema into a compiled form and turns the validator's reports on a document into
 * places and rules. Load reads the file, parses it as JSON and compiles it, with a separate
 * message for a failure at each stage. Check then runs the compiled schema over a document, drops
 * the reports that only repeat an inner one, and rewrites each remaining context with Pointer.
 * ViolationLines makes the result printable.
 */
#include "cli/schema.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "cli/import_file.h"

namespace cfgctl::cli {
namespace {

using Json = nlohmann::json;

// valijson repeats a nested violation at each enclosing property and item; only the innermost
// report names the rule.
bool IsEnclosingReport(std::string_view description) {
  return description.starts_with("Failed to validate against schema associated with property") ||
         description.starts_with("Failed to validate item #");
}

// The checker's context ("<root>", "[db]", "[0]") as a JSON pointer ("/db/0").
std::string Pointer(const std::vector<std::string>& context) {
  std::string pointer;
  for (const std::string& step : context) {
    // Steps without brackets, such as "<root>", add nothing, so a fault at the root gives an empty
    // pointer. The size test comes first because front() and back() need a character.
    if (step.size() < 2 || step.front() != '[' || step.back() != ']') continue;
    pointer += '/';
    for (const char c : std::string_view(step).substr(1, step.size() - 2)) {
      // A JSON pointer reserves '/' as its separator and '~' as its escape, so a property named
      // "a/b" becomes "/a~1b".
      if (c == '~') {
        pointer += "~0";
      } else if (c == '/') {
        pointer += "~1";
      } else {
        pointer += c;
      }
    }
  }
  return pointer;
}

}  // namespace

struct Schema::Compiled {
  Json text;
  valijson::Schema schema;
};

Schema::Schema(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
// The moves and the destructor are defaulted here, where Compiled is a complete type, as
// unique_ptr needs in order to delete it. A moved-from Schema holds a null pointer, so Check must
// not be called on it.
Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;
Schema::~Schema() = default;

common::Result<Schema> Schema::Load(const std::string& file_name) {
  const std::string prefix = "schema " + file_name + ": ";
  common::Result<std::string> data = ReadImportFile(file_name);
  if (!data) return common::Fail(prefix + data.error().text);
  auto compiled = std::make_unique<Compiled>();
  try {
    compiled->text = Json::parse(*data);
  } catch (const Json::exception& ex) {
    std::string_view what = ex.what();
    // The library's messages open with a tag such as "[json.exception.parse_error.101] "; the text
    // after it, which begins "parse error at line", is what the user sees.
    if (const std::size_t tag_end = what.find("] "); tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return common::Fail(prefix + "not JSON: " + std::string(what));
  }
  try {
    valijson::SchemaParser parser;
    const valijson::adapters::NlohmannJsonAdapter adapter(compiled->text);
    // No function for fetching other documents is passed, so a $ref to another file throws and
    // ends in the handler below.
    parser.populateSchema(adapter, compiled->schema);
  } catch (const std::exception& ex) {
    return common::Fail(prefix + "not a valid schema: " + ex.what());
  }
  return Schema(std::move(compiled));
}

std::vector<Violation> Schema::Check(const Json& document) const {
  valijson::Validator validator;
  valijson::ValidationResults results;
  const valijson::adapters::NlohmannJsonAdapter target(document);
  std::vector<Violation> violations;
  if (validator.validate(compiled_->schema, target, &results)) return violations;
  valijson::ValidationResults::Error error;
  while (results.popError(error)) {
    // A wrong second item in "tags" is reported at /tags/1, then again for the item at /tags and
    // for the property at the root; only the first is kept.
    if (IsEnclosingReport(error.description)) continue;
    violations.push_back({Pointer(error.context), std::move(error.description)});
  }
  return violations;
}

std::string ViolationLines(const std::string& file_name, const std::string& schema_file,
                           const std::vector<Violation>& violations) {
  std::string lines;
  for (const Violation& violation : violations) {
    lines.append(file_name)
        .append(": at ")
        .append(violation.place.empty() ? "/" : violation.place)
        .append(": ")
        .append(violation.rule)
        .append(" (schema ")
        .append(schema_file)
        .append(")\n");
  }
  return lines;
}

}  // namespace cfgctl::cli
