/*
 * Seals and opens single values with AES-GCM through a libcrypto table obtained at run time. To
 * write, GcmEncrypt draws a nonce and hands over to GcmSeal; to read, ParseGcm splits and checks
 * the text before GcmDecrypt takes its bytes. Both directions go through Start, then Update, then
 * the final call, and that order matters because GCM authenticates the path before the value. They
 * share thread-local contexts that remember the last key, so once Start has succeeded, a failing
 * libcrypto step goes through Abandon to drop that key.
 */
#include "crypto/gcm.h"

#include <string.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "common/base64.h"
#include "common/openssl.h"

namespace cfgctl::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

common::Result<const common::openssl::Libcrypto*> Libcrypto() { return common::openssl::Crypto(); }

std::unexpected<common::Error> LibcryptoFailure(const char* what) {
  return common::Fail(std::string("crypto/gcm: ") + what + " failed");
}

// The GCM cipher for the key's size, or the ECB codec's key size error.
common::Result<const EVP_CIPHER*> GcmCipher(const common::openssl::Libcrypto& c, std::size_t size) {
  if (size == 16) return c.EVP_aes_128_gcm();
  if (size == 24) return c.EVP_aes_192_gcm();
  if (size == 32) return c.EVP_aes_256_gcm();
  return common::Fail("crypto/aes: invalid key size " + std::to_string(size));
}

// A context per thread and direction, keyed with the last key used: the next value under the
// same key (a tree is read or written with one key) then needs only its nonce, not a new
// cipher lookup and key schedule. A failure forgets the key, so the next use starts afresh.
struct KeyedContext {
  std::string key;
  CipherCtx ctx{nullptr, nullptr};

  // The bytes are wiped before clear(), which only sets the length to zero and would leave the key
  // text in the buffer. The context object itself stays allocated for the next use.
  void Forget() {
    ::explicit_bzero(key.data(), key.size());
    key.clear();
  }
  ~KeyedContext() { Forget(); }
};
// Index 0 decrypts and index 1 encrypts. Being thread-local, they need no lock, but two values in
// the same direction on one thread must not overlap: Start resets the context it returns.
thread_local KeyedContext contexts[2];

KeyedContext& ContextFor(bool encrypt) { return contexts[encrypt ? 1 : 0]; }

// Forgets the direction's key and passes `error` on.
std::unexpected<common::Error> Abandon(bool encrypt, common::Error error) {
  // Used once a context has been started, when a failure may leave it halfway through a value.
  ContextFor(encrypt).Forget();
  return std::unexpected(std::move(error));
}

// The context for one value: cipher, key and nonce set, the path fed as AAD.
common::Result<EVP_CIPHER_CTX*> Start(const common::openssl::Libcrypto& c, bool encrypt,
                                      std::string_view key, const unsigned char* nonce,
                                      std::string_view path) {
  // EVP lengths are int, so a longer path would be cut by the cast below.
  if (path.size() > INT_MAX) return common::Fail("crypto/gcm: key path too long");
  KeyedContext& keyed = ContextFor(encrypt);
  const int direction = encrypt ? 1 : 0;
  // A new key needs the full set-up with cipher, key and nonce. With the key already loaded, the
  // other branch passes null for cipher and key, which keeps them and replaces only the nonce.
  if (!keyed.ctx || keyed.key != key) {
    keyed.Forget();
    common::Result<const EVP_CIPHER*> cipher = GcmCipher(c, key.size());
    if (!cipher) return std::unexpected(cipher.error());
    // The deleter comes from the loaded library too, replacing the null one the slot starts with.
    if (!keyed.ctx) keyed.ctx = CipherCtx(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
    if (!keyed.ctx) return LibcryptoFailure("EVP_CIPHER_CTX_new");
    // GCM's default nonce length is the 12 bytes used here.
    if (c.EVP_CipherInit_ex(keyed.ctx.get(), *cipher, nullptr,
                            reinterpret_cast<const unsigned char*>(key.data()), nonce,
                            direction) != 1) {
      return LibcryptoFailure("EVP_CipherInit_ex");
    }
    // Recorded only after the set-up succeeded; set earlier, a failed init would make the next
    // call take the nonce-only branch on a context without this key.
    keyed.key = key;
  } else if (c.EVP_CipherInit_ex(keyed.ctx.get(), nullptr, nullptr, nullptr, nonce, direction) !=
             1) {
    return Abandon(encrypt, LibcryptoFailure("EVP_CipherInit_ex").error());
  }
  // A null output buffer tells EVP that the input is additional authenticated data. It must go in
  // before any value bytes, and it is covered by the tag but not stored.
  int ignored = 0;
  if (c.EVP_CipherUpdate(keyed.ctx.get(), nullptr, &ignored,
                         reinterpret_cast<const unsigned char*>(path.data()),
                         static_cast<int>(path.size())) != 1) {
    return Abandon(encrypt, LibcryptoFailure("EVP_CipherUpdate").error());
  }
  // The thread's slot keeps ownership, so callers must not free the pointer.
  return keyed.ctx.get();
}

// Runs `n` bytes of `src` through the context into `dst`.
common::Result<void> Update(const common::openssl::Libcrypto& c, EVP_CIPHER_CTX* ctx,
                            unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (n > INT_MAX) return common::Fail("crypto/gcm: value too long");
  int written = 0;
  // An empty value skips the call, as there is nothing to process. GCM works as a stream, so each
  // input byte yields one output byte and any other count is a failure.
  if (n > 0 && (c.EVP_CipherUpdate(ctx, dst, &written, src, static_cast<int>(n)) != 1 ||
                static_cast<std::size_t>(written) != n)) {
    return LibcryptoFailure("EVP_CipherUpdate");
  }
  return {};
}

bool IsLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// Hashes the key with SHA-256 and writes the first 8 bytes as two hex digits each, high half
// first: a byte 0x9f becomes "9f". The key's size is not checked here.
common::Result<std::string> KeyFingerprint(std::string_view key) {
  common::Result<const common::openssl::Libcrypto*> loaded = Libcrypto();
  if (!loaded) return std::unexpected(loaded.error());
  const common::openssl::Libcrypto& c = **loaded;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (c.EVP_Digest(key.data(), key.size(), digest.data(), &size, c.EVP_sha256(), nullptr) != 1) {
    return LibcryptoFailure("EVP_Digest");
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < kFingerprintSize / 2; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool IsGcmForm(std::string_view stored) {
  // Looser than ParseGcm on purpose of the form: "gcm7:" passes here and is then refused there as
  // an unknown format, instead of being read as ECB.
  return stored.starts_with("gcm") && stored.find(':') != std::string_view::npos;
}

common::Result<GcmValue> ParseGcm(std::string_view stored) {
  // Without a ":" the whole text counts as the version. For a bare "gcm1", first + 1 wraps to 0,
  // the rest holds no second ":" either, and the fingerprint check refuses it.
  const std::size_t first = stored.find(':');
  const std::string_view version = stored.substr(0, first);
  if (version != kGcmVersion) return common::Fail("unknown format " + std::string(version));
  const std::string_view rest = stored.substr(first + 1);
  const std::size_t second = rest.find(':');
  const std::string_view fingerprint = rest.substr(0, second);
  if (second == std::string_view::npos || fingerprint.size() != kFingerprintSize ||
      !IsLowerHex(fingerprint)) {
    return common::Fail("malformed key fingerprint");
  }
  const std::string_view data = rest.substr(second + 1);
  common::Result<Bytes> sealed = Base64URLDecode(data);
  // The decoder is tolerant; a text that does not come back unchanged is not canonical.
  if (!sealed || Base64UrlSafeEncode(*sealed) != data) {
    return common::Fail("malformed data: not canonical URL-safe Base64");
  }
  // At least 12 + 16 = 28 bytes, which is exactly an empty value. GcmDecrypt subtracts these sizes
  // unsigned and relies on this check.
  if (sealed->size() < kGcmNonceSize + kGcmTagSize)
    return common::Fail("malformed data: too short");
  return GcmValue{std::string(fingerprint), std::move(*sealed)};
}

// Lays out nonce, cipher text and tag in one buffer, then encodes it. The fingerprint is written
// as given and not compared with the key, so the caller must pass the matching one.
common::Result<std::string> GcmSeal(std::string_view value, std::string_view key,
                                    std::string_view fingerprint, std::string_view path,
                                    const GcmNonce& nonce) {
  common::Result<const common::openssl::Libcrypto*> loaded = Libcrypto();
  if (!loaded) return std::unexpected(loaded.error());
  const common::openssl::Libcrypto& c = **loaded;
  common::Result<EVP_CIPHER_CTX*> ctx = Start(c, true, key, nonce.data(), path);
  if (!ctx) return std::unexpected(ctx.error());
  Bytes sealed(kGcmNonceSize + value.size() + kGcmTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::copy(nonce.begin(), nonce.end(), out);
  if (common::Result<void> r =
          Update(c, *ctx, out + kGcmNonceSize, reinterpret_cast<const unsigned char*>(value.data()),
                 value.size());
      !r) {
    return Abandon(true, r.error());
  }
  // For GCM the final call adds no bytes but completes the tag, so the tag can only be fetched
  // after it. It goes right behind the cipher text.
  int tail = 0;
  if (c.EVP_CipherFinal_ex(*ctx, out + kGcmNonceSize + value.size(), &tail) != 1 ||
      c.EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                            out + kGcmNonceSize + value.size()) != 1) {
    return Abandon(true, LibcryptoFailure("EVP_CipherFinal_ex").error());
  }
  std::string text;
  // The two extra characters are the colons. Base64 is sized as if padded: a 6-byte value gives 34
  // sealed bytes and room for 48 symbols, of which 46 are used.
  text.reserve(kGcmVersion.size() + kFingerprintSize + 2 + (sealed.size() + 2) / 3 * 4);
  text.append(kGcmVersion).append(":").append(fingerprint).append(":");
  text += Base64UrlSafeEncode(sealed);
  return text;
}

common::Result<std::string> GcmEncrypt(std::string_view value, std::string_view key,
                                       std::string_view fingerprint, std::string_view path) {
  common::Result<const common::openssl::Libcrypto*> loaded = Libcrypto();
  if (!loaded) return std::unexpected(loaded.error());
  // GCM loses its protection when a nonce repeats under one key, so a failed draw must stop here
  // and not seal with the zeroed array.
  GcmNonce nonce{};
  if ((*loaded)->RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return LibcryptoFailure("RAND_bytes");
  }
  return GcmSeal(value, key, fingerprint, path, nonce);
}

common::Result<Bytes> GcmDecrypt(const GcmValue& sealed, std::string_view key,
                                 std::string_view path) {
  common::Result<const common::openssl::Libcrypto*> loaded = Libcrypto();
  if (!loaded) return std::unexpected(loaded.error());
  const common::openssl::Libcrypto& c = **loaded;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.sealed.data());
  common::Result<EVP_CIPHER_CTX*> ctx = Start(c, false, key, in, path);
  if (!ctx) return std::unexpected(ctx.error());
  // Needs at least 28 sealed bytes, which ParseGcm guarantees; a GcmValue built by hand must keep
  // to that.
  const std::size_t size = sealed.sealed.size() - kGcmNonceSize - kGcmTagSize;
  Bytes value(size, '\0');
  if (common::Result<void> r =
          Update(c, *ctx, reinterpret_cast<unsigned char*>(value.data()), in + kGcmNonceSize, size);
      !r) {
    return Abandon(false, r.error());
  }
  // The tag is only read by the ctrl call; OpenSSL's prototype lacks the const.
  std::array<unsigned char, kGcmTagSize> tag{};
  std::copy_n(in + kGcmNonceSize + size, kGcmTagSize, tag.begin());
  if (c.EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) {
    return Abandon(false, LibcryptoFailure("EVP_CIPHER_CTX_ctrl").error());
  }
  int tail = 0;
  unsigned char none[1];
  // Compares the expected tag with the computed one and writes no bytes. Until it succeeds the
  // decrypted bytes are unverified, so the value is returned only below.
  if (c.EVP_CipherFinal_ex(*ctx, none, &tail) != 1) {
    // Keeps a refused tag from leaving entries in OpenSSL's per-thread error queue, where a later,
    // unrelated call could pick them up.
    c.ERR_clear_error();
    return Abandon(false, common::Error{std::string(kGcmAuthFailed)});
  }
  return value;
}

}  // namespace cfgctl::crypto
