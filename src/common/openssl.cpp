// Opens libcrypto and libssl with dlopen on first need and resolves the functions the program
// uses; see openssl.h for why the binary does not link them.
#include "common/openssl.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <optional>
#include <string>

namespace cfgctl::openssl {
namespace {

constexpr char kPrefix[] = "cannot load OpenSSL: ";

// The library's handle; never closed, as the program may hold objects it made until exit.
Result<void*> Open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* reason = ::dlerror();
  return Fail(std::string(kPrefix) + (reason != nullptr ? reason : soname));
}

template <class F>
bool Resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

std::unexpected<Error> Missing(const char* soname, const char* name) {
  return Fail(std::string(kPrefix) + soname + " has no function " + name);
}

}  // namespace

#define CFGCTL_OPENSSL_RESOLVE(name) \
  if (!Resolve(*handle, #name, table.name)) return Missing(soname, #name);

Result<Libcrypto> LoadLibcrypto(const char* soname) {
  Result<void*> handle = Open(soname);
  if (!handle) return std::unexpected(handle.error());
  Libcrypto table;
  CFGCTL_LIBCRYPTO_FUNCTIONS(CFGCTL_OPENSSL_RESOLVE)
  return table;
}

Result<Libssl> LoadLibssl(const char* soname) {
  Result<void*> handle = Open(soname);
  if (!handle) return std::unexpected(handle.error());
  Libssl table;
  CFGCTL_LIBSSL_FUNCTIONS(CFGCTL_OPENSSL_RESOLVE)
  return table;
}

#undef CFGCTL_OPENSSL_RESOLVE

// The tables are never destroyed: a TLS connection or context may be freed during exit, after
// static destructors have run.
Result<const Libcrypto*> Crypto() {
  static const Result<Libcrypto>* const loaded = [] {
    auto* result = new Result<Libcrypto>(LoadLibcrypto(kLibcrypto));
    if (*result) (*result)->OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return result;
  }();
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

Result<const Libssl*> Ssl() {
  if (Result<const Libcrypto*> crypto = Crypto(); !crypto) {
    return std::unexpected(crypto.error());
  }
  static const Result<Libssl>* const loaded = new Result<Libssl>(LoadLibssl(kLibssl));
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace cfgctl::openssl
