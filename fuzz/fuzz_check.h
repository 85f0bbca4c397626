// A check that aborts whatever NDEBUG says, so the fuzzer sees every failure.
#ifndef TAVRINEL_FUZZ_CHECK_H
#define TAVRINEL_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

// The condition is evaluated exactly once in every build, so it may hold calls the target depends
// on. The do-while wrapper makes the macro a single statement, which lets it follow an if without
// braces.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
