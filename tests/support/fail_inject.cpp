/*
 * Makes chosen calls of pthread_create and operator new fail, counting each kind in its own
 * injector. inject sets up the injector and arms it, the two hooks ask fails() on each call, and
 * stop_injecting disarms it and reads the count.
 */
#include "fail_inject.h"

#include "replaced_new.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

namespace tavrinel::testing {

namespace {

struct injector {
    std::atomic<bool> armed{false};
    std::atomic<long> calls{0};
    long fail_at = 0;
    bool fail_on = false;

    // Counts a call; true if it is to fail.
    bool fails() {
        // Pairs with the release store in inject: a thread that sees armed also sees the plain
        // fields fail_at and fail_on.
        if (!armed.load(std::memory_order_acquire)) return false;
        const long n = calls.fetch_add(1) + 1;
        // With fail_at 3, calls 1 and 2 pass and 3 fails; 4 onwards fail only if fail_on.
        return fail_at != 0 && (n == fail_at || (fail_on && n > fail_at));
    }
};

injector injectors[2];

injector &of(fault kind) {
    return injectors[static_cast<int>(kind)];
}

} // namespace

void inject(fault kind, long n, bool on) {
    injector &i = of(kind);
    i.calls = 0;
    i.fail_at = n;
    i.fail_on = on;
    i.armed.store(true, std::memory_order_release);
}

long stop_injecting(fault kind) {
    injector &i = of(kind);
    i.armed.store(false, std::memory_order_release);
    return i.calls.load();
}

} // namespace tavrinel::testing

using tavrinel::testing::fault;

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (tavrinel::testing::of(fault::thread_start).fails()) return EAGAIN;
    return real(thread, attr, start, arg);
}

void *tavrinel::testing::replaced_new_allocate(std::size_t n) noexcept {
    if (of(fault::allocation).fails()) return nullptr;
    // malloc(0) may return nullptr, which the caller would take for a failed allocation.
    return std::malloc(n == 0 ? 1 : n);
}

void tavrinel::testing::replaced_new_release(void *) noexcept {}
