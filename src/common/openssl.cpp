// Opens libcrypto and libssl with dlopen on first need and resolves the functions the program
// uses; see openssl.h for why the binary does not link them.
#include "common/openssl.h"

#include <openssl/crypto.h>

#include "common/dynamic_library.h"

namespace cfgctl::common::openssl {
namespace {

constexpr char kPrefix[] = "cannot load OpenSSL: ";

}  // namespace

#define CFGCTL_OPENSSL_RESOLVE(name)                                                               \
  if (Result<void> found = ResolveFunction(*handle, soname, #name, kPrefix, table.name); !found) { \
    return std::unexpected(found.error());                                                         \
  }

// The handles are never closed, as the program may hold objects made with them until exit.
Result<Libcrypto> LoadLibcrypto(const char* soname) {
  Result<void*> handle = OpenLibrary(soname, kPrefix);
  if (!handle) return std::unexpected(handle.error());
  Libcrypto table;
  CFGCTL_LIBCRYPTO_FUNCTIONS(CFGCTL_OPENSSL_RESOLVE)
  return table;
}

Result<Libssl> LoadLibssl(const char* soname) {
  Result<void*> handle = OpenLibrary(soname, kPrefix);
  if (!handle) return std::unexpected(handle.error());
  Libssl table;
  CFGCTL_LIBSSL_FUNCTIONS(CFGCTL_OPENSSL_RESOLVE)
  return table;
}

#undef CFGCTL_OPENSSL_RESOLVE

// The tables are never destroyed: a TLS connection or context may be freed during exit, after
// static destructors have run.
Result<const Libcrypto*> Crypto() {
  static const Result<Libcrypto>* const kLoaded = [] {
    auto* result = new Result<Libcrypto>(LoadLibcrypto(kLibcrypto));
    if (*result) (*result)->OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return result;
  }();
  if (!*kLoaded) return std::unexpected(kLoaded->error());
  return &**kLoaded;
}

Result<const Libssl*> Ssl() {
  if (Result<const Libcrypto*> crypto = Crypto(); !crypto) {
    return std::unexpected(crypto.error());
  }
  static const Result<Libssl>* const kLoaded = new Result<Libssl>(LoadLibssl(kLibssl));
  if (!*kLoaded) return std::unexpected(kLoaded->error());
  return &**kLoaded;
}

}  // namespace cfgctl::common::openssl
