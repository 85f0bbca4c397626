// The two decode tables and the entries they hold.
//
// The decode table is indexed by the next DECODE_BITS bits of a stream; each
// entry holds every whole symbol that fits in them (at most
// DECODE_MAX_SYMBOLS), so one lookup can yield several bytes. The end code is
// 11 bits long and can therefore only be the first symbol of an entry; such
// an entry holds no bytes. The symbol table holds one symbol an entry (see
// below). The readers that look them up are in bit_readers.h.
#ifndef TAVRINEL_DECODE_TABLES_H
#define TAVRINEL_DECODE_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "bit_io.h"
#include "code_tables.h"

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

// ---- The symbol table ------------------------------------------------------
//
// A second table, indexed by the next SYMBOL_BITS bits, holds one symbol per
// entry: where lookups in the decode table yield about one symbol anyway
// (codes of 7 bits and more), one-symbol lookups cost fewer instructions (a
// byte store and no byte count) and need a table a quarter the size. An
// entry is 16 bits: the code length in its low byte, so that a shift by the
// whole entry consumes the code (x86's 64-bit shifts take the low 6 bits of
// their count; lane_reader::take_symbol masks for the rest), and the byte value in its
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
