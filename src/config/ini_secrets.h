#pragma once
// What the settings file's error texts may show of a line. A syntax error quotes the line it
// stopped at, and a mistyped secret setting ("etcd_password SeCrEt77", no "=") would print the
// secret with it. The texts keep their form; the secret part reads "xxxxx".

#include <string>
#include <string_view>

namespace cfgctl::config {

// `line` as an error text may quote it: after the first secret setting's name in it (and the
// blanks that follow the name), the rest up to its line feed reads "xxxxx"; every password the
// user-information rule finds (common/userinfo.h) reads "xxxxx" too. The line feed stays.
//   "etcd_password SeCrEt77\n" -> "etcd_password xxxxx\n"
//   "[etcd_addrs = http://u:pw@h\n" -> "[etcd_addrs = http://u:xxxxx@h\n"
std::string ShownLine(std::string_view line);

// `text` with everything up to its line feed read as "xxxxx": the shown form of a secret
// setting's value, or of a line inside one. The opening `quote` of a quoted value stays.
std::string ShownSecret(std::string_view text, std::string_view quote = {});

// Whether `name` is one of kSecretSettings (config/secret_settings.h).
bool IsSecretSetting(std::string_view name);

}  // namespace cfgctl::config
