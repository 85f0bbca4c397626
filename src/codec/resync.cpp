/*
 * Two parses of one stream are joined through an array of bit positions: one call fills it, the
 * other walks until it stands on an entry.
 */
#include "resync.h"

namespace tavrinel::detail {

std::size_t mark_symbols(const uint8_t *in, std::size_t in_len, uint64_t start, uint64_t *marks,
                         std::size_t max_marks) {
    bit_reader r = reader_at(in, in_len, start);
    std::size_t n = 0;
    while (n < max_marks) {
        const next_symbol s = peek_symbol(r, in, in_len);
        // A symbol cut short by in_len gets no mark.
        if (s.length > r.count()) break;
        marks[n++] = r.position();
        if (is_end(s.e)) break;
        r.consume(s.length);
    }
    return n;
}

walk_result walk_to_marks(const uint8_t *in, std::size_t in_len, uint64_t start,
                          const uint64_t *marks, std::size_t nmarks, uint8_t *out,
                          std::size_t out_cap) {
    bit_reader r = reader_at(in, in_len, start);
    walk_result w = walk_to(r, in, in_len, mark_list{marks, nmarks}, out, out_cap);
    // walk_to stops before the end code, so one starting at bit 100 gives 111.
    if (w.status == walk_status::end) w.position += END_CODE_LENGTH;
    return w;
}

} // namespace tavrinel::detail
