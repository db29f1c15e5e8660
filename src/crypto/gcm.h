#pragma once
// Authenticated value encryption: AES-GCM per value, bound to the key path it is stored under.
//
// The stored text is    gcm1:<fingerprint>:<sealed>
//   gcm1         the format's version tag;
//   fingerprint  16 lowercase hex digits: the first 8 bytes of SHA-256 of the key's bytes, so a
//                reader can pick the key without trying each (it names the key, never holds it);
//   sealed       unpadded URL-safe Base64 (RFC 4648 section 5) of nonce || cipher text || tag:
//                a fresh random 12-byte nonce, the cipher text (as long as the value) and the
//                16-byte tag, with the key's full path ("/a/b") as additional authenticated data.
// ":" is outside the URL-safe alphabet, so no such text is a valid ECB value (crypto/codec.h).
// The key is the key text's bytes, as in ECB mode: 16, 24 or 32 bytes for AES-128, -192, -256.
// Nothing here prints; every failure comes back as an Error.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crypto/codec.h"

namespace cfgctl::crypto {

inline constexpr std::string_view kGcmVersion = "gcm1";
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kFingerprintSize = 16;  // hex digits

using GcmNonce = std::array<unsigned char, kGcmNonceSize>;

// The key's fingerprint (see above). Fails only when libcrypto does.
common::Result<std::string> KeyFingerprint(std::string_view key);

// Whether a stored text is in the GCM form's shape: it starts with "gcm" and holds a ":". Such a
// text is read as GCM (and refused when it is not a valid one); any other text is ECB.
bool IsGcmForm(std::string_view stored);

// A stored GCM text taken apart.
struct GcmValue {
  std::string fingerprint;
  Bytes sealed;  // nonce || cipher text || tag
};

// Splits and checks a stored text. Errors: "unknown format <tag>" for any tag but gcm1,
// "malformed key fingerprint", "malformed data: not canonical URL-safe Base64" (padding, line
// breaks and stray low bits included) and "malformed data: too short".
common::Result<GcmValue> ParseGcm(std::string_view stored);

// The stored text of `value` under `key` (whose fingerprint is `fingerprint`) at `path`, sealed
// with `nonce`. Fails on a key size AES does not take ("crypto/aes: invalid key size N") and
// when libcrypto does. Only tests choose the nonce: GcmEncrypt draws it.
common::Result<std::string> GcmSeal(std::string_view value, std::string_view key,
                                    std::string_view fingerprint, std::string_view path,
                                    const GcmNonce& nonce);

// GcmSeal with a fresh random nonce from libcrypto's generator.
common::Result<std::string> GcmEncrypt(std::string_view value, std::string_view key,
                                       std::string_view fingerprint, std::string_view path);

// The value sealed in `sealed` under `key` at `path`. A tag that does not match (the value was
// changed, moved from another path, or the key is wrong) fails with kGcmAuthFailed.
common::Result<Bytes> GcmDecrypt(const GcmValue& sealed, std::string_view key,
                                 std::string_view path);

inline constexpr std::string_view kGcmAuthFailed =
    "authentication failed: the value was changed, moved from another key, or the key is wrong";

}  // namespace cfgctl::crypto
