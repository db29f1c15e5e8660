#pragma once
// The settings of a run, read in one place from the default section of the settings file:
// the five that start-up has always read, in their fixed order, then the newer ones.

#include <string>
#include <vector>

#include "common/error.h"

namespace cfgctl::cli {

struct Settings {
  // Read first, in this order.
  std::vector<std::string> etcdAddrs;  // etcd_addrs split at every ","
  std::string etcdAddrsComment;        // the inline comment cut from etcd_addrs, if any
  std::string runmode;
  std::string encryptKey;
  std::string projectName;
  std::string set;  // the dry-run switch: "no" makes every write only echo

  // Read after the five above; each is the empty text when missing.
  std::string etcdApi;       // etcd_api: "", "v2" or "v3"
  std::string etcdCacert;    // etcd_cacert: PEM file of trusted CAs
  std::string etcdCert;      // etcd_cert: client certificate, PEM
  std::string etcdKey;       // etcd_key: the client certificate's key, PEM
  std::string etcdUser;      // etcd_user
  std::string etcdPassword;  // etcd_password; never printed
  std::string importValues;  // import_values: "", "strings" or "all"

  // Value encryption (cli/values.h) and the secrets' other sources (cli/secrets.h).
  std::string encryptMode;               // encrypt_mode: "" or "ecb" (the default), or "gcm"
  std::vector<std::string> decryptKeys;  // decrypt_keys split at ",", empty pieces dropped
  std::string encryptKeyFile;            // encrypt_key_file
  std::string etcdPasswordFile;          // etcd_password_file
};

// The settings file: $CFGCTL_CONFIG when that variable is set, else "./app.conf".
std::string SettingsPath();

// Loads the file at `path` and reads every setting. The error is the file's load error.
Result<Settings> LoadSettings(const std::string& path);

// `message` with a password that the settings file's comment rule cut short masked as "xxxxx".
// An unquoted "#" or ";" inside a password ("http://u:s3cr3t#x@h:2379") ends the value there,
// so the URL parser sees "http://u:s3cr3t" and names ":s3cr3t" as a bad port. When the cut
// comment holds an "@" (the rest of the user information), the text after the last entry's
// user name is taken for the start of a password and hidden wherever it appears.
std::string HideCutPassword(std::string message, const Settings& settings);

}  // namespace cfgctl::cli
