#pragma once
// Decoding of the import file: a JSON document whose top level is an object (or null).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cfgctl::cli {

// Deepest nesting of objects and arrays that a document may have.
inline constexpr std::size_t kMaxImportDepth = 10000;

struct JsonObject;

// One member of an object. Only objects and strings are kept; any other value is kOther.
struct JsonMember {
  enum class Kind { kObject, kString, kOther };
  std::string name;
  Kind kind = Kind::kOther;
  std::string text;                    // kString: the decoded string
  std::unique_ptr<JsonObject> object;  // kObject
};

// Members in document order; a name that occurs twice holds its last value at its first place.
struct JsonObject {
  std::vector<JsonMember> members;
};

// Visits every member that is not an object, depth first in document order: a nested object's
// members come before the next member of its parent. `path` is `basePath`, then "/" and the
// name of each member on the way. Runs without recursion, so deep documents are safe.
void WalkImport(const std::string& basePath, const JsonObject& root,
                const std::function<void(const std::string& path, const JsonMember&)>& visit);

// Decodes the whole document. Bytes that are not valid UTF-8 inside strings become U+FFFD.
// Errors name the fault with its line and column: "parse error at line 1, column 2: ...".
Result<JsonObject> DecodeImport(std::string_view data);

}  // namespace cfgctl::cli
