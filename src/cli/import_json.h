#pragma once
// Decoding of the import file: a JSON document whose top level is an object (or null).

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

// Decodes the whole document. Bytes that are not valid UTF-8 inside strings become U+FFFD.
// Errors name the fault with its line and column: "parse error at line 1, column 2: ...".
Result<JsonObject> DecodeImport(std::string_view data);

}  // namespace cfgctl::cli
