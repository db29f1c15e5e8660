#pragma once
// The import document on its way in, shared by set-from-file and diff: the import_values
// setting's check, the file read (regular files only, up to a cap), the decode, and the rule that
// no key may leave the base path.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/import_tree.h"
#include "cli/schema.h"
#include "common/error.h"

namespace cfgctl::cli {

// The largest import file read: larger ones are refused before they are read.
inline constexpr std::size_t kMaxImportBytes = std::size_t{256} << 20;

// Reads an import file whole; ReadImportFile, or a test's in-memory files.
using ImportReader = std::function<common::Result<std::string>(const std::string& name)>;

// Reads a regular file whole. Errors, with no line end: "open <name>: <cause>",
// "read <name>: <cause>" (a directory: "read <name>: is a directory"),
// "read <name>: is a FIFO, not a regular file" (also a character device, a block device, a
// socket), and "read <name>: larger than the import limit of 256 MiB".
common::Result<std::string> ReadImportFile(const std::string& name);

// Fails when a key the document writes would leave `basePath` once the request path is cleaned
// ("..", or a name with ".." segments); names of empty or "." segments stay allowed. Error:
// import refused. error:the key "<path>" leaves the base path <base> (it would be <cleaned>);
// nothing was written
// followed by a line feed. Walks the whole document before anything is written or echoed.
common::Result<void> CheckKeysStayInside(const std::string& basePath, const ImportTree& root);

// Every rule of the JSON Schema in `schema_file` that the document `data` breaks; errors are the
// schema's (cli/schema.h) and the typed decode's.
common::Result<std::vector<Violation>> SchemaViolations(const std::string& schema_file,
                                                        config::DocumentFormat format,
                                                        std::string_view data);

// The import_values setting's error (config/settings.h), the file (through `read`), its decode
// by the format its name tells (cli/import_format.h: "decode json failed. error:<fault>", or
// "decode yaml" or "decode toml", no line end), the schema check when schema_file is set (the
// violations' lines, then "import refused. error:<file> does not match the schema <schema>;
// nothing was written"; or "import refused. error:<the schema's error>"; each with a line
// end) and the key check, in that order.
common::Result<ImportTree> LoadImport(const config::Settings& settings,
                                      const std::string& file_name, const std::string& basePath,
                                      const ImportReader& read = ReadImportFile);

}  // namespace cfgctl::cli
