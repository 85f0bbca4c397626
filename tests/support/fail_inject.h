// Failure injection for the threaded paths: thread starts (pthread_create,
// interposed) and allocations (the replaceable operator new) counted and
// made to fail on demand. Link it, with replaced_new.cpp, only into programs
// that test failures: it replaces operator new for the whole program.
#ifndef TAVRINEL_TESTS_FAIL_INJECT_H
#define TAVRINEL_TESTS_FAIL_INJECT_H

namespace tavrinel::testing {

enum class fault { thread_start, allocation };

// From now on count calls of the kind; the n-th (1-based) and, if `on`,
// every later one fails (n = 0: none fails). Thread starts fail with EAGAIN,
// as at the process's thread limit; allocations as out of memory.
void inject(fault kind, long n, bool on = false);
// Stops counting and failing; returns the calls counted since inject.
long stop_injecting(fault kind);

} // namespace tavrinel::testing

#endif
