/*
 * Builds Settings in passes: each key, then the secrets' sources, then the checks that span
 * settings. Only a failed load returns an error; later failures are kept in their fields.
 */
#include "config/load_settings.h"

#include <cstdlib>

#include "config/ini.h"
#include "config/secrets.h"

namespace cfgctl::config {

common::Result<Settings> LoadSettings(const std::string& path) {
  common::Result<IniDocument> doc = LoadIni(path);
  if (!doc) return std::unexpected(doc.error());
  Settings settings = ReadSettings(*doc);
  settings.secret_sources = ApplySecretSources(settings, std::getenv);
  settings.cluster_access = CheckClusterAccess(settings);  // the password may have come now
  // Runs only when the other checks passed, so their error is not overwritten.
  if (settings.cluster_access && !settings.etcd_user.empty() && settings.etcd_password.empty()) {
    settings.cluster_access = common::Fail(
        "etcd_user is set without a password: none of CFGCTL_ETCD_PASSWORD, "
        "etcd_password_file and etcd_password gives one");
  }
  return settings;
}

}  // namespace cfgctl::config
