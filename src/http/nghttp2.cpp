// Opens libnghttp2 with dlopen on first need and resolves the functions the program uses; see
// nghttp2.h for why the binary does not link it.
#include "http/nghttp2.h"

#include <dlfcn.h>

#include <string>

namespace cfgctl::nghttp2 {
namespace {

constexpr char kPrefix[] = "cannot load nghttp2: ";

template <class F>
bool Resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

// The handle is never closed: the table points into the library until exit.
Result<Libnghttp2> LoadLibnghttp2(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Fail(std::string(kPrefix) + (reason != nullptr ? reason : soname));
  }
  Libnghttp2 table;
#define CFGCTL_NGHTTP2_RESOLVE(name)                                          \
  if (!Resolve(handle, #name, table.name)) {                                  \
    return Fail(std::string(kPrefix) + soname + " has no function " + #name); \
  }
  CFGCTL_NGHTTP2_FUNCTIONS(CFGCTL_NGHTTP2_RESOLVE)
#undef CFGCTL_NGHTTP2_RESOLVE
  return table;
}

// Never destroyed: a session may be freed during exit, after static destructors have run.
Result<const Libnghttp2*> Get() {
  static const Result<Libnghttp2>* const loaded =
      new Result<Libnghttp2>(LoadLibnghttp2(kLibnghttp2));
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace cfgctl::nghttp2
