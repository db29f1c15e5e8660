/*
 * Turns an import file's name into a decoded tree, or into an error before anything is written.
 * LoadImport runs the steps and stops at the first that fails: the setting, the read, the decode,
 * the schema check, the key check. With a schema set the text is decoded twice, once into the tree
 * that the import writes from and once into typed JSON for the check. The reader is a parameter,
 * with ReadImportFile as its default.
 */
#include "cli/import_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "cli/import_format.h"
#include "common/file.h"
#include "common/quote.h"
#include "http/url.h"

namespace cfgctl::cli {
namespace {

// What a file that is neither a regular file nor a directory is; empty for those two.
std::string_view SpecialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  // A directory passes here because read() then fails on it with EISDIR, which supplies its
  // message. A symbolic link cannot show up, as the mode comes from an opened descriptor.
  return {};
}

}  // namespace

common::Result<std::string> ReadImportFile(const std::string& name) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
  const int number = common::OpenRetrying(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (number < 0) return common::Fail("open " + name + ": " + common::SystemErrorText(errno));
  const common::FileDescriptor fd(number);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return common::Fail("read " + name + ": " + common::SystemErrorText(errno));
  if (const std::string_view kind = SpecialKind(info.st_mode); !kind.empty()) {
    return common::Fail("read " + name + ": is " + std::string(kind) + ", not a regular file");
  }
  const std::string too_large = "read " + name + ": larger than the import limit of 256 MiB";
  // The limit itself is allowed: a file of 268435456 bytes passes, and one byte more is refused
  // before any read.
  if (static_cast<std::size_t>(info.st_size) > kMaxImportBytes) return common::Fail(too_large);
  std::string data;
  // Just saves reallocations: the loop goes by what read() returns, so a file that reports size 0
  // is still read to its end.
  if (S_ISREG(info.st_mode)) data.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::Fail("read " + name + ": " + common::SystemErrorText(errno));
    if (n == 0) return data;
    // A file that grows while it is read is held to the same limit.
    if (data.size() + static_cast<std::size_t>(n) > kMaxImportBytes) return common::Fail(too_large);
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

common::Result<void> CheckKeysStayInside(const std::string& basePath, const ImportTree& root) {
  const std::string base = http::CleanPath("/" + basePath);
  std::string refused;
  WalkImport(basePath, root, [&](const std::string& path, const ImportMember& member) {
    if (member.kind != ImportMember::Kind::kString && member.kind != ImportMember::Kind::kValue) {
      return true;  // written nowhere
    }
    // Only a name holding ".." can lift a key above the base: the cleaning is skipped for the
    // rest, so a large import pays one scan of each path.
    if (path.find("..", basePath.size()) == std::string::npos) return true;
    const std::string cleaned = http::CleanPath("/" + path);
    // The slash test keeps siblings out: with base /app, the name ../app2/x cleans to /app2/x,
    // which starts with /app but goes on with '2'. A base of / needs its own case, since /x has no
    // slash at index 1. A name such as a..b gets this far and passes.
    const bool inside = cleaned == base || base == "/" ||
                        (cleaned.starts_with(base) && cleaned[base.size()] == '/');
    if (inside) return true;
    refused = "import refused. error:the key " + common::Quote(path) + " leaves the base path " +
              base + " (it would be " + cleaned + "); nothing was written\n";
    // Ends the walk, so the error names the first key that leaves the base.
    return false;
  });
  if (!refused.empty()) return common::Fail(std::move(refused));
  return {};
}

// `data` must have passed DecodeDocument: for JSON, the typed decode turns a syntax error into a
// discarded value, not into a failed Result, and that value would go on to Check.
common::Result<std::vector<Violation>> SchemaViolations(const std::string& schema_file,
                                                        DocumentFormat format,
                                                        std::string_view data) {
  common::Result<Schema> schema = Schema::Load(schema_file);
  if (!schema) return std::unexpected(std::move(schema.error()));
  common::Result<nlohmann::json> typed = DecodeTypedDocument(format, data);
  if (!typed) return std::unexpected(std::move(typed.error()));
  return schema->Check(*typed);
}

common::Result<ImportTree> LoadImport(const config::Settings& settings,
                                      const std::string& file_name, const std::string& basePath,
                                      const ImportReader& read) {
  // The setting is held as a Result, so a bad value is reported here, before the file is opened.
  const common::Result<ImportValues>& values = settings.import_values;
  if (!values) return std::unexpected(values.error());
  common::Result<std::string> data = read(file_name);
  if (!data) return std::unexpected(std::move(data.error()));
  const DocumentFormat format = FormatOfFile(file_name);
  common::Result<ImportTree> document = DecodeDocument(format, *data, *values);
  if (!document) {
    return common::Fail("decode " + std::string(FormatName(format)) +
                        " failed. error:" + document.error().text);
  }
  if (!settings.schema_file.empty()) {
    common::Result<std::vector<Violation>> violations =
        SchemaViolations(settings.schema_file, format, *data);
    if (!violations) return common::Fail("import refused. error:" + violations.error().text + "\n");
    if (!violations->empty()) {
      return common::Fail(ViolationLines(file_name, settings.schema_file, *violations) +
                          "import refused. error:" + file_name + " does not match the schema " +
                          settings.schema_file + "; nothing was written\n");
    }
  }
  // Comes last, so a document that also breaks the schema is reported for the schema alone.
  if (common::Result<void> inside = CheckKeysStayInside(basePath, *document); !inside) {
    return std::unexpected(std::move(inside.error()));
  }
  return document;
}

}  // namespace cfgctl::cli
