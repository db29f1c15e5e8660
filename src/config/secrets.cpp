/*
 * Finds each secret in its variable, then its file, and otherwise leaves the value already read
 * from the settings file. Resolve does the lookup for one secret, and ApplySecretSources runs it
 * for the encryption key, the older keys and the password in turn. The older keys pass through a
 * text that SplitKeyList cuts up.
 */
#include "config/secrets.h"

#include <string>

#include "common/file.h"

namespace cfgctl::config {
namespace {

// Where one secret may come from, besides the settings file's own key.
struct Sources {
  const char* variable;
  const char* file_setting;
};

// The text of the variable, else of the file setting's file; false when neither gives one (the
// settings file's value then stands). `source` is set to the name of the one that gave it.
common::Result<bool> Resolve(std::string& secret, std::string& source, const Sources& sources,
                             const std::string& path, const Environment& environment) {
  // A variable that is set but empty falls through to the file, so it cannot blank a secret.
  if (const char* value = environment(sources.variable); value != nullptr && *value != '\0') {
    secret = value;
    source = sources.variable;
    return true;
  }
  if (path.empty()) return false;
  common::Result<std::string> content = common::ReadFile(path);
  if (!content) {
    const std::string& cause = content.error().text;
    // Keeps what follows the last ": ", so a cause ending in ": is a directory" gives just "is a
    // directory" and drops a path named before it.
    const std::size_t colon = cause.rfind(": ");
    const std::string reason = colon == std::string::npos ? cause : cause.substr(colon + 2);
    return common::Fail(std::string(sources.file_setting) +
                        ": cannot read the file it names: " + reason + "\n");
  }
  if (content->ends_with('\n')) {
    content->pop_back();
    if (content->ends_with('\r')) content->pop_back();
  }
  // An empty file still counts as found, so it replaces the settings file's value with the empty
  // text.
  secret = std::move(*content);
  source = sources.file_setting;
  return true;
}

common::Result<void> ResolveDecryptKeys(Settings& settings, const Environment& environment) {
  // Keeps the raw text apart from the list, which is replaced whole, and only when a source was
  // found.
  std::string text;
  common::Result<bool> found =
      Resolve(text, settings.decrypt_keys_source, {"CFGCTL_DECRYPT_KEYS", "decrypt_keys_file"},
              settings.decrypt_keys_file, environment);
  if (!found) return std::unexpected(found.error());
  if (*found) settings.decrypt_keys = SplitKeyList(text);
  return {};
}

}  // namespace

std::vector<std::string> SplitKeyList(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The clamp matters at the last piece: npos + 1 would wrap to 0 and the loop would start over.
    const std::size_t end = std::min(text.find_first_of(",\n", start), text.size());
    std::string_view key = text.substr(start, end - start);
    // Only a "\r" right before "\n" belongs to the line end; one before a comma or at the text's
    // end stays in the key.
    if (end < text.size() && text[end] == '\n' && key.ends_with('\r')) key.remove_suffix(1);
    if (!key.empty()) keys.emplace_back(key);
    start = end + 1;
  }
  return keys;
}

// Stops at the first source that fails; secrets resolved before it keep their new values.
common::Result<void> ApplySecretSources(Settings& settings, const Environment& environment) {
  common::Result<bool> key =
      Resolve(settings.encrypt_key, settings.encrypt_key_source,
              {"CFGCTL_ENCRYPT_KEY", "encrypt_key_file"}, settings.encrypt_key_file, environment);
  if (!key) return std::unexpected(key.error());
  if (common::Result<void> older = ResolveDecryptKeys(settings, environment); !older) return older;
  std::string password_source;
  common::Result<bool> password = Resolve(settings.etcd_password, password_source,
                                          {"CFGCTL_ETCD_PASSWORD", "etcd_password_file"},
                                          settings.etcd_password_file, environment);
  if (!password) return std::unexpected(password.error());
  return {};
}

}  // namespace cfgctl::config
