// Large blocks on transparent huge pages. The binary replaces the global operator new so that
// every block of 1 MiB or more (a large reply, the reply parser's buffers, a large import file)
// is advised for huge pages before it is first touched: fresh memory then costs one page fault
// per 2 MiB instead of one per 4 KiB, which on a virtual machine is most of what reading a
// large reply costs (see bench/README.md). Smaller blocks, and every release, are left to the
// C library. Builds with AddressSanitizer keep the sanitizer's own operator new.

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

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

void* Allocate(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
#ifdef MADV_HUGEPAGE
  if (block != nullptr && size >= kLarge) {
    // Only the part made of whole, aligned huge pages can have them.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* block = Allocate(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}

#endif  // CFGCTL_KEEP_OPERATOR_NEW
