#include "encoder.h"

#include "codec_state.h"

namespace tavrinel::detail {

// Longest input whose stream stays below 2^31 bits even if every byte took
// the longest code: 11 * (len + 1) <= 2^31 - 1.
inline constexpr int32_t ALWAYS_FITS_LEN = 195225785;
static_assert(11LL * (ALWAYS_FITS_LEN + 1) < (1LL << 31));
static_assert(11LL * (ALWAYS_FITS_LEN + 2) >= (1LL << 31));

void write_bits(bit_writer &w, uint8_t *start, uint8_t value, uint8_t count) {
    if (count == 0) {
        w.out_cursor = start;
        w.out_bit = 7;
        *start = 0;
        return;
    }
    const uint32_t v = count == 8 ? value : value & ((1u << count) - 1);
    const uint32_t free = w.out_bit + 1u;
    if (count <= free) {
        *w.out_cursor |= static_cast<uint8_t>(v << (free - count));
        w.out_bit = static_cast<uint8_t>(w.out_bit - count);
        if (free == count) {
            *++w.out_cursor = 0;
            w.out_bit = 7;
        }
        return;
    }
    const uint32_t rem = count - free;
    *w.out_cursor |= static_cast<uint8_t>(v >> rem);
    *++w.out_cursor = static_cast<uint8_t>((v & ((1u << rem) - 1)) << (8 - rem));
    w.out_bit = static_cast<uint8_t>(7 - rem);
}

static void emit_code(bit_writer &w, uint8_t *out, const code_entry &e) {
    if (e.length > 8) {
        write_bits(w, out, static_cast<uint8_t>(e.code >> 8), static_cast<uint8_t>(e.length - 8));
        write_bits(w, out, static_cast<uint8_t>(e.code), 8);
    } else {
        write_bits(w, out, static_cast<uint8_t>(e.code), static_cast<uint8_t>(e.length));
    }
}

static bool stream_reaches_2g(const uint8_t *data, int32_t len) {
    if (len <= ALWAYS_FITS_LEN) return false;
    uint64_t total = CODE_TABLES.code_table[END_SYMBOL].length;
    for (int32_t i = 0; i < len; ++i) total += CODE_TABLES.code_table[data[i]].length;
    return total >= (uint64_t{1} << 31);
}

int32_t encode_stream(const uint8_t *data, int32_t len, uint8_t *out) {
    if (stream_reaches_2g(data, len)) return -1;
    bit_writer w;
    write_bits(w, out, 0, 0);
    int32_t total = 0;
    for (int32_t i = 0; i < len; ++i) {
        const code_entry &e = CODE_TABLES.code_table[data[i]];
        total += e.length;
        emit_code(w, out, e);
    }
    const code_entry &end = CODE_TABLES.code_table[END_SYMBOL];
    emit_code(w, out, end);
    return total + end.length;
}

} // namespace tavrinel::detail
