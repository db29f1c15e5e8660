#pragma once
// OpenSSL, loaded on first need. The binary is not linked against libcrypto or libssl: a run
// that encrypts nothing and talks plain http never pays for loading them. libcrypto.so.3 is
// opened when a value is first encrypted or decrypted, libssl.so.3 when the first https
// connection is made; each function used is resolved once into a table. The OpenSSL headers
// give the functions' types only; calling an OpenSSL function directly fails at link time.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "common/error.h"

namespace cfgctl::common::openssl {

inline constexpr char kLibcrypto[] = "libcrypto.so.3";
inline constexpr char kLibssl[] = "libssl.so.3";

// clang-format off
// The libcrypto functions the program uses.
#define CFGCTL_LIBCRYPTO_FUNCTIONS(X) \
  X(OPENSSL_init_crypto)              \
  X(EVP_CIPHER_CTX_new)               \
  X(EVP_CIPHER_CTX_free)              \
  X(EVP_CipherInit_ex)                \
  X(EVP_CIPHER_CTX_set_padding)       \
  X(EVP_CipherUpdate)                 \
  X(EVP_aes_128_ecb)                  \
  X(EVP_aes_192_ecb)                  \
  X(EVP_aes_256_ecb)                  \
  X(EVP_aes_128_gcm)                  \
  X(EVP_aes_192_gcm)                  \
  X(EVP_aes_256_gcm)                  \
  X(EVP_CIPHER_CTX_ctrl)              \
  X(EVP_CipherFinal_ex)               \
  X(EVP_Digest)                       \
  X(EVP_sha256)                       \
  X(RAND_bytes)                       \
  X(ERR_get_error)                    \
  X(ERR_peek_last_error)              \
  X(ERR_clear_error)                  \
  X(ERR_reason_error_string)          \
  X(X509_VERIFY_PARAM_set1_ip_asc)    \
  X(X509_verify_cert_error_string)    \
  X(BIO_new)                          \
  X(BIO_s_mem)                        \
  X(BIO_read)                         \
  X(BIO_write)                        \
  X(BIO_ctrl)

// The libssl functions the program uses.
#define CFGCTL_LIBSSL_FUNCTIONS(X)      \
  X(TLS_client_method)                  \
  X(SSL_CTX_new)                        \
  X(SSL_CTX_free)                       \
  X(SSL_CTX_ctrl)                       \
  X(SSL_CTX_set_default_verify_paths)   \
  X(SSL_CTX_load_verify_locations)      \
  X(SSL_CTX_use_certificate_chain_file) \
  X(SSL_CTX_use_PrivateKey_file)        \
  X(SSL_CTX_check_private_key)          \
  X(SSL_CTX_set_verify)                 \
  X(SSL_CTX_set_default_passwd_cb)      \
  X(SSL_new)                            \
  X(SSL_free)                           \
  X(SSL_set_bio)                        \
  X(SSL_set_connect_state)              \
  X(SSL_ctrl)                           \
  X(SSL_get0_param)                     \
  X(SSL_set_hostflags)                  \
  X(SSL_set1_host)                      \
  X(SSL_do_handshake)                   \
  X(SSL_read)                           \
  X(SSL_write)                          \
  X(SSL_get_error)                      \
  X(SSL_get_verify_result)              \
  X(SSL_set_alpn_protos)                \
  X(SSL_get0_alpn_selected)
// clang-format on

#define CFGCTL_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;

struct Libcrypto {
  CFGCTL_LIBCRYPTO_FUNCTIONS(CFGCTL_OPENSSL_MEMBER)
};

struct Libssl {
  CFGCTL_LIBSSL_FUNCTIONS(CFGCTL_OPENSSL_MEMBER)
};

#undef CFGCTL_OPENSSL_MEMBER

// libcrypto, opened on the first call; later calls give the same table or the same error.
// OpenSSL is told not to clean up at exit: objects made with it may outlive its atexit handler.
//   cannot load OpenSSL: libcrypto.so.3: cannot open shared object file: No such file or directory
//   cannot load OpenSSL: libcrypto.so.3 has no function EVP_CipherUpdate
// One thread at a time.
Result<const Libcrypto*> Crypto();

// libssl (and libcrypto with it), opened on the first call, as Crypto().
Result<const Libssl*> Ssl();

// Opens the library `soname` and resolves the table from it; for tests of the messages.
Result<Libcrypto> LoadLibcrypto(const char* soname);
Result<Libssl> LoadLibssl(const char* soname);

}  // namespace cfgctl::common::openssl
