#pragma once
// validate FILE: the checks an import makes of its document before anything is written, without
// etcd: the decode by the file's format and, when a schema is set, the schema.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Reads and decodes `file_name` (cli/import_file.h) and checks it against settings.schema_file
// when it is set. Prints, each with a line end:
//   <file> matches the schema <schema>                     (status 0)
//   <file> is well-formed <format>; no schema is set (schema_file, -schema)   (status 0)
// Errors, each with a line end: the file's read error; "decode <format> failed. error:<fault>";
// the schema's own error; or one line per violation (cli/schema.h), then
// "<file> does not match the schema <schema>".
common::Result<void> Validate(const Context& ctx, const std::string& file_name);

}  // namespace cfgctl::cli
