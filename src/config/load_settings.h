#pragma once
// A run's settings, whole: the settings file read (config/settings.h), then the secrets' other
// sources (config/secrets.h).

#include <string>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::config {

// Loads the file at `path`, reads every setting, then the secrets' other sources from the
// process's environment. The error is the file's load error.
common::Result<Settings> LoadSettings(const std::string& path);

}  // namespace cfgctl::config
