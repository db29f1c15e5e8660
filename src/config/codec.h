#pragma once
// Value encryption: AES in ECB mode with PKCS#5 padding, carried as unpadded URL-safe Base64.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::config {

using Bytes = std::string;  // byte strings; nothing here looks at character sets

// A keyed AES block cipher (16-, 24- or 32-byte key).
class AesCipher {
 public:
  // Error text for any other key length: "crypto/aes: invalid key size N".
  static Result<std::shared_ptr<const AesCipher>> New(std::string_view key);
  ~AesCipher();
  int BlockSize() const { return 16; }
  void Encrypt(unsigned char* dst, const unsigned char* src) const;  // one block
  void Decrypt(unsigned char* dst, const unsigned char* src) const;  // one block

 private:
  AesCipher() = default;
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// Block mode state: the keyed cipher and its block size, read once.
struct ecb {
  std::shared_ptr<const AesCipher> b;
  std::ptrdiff_t blockSize = 0;
};
ecb newECB(std::shared_ptr<const AesCipher> b);

// Why CryptBlocks wrote nothing; empty when it ran.
struct CryptBlocksStatus {
  std::string error;  // "crypto/cipher: input not full blocks", "...: output smaller than input"
  bool ok() const { return error.empty(); }
};

class BlockMode {
 public:
  virtual ~BlockMode() = default;
  virtual int BlockSize() const = 0;
  // Applies the cipher block by block from src to dst (dst.size() >= src.size()).
  virtual CryptBlocksStatus CryptBlocks(std::string& dst, std::string_view src) const = 0;
};

struct ecbEncrypter final : BlockMode {
  explicit ecbEncrypter(ecb e) : state(std::move(e)) {}
  int BlockSize() const override { return static_cast<int>(state.blockSize); }
  CryptBlocksStatus CryptBlocks(std::string& dst, std::string_view src) const override;
  ecb state;
};

struct ecbDecrypter final : BlockMode {
  explicit ecbDecrypter(ecb e) : state(std::move(e)) {}
  int BlockSize() const override { return static_cast<int>(state.blockSize); }
  CryptBlocksStatus CryptBlocks(std::string& dst, std::string_view src) const override;
  ecb state;
};

std::unique_ptr<BlockMode> NewECBEncrypter(std::shared_ptr<const AesCipher> b);
std::unique_ptr<BlockMode> NewECBDecrypter(std::shared_ptr<const AesCipher> b);

Bytes PKCS5Padding(std::string_view ciphertext, int blockSize);
// Fails on an empty input and on a bad padding (see AesDecrypt).
Result<Bytes> PKCS5UnPadding(std::string_view origData);

// Pads and encrypts `src` under `key`.
Result<Bytes> AesEncrypt(std::string_view src, std::string_view key);
// Decrypts and unpads. Fails on a bad key size, an input that is not whole blocks
// ("...: input not full blocks"), an empty input and a padding that is not valid PKCS#5.
Result<Bytes> AesDecrypt(std::string_view crypted, std::string_view key);

// Unpadded URL-safe Base64.
std::string Base64UrlSafeEncode(std::string_view source);
// URL-safe Base64 with or without "=" padding; CR and LF skipped.
// Error text: "illegal base64 data at input byte N".
Result<Bytes> Base64URLDecode(std::string_view data);

}  // namespace cfgctl::config
