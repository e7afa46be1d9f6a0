// Whether this file is compiled under a sanitizer: GCC says so by a macro, clang by a feature
// test. Defines SUITE_UNDER_ASAN and SUITE_UNDER_TSAN.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SUITE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUITE_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define SUITE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SUITE_UNDER_TSAN 1
#endif
#endif
