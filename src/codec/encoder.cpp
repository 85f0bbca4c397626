// Encoder: codes are packed into a 64-bit accumulator, four input bytes at a
// time, and whole bytes leave it as one 8-byte store. With AVX-512 VBMI the
// same stores are built in registers, 64 input bytes at a time.
#include "encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "bit_io.h"
#include "code_tables.h"
#include "debug_assert.h"
#include "isa.h"

#if TAVRINEL_VBMI_PATH
#include <immintrin.h>
#endif

namespace tavrinel::detail {

namespace {

// Code and length of each symbol in one word: code in bits 0-15, length above.
using code_word_table = std::array<uint32_t, CODE_COUNT>;
constexpr code_word_table make_code_words() {
    code_word_table t{};
    for (std::size_t s = 0; s < t.size(); ++s)
        t[s] = CODE_TABLES.code_table[s].code |
               static_cast<uint32_t>(CODE_TABLES.code_table[s].length) << 16;
    return t;
}
constexpr code_word_table CODE_WORDS = make_code_words();

// The codes of two bytes joined, indexed by the pair as a little-endian
// 16-bit word (first byte low): length in bits 0-7, code from bit
// PAIR_CODE_SHIFT. The length low lets an entry be a shift count as it is (a
// 64-bit shift takes the low 6 bits of its count, and no pair is longer than
// 22 bits), and two entries' sum holds their joined length in its low byte.
inline constexpr uint32_t PAIR_CODE_SHIFT = 8;
inline constexpr uint32_t PAIR_LENGTH_MASK = (1u << PAIR_CODE_SHIFT) - 1;
static_assert(2 * MAX_CODE_LENGTH < 64 && 2 * MAX_CODE_LENGTH + PAIR_CODE_SHIFT <= 32 &&
              4 * MAX_CODE_LENGTH <= PAIR_LENGTH_MASK);
using code_pair_table = std::array<uint32_t, 1 << 16>;
constexpr code_pair_table make_code_pairs() {
    code_pair_table t{};
    for (uint32_t first = 0; first < 256; ++first)
        for (uint32_t second = 0; second < 256; ++second) {
            const uint32_t l2 = CODE_WORDS[second] >> 16;
            t[first | second << 8] =
                ((CODE_WORDS[first] & 0xFFFF) << l2 | (CODE_WORDS[second] & 0xFFFF))
                    << PAIR_CODE_SHIFT |
                ((CODE_WORDS[first] >> 16) + l2);
        }
    return t;
}
constexpr code_pair_table CODE_PAIRS = make_code_pairs();

// Bytes per accumulator step; their codes (at most 44 bits) join at most 7
// pending bits, so 64 bits always hold them.
constexpr std::size_t GROUP = 4;
static_assert(GROUP * MAX_CODE_LENGTH + 7 <= 64);

// A step's 8-byte store starts at the byte holding its first bit and covers
// 64 bits from there. It stays inside the part's whole bytes while TAIL input
// bytes follow the group: the group adds at least GROUP * 3 bits and each of
// those at least 3, so 64 bits follow the store's first byte's start. No end
// code is counted, so the bound holds for parts of a stream as well.
constexpr std::size_t TAIL = (64 - GROUP * MIN_CODE_LENGTH + MIN_CODE_LENGTH - 1) / MIN_CODE_LENGTH;
static_assert(TAIL == 18 && (GROUP + TAIL) * MIN_CODE_LENGTH >= 64);

// The rest, fewer than GROUP + TAIL bytes and the end code, is encoded into a
// scratch buffer with the same 8-byte stores and copied out exactly. It holds
// the 7 pending bits, the rest's codes and the end code, and room for the
// last store's 8 bytes after the last whole byte.
constexpr std::size_t TAIL_SCRATCH =
    (7 + (GROUP + TAIL - 1) * MAX_CODE_LENGTH + MAX_CODE_LENGTH) / 8 + 8;
static_assert(TAIL_SCRATCH == 39);

// Bit writer: the low npending bits of pending (< 8 between steps) are not
// yet stored, the bits above them are stale; out points at the byte they
// belong to.
struct bit_writer {
    uint8_t *out;
    uint64_t pending = 0;
    uint32_t npending = 0;

    // Appends count (at most 64 - npending) bits of value.
    TAVRINEL_ALWAYS_INLINE void write_bits(uint64_t value, uint32_t count) {
        pending = (pending << count) | value;
        npending += count;
    }

    // Stores the whole bytes as one word; the word's other bytes are
    // rewritten by later stores.
    TAVRINEL_ALWAYS_INLINE void flush_word() {
        store_be64(out, pending << (64 - npending));
        out += npending >> 3;
        npending &= 7;
    }

    // The pending bits as a top-aligned byte, zero below.
    uint8_t partial_byte() const {
        return npending > 0 ? static_cast<uint8_t>(pending << (8 - npending)) : 0;
    }
};

TAVRINEL_ALWAYS_INLINE inline void write_code(bit_writer &w, uint32_t word) {
    w.write_bits(word & 0xFFFF, word >> 16);
}

// Appends the codes of GROUP bytes at data, two table lookups of pairs.
TAVRINEL_ALWAYS_INLINE inline void write_group(bit_writer &w, const uint8_t *data) {
    const uint32_t p0 = CODE_PAIRS[data[0] | data[1] << 8];
    const uint32_t p1 = CODE_PAIRS[data[2] | data[3] << 8];
    // p1 & 63 is p1's length; the sum of the entries holds both lengths' sum in its low byte.
    const uint64_t joined = uint64_t{p0 >> PAIR_CODE_SHIFT} << (p1 & 63) | p1 >> PAIR_CODE_SHIFT;
    w.write_bits(joined, (p0 + p1) & PAIR_LENGTH_MASK);
}

// What encode_part fetches into the caches beside its work: nothing, or the
// len bytes at ahead, a cache line for every FETCH_STEP bytes encoded (in
// encode_blocks_vbmi's loop: the only one that runs with a fetch).
struct no_fetch {};
struct fetch_ahead {
    const uint8_t *ahead;
    std::size_t len;
};
constexpr std::size_t FETCH_STEP = 64;

} // namespace

// The lengths of CODE_PAIRS alone (at most 22 bits: one byte each), 64 KiB
// that stay in a core's L2 cache where the codes would take 256: counting
// runs at about 1.5 times the speed of looking up the codes.
using pair_length_table = std::array<uint8_t, 1 << 16>;
constexpr pair_length_table make_pair_lengths() {
    pair_length_table t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<uint8_t>(CODE_PAIRS[i] & PAIR_LENGTH_MASK);
    return t;
}
constexpr pair_length_table PAIR_LENGTHS = make_pair_lengths();

#if TAVRINEL_VBMI_PATH
namespace {

// The code lengths of the 256 bytes, as four 64-byte tables.
struct alignas(64) byte_length_table {
    std::array<uint8_t, 256> lengths;
};
constexpr byte_length_table make_byte_lengths() {
    byte_length_table t{};
    for (std::size_t s = 0; s < 256; ++s)
        t.lengths[s] = static_cast<uint8_t>(CODE_WORDS[s] >> 16);
    return t;
}
constexpr byte_length_table BYTE_LENGTHS = make_byte_lengths();

// The four 64-byte registers of a 256-byte table.
struct byte_table_registers {
    __m512i r[4];
};
TAVRINEL_ALWAYS_INLINE TAVRINEL_TARGET_VBMI inline byte_table_registers
load_byte_table(const std::array<uint8_t, 256> &table) {
    const auto *p = reinterpret_cast<const __m512i *>(table.data());
    return {{_mm512_load_si512(p), _mm512_load_si512(p + 1), _mm512_load_si512(p + 2),
             _mm512_load_si512(p + 3)}};
}

// The entries of 64 bytes: two 128-byte lookups (the low seven bits of each
// byte), the top bit choosing between them.
TAVRINEL_ALWAYS_INLINE TAVRINEL_TARGET_VBMI inline __m512i
look_up_bytes(__m512i x, const byte_table_registers &t) {
    const __m512i low = _mm512_permutex2var_epi8(t.r[0], x, t.r[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.r[2], x, t.r[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// code_bits, 128 bytes a step: the lengths summed by eights into 64-bit
// lanes (at most 8 * 11 a lane a step), in two sums. Several times the speed
// of the pair lookups, which take a load for every two bytes.
TAVRINEL_NOINLINE TAVRINEL_TARGET_VBMI uint64_t code_bits_vbmi(const uint8_t *data,
                                                               std::size_t len) {
    const byte_table_registers t = load_byte_table(BYTE_LENGTHS.lengths);
    const __m512i zero = _mm512_setzero_si512();
    __m512i sum = zero, other = zero;
    std::size_t i = 0;
    for (; i + 128 <= len; i += 128) {
        const __m512i a = _mm512_loadu_si512(data + i), b = _mm512_loadu_si512(data + i + 64);
        sum = _mm512_add_epi64(sum, _mm512_sad_epu8(look_up_bytes(a, t), zero));
        other = _mm512_add_epi64(other, _mm512_sad_epu8(look_up_bytes(b, t), zero));
    }
    // The rest, up to 64 bytes at a time through a mask (the masked bytes
    // are not read and count 0).
    for (; i < len; i += 64) {
        const std::size_t n = std::min<std::size_t>(len - i, 64);
        const __mmask64 m =
            n == 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n));
        const __m512i x = _mm512_maskz_loadu_epi8(m, data + i);
        sum = _mm512_add_epi64(
            sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(m, look_up_bytes(x, t)), zero));
    }
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(sum, other));
    uint64_t total = 0;
    for (const uint64_t lane : lanes)
        total += lane;
    return total;
}

TAVRINEL_UNINITIALIZED_WARNINGS_OFF

// The encoder's two byte tables: the low 8 bits of each byte's code, and its
// top bits with the length from bit 3, so that the two as a 16-bit word
// (first the low one) are the code with the length from bit CODE_BITS.
inline constexpr uint32_t CODE_BITS = 11;
static_assert(MAX_CODE_LENGTH <= CODE_BITS && (MAX_CODE_LENGTH << (CODE_BITS - 8)) < 256 &&
              (1 << MAX_CODE_LENGTH) <= INT16_MAX);
struct alignas(64) code_byte_tables {
    std::array<uint8_t, 256> low;
    std::array<uint8_t, 256> high_and_length;
};
constexpr code_byte_tables make_code_bytes() {
    code_byte_tables t{};
    for (std::size_t s = 0; s < 256; ++s) {
        t.low[s] = static_cast<uint8_t>(CODE_WORDS[s]);
        t.high_and_length[s] = static_cast<uint8_t>((CODE_WORDS[s] & 0xFFFF) >> 8 |
                                                    (CODE_WORDS[s] >> 16) << (CODE_BITS - 8));
    }
    return t;
}
constexpr code_byte_tables CODE_BYTES = make_code_bytes();

// Bytes of input a step of encode_blocks_vbmi: 16 groups of GROUP bytes, whose
// codes are joined in two registers of eight 64-bit lanes.
constexpr std::size_t VBMI_BLOCK = 64;
static_assert(VBMI_BLOCK == 16 * GROUP);

// The codes of eight groups from 32 words of code | length << CODE_BITS:
// joined by pairs into 32-bit lanes, then by pairs of those into 64-bit
// lanes, a code shifted by the length of the one after it as a product.
struct joined_groups {
    __m512i codes;   // right-aligned, at most GROUP * MAX_CODE_LENGTH bits
    __m512i lengths; // in 64-bit lanes
};
TAVRINEL_ALWAYS_INLINE TAVRINEL_TARGET_VBMI inline joined_groups join_groups(__m512i words) {
    const __m512i ones16 = _mm512_set1_epi16(1), ones64 = _mm512_set1_epi64(1);
    const __m512i codes = _mm512_and_si512(words, _mm512_set1_epi16((1 << CODE_BITS) - 1));
    const __m512i lengths = _mm512_srli_epi16(words, CODE_BITS);
    // 2^length of each pair's second code in its first code's word (at most
    // 2^11, within a signed 16-bit word), 1 in the second's.
    const __m512i scale = _mm512_sllv_epi16(ones16, _mm512_srli_epi32(lengths, 16));
    const __m512i pairs = _mm512_madd_epi16(codes, scale);
    const __m512i pair_lengths = _mm512_madd_epi16(lengths, ones16);
    const __m512i second_lengths = _mm512_srli_epi64(pair_lengths, 32);
    const __m512i first_shifted =
        _mm512_mul_epu32(pairs, _mm512_sllv_epi64(ones64, second_lengths));
    return {_mm512_add_epi64(first_shifted, _mm512_srli_epi64(pairs, 32)),
            _mm512_maskz_add_epi32(0x5555, pair_lengths, second_lengths)};
}

// Inclusive prefix sums of the eight 64-bit lanes.
TAVRINEL_ALWAYS_INLINE TAVRINEL_TARGET_VBMI inline __m512i sum_lanes(__m512i x) {
    const __m512i zero = _mm512_setzero_si512();
    x = _mm512_add_epi64(x, _mm512_alignr_epi64(x, zero, 7));
    x = _mm512_add_epi64(x, _mm512_alignr_epi64(x, zero, 6));
    return _mm512_add_epi64(x, _mm512_alignr_epi64(x, zero, 4));
}

// The 8-byte store of each of eight groups: the low bits of the group
// before it that share its first byte, then its code, top-aligned and
// byte-swapped to be stored as it is. ends are the bit positions after each
// group from out, previous the codes of the groups before.
TAVRINEL_ALWAYS_INLINE TAVRINEL_TARGET_VBMI inline __m512i
store_words(const joined_groups &g, __m512i previous, __m512i ends, __m512i *starts) {
    const __m512i begins = _mm512_sub_epi64(ends, g.lengths);
    *starts = _mm512_srli_epi64(begins, 3);
    const __m512i lead = _mm512_and_si512(begins, _mm512_set1_epi64(7));
    const __m512i shift =
        _mm512_sub_epi64(_mm512_sub_epi64(_mm512_set1_epi64(64), g.lengths), lead);
    const __m512i joined = _mm512_or_si512(_mm512_sllv_epi64(previous, g.lengths), g.codes);
    const __m512i swap = _mm512_set4_epi64(0x08090A0B0C0D0E0F, 0x0001020304050607,
                                           0x08090A0B0C0D0E0F, 0x0001020304050607);
    return _mm512_shuffle_epi8(_mm512_sllv_epi64(joined, shift), swap);
}

// The accumulator loop's groups, VBMI_BLOCK bytes a step, with no table in
// memory: the bytes' codes and lengths are looked up in registers and joined
// by groups, each group's bit position is a prefix sum of the lengths, and
// each group's 8-byte store (as the loop's, starting at the byte of its first
// bit) is built whole, so that only the stores themselves are in order.
// Encodes the first blocks * VBMI_BLOCK bytes of data, each block followed by
// at least TAIL more, after the bits pending in w, and asks for a line of
// fetch's bytes a block; returns the writer after them.
static_assert(FETCH_STEP == VBMI_BLOCK);
template <typename fetch_t>
TAVRINEL_NOINLINE TAVRINEL_TARGET_VBMI bit_writer encode_blocks_vbmi(const uint8_t *data,
                                                                     std::size_t blocks,
                                                                     bit_writer w, fetch_t fetch) {
    const byte_table_registers low = load_byte_table(CODE_BYTES.low);
    const byte_table_registers high = load_byte_table(CODE_BYTES.high_and_length);
    // The 16-bit words of bytes 0-31 and 32-63: low byte from the first
    // table's entry, high byte from the second's.
    alignas(64) uint8_t first_index[64], second_index[64];
    for (uint8_t k = 0; k < 32; ++k) {
        first_index[2 * k] = k;
        first_index[2 * k + 1] = 64 + k;
        second_index[2 * k] = 32 + k;
        second_index[2 * k + 1] = 96 + k;
    }
    const __m512i first_words = _mm512_load_si512(first_index);
    const __m512i second_words = _mm512_load_si512(second_index);
    const __m512i last_lane = _mm512_set1_epi64(7);
    uint8_t *const out = w.out;
    __m512i position = _mm512_set1_epi64(w.npending); // bits from out
    __m512i previous = _mm512_set1_epi64(static_cast<int64_t>(w.pending));
    alignas(64) uint64_t words[16], starts[16];
    for (std::size_t b = 0; b < blocks; ++b, data += VBMI_BLOCK) {
        if constexpr (std::is_same_v<fetch_t, fetch_ahead>)
            if (b * FETCH_STEP < fetch.len) prefetch_for_read(fetch.ahead + b * FETCH_STEP);
        const __m512i x = _mm512_loadu_si512(data);
        const __m512i lows = look_up_bytes(x, low), highs = look_up_bytes(x, high);
        const joined_groups g0 = join_groups(_mm512_permutex2var_epi8(lows, first_words, highs));
        const joined_groups g1 = join_groups(_mm512_permutex2var_epi8(lows, second_words, highs));
        const __m512i sums0 = sum_lanes(g0.lengths);
        const __m512i sums1 =
            _mm512_add_epi64(sum_lanes(g1.lengths), _mm512_permutexvar_epi64(last_lane, sums0));
        __m512i starts0, starts1;
        _mm512_store_si512(words, store_words(g0, _mm512_alignr_epi64(g0.codes, previous, 7),
                                              _mm512_add_epi64(position, sums0), &starts0));
        _mm512_store_si512(words + 8, store_words(g1, _mm512_alignr_epi64(g1.codes, g0.codes, 7),
                                                  _mm512_add_epi64(position, sums1), &starts1));
        _mm512_store_si512(starts, starts0);
        _mm512_store_si512(starts + 8, starts1);
        position = _mm512_add_epi64(position, _mm512_permutexvar_epi64(last_lane, sums1));
        previous = g1.codes;
        for (std::size_t k = 0; k < 16; ++k)
            std::memcpy(out + starts[k], &words[k], 8);
    }
    const auto bits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(position)));
    const auto last = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_permutexvar_epi64(last_lane, previous))));
    return {out + bits / 8, last, static_cast<uint32_t>(bits % 8)};
}

TAVRINEL_UNINITIALIZED_WARNINGS_ON

} // namespace
#endif

uint64_t code_bits(const uint8_t *data, std::size_t len) {
#if TAVRINEL_VBMI_PATH
    if (encode_with_vbmi()) return code_bits_vbmi(data, len);
#endif
    // Eight bytes a step, as four pairs (first byte low), in two sums.
    uint64_t total = 0, other = 0;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        if constexpr (std::endian::native == std::endian::big) w = byte_swap64(w);
        total += PAIR_LENGTHS[w & 0xFFFF] + PAIR_LENGTHS[w >> 16 & 0xFFFF];
        other += PAIR_LENGTHS[w >> 32 & 0xFFFF] + PAIR_LENGTHS[static_cast<std::size_t>(w >> 48)];
    }
    for (; i < len; ++i)
        total += CODE_WORDS[data[i]] >> 16;
    return total + other;
}

uint64_t stream_bits(const uint8_t *data, std::size_t len) {
    return code_bits(data, len) + CODE_TABLES.code_table[END_SYMBOL].length;
}

namespace {

// encode_part, compiled for each instruction set (isa.h).
template <typename fetch_t> struct encode_part_body {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE encoded_part operator()(isa_t, const uint8_t *data, std::size_t len,
                                                   uint32_t lead, bool with_end, uint8_t *out,
                                                   [[maybe_unused]] fetch_t fetch) const {
        TAVRINEL_ASSERT(lead < 8);
        bit_writer w{out, 0, lead};
        std::size_t i = 0;
#if TAVRINEL_VBMI_PATH
        // Whole blocks in registers first where the processor can; the loop
        // below goes on after them with the same stores.
        if constexpr (std::is_same_v<isa_t, bmi2_isa>)
            if (len >= VBMI_BLOCK + TAIL && encode_with_vbmi()) {
                const std::size_t blocks = (len - TAIL) / VBMI_BLOCK;
                // Taken field by field: assigned whole, the writer stays in
                // memory through the loops below (GCC 12's code), as it does
                // passed by its address, which slows calls of 16 and 64
                // bytes (docs/performance.md).
                const bit_writer after = encode_blocks_vbmi(data, blocks, w, fetch);
                w.out = after.out;
                w.pending = after.pending;
                w.npending = after.npending;
                i = blocks * VBMI_BLOCK;
                TAVRINEL_ASSERT(i + TAIL <= len);
            }
#endif
        TAVRINEL_UNROLL(2)
        for (; i + GROUP + TAIL <= len; i += GROUP) {
            write_group(w, data + i);
            w.flush_word();
        }
        // The rest goes through the scratch buffer.
        uint8_t scratch[TAIL_SCRATCH];
        uint8_t *const tail_start = w.out;
        w.out = scratch;
        for (; i + GROUP <= len; i += GROUP) {
            write_group(w, data + i);
            w.flush_word();
        }
        for (; i < len; ++i) {
            write_code(w, CODE_WORDS[data[i]]);
            w.flush_word();
        }
        if (with_end) {
            write_code(w, CODE_WORDS[END_SYMBOL]);
            w.flush_word();
        }
        const auto tail_bytes = static_cast<std::size_t>(w.out - scratch);
        TAVRINEL_ASSERT(tail_bytes + 8 <= TAIL_SCRATCH);
        static_assert(TAIL_SCRATCH <= COPY_SHORT_MAX);
        copy_short(tail_start, scratch, tail_bytes);
        // Every bit written is in the whole bytes or pending.
        const std::size_t whole = static_cast<std::size_t>(tail_start - out) + tail_bytes;
        const uint64_t bits = 8 * uint64_t{whole} + w.npending - lead;
        return {bits, whole, w.partial_byte()};
    }
};

} // namespace

encoded_part encode_part(const uint8_t *data, std::size_t len, uint32_t lead, bool with_end,
                         uint8_t *out) {
    return run_on_selected_isa(encode_part_body<no_fetch>{}, data, len, lead, with_end, out,
                               no_fetch{});
}

encoded_part encode_part_fetching(const uint8_t *data, std::size_t len, uint32_t lead,
                                  bool with_end, uint8_t *out, const uint8_t *ahead,
                                  std::size_t ahead_len) {
    return run_on_selected_isa(encode_part_body<fetch_ahead>{}, data, len, lead, with_end, out,
                               fetch_ahead{ahead, ahead_len});
}

uint64_t encode_stream(const uint8_t *data, std::size_t len, uint8_t *out) {
    const encoded_part p = encode_part(data, len, 0, true, out);
    if (p.bits % 8 != 0) out[p.whole] = p.partial;
    return p.bits;
}

std::size_t fitting_input(std::size_t room, uint32_t lead) {
    // Computed without overflow from room = 11q + r.
    static_assert(MAX_CODE_LENGTH == 11, "the split of room below is by 11");
    const std::size_t q = room / 11, r = room % 11;
    if (8 * r >= lead) return 8 * q + (8 * r - lead) / 11;
    return q == 0 ? 0 : 8 * q - 1;
}

uint64_t encode_stream_within(const uint8_t *data, std::size_t len, uint8_t *out, std::size_t room,
                              std::size_t keep) {
    TAVRINEL_ASSERT(room <= keep);
    // Parts whose worst case fits what is left of room, each a fraction of
    // it: a stream of about one byte a byte (the longest that may not be
    // kept) takes a few parts, a shorter one fewer.
    uint64_t bits = 0;
    std::size_t taken = 0, whole = 0;
    uint8_t pending = 0;
    while (taken < len) {
        const auto lead = static_cast<uint32_t>(bits % 8);
        const std::size_t n = std::min(len - taken, fitting_input(room - whole, lead));
        if (n == 0) break;
        const encoded_part p = encode_part(data + taken, n, lead, false, out + whole);
        join_part(p, out + whole, pending);
        bits += p.bits;
        whole += p.whole;
        taken += n;
    }
    // The rest is counted first, and coded only if the stream is kept.
    const uint64_t total = bits + stream_bits(data + taken, len - taken);
    if ((total + 7) / 8 > keep) return total;
    const encoded_part p =
        encode_part(data + taken, len - taken, static_cast<uint32_t>(bits % 8), true, out + whole);
    join_part(p, out + whole, pending);
    whole += p.whole;
    if (total % 8 != 0) out[whole] = pending;
    TAVRINEL_ASSERT(bits + p.bits == total && whole == total / 8);
    return total;
}

} // namespace tavrinel::detail
