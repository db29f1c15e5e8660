// Opens libz with dlopen on first need and resolves the functions the program uses; see zlib.h
// for why the binary does not link it.
#include "common/zlib.h"

#include <dlfcn.h>

#include <string>

namespace cfgctl::zlib {
namespace {

constexpr char kPrefix[] = "cannot load zlib: ";

template <class F>
bool Resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

// The handle is never closed: the table points into the library until exit.
Result<Libz> LoadLibz(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Fail(std::string(kPrefix) + (reason != nullptr ? reason : soname));
  }
  Libz table;
#define CFGCTL_ZLIB_RESOLVE(name)                                             \
  if (!Resolve(handle, #name, table.name)) {                                  \
    return Fail(std::string(kPrefix) + soname + " has no function " + #name); \
  }
  CFGCTL_ZLIB_FUNCTIONS(CFGCTL_ZLIB_RESOLVE)
#undef CFGCTL_ZLIB_RESOLVE
  return table;
}

Result<const Libz*> Get() {
  static const Result<Libz>* const loaded = new Result<Libz>(LoadLibz(kLibz));
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace cfgctl::zlib
