// TORVA_SANITIZED: 1 in a build under a sanitizer, where the heaviest tests
// run a smaller case that still reaches every path.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(undefined_behavior_sanitizer)
#define TORVA_SANITIZED 1
#endif
#endif
#ifndef TORVA_SANITIZED
#define TORVA_SANITIZED 0
#endif
