// The decode table and the bit reader that feeds it.
//
// The table is indexed by the next DECODE_BITS bits of a stream; each entry
// holds every whole symbol that fits in them (at most DECODE_MAX_SYMBOLS), so
// one lookup can yield several bytes. The end code is 11 bits long and can
// therefore only be the first symbol of an entry; such an entry holds no
// bytes.
#ifndef TAVRINEL_BIT_READER_H
#define TAVRINEL_BIT_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bit_io.h"
#include "code_tables.h"
#include "debug_assert.h"

namespace tavrinel::detail {

inline constexpr int32_t DECODE_BITS = 12;
inline constexpr int32_t DECODE_MAX_SYMBOLS = 3;

// An entry is one word. Its low byte is its meta data: bits 0-5 the bits it
// consumes (ENTRY_BITS_WIDTH wide), bits 6-7 its byte count (0 for the end
// code). Its bytes stand above, the first in the top byte: stored as one
// big-endian word, an entry puts its bytes first and its meta byte last,
// where the bytes that follow overwrite it. Keeping the consumed bits in the
// lowest bits lets a shift by the whole entry consume them (a 64-bit shift
// takes the low 6 bits of its count on x86, and lane_reader::take masks),
// and lets the bit reader subtract the whole entry from its count (see
// bit_reader::take).
using decode_entry = uint32_t;

inline constexpr uint32_t ENTRY_BITS_WIDTH = 6;
inline constexpr uint32_t ENTRY_BITS_MASK = (1u << ENTRY_BITS_WIDTH) - 1;
inline constexpr uint32_t ENTRY_COUNT_SHIFT = ENTRY_BITS_WIDTH;
inline constexpr uint32_t ENTRY_META_BITS = 8;
inline constexpr uint32_t ENTRY_COUNT_MASK = ((1u << ENTRY_META_BITS) - 1) & ~ENTRY_BITS_MASK;
// Bit of the entry where its first byte starts: the top byte.
inline constexpr uint32_t ENTRY_FIRST_BYTE_SHIFT = 32 - 8;
static_assert(DECODE_BITS <= ENTRY_BITS_MASK &&
              DECODE_MAX_SYMBOLS <= ENTRY_COUNT_MASK >> ENTRY_COUNT_SHIFT);
static_assert(ENTRY_META_BITS + 8 * DECODE_MAX_SYMBOLS == 32 && ENTRY_META_BITS == 8);

constexpr uint32_t bits_of(decode_entry e) {
    return e & ENTRY_BITS_MASK;
}
constexpr uint32_t count_of(decode_entry e) {
    // The meta byte alone, shifted: two instructions.
    return static_cast<uint8_t>(e) >> ENTRY_COUNT_SHIFT;
}
constexpr bool is_end(decode_entry e) {
    return (e & ENTRY_COUNT_MASK) == 0;
}
constexpr uint8_t byte_of(decode_entry e, int32_t i) {
    return static_cast<uint8_t>(e >> (ENTRY_FIRST_BYTE_SHIFT - 8 * static_cast<uint32_t>(i)));
}
constexpr uint8_t first_byte_of(decode_entry e) {
    return byte_of(e, 0);
}

using decode_table_t = std::array<decode_entry, std::size_t{1} << DECODE_BITS>;

constexpr decode_table_t make_decode_table(const code_tables &t) {
    decode_table_t table{};
    for (uint32_t index = 0; index < table.size(); ++index) {
        decode_entry e = 0;
        int32_t used = 0;
        int32_t count = 0;
        while (count < DECODE_MAX_SYMBOLS) {
            int32_t node = t.tree_root;
            int32_t pos = used;
            while (node >= LEAF_COUNT && pos < DECODE_BITS) {
                const bool one = (index >> (DECODE_BITS - 1 - pos)) & 1;
                node = one ? t.tree_nodes[node].right : t.tree_nodes[node].left;
                ++pos;
            }
            if (node >= LEAF_COUNT) break; // the next symbol does not fit
            if (node == END_SYMBOL) {
                if (count == 0) e = static_cast<uint32_t>(pos - used);
                break;
            }
            e |= static_cast<uint32_t>(node) << (ENTRY_FIRST_BYTE_SHIFT - 8 * count++);
            used = pos;
        }
        if (count > 0)
            e |= static_cast<uint32_t>(used) | static_cast<uint32_t>(count) << ENTRY_COUNT_SHIFT;
        table[index] = e;
    }
    return table;
}

inline constexpr decode_table_t DECODE_TABLE = make_decode_table(CODE_TABLES);

// The fast loops store an entry's bytes as one STORE_BYTES word; an entry
// holds at least one byte, so a store leaves at most STORE_SURPLUS bytes past
// the count, for the bytes that follow to overwrite.
inline constexpr std::size_t STORE_BYTES = 4;
inline constexpr std::size_t STORE_SURPLUS = STORE_BYTES - 1;
static_assert(sizeof(decode_entry) == STORE_BYTES && DECODE_MAX_SYMBOLS <= STORE_BYTES);

// Stores entry e as one STORE_BYTES word at p: its bytes, then its meta
// byte (surplus).
inline void store_entry_word(uint8_t *p, decode_entry e) {
    store_be32(p, e);
}

inline constexpr uint32_t END_CODE_LENGTH =
    static_cast<uint32_t>(CODE_TABLES.code_table[END_SYMBOL].length);

// Every index starts with a whole symbol, since no code exceeds DECODE_BITS;
// an entry consumes at most DECODE_BITS bits and yields at most 3 bytes.
constexpr bool decode_table_sound() {
    for (const decode_entry &e : DECODE_TABLE) {
        if (is_end(e) ? bits_of(e) != END_CODE_LENGTH
                      : (bits_of(e) < MIN_CODE_LENGTH || bits_of(e) > DECODE_BITS))
            return false;
    }
    return true;
}
static_assert(MAX_CODE_LENGTH <= DECODE_BITS);
static_assert(decode_table_sound());

// The reader holds at most MAX_HELD_BITS bits; a word refill leaves at least
// REFILL_BITS of them loaded.
inline constexpr uint32_t MAX_HELD_BITS = 63;
inline constexpr uint32_t REFILL_BITS = 56;

// Bit reader over a stream packed most significant bit first. bits holds
// count() stream bits at its top and zeros below them; ptr is the next byte
// to load, so the reader stands at bit 8 * ptr - count(). The count is the
// low 6 bits of left and never exceeds MAX_HELD_BITS.
struct bit_reader {
    uint64_t bits = 0;
    uint32_t left = 0;
    std::size_t ptr = 0;

    uint32_t count() const { return left & 63u; }

    // In 64 bits: a bounded input on a 32-bit target may hold 2^32 bits or more.
    uint64_t position() const { return 8 * uint64_t{ptr} - count(); }

    // Loads the word at ptr below the bits held and keeps its whole bytes:
    // (63 - n) / 8 of them, so the count becomes n + 8 * that, which is
    // n | 56 for every n up to 63 (56 plus n's low 3 bits). Needs the zeros
    // below the count (the OR would mix bits otherwise) and 8 bytes at ptr.
    // Advances ptr by at most 7.
    void refill_word(const uint8_t *in) {
        const uint32_t n = count();
        bits |= load_be64(in + ptr) >> n;
        ptr += (MAX_HELD_BITS - n) >> 3;
        left = n | REFILL_BITS;
    }

    // Fills bits with the bytes below limit that fit: a word load at ptr or,
    // within 8 bytes of limit, the word that ends at limit, shifted past the
    // bytes before ptr (those exist too). Needs limit >= 8.
    void refill_within(const uint8_t *in, std::size_t limit) {
        if (ptr + 8 <= limit) {
            refill_word(in);
            return;
        }
        if (ptr >= limit) return;
        const uint32_t n = count();
        const auto before = static_cast<uint32_t>(ptr + 8 - limit); // 1 to 7
        bits |= (load_be64(in + limit - 8) << (8 * before)) >> n;
        const std::size_t taken = std::min<std::size_t>((MAX_HELD_BITS - n) >> 3, limit - ptr);
        ptr += taken;
        left = n + 8 * static_cast<uint32_t>(taken);
    }

    // Fills bits with the bytes below limit that fit (any limit).
    void refill_below(const uint8_t *in, std::size_t limit) {
        if (limit >= 8) {
            refill_within(in, limit);
            return;
        }
        while (count() + 8 <= MAX_HELD_BITS && ptr < limit)
            refill_byte(in[ptr]);
    }

    // Appends one byte; needs count() + 8 <= MAX_HELD_BITS.
    void refill_byte(uint8_t b) {
        const uint32_t n = count();
        bits |= uint64_t{b} << (64 - 8 - n);
        left = n + 8;
        ++ptr;
    }

    // The table entry for the next bits.
    decode_entry look_up() const {
        return DECODE_TABLE[static_cast<std::size_t>(bits >> (64 - DECODE_BITS))];
    }

    // Consumes the bits of entry e. Subtracting the whole entry takes its
    // bits 0-5 off the count without masking them out first; the borrow
    // reaches only bits 6 and up of left, which count() ignores. The shift
    // brings zeros in below, as refills need.
    void take(decode_entry e) {
        bits <<= bits_of(e);
        left -= e;
    }

    // Consumes n bits, n at most MAX_CODE_LENGTH (so the shift stays below 64).
    void consume(uint32_t n) {
        bits <<= n;
        left -= n;
    }
};

inline constexpr uint32_t BYTE_BITS = 8;
inline constexpr uint32_t WORD_BITS = 64;

// Bytes a lane refill loads, and the unread bits it leaves at least: the
// word's bits after the 0 to BYTE_BITS - 1 already used of its first byte,
// less its last bit, which holds the marker.
inline constexpr std::size_t LANE_LOAD = WORD_BITS / BYTE_BITS;
inline constexpr uint32_t LANE_REFILL_BITS = WORD_BITS - (BYTE_BITS - 1) - 1;

// A lane's reader, in two registers: bits holds the unread bits at its top,
// then one set bit (the marker), then zeros. Consuming bits shifts them out
// and moves the marker up, so the marker's position, the count of trailing
// zeros, is how many bits of the word loaded at ptr are used: the reader
// stands at bit 8 * (ptr - in) + used(), and no count is kept. A refill
// needs LANE_LOAD bytes at ptr; at most WORD_BITS - 1 bits may be used.
struct lane_reader {
    uint64_t bits;
    const uint8_t *ptr;

    // A reader standing at bit position of in.
    static lane_reader at(const uint8_t *in, uint64_t position) {
        const uint8_t *p = in + static_cast<std::size_t>(position / BYTE_BITS);
        return {(load_be64(p) | 1) << (position % BYTE_BITS), p};
    }

    // bits is never 0 (the marker), so no case for it is needed.
    uint32_t used() const { return static_cast<uint32_t>(__builtin_ctzll(bits)); }
    uint64_t position(const uint8_t *in) const {
        return BYTE_BITS * static_cast<uint64_t>(ptr - in) + used();
    }

    // Moves ptr past the whole bytes used and loads the word there, the
    // marker in its last bit, shifted past the bits used of its first byte.
    void refill() {
        const uint32_t u = used();
        ptr += u / BYTE_BITS;
        bits = (load_be64(ptr) | 1) << (u % BYTE_BITS);
    }

    decode_entry look_up() const {
        return DECODE_TABLE[static_cast<std::size_t>(bits >> (WORD_BITS - DECODE_BITS))];
    }

    // Consumes the bits of entry e: the shift takes its low ENTRY_BITS_WIDTH
    // bits as the count, as x86's shifts do of themselves.
    void take(decode_entry e) { bits <<= bits_of(e); }
};

// ---- The symbol table ------------------------------------------------------
//
// A second table, indexed by the next SYMBOL_BITS bits, holds one symbol per
// entry: where lookups in the decode table yield about one symbol anyway
// (codes of 7 bits and more), one-symbol lookups cost fewer instructions (a
// byte store and no byte count) and need a table a quarter the size. An
// entry is 16 bits: the code length in its low byte, so that a shift by the
// whole entry consumes the code (x86's 64-bit shifts take the low 6 bits of
// their count; take_symbol masks for the rest), and the byte value in its
// high byte. The end code's entry is 0: a lane that meets it consumes
// nothing and stays there (it stalls), so the lockstep loop needs no end
// check; the decoder finds stalled lanes after the loop.
inline constexpr int32_t SYMBOL_BITS = MAX_CODE_LENGTH;
using symbol_entry = uint16_t;
inline constexpr uint32_t SYMBOL_BYTE_SHIFT = 8;
inline constexpr uint32_t SHIFT_COUNT_MASK = 63; // what a 64-bit shift takes of its count
inline constexpr symbol_entry END_SYMBOL_ENTRY = 0;
static_assert(MAX_CODE_LENGTH <= SHIFT_COUNT_MASK && MAX_CODE_LENGTH < (1 << SYMBOL_BYTE_SHIFT));

using symbol_table_t = std::array<symbol_entry, std::size_t{1} << SYMBOL_BITS>;

constexpr symbol_table_t make_symbol_table(const code_tables &t) {
    symbol_table_t table{};
    for (uint32_t index = 0; index < table.size(); ++index) {
        int32_t node = t.tree_root;
        int32_t length = 0;
        while (node >= LEAF_COUNT) {
            const bool one = (index >> (SYMBOL_BITS - 1 - length)) & 1;
            node = one ? t.tree_nodes[node].right : t.tree_nodes[node].left;
            ++length;
        }
        table[index] = node == END_SYMBOL
                           ? END_SYMBOL_ENTRY
                           : static_cast<symbol_entry>(length | node << SYMBOL_BYTE_SHIFT);
    }
    return table;
}

inline constexpr symbol_table_t SYMBOL_TABLE = make_symbol_table(CODE_TABLES);

constexpr uint8_t byte_of_symbol(symbol_entry e) {
    return static_cast<uint8_t>(e >> SYMBOL_BYTE_SHIFT);
}
constexpr uint32_t length_of_symbol(symbol_entry e) {
    return e & SHIFT_COUNT_MASK;
}

// Every index starts with a whole code (none exceeds SYMBOL_BITS), and only
// the end code's entry consumes nothing.
constexpr bool symbol_table_sound() {
    for (const symbol_entry e : SYMBOL_TABLE)
        if (e != END_SYMBOL_ENTRY &&
            (length_of_symbol(e) < MIN_CODE_LENGTH || length_of_symbol(e) > MAX_CODE_LENGTH ||
             e >> SYMBOL_BYTE_SHIFT >= END_SYMBOL))
            return false;
    return true;
}
static_assert(symbol_table_sound());

inline symbol_entry look_up_symbol(const lane_reader &r,
                                   const symbol_entry *table = SYMBOL_TABLE.data()) {
    return table[static_cast<std::size_t>(r.bits >> (WORD_BITS - SYMBOL_BITS))];
}
// look_up_symbol in a register whose second byte an instruction can store
// (a, b, c or d on x86-64), as a 64-bit value: GCC otherwise loads it
// elsewhere and copies it, two more instructions a lookup.
inline uint64_t look_up_symbol_q(const lane_reader &r, const symbol_entry *table) {
#if defined(__x86_64__)
    uint64_t e;
    const uint64_t index = r.bits >> (WORD_BITS - SYMBOL_BITS);
    asm("movzwl (%1,%2,2), %k0" : "=Q"(e) : "r"(table), "r"(index));
    return e;
#else
    return look_up_symbol(r, table);
#endif
}

// Consumes the code of entry e (nothing for the end code's); e may be
// widened, as look_up_symbol_q gives it.
inline void take_symbol(lane_reader &r, uint64_t e) {
    r.bits <<= e & SHIFT_COUNT_MASK;
}

// Whether r stands at an end code, with its bits loaded: so a symbol lane
// that has stalled there does (its last refill loaded at least
// LANE_REFILL_BITS from there on). With fewer than MAX_CODE_LENGTH bits
// loaded, the marker and the zeros below it could pass for the end code.
inline bool stalled(const lane_reader &r) {
    return WORD_BITS - 1 - r.used() >= static_cast<uint32_t>(MAX_CODE_LENGTH) &&
           look_up_symbol(r) == END_SYMBOL_ENTRY;
}

// A reader standing at bit start of in[0, in_len), the bytes from start / 8
// that fit loaded (start <= 8 * in_len).
inline bit_reader reader_at(const uint8_t *in, std::size_t in_len, uint64_t start) {
    TAVRINEL_ASSERT(start <= 8 * uint64_t{in_len});
    bit_reader r;
    r.ptr = static_cast<std::size_t>(start / 8);
    r.refill_below(in, in_len);
    // A byte is loaded unless start is the very end, where start % 8 is 0.
    r.consume(static_cast<uint32_t>(start % 8));
    return r;
}

// The code length of each byte value.
constexpr std::array<uint8_t, 256> make_code_lengths(const code_tables &t) {
    std::array<uint8_t, 256> lengths{};
    for (std::size_t b = 0; b < lengths.size(); ++b)
        lengths[b] = static_cast<uint8_t>(t.code_table[b].length);
    return lengths;
}
inline constexpr std::array<uint8_t, 256> CODE_LENGTHS = make_code_lengths(CODE_TABLES);

// Length of the code of an entry's first byte.
inline uint32_t first_code_length(decode_entry e) {
    return CODE_LENGTHS[first_byte_of(e)];
}

} // namespace tavrinel::detail

#endif
