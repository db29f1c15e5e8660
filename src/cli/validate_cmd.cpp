/*
 * Takes one document through reading, decoding and the schema in that order, and the first step to
 * fail decides the error. A success line is printed only after each step that applies has passed.
 */
#include "cli/validate_cmd.h"

#include "cli/import_file.h"
#include "cli/import_format.h"

namespace cfgctl::cli {

common::Result<void> Validate(const Context& ctx, const std::string& file_name) {
  common::Result<std::string> data = ctx.read_import(file_name);
  if (!data) return common::Fail(data.error().text + "\n");
  const DocumentFormat format = FormatOfFile(file_name);
  const std::string format_name(FormatName(format));
  // The tree is built only to learn whether decoding fails; the schema check below starts again
  // from the raw text.
  if (common::Result<ImportTree> tree = DecodeDocument(format, *data, ImportValues::kStrings);
      !tree) {
    return common::Fail("decode " + format_name + " failed. error:" + tree.error().text + "\n");
  }
  const std::string& schema_file = ctx.settings.schema_file;
  if (schema_file.empty()) {
    return ctx.out.Print(file_name + " is well-formed " + format_name +
                         "; no schema is set (schema_file, -schema)\n");
  }
  common::Result<std::vector<Violation>> violations = SchemaViolations(schema_file, format, *data);
  // An error here comes from the check itself, while a document that breaks the schema yields a
  // non-empty list.
  if (!violations) return common::Fail(violations.error().text + "\n");
  if (!violations->empty()) {
    return common::Fail(ViolationLines(file_name, schema_file, *violations) + file_name +
                        " does not match the schema " + schema_file + "\n");
  }
  return ctx.out.Print(file_name + " matches the schema " + schema_file + "\n");
}

}  // namespace cfgctl::cli
