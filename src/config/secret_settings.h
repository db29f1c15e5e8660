#pragma once
// The settings whose values are secrets: the one list that the settings file's error texts
// (config/ini_secrets.h) and the diagnostics (cli/secrets.h) hide alike.

#include <array>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace cfgctl::config {

// A secret setting: its name in the settings file and its field in Settings.
struct SecretSetting {
  std::string_view name;
  std::string Settings::*value;
};

inline constexpr std::array<SecretSetting, 2> kSecretSettings = {{
    {"etcd_password", &Settings::etcd_password},
    {"encrypt_key", &Settings::encrypt_key},
}};

}  // namespace cfgctl::config
