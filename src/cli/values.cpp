/*
 * Turns plain values into the text that is stored, and back. Writing follows encrypt_mode, while
 * reading follows the form of the text itself, so GCM and ECB texts can lie side by side under one
 * configuration. Both GCM directions hand the cleaned path to the cipher, which ties a text to the
 * place it was written for. The two public readers share Plain and differ only in the wording of
 * failures outside GCM.
 */
#include "cli/values.h"

#include "cli/keys.h"
#include "crypto/codec.h"
#include "crypto/gcm.h"
#include "http/url.h"

namespace cfgctl::cli {
namespace {

bool GcmMode(const Settings& settings) {
  return settings.encrypt_mode == config::EncryptMode::kGcm;
}

// Parsing comes first because the fingerprint inside the text selects the key, which may be
// encrypt_key or one of decrypt_keys.
common::Result<std::string> GcmPlain(std::string_view stored, std::string_view path,
                                     const Settings& settings) {
  common::Result<crypto::GcmValue> sealed = crypto::ParseGcm(stored);
  if (!sealed) return std::unexpected(sealed.error());
  common::Result<ConfiguredKey> key = KeyFor(sealed->fingerprint, settings);
  if (!key) return std::unexpected(key.error());
  // The path has to be built exactly as in GcmText, or authentication fails. The added slash makes
  // "app/k" and "/app/k" equal.
  common::Result<std::string> plain =
      crypto::GcmDecrypt(*sealed, key->key, http::CleanPath("/" + std::string(path)));
  if (!plain) {
    plain.error().text +=
        " (the key tried: " + std::string(key->role) + ", fingerprint " + sealed->fingerprint + ")";
  }
  return plain;
}

common::Result<std::string> GcmText(std::string_view value, std::string_view path,
                                    const Settings& settings) {
  common::Result<std::string> fingerprint = Fingerprint(settings.encrypt_key);
  if (!fingerprint) return fingerprint;
  return crypto::GcmEncrypt(value, settings.encrypt_key, *fingerprint,
                            http::CleanPath("/" + std::string(path)));
}

}  // namespace

common::Result<std::string> ValueToSend(std::string_view value, std::string_view path,
                                        const Settings& settings) {
  const std::string& encryptKey = settings.encrypt_key;
  // gcm mode promises authenticated values: without a key nothing is written in plain text.
  if (encryptKey.empty() && GcmMode(settings)) {
    // This test must precede the plain-text return below, which would otherwise let an unencrypted
    // value through in gcm mode.
    return common::Fail("AesEncrypt failed. error:encrypt_mode = gcm needs encrypt_key\n");
  }
  if (encryptKey.empty()) return std::string(value);
  if (GcmMode(settings)) {
    common::Result<std::string> text = GcmText(value, path, settings);
    if (!text) return common::Fail("AesEncrypt failed. error:" + text.error().text);
    return text;
  }
  common::Result<crypto::Bytes> aesString = crypto::AesEncrypt(value, encryptKey);
  if (!aesString) return common::Fail("AesEncrypt failed. error:" + aesString.error().text);
  return crypto::Base64UrlSafeEncode(*aesString);
}

bool ReadsAsGcm(std::string_view stored, const Settings& settings) {
  // decrypt_keys alone is enough to read GCM. With neither setting, even a GCM text is handed back
  // as stored.
  return (!settings.encrypt_key.empty() || !settings.decrypt_keys.empty()) &&
         crypto::IsGcmForm(stored);
}

namespace {

// PlainValue, the stored text shown as `shown` in a Base64 failure.
common::Result<std::string> Plain(std::string_view stored, std::string_view path,
                                  const Settings& settings, std::string_view shown) {
  if (stored.empty()) return std::string();
  // Goes before the check for an empty encrypt_key, since a decrypt key may open the text when
  // encrypt_key is unset.
  if (ReadsAsGcm(stored, settings)) return GcmPlain(stored, path, settings);
  const std::string& key = settings.encrypt_key;
  if (key.empty()) return std::string(stored);
  common::Result<crypto::Bytes> decoded = crypto::Base64URLDecode(stored);
  if (!decoded) {
    return common::Fail("Base64URLDecode(" + std::string(shown) +
                        ") failed. error:" + decoded.error().text);
  }
  common::Result<crypto::Bytes> plain = crypto::AesDecrypt(*decoded, key);
  if (!plain) return common::Fail("AesDecrypt failed. error:" + plain.error().text);
  return std::string(std::move(*plain));
}

}  // namespace

common::Result<std::string> PlainValue(std::string_view stored, std::string_view path,
                                       const Settings& settings) {
  return Plain(stored, path, settings, stored);
}

common::Result<std::string> PlainValueNamingKey(std::string_view stored, std::string_view path,
                                                const Settings& settings, StoredText text) {
  common::Result<std::string> plain =
      Plain(stored, path, settings, text == StoredText::kShown ? stored : "the stored text");
  // GCM failures already name a key. Past this line the failure is an ECB one, so encrypt_key is
  // not empty.
  if (plain || ReadsAsGcm(stored, settings)) return plain;
  common::Result<std::string> fingerprint = Fingerprint(settings.encrypt_key);
  if (!fingerprint) return fingerprint;
  plain.error().text += "\nthe value does not decrypt with encrypt_key (fingerprint " +
                        *fingerprint + "): wrong key, or not an encrypted value";
  return plain;
}

bool IsCurrentForm(std::string_view stored, const Settings& settings) {
  // Outside gcm mode any text without the GCM form counts as current, and nothing is decoded to
  // confirm it.
  if (!crypto::IsGcmForm(stored)) return !GcmMode(settings);
  if (!GcmMode(settings)) return false;
  common::Result<crypto::GcmValue> sealed = crypto::ParseGcm(stored);
  common::Result<std::string> own = Fingerprint(settings.encrypt_key);
  // Compares fingerprints without decrypting; a text that does not parse, or a key without a
  // fingerprint, gives false.
  return sealed && own && sealed->fingerprint == *own;
}

}  // namespace cfgctl::cli
