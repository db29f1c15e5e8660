#pragma once
// The neutral tree of an import document: what every format's decoder (JSON, YAML, TOML)
// produces, and what set-from-file, diff, apply and export's writers read.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"

namespace cfgctl::cli {

// Deepest nesting of objects and arrays that a document may have.
inline constexpr std::size_t kMaxImportDepth = 10000;

struct ImportTree;

using ImportValues = config::ImportValues;

// One member of an object. Objects and strings are always kept; numbers, booleans and arrays
// are kValue under ImportValues::kAll and kOther otherwise; null is always kOther.
struct ImportMember {
  enum class Kind { kObject, kString, kValue, kOther };
  std::string name;
  Kind kind = Kind::kOther;
  std::string text;                    // kString: the decoded string; kValue: the value's text
  std::unique_ptr<ImportTree> object;  // kObject
};

// Members in document order; a name that occurs twice holds its last value at its first place.
struct ImportTree {
  std::vector<ImportMember> members;
};

// Called for each member that is not an object; false stops the walk.
using ImportVisitor = std::function<bool(const std::string& path, const ImportMember&)>;

// Visits every member that is not an object, depth first in document order: a nested object's
// members come before the next member of its parent. `path` is `basePath`, then "/" and the
// name of each member on the way. Runs without recursion, so deep documents are safe. Returns
// false when the visitor stopped it.
bool WalkImport(const std::string& basePath, const ImportTree& root, const ImportVisitor& visit);

// How many values an import of `root` writes: the strings and other values WalkImport visits.
std::size_t CountImportedValues(const std::string& basePath, const ImportTree& root);

}  // namespace cfgctl::cli
