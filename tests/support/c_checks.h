/*
 * What the C tests share: CHECK, which counts passes and failures (each test
 * program prints them at its end), and buffers placed against an
 * inaccessible page.
 */
#ifndef TAVRINEL_TESTS_C_CHECKS_H
#define TAVRINEL_TESTS_C_CHECKS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

static int passes, failures;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (cond) {                                                                                \
            ++passes;                                                                              \
        } else {                                                                                   \
            ++failures;                                                                            \
            fprintf(stderr, "FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);                        \
        }                                                                                          \
    } while (0)

/* A buffer of n bytes that ends right before an inaccessible page. */
typedef struct guarded {
    unsigned char *base, *data;
    size_t mapped, body;
} guarded;

static size_t page_size(void) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

static void set_access(void *p, size_t n, int readable, int writable) {
    if (n == 0) return;
#if defined(_WIN32)
    DWORD old;
    VirtualProtect(p, n,
                   writable   ? PAGE_READWRITE
                   : readable ? PAGE_READONLY
                              : PAGE_NOACCESS,
                   &old);
#else
    mprotect(p, n, (readable ? PROT_READ : 0) | (writable ? PROT_WRITE : 0));
#endif
}

static guarded guard(const void *bytes, size_t n) {
    guarded g;
    const size_t page = page_size();
    g.body = (n + page - 1) / page * page;
    g.mapped = g.body + page;
#if defined(_WIN32)
    g.base = VirtualAlloc(NULL, g.mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    g.base = mmap(NULL, g.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
#if defined(_WIN32)
    if (g.base == NULL) {
#else
    if (g.base == MAP_FAILED) {
#endif
        fprintf(stderr, "guard: cannot map %lu bytes\n", (unsigned long)g.mapped);
        abort();
    }
    set_access(g.base + g.body, page, 0, 0);
    g.data = g.base + g.body - n;
    if (bytes != NULL) memcpy(g.data, bytes, n);
    return g;
}

static void release(guarded *g) {
#if defined(_WIN32)
    VirtualFree(g->base, 0, MEM_RELEASE);
#else
    munmap(g->base, g->mapped);
#endif
}

#endif /* TAVRINEL_TESTS_C_CHECKS_H */
