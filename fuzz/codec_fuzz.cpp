// Fuzz target: the value codecs. The input is read as a stored value (Base64 decode, then AES
// decryption under a fixed 16-byte key; and as a GCM text), and is also taken as a plain value
// through a full round trip in both forms, which must give it back byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/codec.h"
#include "crypto/gcm.h"

namespace {

constexpr std::string_view kKey = "0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cfgctl::crypto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As a stored value read back by get.
  if (cfgctl::common::Result<Bytes> decoded = Base64URLDecode(input)) {
    if (decoded->size() > (input.size() + 3) / 4 * 3) std::abort();
    if (cfgctl::common::Result<Bytes> plain = AesDecrypt(*decoded, kKey)) {
      if (plain->size() >= decoded->size()) std::abort();  // the padding is at least one byte
    }
  }

  // As a plain value: written, then read back.
  cfgctl::common::Result<Bytes> crypted = AesEncrypt(input, kKey);
  if (!crypted) std::abort();
  if (crypted->size() != (input.size() / 16 + 1) * 16) std::abort();
  const std::string stored = Base64UrlSafeEncode(*crypted);
  if (stored.find_first_of("=+/") != std::string::npos) std::abort();
  cfgctl::common::Result<Bytes> decoded = Base64URLDecode(stored);
  if (!decoded || *decoded != *crypted) std::abort();
  cfgctl::common::Result<Bytes> plain = AesDecrypt(*decoded, kKey);
  if (!plain || *plain != input) std::abort();

  // As a GCM text: only a sealed text this key made for this path may open.
  if (IsGcmForm(input)) {
    if (cfgctl::common::Result<GcmValue> parsed = ParseGcm(input))
      (void)GcmDecrypt(*parsed, kKey, "/f");
  }
  // As a plain value in GCM form: it opens at its own path only.
  GcmNonce nonce{};
  for (std::size_t i = 0; i < nonce.size() && i < size; ++i) nonce[i] = data[i];
  cfgctl::common::Result<std::string> text = GcmSeal(input, kKey, "0123456789abcdef", "/f", nonce);
  if (!text || !IsGcmForm(*text) || Base64URLDecode(*text)) std::abort();
  cfgctl::common::Result<GcmValue> parsed = ParseGcm(*text);
  if (!parsed) std::abort();
  cfgctl::common::Result<Bytes> opened = GcmDecrypt(*parsed, kKey, "/f");
  if (!opened || *opened != input || GcmDecrypt(*parsed, kKey, "/g")) std::abort();
  return 0;
}
