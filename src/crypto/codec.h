#pragma once
// Value encryption: AES in ECB mode with PKCS#5 padding, carried as unpadded URL-safe Base64.
//
// Writing a value: Base64UrlSafeEncode(AesEncrypt(value, key)).
// Reading it back: AesDecrypt(Base64URLDecode(text), key).
// Nothing here prints; every failure comes back as an Error. No state is kept between calls.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::crypto {

using Bytes = std::string;  // byte strings; nothing here looks at character sets

struct ecb;

// A keyed AES block cipher. The key is used byte for byte: 16, 24 or 32 bytes select
// AES-128, AES-192 or AES-256. Immutable once made, so one object may serve many threads.
class AesCipher {
 public:
  static constexpr int kBlockSize = 16;

  // Fails for any other key length with "crypto/aes: invalid key size N".
  static common::Result<std::shared_ptr<const AesCipher>> New(std::string_view key);

  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;
  ~AesCipher();  // wipes the key

  int BlockSize() const { return kBlockSize; }

 private:
  friend struct ecb;

  explicit AesCipher(std::string_view key);

  // Encrypts or decrypts n bytes, each block on its own, with one libcrypto context.
  // REQUIRES: n is a multiple of kBlockSize; dst holds n bytes; dst == src or the two are
  // disjoint. Fails only when libcrypto does.
  common::Result<void> Crypt(bool encrypt, unsigned char* dst, const unsigned char* src,
                             std::size_t n) const;

  std::array<unsigned char, 32> key_{};
  std::size_t key_size_ = 0;
};

// Block mode state: the keyed cipher and its block size, read once when the mode is made.
struct ecb {
  std::shared_ptr<const AesCipher> b;
  std::ptrdiff_t blockSize = 0;

  // The CryptBlocks routine of both directions (see BlockMode::CryptBlocks).
  [[nodiscard]] common::Result<void> CryptBlocks(bool encrypt, std::span<char> dst,
                                                 std::string_view src) const;
};
ecb newECB(std::shared_ptr<const AesCipher> b);

// A block cipher applied to whole blocks of a buffer.
class BlockMode {
 public:
  virtual ~BlockMode() = default;
  virtual int BlockSize() const = 0;

  // Applies the cipher to each block of src and writes the result to the same offset in dst;
  // bytes of dst past src.size() are left alone. dst may be src itself. Fails, writing
  // nothing, when src is not whole blocks ("crypto/cipher: input not full blocks"), when dst
  // is shorter ("crypto/cipher: output smaller than input"), when dst and src overlap other
  // than exactly ("crypto/cipher: invalid buffer overlap") or when the mode has no cipher
  // ("crypto/cipher: invalid block mode").
  [[nodiscard]] virtual common::Result<void> CryptBlocks(std::span<char> dst,
                                                         std::string_view src) const = 0;
};

// ECB encryption: every block encrypted on its own, no IV, no chaining.
class ecbEncrypter final : public BlockMode {
 public:
  explicit ecbEncrypter(ecb state) : state_(std::move(state)) {}
  int BlockSize() const override { return static_cast<int>(state_.blockSize); }
  [[nodiscard]] common::Result<void> CryptBlocks(std::span<char> dst,
                                                 std::string_view src) const override;

 private:
  ecb state_;
};

// ECB decryption, the inverse of ecbEncrypter.
class ecbDecrypter final : public BlockMode {
 public:
  explicit ecbDecrypter(ecb state) : state_(std::move(state)) {}
  int BlockSize() const override { return static_cast<int>(state_.blockSize); }
  [[nodiscard]] common::Result<void> CryptBlocks(std::span<char> dst,
                                                 std::string_view src) const override;

 private:
  ecb state_;
};

std::unique_ptr<BlockMode> NewECBEncrypter(std::shared_ptr<const AesCipher> b);
std::unique_ptr<BlockMode> NewECBDecrypter(std::shared_ptr<const AesCipher> b);

// `ciphertext` followed by p bytes of value p (its low 8 bits), p = blockSize - (length mod
// blockSize), so always 1..blockSize bytes. A blockSize below 1 adds nothing.
Bytes PKCS5Padding(std::string_view ciphertext, int blockSize);

// `origData` without its padding. Fails with "pkcs5: input is empty" on an empty input and
// with "pkcs5: invalid padding" unless the last byte u is in 1..blockSize, u is at most the
// length, and the last u bytes all hold u.
common::Result<Bytes> PKCS5UnPadding(Bytes origData, int blockSize);

// Pads `src` and encrypts it under `key` (see AesCipher::New for the key).
common::Result<Bytes> AesEncrypt(std::string_view src, std::string_view key);

// Decrypts `crypted` under `key` and removes the padding. Fails on a bad key size, on an
// input that is not whole blocks ("crypto/cipher: input not full blocks"), on an empty input
// and on a padding that is not valid PKCS#5 (as a wrong key usually gives).
common::Result<Bytes> AesDecrypt(std::string_view crypted, std::string_view key);

// Unpadded URL-safe Base64 (RFC 4648 section 5, no "=").
std::string Base64UrlSafeEncode(std::string_view source);

// URL-safe Base64 with or without its "=" padding; CR and LF are skipped anywhere. The
// low bits of a group's last symbol that carry no data may be anything. Fails with
// "illegal base64 data at input byte N"; see codec.cpp for how N is chosen.
common::Result<Bytes> Base64URLDecode(std::string_view data);

}  // namespace cfgctl::crypto
