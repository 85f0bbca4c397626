// The two bit readers over a stream packed most significant bit first:
// bit_reader (a count of the bits held, for the passes, the tails and the
// walks) and lane_reader (a marker bit in place of the count, for the
// lanes), each with its lookups in the decode tables (decode_tables.h).
#ifndef TAVRINEL_BIT_READERS_H
#define TAVRINEL_BIT_READERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bit_io.h"
#include "debug_assert.h"
#include "decode_tables.h"

namespace tavrinel::detail {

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
    uint32_t used() const { return count_trailing_zeros_nonzero(bits); }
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

    // The symbol table entry for the next bits.
    symbol_entry look_up_symbol(const symbol_entry *table = SYMBOL_TABLE.data()) const {
        return table[static_cast<std::size_t>(bits >> (WORD_BITS - SYMBOL_BITS))];
    }
    // look_up_symbol in a register whose second byte an instruction can store
    // (a, b, c or d on x86-64), as a 64-bit value: two instructions fewer a
    // lookup.
    uint64_t look_up_symbol_q(const symbol_entry *table) const {
        return load_u16_byte_register(table, bits >> (WORD_BITS - SYMBOL_BITS));
    }

    // Consumes the code of symbol entry e (nothing for the end code's); e
    // may be widened, as look_up_symbol_q gives it.
    void take_symbol(uint64_t e) { bits <<= e & SHIFT_COUNT_MASK; }
};

// Whether r stands at an end code, with its bits loaded: so a symbol lane
// that has stalled there does (its last refill loaded at least
// LANE_REFILL_BITS from there on). With fewer than MAX_CODE_LENGTH bits
// loaded, the marker and the zeros below it could pass for the end code.
inline bool stalled(const lane_reader &r) {
    return WORD_BITS - 1 - r.used() >= static_cast<uint32_t>(MAX_CODE_LENGTH) &&
           r.look_up_symbol() == END_SYMBOL_ENTRY;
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

} // namespace tavrinel::detail

#endif
