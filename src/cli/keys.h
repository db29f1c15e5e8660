#pragma once
// The configured encryption keys as messages name them: by fingerprint, never by content, and
// the check of their sizes that every command newer than set, set-from-file and get makes
// before it sends anything.

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::cli {

using config::Settings;

// The fingerprint of a key (crypto/gcm.h), computed once per key and run. Fails only when
// libcrypto does.
common::Result<std::string> Fingerprint(std::string_view key);

// A configured key and the setting it serves as: "encrypt_key" or "decrypt_keys".
struct ConfiguredKey {
  std::string_view key;
  std::string_view role;
};

// The configured key whose fingerprint is `fingerprint`: encrypt_key, then decrypt_keys. Error:
//   no configured key has fingerprint <fp> (<ConfiguredFingerprints>)
common::Result<ConfiguredKey> KeyFor(std::string_view fingerprint, const Settings& settings);

// The configured keys by fingerprint, a key of a size AES refuses flagged as such:
//   encrypt_key: <fp>; decrypt_keys: <fp>, <fp> [33 bytes, a size AES refuses]
// with "encrypt_key: not set" and "decrypt_keys: none" where there is none.
common::Result<std::string> ConfiguredFingerprints(const Settings& settings);

// Refuses a configured key whose size AES refuses, naming where it came from (the setting, the
// variable or the file setting) and its size, and an unknown overwrite_undecryptable. Errors,
// each with a line end:
//   encrypt_key_file: the key is 33 bytes long; AES takes keys of 16, 24 or 32 bytes
//   CFGCTL_DECRYPT_KEYS: key 2 is 33 bytes long; AES takes keys of 16, 24 or 32 bytes
common::Result<void> CheckKeys(const Settings& settings);

}  // namespace cfgctl::cli
