// Opens libz with dlopen on first need and resolves the functions the program uses; see zlib.h
// for why the binary does not link it.
#include "common/zlib.h"

#include "common/dynamic_library.h"

namespace cfgctl::common::zlib {
namespace {

constexpr char kPrefix[] = "cannot load zlib: ";

}  // namespace

Result<Libz> LoadLibz(const char* soname) {
  Result<void*> handle = OpenLibrary(soname, kPrefix);
  if (!handle) return std::unexpected(handle.error());
  Libz table;
#define CFGCTL_ZLIB_RESOLVE(name)                                                                  \
  if (Result<void> found = ResolveFunction(*handle, soname, #name, kPrefix, table.name); !found) { \
    return std::unexpected(found.error());                                                         \
  }
  CFGCTL_ZLIB_FUNCTIONS(CFGCTL_ZLIB_RESOLVE)
#undef CFGCTL_ZLIB_RESOLVE
  return table;
}

Result<const Libz*> Get() {
  static const Result<Libz>* const kLoaded = new Result<Libz>(LoadLibz(kLibz));
  if (!*kLoaded) return std::unexpected(kLoaded->error());
  return &**kLoaded;
}

}  // namespace cfgctl::common::zlib
