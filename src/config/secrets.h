#pragma once
// The secrets a run may need, taken from outside the settings file when the operator says so.
// For each, the first source that gives it wins:
//   encryption key:  $CFGCTL_ENCRYPT_KEY,  the file named by encrypt_key_file,  encrypt_key;
//   older keys:      $CFGCTL_DECRYPT_KEYS, the file named by decrypt_keys_file, decrypt_keys;
//   etcd password:   $CFGCTL_ETCD_PASSWORD, the file named by etcd_password_file, etcd_password.
// A variable counts when it is set and not empty; a file gives its whole content with one
// trailing line end ("\n" or "\r\n") removed. The older keys from a variable or a file are
// separated by commas or line ends. Secrets are never part of a message, and neither is the
// path a file setting holds: a secret typed there by mistake would be printed with it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::config {

// The environment as the sources see it: the variable's value, or nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// Replaces settings.encrypt_key, settings.decrypt_keys and settings.etcd_password by the source
// that wins, and records its name in encrypt_key_source and decrypt_keys_source. A file that
// cannot be read (only read when no variable wins) fails with
//   <setting>: cannot read the file it names: <cause>
// and a line feed, naming the setting, never the path or the content.
common::Result<void> ApplySecretSources(Settings& settings, const Environment& environment);

// The keys of a decrypt keys text from a variable or a file: split at every "," and line end
// ("\n", "\r\n"), empty pieces left out.
std::vector<std::string> SplitKeyList(std::string_view text);

}  // namespace cfgctl::config
