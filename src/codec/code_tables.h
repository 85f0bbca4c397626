// The codec state: the code tree and the code table, built at compile time
// and read-only afterwards. Each call keeps its own bit cursor, so nothing
// here ever changes and calls may run at once on any threads.
#ifndef TAVRINEL_CODE_TABLES_H
#define TAVRINEL_CODE_TABLES_H

#include "code_construction.h"

namespace tavrinel::detail {

inline constexpr code_tables CODE_TABLES = make_code_tables();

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

} // namespace tavrinel::detail

#endif
