/* A Windows host: loads Tavrinel.dll with LoadLibrary and finds the three
 * functions with GetProcAddress, by name and by ordinal (1 compress_buffer,
 * 2 expand_buffer, 3 init_compression). Usage: tavrinel_win_host PATH_TO_DLL */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Checks that the DLL can be used from plain C through run-time lookup alone. The exports are
   resolved into one table first, and the run ends there if a lookup check failed; only then are
   the pointers cast and a three-byte input compressed and expanded. */
typedef int32_t(__cdecl *init_fn)(void);
typedef int32_t(__cdecl *compress_fn)(const uint8_t *, int32_t, uint8_t *);
typedef int32_t(__cdecl *expand_fn)(const uint8_t *, uint8_t *);

static int passes = 0, failures = 0;
/* Evaluates the condition once, so calls with effects can stand inside it; a failed check is
   counted and the run goes on. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (cond) {                                                                                \
            ++passes;                                                                              \
        } else {                                                                                   \
            printf("FAIL: %s (line %d)\n", #cond, __LINE__);                                       \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

int main(int argc, char **argv) {
    HMODULE lib = LoadLibraryA(argc > 1 ? argv[1] : "Tavrinel.dll");
    if (lib == NULL) {
        printf("FAIL: LoadLibrary: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    FARPROC by_name[3] = {GetProcAddress(lib, "compress_buffer"),
                          GetProcAddress(lib, "expand_buffer"),
                          GetProcAddress(lib, "init_compression")};
    for (int i = 0; i < 3; ++i) {
        CHECK(by_name[i] != NULL);
        /* MAKEINTRESOURCEA passes the ordinal in place of a name; index 0 pairs with ordinal 1, so
           the table must keep the ordinals' order. */
        CHECK(GetProcAddress(lib, MAKEINTRESOURCEA(i + 1)) == by_name[i]);
    }
    CHECK(GetProcAddress(lib, MAKEINTRESOURCEA(4)) == NULL);
    CHECK(GetProcAddress(lib, "build_tree") == NULL);
    /* Stops here because a null pointer must not reach the calls below. */
    if (failures) {
        printf("%d passed, %d failed\n", passes, failures);
        return 1;
    }

    const compress_fn compress = (compress_fn)(void *)by_name[0];
    const expand_fn expand = (expand_fn)(void *)by_name[1];
    const init_fn init = (init_fn)(void *)by_name[2];
    CHECK(init() == 0);
    const uint8_t abc[3] = {0x61, 0x62, 0x63};
    const uint8_t expected[5] = {0x3E, 0x20, 0xB6, 0x01, 0x28};
    /* The 39 bits take (39 + 7) / 8 = 5 bytes and end inside the fifth, so no sixth byte is
       cleared. */
    uint8_t stream[5], back[3];
    CHECK(compress(abc, 3, stream) == 39);
    CHECK(memcmp(stream, expected, 5) == 0);
    CHECK(expand(stream, back) == 3);
    CHECK(memcmp(back, abc, 3) == 0);
    /* Comes after the last call, since the function pointers are invalid once the DLL is unloaded. */
    CHECK(FreeLibrary(lib));
    printf("%d passed, %d failed\n", passes, failures);
    return failures ? 1 : 0;
}
