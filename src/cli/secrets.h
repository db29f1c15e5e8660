#pragma once
// The secrets no diagnostic shows: what the settings hold as passwords and keys, and every
// password a mistyped endpoint entry leaves where no URL parser calls it one.

#include <string>
#include <vector>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::cli {

using config::Settings;

// The secret settings' values (config/secret_settings.h), and for every etcd_addrs entry each
// password the user-information rule finds in it (common/userinfo.h), as written and
// percent-decoded. Empty texts are left out; the longest come first.
std::vector<std::string> SecretTexts(const Settings& settings);

// `message` with every secret text shown as "xxxxx". Only for diagnostics: a value that get
// prints is never passed here.
std::string HideSecrets(std::string message, const Settings& settings);

// A failure with its message passed through HideSecrets; success as it is.
common::Result<void> HideSecrets(common::Result<void> result, const Settings& settings);

}  // namespace cfgctl::cli
