#ifndef TAVRINEL_DECODER_H
#define TAVRINEL_DECODER_H

#include <cstddef>
#include <cstdint>

namespace tavrinel::detail {

enum class decode_status {
    end,         // the end code was decoded
    truncated,   // the input ended inside a symbol or before an end code
    output_full, // a byte was decoded but the output had no room for it
};

struct decode_result {
    decode_status status;
    std::size_t written; // bytes stored in out
    uint64_t bits;       // stream bits taken: up to the end of the last whole symbol used
};

// Unbounded decoding of a well-formed stream: reads no byte after the one
// that holds the end code's last bit and writes exactly the returned bytes.
int32_t decode_stream(const uint8_t *in, uint8_t *out);

// Bounded decoding: reads only in[0, in_len) and writes only out[0, out_cap),
// whatever the bytes.
decode_result decode_bounded(const uint8_t *in, std::size_t in_len, uint8_t *out,
                             std::size_t out_cap);

// Bounded decoding from bit start of in, which must be where a symbol starts
// (start <= 8 * in_len). Positions in the result count from in[0].
decode_result decode_bounded_from(const uint8_t *in, std::size_t in_len, uint64_t start,
                                  uint8_t *out, std::size_t out_cap);

// ---- Joining a parse started at a guessed position ------------------------
//
// A parse started at a position that is not a symbol start falls into step
// with the true one within a few symbols, on most data: once both stand at
// the same position they agree from there on.

// Records where the first max_marks symbols from start begin (an end code's
// start included, after which it stops). Returns how many were recorded.
std::size_t mark_symbols(const uint8_t *in, std::size_t in_len, uint64_t start, uint64_t *marks,
                         std::size_t max_marks);

enum class walk_status {
    met,         // the walk stands on marks[mark]
    missed,      // it passed the last mark without standing on one
    end,         // it decoded the end code
    truncated,   // in_len ended inside a symbol
    output_full, // a byte was decoded but out had no room
};

struct walk_result {
    walk_status status;
    uint64_t position;   // where the walk stands (after the end code, on end)
    std::size_t written; // bytes stored in out
    std::size_t mark;    // on met, the mark it stands on
};

// Decodes symbol by symbol from start (a symbol start) until it stands on
// one of the ascending marks, passes them all or stops, storing each byte.
walk_result walk_to_marks(const uint8_t *in, std::size_t in_len, uint64_t start,
                          const uint64_t *marks, std::size_t nmarks, uint8_t *out,
                          std::size_t out_cap);

} // namespace tavrinel::detail

#endif
