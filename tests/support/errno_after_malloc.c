// Preloaded into the tool by the tests: every malloc, which operator new and
// a thrown exception's allocation call, leaves errno set (as the C library
// may even when it succeeds, and does on a thread's first allocation where
// /sys is not mounted), so that a message that reads errno after allocating
// names the wrong error.
#include <errno.h>
#include <stddef.h>

extern void *__libc_malloc(size_t n);

void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    errno = ENOENT;
    return p;
}
