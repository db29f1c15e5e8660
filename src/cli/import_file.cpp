#include "cli/import_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  return {};
}

}  // namespace

Result<std::string> ReadImportFile(const std::string& name) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
  const int number = OpenRetrying(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (number < 0) return Fail("open " + name + ": " + SystemErrorText(errno));
  const FileDescriptor fd(number);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Fail("read " + name + ": " + SystemErrorText(errno));
  if (const std::string_view kind = SpecialKind(info.st_mode); !kind.empty()) {
    return Fail("read " + name + ": is " + std::string(kind) + ", not a regular file");
  }
  const std::string too_large = "read " + name + ": larger than the import limit of 256 MiB";
  if (static_cast<std::size_t>(info.st_size) > kMaxImportBytes) return Fail(too_large);
  std::string data;
  if (S_ISREG(info.st_mode)) data.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("read " + name + ": " + SystemErrorText(errno));
    if (n == 0) return data;
    // A file that grows while it is read is held to the same limit.
    if (data.size() + static_cast<std::size_t>(n) > kMaxImportBytes) return Fail(too_large);
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<void> CheckKeysStayInside(const std::string& basePath, const JsonObject& root) {
  const std::string base = etcd::CleanPath("/" + basePath);
  std::string refused;
  WalkImport(basePath, root, [&](const std::string& path, const JsonMember& member) {
    if (member.kind != JsonMember::Kind::kString && member.kind != JsonMember::Kind::kValue) {
      return true;  // written nowhere
    }
    // Only a name holding ".." can lift a key above the base: the cleaning is skipped for the
    // rest, so a large import pays one scan of each path.
    if (path.find("..", basePath.size()) == std::string::npos) return true;
    const std::string cleaned = etcd::CleanPath("/" + path);
    const bool inside = cleaned == base || base == "/" ||
                        (cleaned.starts_with(base) && cleaned[base.size()] == '/');
    if (inside) return true;
    refused = "import refused. error:the key " + Quote(path) + " leaves the base path " + base +
              " (it would be " + cleaned + "); nothing was written\n";
    return false;
  });
  if (!refused.empty()) return Fail(std::move(refused));
  return {};
}

Result<JsonObject> LoadImport(const config::Settings& settings, const std::string& file_name,
                              const std::string& basePath, const ImportReader& read) {
  const Result<ImportValues>& values = settings.import_values;
  if (!values) return std::unexpected(values.error());
  Result<std::string> data = read(file_name);
  if (!data) return std::unexpected(std::move(data.error()));
  Result<JsonObject> document = DecodeImport(*data, *values);
  if (!document) return Fail("decode json failed. error:" + document.error().text);
  if (Result<void> inside = CheckKeysStayInside(basePath, *document); !inside) {
    return std::unexpected(std::move(inside.error()));
  }
  return document;
}

}  // namespace cfgctl::cli
