#ifndef TAVRINEL_ENCODER_H
#define TAVRINEL_ENCODER_H

#include <cstddef>
#include <cstdint>

namespace tavrinel::detail {

// Exact size of the stream for data: the sum of the code lengths plus the
// end code.
uint64_t stream_bits(const uint8_t *data, std::size_t len);

// Sum of the code lengths of data, without the end code: the bits a part of
// a stream takes.
uint64_t code_bits(const uint8_t *data, std::size_t len);

// Encodes len bytes followed by the end code into out and returns the bit
// count. Writes exactly the (bits + 7) / 8 bytes of the stream.
uint64_t encode_stream(const uint8_t *data, std::size_t len, uint8_t *out);

// A part of a stream that starts `lead` bits (0 to 7) into its first byte.
struct encoded_part {
    uint64_t bits;     // the part's bits, lead not counted
    std::size_t whole; // bytes stored: out[0, (lead + bits) / 8)
    uint8_t partial;   // the last (lead + bits) % 8 bits, top-aligned, zero below
};

// Encodes len bytes, and the end code if with_end, after lead zero bits.
// Stores exactly the whole bytes: the first one's lead bits are zero, to be
// joined with the part before; the bits of a last partial byte are returned,
// not stored.
encoded_part encode_part(const uint8_t *data, std::size_t len, uint32_t lead, bool with_end,
                         uint8_t *out);

// encode_part, asking on the way for the cache lines of the ahead_len bytes
// at ahead (one for every 64 bytes its AVX-512 VBMI blocks encode; where
// those do not run, none), so that a count of them (code_bits) after it
// reads them from the caches: counted from memory, they take several times
// as long.
encoded_part encode_part_fetching(const uint8_t *data, std::size_t len, uint32_t lead,
                                  bool with_end, uint8_t *out, const uint8_t *ahead,
                                  std::size_t ahead_len);

// The most input bytes whose codes surely fit room bytes after lead bits
// (0 to 7): the largest k with lead + MAX_CODE_LENGTH * k <= 8 * room.
std::size_t fitting_input(std::size_t room, uint32_t lead);

// Joins a part coded after lead bits (at out) to the part before it, whose
// last bits are pending, top-aligned: they go into the part's first whole
// byte, or, if it stored none, into its partial byte. pending becomes the
// joined stream's unfinished last byte.
inline void join_part(const encoded_part &p, uint8_t *out, uint8_t &pending) {
    if (p.whole > 0) {
        out[0] |= pending;
        pending = p.partial;
    } else {
        pending |= p.partial;
    }
}

// The stream of data (len bytes and the end code), written to out only if
// it takes at most keep bytes: then exactly its bytes are written, as by
// encode_stream. A longer stream is coded only as far as it surely fits
// room bytes (room <= keep) and counted for the rest, so that nothing at or
// past out[room] is written. Returns the stream's bits either way; out must
// hold keep bytes.
uint64_t encode_stream_within(const uint8_t *data, std::size_t len, uint8_t *out, std::size_t room,
                              std::size_t keep);

} // namespace tavrinel::detail

#endif
