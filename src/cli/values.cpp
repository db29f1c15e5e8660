#include "cli/values.h"

#include "crypto/codec.h"

namespace cfgctl::cli {

Result<std::string> ValueToSend(std::string_view value, std::string_view encryptKey) {
  if (encryptKey.empty()) return std::string(value);
  Result<config::Bytes> aesString = config::AesEncrypt(value, encryptKey);
  if (!aesString) return Fail("AesEncrypt failed. error:" + aesString.error().text);
  return config::Base64UrlSafeEncode(*aesString);
}

Result<std::string> PlainValue(std::string_view stored, std::string_view key) {
  if (key.empty() || stored.empty()) return std::string(stored);
  Result<config::Bytes> decoded = config::Base64URLDecode(stored);
  if (!decoded) {
    return Fail("Base64URLDecode(" + std::string(stored) +
                ") failed. error:" + decoded.error().text);
  }
  Result<config::Bytes> plain = config::AesDecrypt(*decoded, key);
  if (!plain) return Fail("AesDecrypt failed. error:" + plain.error().text);
  return std::string(std::move(*plain));
}

}  // namespace cfgctl::cli
