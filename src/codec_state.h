// The codec state: the code tree and the code table, built at compile time
// and read-only afterwards. Each call keeps its own bit cursor, so nothing
// here ever changes and calls may run at once on any threads.
#ifndef TAVRINEL_CODEC_STATE_H
#define TAVRINEL_CODEC_STATE_H

#include "code_construction.h"

namespace tavrinel::detail {

inline constexpr code_tables CODE_TABLES = make_code_tables();
inline constexpr decode_table_t DECODE_TABLE = make_decode_table(CODE_TABLES);
inline constexpr end_scan_table_t END_SCAN_TABLE = make_end_scan_table(CODE_TABLES);

// What the stream format fixes about the code.
static_assert(CODE_TABLES.tree_root == 512, "all 257 leaves merge into node 512");
static_assert(CODE_TABLES.tree_nodes[512].weight == 515585);
static_assert(CODE_TABLES.tree_nodes[NO_NODE].weight == 0x7FFFFFFF);
static_assert(CODE_TABLES.code_table[0].length == 3 && CODE_TABLES.code_table[0].code == 0b111);
static_assert(CODE_TABLES.code_table[END_SYMBOL].length == 11 &&
              CODE_TABLES.code_table[END_SYMBOL].code == 0b00010010100);

constexpr bool code_lengths_within(int32_t lo, int32_t hi) {
    for (const code_entry &e : CODE_TABLES.code_table)
        if (e.length < lo || e.length > hi) return false;
    return true;
}
static_assert(code_lengths_within(MIN_CODE_LENGTH, MAX_CODE_LENGTH));

// Every index starts with a whole symbol, since no code exceeds DECODE_BITS;
// an entry consumes at most DECODE_BITS bits and yields at most 3 bytes.
constexpr bool decode_table_sound() {
    for (const decode_entry &e : DECODE_TABLE) {
        if (is_end(e) ? bits_of(e) != MAX_CODE_LENGTH
                      : (bits_of(e) < MIN_CODE_LENGTH || bits_of(e) > DECODE_BITS))
            return false;
    }
    return true;
}
static_assert(MAX_CODE_LENGTH <= DECODE_BITS);
static_assert(decode_table_sound());

} // namespace tavrinel::detail

#endif
