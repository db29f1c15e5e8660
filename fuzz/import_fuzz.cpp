// Fuzz target: the import decoder and the walk of its result, as a dry run. The walk is the
// import's own (depth first in document order, one path per member under the base path), but
// a string member is only echoed into memory: nothing is written anywhere.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/import_json.h"
#include "common/utf8.h"

namespace {

using cfgctl::cli::JsonMember;
using cfgctl::cli::JsonObject;

constexpr std::string_view kBasePath = "/shop/dev/config";

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const int len = cfgctl::DecodeRune(text, i, rune);
    if (len == 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// The import's walk, without recursion, echoing each string into `echo` instead of writing it.
void DryRunWalk(const JsonObject& root, std::string& echo) {
  struct Frame {
    const JsonObject* object;
    std::size_t next;
    std::size_t path_size;
  };
  std::string path(kBasePath);
  std::vector<Frame> stack{{&root, 0, path.size()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.object->members.size()) {
      stack.pop_back();
      continue;
    }
    const JsonMember& member = frame.object->members[frame.next++];
    // Decoded names and strings are always valid UTF-8 (bad bytes became U+FFFD).
    if (!IsValidUtf8(member.name) || !IsValidUtf8(member.text)) std::abort();
    path.resize(frame.path_size);
    path += '/';
    path += member.name;
    switch (member.kind) {
      case JsonMember::Kind::kObject:
        if (member.object == nullptr) std::abort();
        stack.push_back({member.object.get(), 0, path.size()});
        break;
      case JsonMember::Kind::kString:
        echo.clear();
        echo.append(path).append("    ").append(member.text).append("\n");
        break;
      case JsonMember::Kind::kOther:
        if (member.object != nullptr || !member.text.empty()) std::abort();
        echo.clear();
        echo.append(path).append(" :is not map or string\n");
        break;
    }
    if (stack.size() > cfgctl::cli::kMaxImportDepth + 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cfgctl::Result<JsonObject> decoded = cfgctl::cli::DecodeImport(text);
  if (!decoded) {
    if (decoded.error().text.empty()) std::abort();
    return 0;
  }
  std::string echo;
  DryRunWalk(*decoded, echo);
  return 0;
}
