#include "etcd/v3/keys.h"

#include "http/url.h"

namespace cfgctl::etcd::v3 {
namespace {

constexpr std::string_view kKeysPrefix = "/v2/keys";

// Whether cleaning leaves `path` as it is: rooted, and no element empty (but the one after a
// trailing "/"), "." or "..". Most key paths are, and then their key is the path itself.
bool IsClean(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t begin = 1;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    if (element.empty() || element == "." || element == "..") return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

common::Result<std::string> V3Key(std::string_view path) {
  if (IsClean(path)) {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
  }
  const std::string cleaned = http::KeyRequestPath("", kKeysPrefix, path);
  if (!cleaned.starts_with(kKeysPrefix) ||
      (cleaned.size() > kKeysPrefix.size() && cleaned[kKeysPrefix.size()] != '/')) {
    return common::Fail("key " + std::string(path) + " leaves the key space (cleaned to " +
                        cleaned + ")");
  }
  std::string key = cleaned.substr(kKeysPrefix.size());
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  if (key.empty()) key = "/";
  return key;
}

std::string PrefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(end.back());
    if (last < 0xFF) {
      ++last;
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');
}

std::string ChildPrefix(std::string_view v3key) {
  if (v3key == "/") return "/";
  return std::string(v3key) + "/";
}

}  // namespace cfgctl::etcd::v3
