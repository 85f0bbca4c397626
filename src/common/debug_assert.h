// Assertions of the codec's invariants: on in debug builds and wherever
// TAVRINEL_ASSERTIONS is defined (the sanitizer and fuzzing builds), compiled
// out otherwise.
#ifndef TAVRINEL_DEBUG_ASSERT_H
#define TAVRINEL_DEBUG_ASSERT_H

#if defined(TAVRINEL_ASSERTIONS) || !defined(NDEBUG)
#include <cstdio>
#include <cstdlib>

namespace tavrinel::detail {
[[noreturn]] inline void fail_assertion(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}
} // namespace tavrinel::detail

#define TAVRINEL_ASSERT(c)                                                                         \
    ((c) ? static_cast<void>(0) : ::tavrinel::detail::fail_assertion(#c, __FILE__, __LINE__))
#else
#define TAVRINEL_ASSERT(c) static_cast<void>(0)
#endif

#endif
