// Large blocks on transparent huge pages. The binary replaces the global operator new so that
// every block of 1 MiB or more (a large reply, the reply parser's buffers, the node lists of a
// large reply, a large import file) starts on a huge-page boundary and is advised for huge pages
// before it is first touched: fresh memory then costs one page fault per 2 MiB instead of one
// per 4 KiB, which on a virtual machine is most of what reading a large reply costs (see
// bench/README.md). Smaller blocks, and every release, are left to the C library. Builds with
// AddressSanitizer keep the sanitizer's own operator new.
//
// This is the program's one huge-page mechanism: code that grows large buffers (reply bodies in
// etcd/body.cpp, the node arenas, the import reader) only sizes them and relies on this
// operator new, and nothing else calls madvise. Unit-test binaries do not link this file; they
// get the same results, only with more page faults.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CFGCTL_KEEP_OPERATOR_NEW
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CFGCTL_KEEP_OPERATOR_NEW
#endif

#ifndef CFGCTL_KEEP_OPERATOR_NEW

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  if (size < kLarge && alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return std::malloc(size);
  // A large block starts on a huge-page boundary, so that all of it but its last part can have
  // huge pages.
  if (size >= kLarge) alignment = std::max(alignment, kHugePage);
  void* block = nullptr;
  if (::posix_memalign(&block, alignment, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  if (size >= kHugePage) ::madvise(block, size & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  return block;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* block = Allocate(size, alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
  try {
    return AllocateOrThrow(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

// Every block comes from malloc or posix_memalign, so the library's operator delete (free)
// releases all of them.
void* operator new(std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}

#endif  // CFGCTL_KEEP_OPERATOR_NEW
