// Encoder: codes are packed into a 64-bit accumulator, four input bytes at a
// time, and whole bytes leave it as one 8-byte store.
#include "encoder.h"

#include "bit_io.h"
#include "codec_state.h"

namespace tavrinel::detail {

namespace {

// Code and length of each symbol in one word: code in bits 0-15, length above.
using code_word_table = std::array<uint32_t, CODE_COUNT>;
constexpr code_word_table make_code_words() {
    code_word_table t{};
    for (std::size_t s = 0; s < t.size(); ++s)
        t[s] = CODE_TABLES.code_table[s].code |
               static_cast<uint32_t>(CODE_TABLES.code_table[s].length) << 16;
    return t;
}
constexpr code_word_table CODE_WORDS = make_code_words();

// Bytes per accumulator step; their codes (at most 44 bits) join at most 7
// pending bits, so 64 bits always hold them.
constexpr std::size_t GROUP = 4;
static_assert(GROUP * MAX_CODE_LENGTH + 7 <= 64);
// The 8-byte store of a step may reach 7 bytes past the last whole byte. It
// stays inside the stream's (bits + 7) / 8 bytes while this many input bytes
// still follow: each adds at least 3 bits, and the end code adds 11.
constexpr std::size_t TAIL = (64 - MAX_CODE_LENGTH + MIN_CODE_LENGTH - 1) / MIN_CODE_LENGTH;
static_assert(TAIL * MIN_CODE_LENGTH + MAX_CODE_LENGTH >= 64);

// Bit writer: the low npending bits of pending (< 8 between steps) are not
// yet stored, the bits above them are stale; out points at the byte they
// belong to.
struct bit_writer {
    uint8_t *out;
    uint64_t pending = 0;
    uint32_t npending = 0;

    // Appends count (at most 64 - npending) bits of value.
    void write_bits(uint64_t value, uint32_t count) {
        pending = (pending << count) | value;
        npending += count;
    }

    // Stores the whole bytes as one word; the word's other bytes are
    // rewritten by later stores.
    void flush_word() {
        store_be64(out, pending << (64 - npending));
        out += npending >> 3;
        npending &= 7;
    }

    // Stores the whole bytes one by one.
    void flush_bytes() {
        while (npending >= 8) {
            npending -= 8;
            *out++ = static_cast<uint8_t>(pending >> npending);
        }
    }

    // Stores the last partial byte, if any, with zero fill.
    void finish() {
        if (npending > 0) *out = static_cast<uint8_t>(pending << (8 - npending));
    }
};

inline void write_code(bit_writer &w, uint32_t word) {
    w.write_bits(word & 0xFFFF, word >> 16);
}

} // namespace

uint64_t stream_bits(const uint8_t *data, std::size_t len) {
    uint64_t total = CODE_TABLES.code_table[END_SYMBOL].length;
    for (std::size_t i = 0; i < len; ++i)
        total += CODE_WORDS[data[i]] >> 16;
    return total;
}

uint64_t encode_stream(const uint8_t *data, std::size_t len, uint8_t *out) {
    bit_writer w{out};
    uint64_t total = 0;
    std::size_t i = 0;
    for (; i + GROUP + TAIL <= len; i += GROUP) {
        const uint32_t c0 = CODE_WORDS[data[i]], c1 = CODE_WORDS[data[i + 1]];
        const uint32_t c2 = CODE_WORDS[data[i + 2]], c3 = CODE_WORDS[data[i + 3]];
        // Join the four codes first: this keeps the accumulator's dependency
        // chain to one shift and one or per step.
        const uint32_t l1 = c1 >> 16, l2 = c2 >> 16, l3 = c3 >> 16;
        const uint64_t joined =
            ((((uint64_t{c0 & 0xFFFF} << l1 | (c1 & 0xFFFF)) << l2) | (c2 & 0xFFFF)) << l3) |
            (c3 & 0xFFFF);
        const uint32_t length = (c0 >> 16) + l1 + l2 + l3;
        w.write_bits(joined, length);
        total += length;
        w.flush_word();
    }
    for (; i < len; ++i) {
        const uint32_t c = CODE_WORDS[data[i]];
        write_code(w, c);
        total += c >> 16;
        w.flush_bytes();
    }
    const uint32_t end = CODE_WORDS[END_SYMBOL];
    write_code(w, end);
    w.flush_bytes();
    w.finish();
    return total + (end >> 16);
}

} // namespace tavrinel::detail
