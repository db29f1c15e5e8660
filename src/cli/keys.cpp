/*
 * Names configured AES keys by fingerprint in messages, finds a key from its fingerprint, and
 * checks key sizes. Lookups and listings go through Fingerprint, whose map lives as long as the
 * process and is shared by all threads under one mutex. KeyFor words its error with
 * ConfiguredFingerprints, while CheckKeys looks at sizes alone and needs no fingerprint.
 */
#include "cli/keys.h"

#include <map>
#include <mutex>

#include "crypto/gcm.h"

namespace cfgctl::cli {
namespace {

bool IsAesKeySize(std::size_t size) { return size == 16 || size == 24 || size == 32; }

constexpr std::string_view kAesSizes = "AES takes keys of 16, 24 or 32 bytes\n";

// "<fp>", or "<fp> [33 bytes, a size AES refuses]".
common::Result<std::string> Named(std::string_view key) {
  common::Result<std::string> fingerprint = Fingerprint(key);
  // A key of a wrong size still has a fingerprint, so it is listed and flagged instead of failing
  // the listing.
  if (!fingerprint || IsAesKeySize(key.size())) return fingerprint;
  return *fingerprint + " [" + std::to_string(key.size()) + " bytes, a size AES refuses]";
}

}  // namespace

common::Result<std::string> Fingerprint(std::string_view key) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> known;
  // Held through the computation as well as the lookup, so two threads that ask for the same new
  // key cannot both compute it.
  const std::lock_guard lock(mutex);
  if (auto it = known.find(key); it != known.end()) return it->second;
  common::Result<std::string> fingerprint = crypto::KeyFingerprint(key);
  // Failures are not stored: the next call with the same key tries again.
  if (fingerprint) known.emplace(std::string(key), *fingerprint);
  return fingerprint;
}

common::Result<ConfiguredKey> KeyFor(std::string_view fingerprint, const Settings& settings) {
  auto matches = [&](std::string_view key) -> common::Result<bool> {
    // Empty means not set, so such an entry matches nothing, whatever fingerprint is asked for.
    if (key.empty()) return false;
    common::Result<std::string> own = Fingerprint(key);
    if (!own) return std::unexpected(own.error());
    return *own == fingerprint;
  };
  common::Result<bool> current = matches(settings.encrypt_key);
  if (!current) return std::unexpected(current.error());
  // Both results of KeyFor view the key inside `settings`, which has to outlive them.
  if (*current) return ConfiguredKey{settings.encrypt_key, "encrypt_key"};
  for (const std::string& key : settings.decrypt_keys) {
    common::Result<bool> older = matches(key);
    if (!older) return std::unexpected(older.error());
    if (*older) return ConfiguredKey{key, "decrypt_keys"};
  }
  common::Result<std::string> configured = ConfiguredFingerprints(settings);
  if (!configured) return std::unexpected(configured.error());
  return common::Fail("no configured key has fingerprint " + std::string(fingerprint) + " (" +
                      *configured + ")");
}

common::Result<std::string> ConfiguredFingerprints(const Settings& settings) {
  std::string text = "encrypt_key: ";
  if (settings.encrypt_key.empty()) {
    text += "not set";
  } else {
    common::Result<std::string> named = Named(settings.encrypt_key);
    if (!named) return named;
    text += *named;
  }
  text += "; decrypt_keys: ";
  if (settings.decrypt_keys.empty()) return text + "none";
  for (std::size_t i = 0; i < settings.decrypt_keys.size(); ++i) {
    common::Result<std::string> named = Named(settings.decrypt_keys[i]);
    if (!named) return named;
    text += (i == 0 ? "" : ", ") + *named;
  }
  return text;
}

common::Result<void> CheckKeys(const Settings& settings) {
  const std::string& key = settings.encrypt_key;
  if (!key.empty() && !IsAesKeySize(key.size())) {
    return common::Fail(settings.encrypt_key_source + ": the key is " + std::to_string(key.size()) +
                        " bytes long; " + std::string(kAesSizes));
  }
  for (std::size_t i = 0; i < settings.decrypt_keys.size(); ++i) {
    const std::size_t size = settings.decrypt_keys[i].size();
    if (IsAesKeySize(size)) continue;
    // Counted from 1: index 1 is reported as "key 2". An empty entry is refused here as 0 bytes
    // long, whereas an empty encrypt_key passes as not set.
    return common::Fail(settings.decrypt_keys_source + ": key " + std::to_string(i + 1) + " is " +
                        std::to_string(size) + " bytes long; " + std::string(kAesSizes));
  }
  if (!settings.overwrite_undecryptable) {
    return std::unexpected(settings.overwrite_undecryptable.error());
  }
  return {};
}

}  // namespace cfgctl::cli
