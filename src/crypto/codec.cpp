#include "crypto/codec.h"

#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <utility>

#include "common/base64.h"
#include "common/openssl.h"

namespace cfgctl::crypto {
namespace {

// libcrypto is loaded on the first encryption or decryption (see common/openssl.h).
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP_CipherUpdate counts in int; larger buffers go through in chunks of whole blocks.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

bool IsAesKeySize(std::size_t size) { return size == 16 || size == 24 || size == 32; }

// REQUIRES: IsAesKeySize(size).
const EVP_CIPHER* AesEcbForKeySize(const common::openssl::Libcrypto& c, std::size_t size) {
  if (size == 16) return c.EVP_aes_128_ecb();
  if (size == 24) return c.EVP_aes_192_ecb();
  return c.EVP_aes_256_ecb();
}

common::Result<void> LibcryptoFailure(const char* what) {
  return common::Fail(std::string("crypto/aes: ") + what + " failed");
}

// True when the two ranges share a byte but do not start at the same place.
bool InexactOverlap(const char* a, std::size_t a_size, const char* b, std::size_t b_size) {
  if (a_size == 0 || b_size == 0 || a == b) return false;
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + b_size && pb < pa + a_size;
}

// ---- Base64 ----

constexpr std::string_view kUrlAlphabet = common::kBase64UrlAlphabet;

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kUrlAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

std::unexpected<common::Error> IllegalBase64(std::size_t pos) {
  return common::Fail("illegal base64 data at input byte " + std::to_string(pos));
}

// Decodes the leading groups of four alphabet symbols in one go, up to the first group holding
// anything else ("=", a line break, a stray byte), which the careful loop below then takes.
std::size_t DecodeWholeGroups(std::string_view data, Bytes& out) {
  const std::size_t groups = data.size() / 4;
  std::size_t done = 0;
  out.resize_and_overwrite(groups * 3, [&](char* dst, std::size_t) {
    for (; done < groups; ++done) {
      const auto* in = reinterpret_cast<const unsigned char*>(data.data()) + 4 * done;
      const int a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
      if ((a | b | c | d) < 0) break;
      const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
      dst[3 * done] = static_cast<char>(bits >> 16);
      dst[3 * done + 1] = static_cast<char>(bits >> 8);
      dst[3 * done + 2] = static_cast<char>(bits);
    }
    return 3 * done;
  });
  return 4 * done;
}

// Decodes `data` followed by `pads_appended` "=" signs (appended virtually: values can be
// large) as Base64 whose "=" padding is mandatory. Positions count from 0 in that padded text,
// and a failure names the first character after which the text can no longer be completed
// into valid Base64:
//   - a character outside the alphabet (other than "=", CR, LF): its own position;
//   - "=" as the first or second symbol of a group: its own position;
//   - after "=" as a third symbol, anything but a second "=": the position just before that
//     character (the "=", or the last line break after it);
//   - anything but CR or LF after a group closed by "=": that character's position;
//   - the text ends inside a group (only line breaks can cause that, once the length is
//     padded to a multiple of 4): the padded length, where the missing symbol was due.
// CR and LF are skipped wherever they stand, are never the culprit, and keep their positions.
common::Result<Bytes> DecodePadded(std::string_view data, std::size_t pads_appended) {
  const std::size_t size = data.size() + pads_appended;
  Bytes out;
  out.reserve(size / 4 * 3);
  std::uint32_t bits = 0;  // the data symbols of the current group, 6 bits each
  int symbols = 0;         // data symbols in the current group
  int pads = 0;            // "=" in the current group
  bool closed = false;     // a group ended in "=": only line breaks may follow
  std::size_t i = DecodeWholeGroups(data, out);
  for (; i < size; ++i) {
    const auto c = i < data.size() ? static_cast<unsigned char>(data[i]) : '=';
    if (c == '\r' || c == '\n') continue;
    if (closed) return IllegalBase64(i);
    if (c == '=') {
      if (symbols < 2) return IllegalBase64(i);
      if (++pads + symbols < 4) continue;
      // Two symbols carry one byte, three carry two; the leftover low bits are ignored.
      if (symbols == 2) out.push_back(static_cast<char>(bits >> 4));
      if (symbols == 3) {
        out.push_back(static_cast<char>(bits >> 10));
        out.push_back(static_cast<char>(bits >> 2));
      }
      closed = true;
      continue;
    }
    if (pads > 0) return IllegalBase64(i - 1);
    if (kDecode[c] < 0) return IllegalBase64(i);
    bits = bits << 6 | static_cast<std::uint32_t>(kDecode[c]);
    if (++symbols < 4) continue;
    out.push_back(static_cast<char>(bits >> 16));
    out.push_back(static_cast<char>(bits >> 8));
    out.push_back(static_cast<char>(bits));
    bits = 0;
    symbols = 0;
  }
  if (symbols != 0 && !closed) return IllegalBase64(size);
  return out;
}

}  // namespace

// ---- AES ----

AesCipher::AesCipher(std::string_view key) : key_size_(key.size()) {
  std::copy(key.begin(), key.end(), key_.begin());
}

// explicit_bzero, not OPENSSL_cleanse: a cipher that never ran has not loaded libcrypto.
AesCipher::~AesCipher() { ::explicit_bzero(key_.data(), key_.size()); }

common::Result<std::shared_ptr<const AesCipher>> AesCipher::New(std::string_view key) {
  if (!IsAesKeySize(key.size())) {
    return common::Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  return std::shared_ptr<const AesCipher>(new AesCipher(key));
}

common::Result<void> AesCipher::Crypt(bool encrypt, unsigned char* dst, const unsigned char* src,
                                      std::size_t n) const {
  common::Result<const common::openssl::Libcrypto*> loaded = common::openssl::Crypto();
  if (!loaded) return std::unexpected(loaded.error());
  const common::openssl::Libcrypto& c = **loaded;
  CipherCtx ctx(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
  if (!ctx) return LibcryptoFailure("EVP_CIPHER_CTX_new");
  if (c.EVP_CipherInit_ex(ctx.get(), AesEcbForKeySize(c, key_size_), nullptr, key_.data(), nullptr,
                          encrypt ? 1 : 0) != 1 ||
      c.EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return LibcryptoFailure("EVP_CipherInit_ex");
  }
  // ECB holds nothing back between updates, so whole-block chunks come out whole.
  for (std::size_t done = 0; done < n;) {
    const std::size_t chunk = std::min(n - done, kMaxChunk);
    int written = 0;
    if (c.EVP_CipherUpdate(ctx.get(), dst + done, &written, src + done, static_cast<int>(chunk)) !=
            1 ||
        static_cast<std::size_t>(written) != chunk) {
      return LibcryptoFailure("EVP_CipherUpdate");
    }
    done += chunk;
  }
  return {};
}

// ---- ECB block modes ----

common::Result<void> ecb::CryptBlocks(bool encrypt, std::span<char> dst,
                                      std::string_view src) const {
  // The fields are open to anyone; a mode not made by newECB may not hold together.
  if (!b || blockSize != b->BlockSize()) return common::Fail("crypto/cipher: invalid block mode");
  const auto block = static_cast<std::size_t>(blockSize);
  if (src.size() % block != 0) return common::Fail("crypto/cipher: input not full blocks");
  if (dst.size() < src.size()) return common::Fail("crypto/cipher: output smaller than input");
  if (InexactOverlap(dst.data(), src.size(), src.data(), src.size())) {
    return common::Fail("crypto/cipher: invalid buffer overlap");
  }
  if (src.empty()) return {};
  return b->Crypt(encrypt, reinterpret_cast<unsigned char*>(dst.data()),
                  reinterpret_cast<const unsigned char*>(src.data()), src.size());
}

ecb newECB(std::shared_ptr<const AesCipher> b) {
  const std::ptrdiff_t size = b ? b->BlockSize() : 0;
  return ecb{std::move(b), size};
}

common::Result<void> ecbEncrypter::CryptBlocks(std::span<char> dst, std::string_view src) const {
  return state_.CryptBlocks(true, dst, src);
}

common::Result<void> ecbDecrypter::CryptBlocks(std::span<char> dst, std::string_view src) const {
  return state_.CryptBlocks(false, dst, src);
}

std::unique_ptr<BlockMode> NewECBEncrypter(std::shared_ptr<const AesCipher> b) {
  return std::make_unique<ecbEncrypter>(newECB(std::move(b)));
}

std::unique_ptr<BlockMode> NewECBDecrypter(std::shared_ptr<const AesCipher> b) {
  return std::make_unique<ecbDecrypter>(newECB(std::move(b)));
}

// ---- Padding ----

Bytes PKCS5Padding(std::string_view ciphertext, int blockSize) {
  if (blockSize < 1) return Bytes(ciphertext);
  const auto block = static_cast<std::size_t>(blockSize);
  const std::size_t p = block - ciphertext.size() % block;
  Bytes out;
  out.reserve(ciphertext.size() + p);  // one allocation: large values are costly to move
  out.append(ciphertext);
  out.append(p, static_cast<char>(p & 0xff));
  return out;
}

common::Result<Bytes> PKCS5UnPadding(Bytes origData, int blockSize) {
  if (origData.empty()) return common::Fail("pkcs5: input is empty");
  const auto u = static_cast<unsigned char>(origData.back());
  const bool valid = u >= 1 && u <= blockSize && std::size_t{u} <= origData.size() &&
                     std::all_of(origData.end() - u, origData.end(),
                                 [u](char c) { return static_cast<unsigned char>(c) == u; });
  if (!valid) return common::Fail("pkcs5: invalid padding");
  origData.resize(origData.size() - u);
  return origData;
}

// ---- AES with padding ----

common::Result<Bytes> AesEncrypt(std::string_view src, std::string_view key) {
  auto block = AesCipher::New(key);
  if (!block) return std::unexpected(std::move(block.error()));
  const auto mode = NewECBEncrypter(std::move(*block));
  Bytes crypted = PKCS5Padding(src, mode->BlockSize());
  // In place: the padded copy becomes the output buffer.
  if (auto done = mode->CryptBlocks(crypted, crypted); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return crypted;
}

common::Result<Bytes> AesDecrypt(std::string_view crypted, std::string_view key) {
  auto block = AesCipher::New(key);
  if (!block) return std::unexpected(std::move(block.error()));
  const auto mode = NewECBDecrypter(std::move(*block));
  Bytes plain(crypted.size(), '\0');
  if (auto done = mode->CryptBlocks(plain, crypted); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return PKCS5UnPadding(std::move(plain), mode->BlockSize());
}

// ---- Base64 ----

std::string Base64UrlSafeEncode(std::string_view source) {
  return common::Base64EncodeWith(source, common::kBase64UrlAlphabet, false);
}

common::Result<Bytes> Base64URLDecode(std::string_view data) {
  return DecodePadded(data, (4 - data.size() % 4) % 4);
}

}  // namespace cfgctl::crypto
