#pragma once
// Whether the tests run under a sanitizer, which multiplies the cost of
// everything: CPU figures mean nothing there.
namespace msmtest {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
}  // namespace msmtest
