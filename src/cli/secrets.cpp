/*
 * Gathers the texts that diagnostics must not show and masks them in a message. SecretTexts builds
 * the list from the settings afresh on each call, and the HideSecrets for a Result passes its
 * error text through the one for strings.
 */
#include "cli/secrets.h"

#include <algorithm>

#include "common/userinfo.h"
#include "config/secret_settings.h"

namespace cfgctl::cli {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with every %XX escape decoded (as a URL's user information is); others stay.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    // Only the '%' is copied for a broken escape, and the scan goes on at the next character, so
    // "%%41" becomes "%A".
    if (low < 0) {
      out += text[i];
      continue;
    }
    // "%40" gives 4 * 16 + 0 = 64, which is '@'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::vector<std::string> SecretTexts(const Settings& settings) {
  std::vector<std::string> secrets;
  for (const config::SecretSetting& setting : config::kSecretSettings) {
    secrets.push_back(settings.*setting.value);
  }
  for (const std::string& entry : settings.etcd_addrs) {
    for (const common::TextSpan& span : common::UserInfoPasswords(entry)) {
      const std::string_view password =
          std::string_view(entry).substr(span.begin, span.end - span.begin);
      // A message may quote the entry as typed or the password after decoding, so both forms are
      // listed.
      secrets.emplace_back(password);
      secrets.push_back(PercentDecoded(password));
    }
  }
  std::erase(secrets, std::string());
  // Longest first, because masking "abc" before "abcdef" would leave "def" readable. Equal lengths
  // are ordered by text, which puts duplicates side by side for std::unique.
  std::ranges::sort(secrets, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

std::string HideSecrets(std::string message, const Settings& settings) {
  for (const std::string& secret : SecretTexts(settings)) {
    message = common::MaskSecretText(std::move(message), secret);
  }
  return message;
}

common::Result<void> HideSecrets(common::Result<void> result, const Settings& settings) {
  if (!result) result.error().text = HideSecrets(std::move(result.error().text), settings);
  return result;
}

}  // namespace cfgctl::cli
