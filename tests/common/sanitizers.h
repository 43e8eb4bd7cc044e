#pragma once
// Which sanitizer the test was built with, for the few tests a sanitizer's
// run-time cannot take part in.

namespace kw::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressOrUndefinedSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kAddressOrUndefinedSanitizer = true;
#else
inline constexpr bool kAddressOrUndefinedSanitizer = false;
#endif
#else
inline constexpr bool kAddressOrUndefinedSanitizer = false;
#endif

inline constexpr bool kSanitized = kThreadSanitizer || kAddressOrUndefinedSanitizer;

}  // namespace kw::testing
