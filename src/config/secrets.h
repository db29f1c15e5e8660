#pragma once
// The two secrets a run may need, taken from outside the settings file when the operator says
// so. For each, the first source that gives it wins:
//   encryption key: $CFGCTL_ENCRYPT_KEY, the file named by encrypt_key_file, encrypt_key;
//   etcd password:  $CFGCTL_ETCD_PASSWORD, the file named by etcd_password_file, etcd_password.
// A variable counts when it is set and not empty; a file gives its whole content with one
// trailing line end ("\n" or "\r\n") removed. Secrets are never part of a message.

#include <functional>

#include "common/error.h"
#include "config/settings.h"

namespace cfgctl::config {

// The environment as the sources see it: the variable's value, or nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// Replaces settings.encrypt_key and settings.etcd_password by the source that wins. A file that
// cannot be read (only read when no variable wins) fails with
// "<setting>: cannot read <path>: <cause>\n", naming the setting and the file, never content.
Result<void> ApplySecretSources(Settings& settings, const Environment& environment);

}  // namespace cfgctl::config
