// The compiler extensions the library uses, all here: builtins, attributes,
// pragmas and inline assembly, each with a branch for GCC and Clang (and
// clang-cl), one for MSVC where it has an equivalent, and plain C++20
// otherwise, so that the other sources are standard C++.
#ifndef TAVRINEL_COMPILER_H
#define TAVRINEL_COMPILER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define TAVRINEL_GNU 1
#else
#define TAVRINEL_GNU 0
#endif

#if !TAVRINEL_GNU && defined(_MSC_VER)
#include <intrin.h>
#include <stdlib.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// Function attributes: inline into every caller, never inline.
#if TAVRINEL_GNU
#define TAVRINEL_ALWAYS_INLINE [[gnu::always_inline]]
#define TAVRINEL_NOINLINE [[gnu::noinline]]
#elif defined(_MSC_VER)
#define TAVRINEL_ALWAYS_INLINE [[msvc::forceinline]]
#define TAVRINEL_NOINLINE [[msvc::noinline]]
#else
#define TAVRINEL_ALWAYS_INLINE
#define TAVRINEL_NOINLINE
#endif

// Makes variable v opaque to the optimiser, held in a register: a constant
// is then not worked out again at each use. (A macro: an inline function's
// reference parameter leads GCC to other register choices.)
#if TAVRINEL_GNU
#define TAVRINEL_KEEP_IN_REGISTER(v) asm("" : "+r"(v))
#else
#define TAVRINEL_KEEP_IN_REGISTER(v) static_cast<void>(v)
#endif

// Unrolls the loop that follows n times (a hint).
#define TAVRINEL_PRAGMA(text) _Pragma(#text)
#if TAVRINEL_GNU
#define TAVRINEL_UNROLL(n) TAVRINEL_PRAGMA(GCC unroll n)
#else
#define TAVRINEL_UNROLL(n)
#endif

// Around code built from GCC 12's AVX-512 intrinsics (shifts, alignr,
// mul_epu32, permutexvar), which start from a self-initialised undefined
// register and are warned of once inlined: those warnings off, then back.
#if TAVRINEL_GNU && !defined(__clang__)
#define TAVRINEL_UNINITIALIZED_WARNINGS_OFF                                                        \
    TAVRINEL_PRAGMA(GCC diagnostic push)                                                           \
    TAVRINEL_PRAGMA(GCC diagnostic ignored "-Wuninitialized")                                      \
    TAVRINEL_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define TAVRINEL_UNINITIALIZED_WARNINGS_ON TAVRINEL_PRAGMA(GCC diagnostic pop)
#elif TAVRINEL_GNU
#define TAVRINEL_UNINITIALIZED_WARNINGS_OFF                                                        \
    TAVRINEL_PRAGMA(GCC diagnostic push)                                                           \
    TAVRINEL_PRAGMA(GCC diagnostic ignored "-Wuninitialized")
#define TAVRINEL_UNINITIALIZED_WARNINGS_ON TAVRINEL_PRAGMA(GCC diagnostic pop)
#else
#define TAVRINEL_UNINITIALIZED_WARNINGS_OFF
#define TAVRINEL_UNINITIALIZED_WARNINGS_ON
#endif

// Functions compiled for BMI2 and MOVBE beside the portable ones, on x86
// (TAVRINEL_BMI2_PATH 1): GCC and Clang compile one function for other
// instructions than the rest of the file.
#if TAVRINEL_GNU && (defined(__x86_64__) || defined(__i386__))
#define TAVRINEL_BMI2_PATH 1
#define TAVRINEL_TARGET_BMI2 __attribute__((target("bmi,bmi2,movbe")))
#else
#define TAVRINEL_BMI2_PATH 0
#define TAVRINEL_TARGET_BMI2
#endif

// The encoder's count and groups compiled for AVX-512 VBMI beside the others, on
// x86-64 (TAVRINEL_VBMI_PATH 1); not on Windows, whose compilers do not keep
// the stack aligned for the 64-byte registers' spills.
#if TAVRINEL_GNU && defined(__x86_64__) && !defined(_WIN32)
#define TAVRINEL_VBMI_PATH 1
#define TAVRINEL_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))
#else
#define TAVRINEL_VBMI_PATH 0
#endif

// The threaded compress's shift compiled for AVX2 beside the SSE2 one, on
// x86 with SSE2 (TAVRINEL_AVX2_PATH 1).
#if TAVRINEL_GNU && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define TAVRINEL_AVX2_PATH 1
#define TAVRINEL_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TAVRINEL_AVX2_PATH 0
#endif

// The shared libraries' exports: TAVRINEL_SHARED_EXPORT marks a name the
// library exports (the build hides the others); TAVRINEL_REALIGN_STACK makes
// a 32-bit x86 function align its stack itself rather than trust its caller.
#if defined(_WIN32)
#define TAVRINEL_SHARED_EXPORT __declspec(dllexport)
#elif TAVRINEL_GNU
#define TAVRINEL_SHARED_EXPORT __attribute__((visibility("default")))
#else
#define TAVRINEL_SHARED_EXPORT
#endif
#if TAVRINEL_GNU && defined(__i386__)
#define TAVRINEL_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define TAVRINEL_REALIGN_STACK
#endif

namespace tavrinel::detail {

inline uint32_t byte_swap32(uint32_t v) {
#if TAVRINEL_GNU
    return __builtin_bswap32(v);
#elif defined(_MSC_VER)
    return _byteswap_ulong(v);
#else
    v = (v << 16) | (v >> 16);
    return ((v & 0x00ff00ffu) << 8) | ((v >> 8) & 0x00ff00ffu);
#endif
}

inline uint64_t byte_swap64(uint64_t v) {
#if TAVRINEL_GNU
    return __builtin_bswap64(v);
#elif defined(_MSC_VER)
    return _byteswap_uint64(v);
#else
    return (static_cast<uint64_t>(byte_swap32(static_cast<uint32_t>(v))) << 32) |
           byte_swap32(static_cast<uint32_t>(v >> 32));
#endif
}

// The 8 bytes at p, byte-swapped: a load and a bswap, or one movbe. In
// WebAssembly, which has no byte swap, a 64-bit load into a vector and one
// shuffle of its bytes, where the scalar swap is 15 shifts, masks and ors.
inline uint64_t load_byte_swapped64(const uint8_t *p) {
#if defined(__wasm_simd128__)
    const v128_t v = wasm_v128_load64_zero(p);
    const v128_t swapped =
        wasm_i8x16_shuffle(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15);
    return static_cast<uint64_t>(wasm_i64x2_extract_lane(swapped, 0));
#else
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return byte_swap64(v);
#endif
}

// The index of the lowest set bit of v, which is not 0: bsf or tzcnt alone
// (std::countr_zero must also give 64 for 0, a test more without BMI).
inline uint32_t count_trailing_zeros_nonzero(uint64_t v) {
#if TAVRINEL_GNU
    return static_cast<uint32_t>(__builtin_ctzll(v));
#else
    return static_cast<uint32_t>(std::countr_zero(v));
#endif
}

// The x86 register XCR0: which register states the system saves on a
// switch of threads (bit 1 SSE, 2 AVX, 5-7 AVX-512's opmask and 64-byte
// registers). Only where TAVRINEL_VBMI_PATH or TAVRINEL_AVX2_PATH, after
// CPUID said OSXSAVE.
#if TAVRINEL_VBMI_PATH || TAVRINEL_AVX2_PATH
inline uint64_t read_xcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t{hi} << 32 | lo;
}
#endif

// Asks for the cache line at p, to be written (a hint: it cannot fault).
TAVRINEL_ALWAYS_INLINE inline void prefetch_for_write(const void *p) {
#if TAVRINEL_GNU
    __builtin_prefetch(p, 1, 3);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#else
    static_cast<void>(p);
#endif
}

// Asks for the cache line at p, to be read (a hint: it cannot fault).
TAVRINEL_ALWAYS_INLINE inline void prefetch_for_read(const void *p) {
#if TAVRINEL_GNU
    __builtin_prefetch(p, 0, 3);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#else
    static_cast<void>(p);
#endif
}

// table[index], widened to 64 bits, in a register whose second byte an
// instruction can store (a, b, c or d on x86-64): GCC otherwise loads it
// elsewhere and copies it.
TAVRINEL_ALWAYS_INLINE inline uint64_t load_u16_byte_register(const uint16_t *table,
                                                              uint64_t index) {
#if TAVRINEL_GNU && defined(__x86_64__)
    uint64_t e;
    asm("movzwl (%1,%2,2), %k0" : "=Q"(e) : "r"(table), "r"(index));
    return e;
#else
    return table[static_cast<std::size_t>(index)];
#endif
}

} // namespace tavrinel::detail

#endif
