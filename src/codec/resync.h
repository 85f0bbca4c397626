// Joining a parse started at a guessed position to the true one.
//
// A parse started at a position that is not a symbol start falls into step
// with the true parse within a few symbols on most data: once both stand at
// the same position they agree from there on. The true parse walks symbol
// by symbol until it stands where one of the second parse's symbols starts
// (they meet) or passes them all (they missed). Those starts are worked out
// from the bytes the second parse decoded (the decoder's lanes) or recorded
// as it went, its marks (the threaded expand). This one walk serves both.
#ifndef TAVRINEL_RESYNC_H
#define TAVRINEL_RESYNC_H

#include <cstddef>
#include <cstdint>

#include "bit_readers.h"

namespace tavrinel::detail {

enum class walk_status {
    met,         // the walk stands where the second parse's symbol `mark` starts
    missed,      // it passed the last mark without standing on one
    end,         // it stands before an end code (walk_to_marks: after it)
    truncated,   // in_len ended inside a symbol
    output_full, // a byte was decoded but out had no room
};

struct walk_result {
    walk_status status;
    uint64_t position;   // where the walk stands
    std::size_t written; // bytes stored in out
    std::size_t mark;    // on met, the mark it stands on
};

// The next symbol of a bounded stream, not consumed: its entry and code
// length, the bytes below in_len loaded. Its code lies within them if
// length <= r.count().
struct next_symbol {
    decode_entry e;
    uint32_t length;
};
inline next_symbol peek_symbol(bit_reader &r, const uint8_t *in, std::size_t in_len) {
    r.refill_below(in, in_len);
    const decode_entry e = r.look_up();
    return {e, is_end(e) ? bits_of(e) : first_code_length(e)};
}

// Where a second parse's symbols start, in ascending order, for the walk:
// recorded marks, or worked out from the bytes it decoded (each byte one
// symbol of its code's length, from its start on, and its end after the
// last). at() is the current one, index() how many came before it.
struct mark_list {
    const uint64_t *marks;
    std::size_t n;
    std::size_t j = 0;
    bool done() const { return j == n; }
    uint64_t at() const { return marks[j]; }
    // Moves to the first start at or after position, if any.
    void skip_below(uint64_t position) {
        while (j < n && marks[j] < position)
            ++j;
    }
    std::size_t index() const { return j; }
};
struct decoded_symbols {
    uint64_t position; // where bytes[j] starts
    const uint8_t *bytes;
    std::size_t n;
    std::size_t j = 0;
    bool done() const { return j > n; }
    uint64_t at() const { return position; }
    void skip_below(uint64_t target) {
        uint64_t at = position;
        std::size_t i = j;
        while (at < target && i < n)
            at += CODE_LENGTHS[bytes[i++]];
        position = at;
        j = at < target ? n + 1 : i;
    }
    std::size_t index() const { return j; }
};

// The walk: from r (a true symbol start), reading only in[0, in_len),
// symbol by symbol until it stands where one of the second parse's symbols
// starts, passes them all, takes more than max_symbols symbols (missed) or
// stops, storing each byte in out[0, out_cap). r is left where the walk
// stands; before the end code, on end.
template <typename symbol_starts>
inline walk_result walk_to(bit_reader &r, const uint8_t *in, std::size_t in_len, symbol_starts s,
                           uint8_t *out, std::size_t out_cap, std::size_t max_symbols = SIZE_MAX) {
    std::size_t written = 0;
    for (;;) {
        s.skip_below(r.position());
        if (s.done() || written == max_symbols)
            return {walk_status::missed, r.position(), written, s.index()};
        if (s.at() == r.position()) return {walk_status::met, r.position(), written, s.index()};
        const next_symbol n = peek_symbol(r, in, in_len);
        if (n.length > r.count()) return {walk_status::truncated, r.position(), written, s.index()};
        if (is_end(n.e)) return {walk_status::end, r.position(), written, s.index()};
        if (written == out_cap) return {walk_status::output_full, r.position(), written, s.index()};
        out[written++] = first_byte_of(n.e);
        r.consume(n.length);
    }
}

// Records where the first max_marks symbols from start begin (an end code's
// start included, after which it stops), reading only in[0, in_len).
// Returns how many were recorded.
std::size_t mark_symbols(const uint8_t *in, std::size_t in_len, uint64_t start, uint64_t *marks,
                         std::size_t max_marks);

// The walk from bit start (a symbol start): on end, position is after the
// end code.
walk_result walk_to_marks(const uint8_t *in, std::size_t in_len, uint64_t start,
                          const uint64_t *marks, std::size_t nmarks, uint8_t *out,
                          std::size_t out_cap);

} // namespace tavrinel::detail

#endif
