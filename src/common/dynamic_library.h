#pragma once
// Libraries opened with dlopen on first need (OpenSSL, zlib, nghttp2): the handle, and each
// function resolved into a table whose members have the functions' own types.

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace cfgctl::common {

// The handle of `soname`, opened once and never closed (tables point into it until exit). The
// error is `prefix` and the loader's reason:
//   cannot load zlib: libz.so.1: cannot open shared object file: No such file or directory
inline Result<void*> OpenLibrary(const char* soname, std::string_view prefix) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* reason = ::dlerror();
  return Fail(std::string(prefix) + (reason != nullptr ? reason : soname));
}

// Resolves `name` into `out`; the error says which function the library lacks:
//   cannot load zlib: libm.so.6 has no function zlibVersion
template <class F>
Result<void> ResolveFunction(void* handle, const char* soname, const char* name,
                             std::string_view prefix, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out != nullptr) return {};
  return Fail(std::string(prefix) + soname + " has no function " + name);
}

}  // namespace cfgctl::common
