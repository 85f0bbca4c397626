/* A Windows host that loads the C API DLL, makes threaded calls and frees
 * it: the calls give the one-thread stream, and once the pool's workers have
 * left (they hold the DLL while they live and leave when idle) the DLL is
 * unloaded; loading it again works. Exits 0 on success. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef size_t (*bound_fn)(size_t);
typedef int (*compress_fn)(const uint8_t *, size_t, uint8_t *, size_t, uint64_t *);
typedef int (*compress_parallel_fn)(const uint8_t *, size_t, uint8_t *, size_t, uint64_t *,
                                    unsigned);

int main(int argc, char **argv) {
    const size_t n = (size_t)6 << 20;
    uint8_t *data = malloc(n);
    uint32_t x = 1;
    if (argc < 2 || data == NULL) return 2;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = (uint8_t)(x >> 24 & 0x0F); /* bytes of short codes and long ones */
    }
    for (int round = 0; round < 2; ++round) {
        HMODULE lib = LoadLibraryA(argv[1]);
        if (lib == NULL) {
            fprintf(stderr, "cannot load %s\n", argv[1]);
            return 1;
        }
        bound_fn bound = (bound_fn)(void *)GetProcAddress(lib, "tavrinel_compress_bound");
        compress_fn compress = (compress_fn)(void *)GetProcAddress(lib, "tavrinel_compress");
        compress_parallel_fn parallel =
            (compress_parallel_fn)(void *)GetProcAddress(lib, "tavrinel_compress_parallel");
        if (!bound || !compress || !parallel) return 1;
        size_t cap = bound(n);
        uint8_t *one = malloc(cap), *threaded = malloc(cap);
        uint64_t bits = 0, threaded_bits = 0;
        if (!one || !threaded) return 2;
        if (compress(data, n, one, cap, &bits) != 0 ||
            parallel(data, n, threaded, cap, &threaded_bits, 4) != 0 || bits != threaded_bits ||
            memcmp(one, threaded, (size_t)((bits + 7) / 8)) != 0) {
            fprintf(stderr, "round %d: the threaded stream differs\n", round);
            return 1;
        }
        free(one);
        free(threaded);
        char name[MAX_PATH];
        GetModuleFileNameA(lib, name, sizeof name);
        FreeLibrary(lib);
        /* The workers leave after a second without work. */
        int waited = 0;
        while (GetModuleHandleA(name) != NULL && waited < 20000) {
            Sleep(50);
            waited += 50;
        }
        if (GetModuleHandleA(name) != NULL) {
            fprintf(stderr, "round %d: the DLL is still loaded after %d ms\n", round, waited);
            return 1;
        }
        printf("round %d: unloaded %d ms after FreeLibrary\n", round, waited);
    }
    free(data);
    return 0;
}
