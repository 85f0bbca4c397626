// Moving an encoded part to a bit offset: the threaded compress, where it
// does not count with AVX-512 VBMI, encodes each chunk at offset 0 into its
// slot and shifts it into place once the bits before it are known.
#include "shift_part.h"

#include <cstdint>
#include <cstring>

#include "bit_io.h"
#include "compiler.h"
#include "debug_assert.h"
#include "isa.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// A loop compiled for AVX2 beside the SSE2 one (as for the codec's BMI2
// loops).
#if TAVRINEL_AVX2_PATH
#include <immintrin.h>
#endif

namespace tavrinel::detail {

#ifdef __SSE2__
// Parts of at least this many bytes are shifted with stores that bypass the
// caches.
constexpr std::size_t STREAM_STORE_BYTES = 64 << 10;
#endif

void copy_past_caches(uint8_t *out, const uint8_t *in, std::size_t n) {
#ifdef __SSE2__
    if (n >= STREAM_STORE_BYTES) {
        const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16;
        std::memcpy(out, in, head);
        std::size_t i = head;
        for (; i + 64 <= n; i += 64) {
            const auto *from = reinterpret_cast<const __m128i *>(in + i);
            auto *to = reinterpret_cast<__m128i *>(out + i);
            const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1),
                          c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
            _mm_stream_si128(to, a);
            _mm_stream_si128(to + 1, b);
            _mm_stream_si128(to + 2, c);
            _mm_stream_si128(to + 3, d);
        }
        std::memcpy(out + i, in + i, n - i);
        _mm_sfence(); // the stores are done before the copy is handed on
        return;
    }
#endif
    std::memcpy(out, in, n);
}

#if TAVRINEL_AVX2_PATH
// The streaming loop of shift_part 32 bytes a step, from i (out + i
// aligned to 32) while a whole step fits in whole; returns where it stopped.
TAVRINEL_TARGET_AVX2 std::size_t shift_stream_avx2(const uint8_t *s, uint8_t *out, std::size_t i,
                                                   std::size_t whole, uint32_t lead) {
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(lead));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(8 - lead));
    const __m256i high_mask = _mm256_set1_epi8(static_cast<char>(0xFF >> lead));
    const __m256i low_mask = _mm256_set1_epi8(static_cast<char>(0xFF << (8 - lead)));
    for (; i + 32 <= whole; i += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i - 1));
        _mm256_stream_si256(
            reinterpret_cast<__m256i *>(out + i),
            _mm256_or_si256(_mm256_and_si256(_mm256_srl_epi16(here, right), high_mask),
                            _mm256_and_si256(_mm256_sll_epi16(prev, left), low_mask)));
    }
    return i;
}
#endif

encoded_part shift_part(uint8_t *s, encoded_part p, uint32_t lead, uint8_t *out) {
    TAVRINEL_ASSERT(lead < 8);
    if (lead == 0) {
        copy_past_caches(out, s, p.whole);
        return p;
    }
    s[p.whole] = p.partial;
    s[p.whole + 1] = 0;
    const std::size_t whole = static_cast<std::size_t>((lead + p.bits) / 8);
    // Byte i of out is the low lead bits of s[i - 1] and the high bits of s[i].
    std::size_t i = 0;
    uint64_t before = 0; // s[i - 1]
#ifdef __SSE2__
    // 16 bytes a step: shifting 16-bit lanes moves bits across the bytes in
    // them, which the masks clear.
    if (whole > 16) {
        out[0] = static_cast<uint8_t>(s[0] >> lead);
        const __m128i right = _mm_cvtsi32_si128(static_cast<int>(lead));
        const __m128i left = _mm_cvtsi32_si128(static_cast<int>(8 - lead));
        const __m128i high_mask = _mm_set1_epi8(static_cast<char>(0xFF >> lead));
        const __m128i low_mask = _mm_set1_epi8(static_cast<char>(0xFF << (8 - lead)));
        const auto shifted = [&](std::size_t at) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
            const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at - 1));
            return _mm_or_si128(_mm_and_si128(_mm_srl_epi16(here, right), high_mask),
                                _mm_and_si128(_mm_sll_epi16(prev, left), low_mask));
        };
        i = 1;
        if (whole >= STREAM_STORE_BYTES) {
            // A long part goes to memory past the caches: caching it would
            // evict what the next part's encoding needs (the code tables).
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 1), shifted(1));
            i = 16 - reinterpret_cast<std::uintptr_t>(out) % 16; // out + i is aligned, i in [1, 16]
#if TAVRINEL_AVX2_PATH
            if (shift_with_avx2()) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 17), shifted(17));
                // out + i is aligned to 32, i in [1, 32]
                i = 32 - reinterpret_cast<std::uintptr_t>(out) % 32;
                i = shift_stream_avx2(s, out, i, whole, lead);
            }
#endif
            for (; i + 16 <= whole; i += 16)
                _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), shifted(i));
            _mm_sfence(); // the stores are done before the part is handed on
        }
        for (; i + 16 <= whole; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), shifted(i));
        before = s[i - 1];
    }
#endif
    for (; i + 8 <= whole; i += 8) {
        const uint64_t word = load_be64(s + i);
        store_be64(out + i, before << (64 - lead) | word >> lead);
        before = word & 0xFF;
    }
    for (; i <= whole; ++i) {
        const auto byte = static_cast<uint8_t>(before << (8 - lead) | s[i] >> lead);
        if (i < whole)
            out[i] = byte;
        else
            p.partial = byte;
        before = s[i];
    }
    p.whole = whole;
    return p;
}

} // namespace tavrinel::detail
