#pragma once
// Decoding of the import file: a JSON document whose top level is an object (or null).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::cli {

// Deepest nesting of objects and arrays that a document may have.
inline constexpr std::size_t kMaxImportDepth = 10000;

struct JsonObject;

using ImportValues = config::ImportValues;

// One member of an object. Objects and strings are always kept; numbers, booleans and arrays
// are kValue under ImportValues::kAll and kOther otherwise; null is always kOther.
struct JsonMember {
  enum class Kind { kObject, kString, kValue, kOther };
  std::string name;
  Kind kind = Kind::kOther;
  std::string text;                    // kString: the decoded string; kValue: the JSON text
  std::unique_ptr<JsonObject> object;  // kObject
};

// Members in document order; a name that occurs twice holds its last value at its first place.
struct JsonObject {
  std::vector<JsonMember> members;
};

// Called for each member that is not an object; false stops the walk.
using ImportVisitor = std::function<bool(const std::string& path, const JsonMember&)>;

// Visits every member that is not an object, depth first in document order: a nested object's
// members come before the next member of its parent. `path` is `basePath`, then "/" and the
// name of each member on the way. Runs without recursion, so deep documents are safe. Returns
// false when the visitor stopped it.
bool WalkImport(const std::string& basePath, const JsonObject& root, const ImportVisitor& visit);

// How many values an import of `root` writes: the strings and other values WalkImport visits.
std::size_t CountImportedValues(const std::string& basePath, const JsonObject& root);

// Decodes the whole document. Bytes that are not valid UTF-8 inside strings become U+FFFD.
// Errors name the fault with its line and column: "parse error at line 1, column 2: ...".
// With ImportValues::kAll a number keeps its exact text from the document ("1.50"), a boolean
// is "true" or "false", and an array is its JSON text without blanks outside strings.
Result<JsonObject> DecodeImport(std::string_view data,
                                ImportValues values = ImportValues::kStrings);

}  // namespace cfgctl::cli
