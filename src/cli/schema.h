#pragma once
// The JSON Schema check of an import document (drafts 4 to 7, valijson), whatever the
// document's format: the schema is read once, then each document is checked against it.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "common/error.h"

namespace cfgctl::cli {

// One rule a document breaks: where (a JSON pointer, "" for the whole document) and what.
struct Violation {
  std::string place;
  std::string rule;
};

class Schema {
 public:
  // Reads and compiles the schema in `file_name`. Errors, no line end:
  //   schema <file>: <read fault>                  (the import file's read errors)
  //   schema <file>: not JSON: <fault with line and column>
  //   schema <file>: not a valid schema: <fault>   (also a $ref to another document)
  static common::Result<Schema> Load(const std::string& file_name);

  Schema(Schema&&) noexcept;
  Schema& operator=(Schema&&) noexcept;
  ~Schema();

  // Every rule `document` breaks, in the order the checker found them; empty when none.
  std::vector<Violation> Check(const nlohmann::json& document) const;

 private:
  struct Compiled;
  explicit Schema(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// The refusal of a document that breaks the schema: one line per violation,
// "<file>: at <place>: <rule> (schema <schema file>)", the place "/" for the whole document.
std::string ViolationLines(const std::string& file_name, const std::string& schema_file,
                           const std::vector<Violation>& violations);

}  // namespace cfgctl::cli
