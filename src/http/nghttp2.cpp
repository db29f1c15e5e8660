// Opens libnghttp2 with dlopen on first need and resolves the functions the program uses; see
// nghttp2.h for why the binary does not link it.
#include "http/nghttp2.h"

#include "common/dynamic_library.h"

namespace cfgctl::http::nghttp2 {
namespace {

constexpr char kPrefix[] = "cannot load nghttp2: ";

}  // namespace

common::Result<Libnghttp2> LoadLibnghttp2(const char* soname) {
  common::Result<void*> handle = common::OpenLibrary(soname, kPrefix);
  if (!handle) return std::unexpected(handle.error());
  Libnghttp2 table;
#define CFGCTL_NGHTTP2_RESOLVE(name)                                            \
  if (common::Result<void> found =                                              \
          common::ResolveFunction(*handle, soname, #name, kPrefix, table.name); \
      !found) {                                                                 \
    return std::unexpected(found.error());                                      \
  }
  CFGCTL_NGHTTP2_FUNCTIONS(CFGCTL_NGHTTP2_RESOLVE)
#undef CFGCTL_NGHTTP2_RESOLVE
  return table;
}

// Never destroyed: a session may be freed during exit, after static destructors have run.
common::Result<const Libnghttp2*> Get() {
  static const common::Result<Libnghttp2>* const kLoaded =
      new common::Result<Libnghttp2>(LoadLibnghttp2(kLibnghttp2));
  if (!*kLoaded) return std::unexpected(kLoaded->error());
  return &**kLoaded;
}

}  // namespace cfgctl::http::nghttp2
