#include "etcd/v3/keys.h"

#include "http/url.h"

namespace cfgctl::etcd {
namespace {

constexpr std::string_view kKeysPrefix = "/v2/keys";

}  // namespace

Result<std::string> V3Key(std::string_view path) {
  const std::string cleaned = KeyRequestPath("", kKeysPrefix, path);
  if (!cleaned.starts_with(kKeysPrefix) ||
      (cleaned.size() > kKeysPrefix.size() && cleaned[kKeysPrefix.size()] != '/')) {
    return Fail("key " + std::string(path) + " leaves the key space (cleaned to " + cleaned + ")");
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

}  // namespace cfgctl::etcd
