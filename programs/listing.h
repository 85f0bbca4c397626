// What -l prints: a row per file, from the headers of its frames, and a
// total row after several files.
#ifndef TAVRINEL_TOOL_LISTING_H
#define TAVRINEL_TOOL_LISTING_H

#include <cstdint>
#include <string>

#include "stream_loops.h"

namespace tavrinel::tool {

// A row of the table: one file, or the total.
struct list_row {
    uint64_t frames = 0, skippable = 0, blocks = 0, packed = 0, plain = 0;
};

struct list_state {
    bool header = false; // the table's header is printed
    list_row total;
    unsigned files = 0;
};

// The row of one file (with verbose, a line for each of its frames after
// it), the table's header before the first.
void print_list(const std::string &name, const file_summary &s, bool verbose, list_state &st);
// The total row, after two files or more.
void print_list_total(const list_state &st);

} // namespace tavrinel::tool

#endif
