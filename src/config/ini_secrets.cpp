/*
 * Masks a quoted line in two steps: finds where the value after a secret setting's name starts,
 * then hides from there up to the line feed. The text before that point goes through the
 * user-information rule alone, as does a whole line with no such name.
 */
#include "config/ini_secrets.h"

#include <algorithm>

#include "common/userinfo.h"
#include "config/secret_settings.h"

namespace cfgctl::config {
namespace {

// The text without its final line feed, and that line feed ("" when there is none).
std::pair<std::string_view, std::string_view> SplitLineFeed(std::string_view text) {
  if (!text.ends_with('\n')) return {text, {}};
  return {text.substr(0, text.size() - 1), text.substr(text.size() - 1)};
}

}  // namespace

bool IsSecretSetting(std::string_view name) {
  return std::ranges::find(kSecretSettings, name, &SecretSetting::name) != kSecretSettings.end();
}

std::string ShownSecret(std::string_view text, std::string_view quote) {
  const auto [body, line_feed] = SplitLineFeed(text);
  std::string shown(quote);
  // Nothing is masked when the body holds no more than the quote, so an empty secret does not look
  // like a set one.
  if (body.size() > quote.size()) shown += common::kMasked;
  shown += line_feed;
  return shown;
}

std::string ShownLine(std::string_view line) {
  std::size_t secret = std::string_view::npos;
  for (const SecretSetting& setting : kSecretSettings) {
    const std::string_view name = setting.name;
    const std::size_t at = line.find(name);
    if (at != std::string_view::npos && (secret == std::string_view::npos || at < secret)) {
      secret = line.find_first_not_of(" \t", at + name.size());
      // A line that ends with the name would otherwise pass for one without a secret setting;
      // size() makes the hidden part empty instead.
      if (secret == std::string_view::npos) secret = line.size();
    }
  }
  if (secret == std::string_view::npos) return common::MaskUserInfo(line);
  return common::MaskUserInfo(line.substr(0, secret)) + ShownSecret(line.substr(secret));
}

}  // namespace cfgctl::config
