/*
 * Turns the settings file into a Settings value, which later helps keep a password out of
 * messages. LoadSettings copies the default section into fields and also keeps the comment cut
 * from the addresses. HideCutPassword needs that comment and the last address to recognise a
 * password fragment.
 */
#include "cli/settings.h"

#include <cstdlib>

#include "config/ini.h"

namespace cfgctl::cli {
namespace {

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    pieces.push_back(text.substr(start, comma - start));
  }
  // The rest after the last comma is pushed even when empty, so there is at least one piece: ""
  // gives one empty piece, "a,,b" gives "a", "" and "b".
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string SettingsPath() {
  const char* path = std::getenv("CFGCTL_CONFIG");
  return path != nullptr ? std::string(path) : std::string("./app.conf");
}

Result<Settings> LoadSettings(const std::string& path) {
  Result<config::IniDocument> cfg = config::LoadIni(path);
  if (!cfg) return std::unexpected(cfg.error());
  auto read = [&cfg](std::string_view key) { return config::ReadValue(*cfg, "", key); };
  Settings settings;
  settings.etcdAddrs = SplitAtCommas(read("etcd_addrs"));
  settings.etcdAddrsComment = config::InlineComment(*cfg, "", "etcd_addrs");
  settings.runmode = read("runmode");
  settings.encryptKey = read("encrypt_key");
  settings.projectName = read("project_name");
  settings.set = read("set");
  settings.etcdApi = read("etcd_api");
  settings.etcdCacert = read("etcd_cacert");
  settings.etcdCert = read("etcd_cert");
  settings.etcdKey = read("etcd_key");
  settings.etcdUser = read("etcd_user");
  settings.etcdPassword = read("etcd_password");
  settings.importValues = read("import_values");
  settings.encryptMode = read("encrypt_mode");
  for (std::string& key : SplitAtCommas(read("decrypt_keys"))) {
    if (!key.empty()) settings.decryptKeys.push_back(std::move(key));
  }
  settings.encryptKeyFile = read("encrypt_key_file");
  settings.etcdPasswordFile = read("etcd_password_file");
  return settings;
}

std::string HideCutPassword(std::string message, const Settings& settings) {
  if (settings.etcdAddrsComment.find('@') == std::string::npos) return message;
  // The comment ended the whole value, so only the last entry can be cut. back() needs a non-empty
  // list, which LoadSettings provides.
  const std::string_view entry = settings.etcdAddrs.back();
  const std::size_t scheme = entry.find("://");
  const std::size_t colon = entry.find(':', scheme == std::string_view::npos ? 0 : scheme + 3);
  // An empty fragment would match at every position and the loop below would never end.
  if (colon == std::string_view::npos || colon + 1 == entry.size()) return message;
  const std::string fragment(entry.substr(colon + 1));
  for (std::size_t at = 0; (at = message.find(fragment, at)) != std::string::npos;) {
    message.replace(at, fragment.size(), "xxxxx");
    // Resumes after the mask, so a fragment such as "x" is not found again inside it.
    at += 5;
  }
  return message;
}

}  // namespace cfgctl::cli
