/*
 * Replaces the two secrets in a Settings already filled from its file, one after the other through
 * Resolve, which stops at the first source that counts and turns a read failure into a message
 * naming the setting.
 */
#include "config/secrets.h"

#include <string>

#include "common/file.h"

namespace cfgctl::config {
namespace {

// `secret` from the variable, else from the file setting, else left as the settings file gave.
Result<void> Resolve(std::string& secret, const char* variable, const char* file_setting,
                     const std::string& path, const Environment& environment) {
  if (const char* value = environment(variable); value != nullptr && *value != '\0') {
    secret = value;
    return {};
  }
  if (path.empty()) return {};
  Result<std::string> content = ReadFile(path);
  if (!content) {
    // Only what follows the last ": " is kept, as the path is already named in the new message:
    // "a: b: c" gives "c".
    const std::string& cause = content.error().text;
    const std::size_t colon = cause.rfind(": ");
    const std::string reason = colon == std::string::npos ? cause : cause.substr(colon + 2);
    return Fail(std::string(file_setting) + ": cannot read " + path + ": " + reason + "\n");
  }
  // At most one line end goes: "k\r\n\n" becomes "k\r\n", and a CR with no LF after it stays.
  if (content->ends_with('\n')) {
    content->pop_back();
    if (content->ends_with('\r')) content->pop_back();
  }
  secret = std::move(*content);
  return {};
}

}  // namespace

Result<void> ApplySecretSources(Settings& settings, const Environment& environment) {
  // A failure here returns before the password is resolved, so etcd_password keeps its settings
  // file value.
  if (Result<void> r = Resolve(settings.encrypt_key, "CFGCTL_ENCRYPT_KEY", "encrypt_key_file",
                               settings.encrypt_key_file, environment);
      !r) {
    return r;
  }
  return Resolve(settings.etcd_password, "CFGCTL_ETCD_PASSWORD", "etcd_password_file",
                 settings.etcd_password_file, environment);
}

}  // namespace cfgctl::config
