#pragma once
// zlib, loaded on first need. The binary is not linked against libz: only a reply that arrives
// gzip-encoded needs it, and etcd rarely sends one, so a run should not pay for loading it at
// start. libz.so.1 is opened on the first gzip body; each function used is resolved once into a
// table. zlib.h gives the functions' types only; calling zlib directly fails at link time.

#include <zlib.h>

#include "common/error.h"

namespace cfgctl::common::zlib {

inline constexpr char kLibz[] = "libz.so.1";

// clang-format off
// The zlib functions the program uses (inflateInit2 is a macro over inflateInit2_), and
// zlibVersion, which tells which library was found.
#define CFGCTL_ZLIB_FUNCTIONS(X) \
  X(zlibVersion)                 \
  X(inflateInit2_)               \
  X(inflate)                     \
  X(inflateReset)                \
  X(inflateEnd)
// clang-format on

#define CFGCTL_ZLIB_MEMBER(name) decltype(&::name) name = nullptr;

struct Libz {
  CFGCTL_ZLIB_FUNCTIONS(CFGCTL_ZLIB_MEMBER)
};

#undef CFGCTL_ZLIB_MEMBER

// libz, opened on the first call; later calls give the same table or the same error.
//   cannot load zlib: libz.so.1: cannot open shared object file: No such file or directory
//   cannot load zlib: libz.so.1 has no function inflateReset
Result<const Libz*> Get();

// Opens the library `soname` and resolves the table from it; for tests of the messages.
Result<Libz> LoadLibz(const char* soname);

}  // namespace cfgctl::common::zlib
