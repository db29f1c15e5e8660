// Fuzz target: the import decoder in both of its modes and the walk of its result, as a dry
// run. The walk is the import's own (depth first in document order, one path per member under
// the base path), but a string member is only echoed into memory: nothing is written anywhere.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/import_json.h"
#include "common/utf8.h"

namespace {

using cfgctl::cli::ImportMember;
using cfgctl::cli::ImportTree;

constexpr std::string_view kBasePath = "/shop/dev/config";

// The import's walk, echoing each string into `echo` instead of writing it.
void DryRunWalk(const ImportTree& root, std::string& echo) {
  cfgctl::cli::WalkImport(
      std::string(kBasePath), root, [&echo](const std::string& path, const ImportMember& member) {
        // Decoded names and strings are always valid UTF-8 (bad bytes became
        // U+FFFD).
        if (!cfgctl::common::IsValidUtf8(member.name) || !cfgctl::common::IsValidUtf8(member.text))
          std::abort();
        if (member.kind == ImportMember::Kind::kObject) std::abort();  // objects are entered
        if (member.kind != ImportMember::Kind::kString && !member.text.empty()) std::abort();
        echo.clear();
        if (member.kind == ImportMember::Kind::kString) {
          echo.append(path).append("    ").append(member.text).append("\n");
        } else {
          echo.append(path).append(" :is not map or string\n");
        }
        return true;
      });
}

// The paths the walk visits, with each member's kind.
std::string Paths(const ImportTree& root) {
  std::string paths;
  cfgctl::cli::WalkImport(
      std::string(kBasePath), root, [&paths](const std::string& path, const ImportMember& member) {
        paths.append(path).append(member.kind == ImportMember::Kind::kString ? " s\n" : " o\n");
        return true;
      });
  return paths;
}

// Under import_values = all the same document decodes the same way, the same members are
// visited, and every kept value is valid UTF-8 JSON text that the decoder itself accepts.
void CheckAllValues(std::string_view text, const ImportTree& strings) {
  cfgctl::common::Result<ImportTree> all =
      cfgctl::cli::DecodeJson(text, cfgctl::cli::ImportValues::kAll);
  if (!all) std::abort();
  if (Paths(*all) != Paths(strings)) std::abort();
  cfgctl::cli::WalkImport(std::string(kBasePath), *all,
                          [](const std::string&, const ImportMember& m) {
                            if (m.kind != ImportMember::Kind::kValue) return true;
                            if (m.text.empty() || !cfgctl::common::IsValidUtf8(m.text))
                              std::abort();
                            if (!cfgctl::cli::DecodeJson("{\"v\":" + m.text + "}")) std::abort();
                            return true;
                          });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cfgctl::common::Result<ImportTree> decoded = cfgctl::cli::DecodeJson(text);
  if (!decoded) {
    if (decoded.error().text.empty()) std::abort();
    cfgctl::common::Result<ImportTree> all =
        cfgctl::cli::DecodeJson(text, cfgctl::cli::ImportValues::kAll);
    if (all || all.error().text != decoded.error().text) std::abort();
    return 0;
  }
  std::string echo;
  DryRunWalk(*decoded, echo);
  CheckAllValues(text, *decoded);
  return 0;
}
