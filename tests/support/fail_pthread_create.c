// Preloaded into the tool by the tests: pthread_create fails with EAGAIN,
// as at a process's thread limit, on its Nth call and every one after it
// (TAVRINEL_FAIL_THREADS_FROM=N) or on its Nth call only
// (TAVRINEL_FAIL_THREAD=N).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int create_fn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static long setting(const char *name) {
    const char *v = getenv(name);
    return v != NULL ? atol(v) : 0;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
    static atomic_long calls;
    const long n = atomic_fetch_add(&calls, 1) + 1;
    const long from = setting("TAVRINEL_FAIL_THREADS_FROM"), only = setting("TAVRINEL_FAIL_THREAD");
    if ((from > 0 && n >= from) || n == only) return EAGAIN;
    create_fn *real = (create_fn *)dlsym(RTLD_NEXT, "pthread_create");
    return real(thread, attr, start, arg);
}
