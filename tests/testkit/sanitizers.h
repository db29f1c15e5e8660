#pragma once
// CFGCTL_TEST_ASAN is defined in a build with AddressSanitizer, whichever compiler made it:
// g++ says so with __SANITIZE_ADDRESS__, clang 14 only through __has_feature. Tests that put a
// limit on the address space skip themselves there (the sanitizer reserves its shadow memory
// beyond any small limit, and its allocator reports a failed allocation instead of failing it).
#if defined(__SANITIZE_ADDRESS__)
#define CFGCTL_TEST_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CFGCTL_TEST_ASAN
#endif
#endif
