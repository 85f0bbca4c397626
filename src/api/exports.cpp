// The exported entry points. They are thin: the tables are ready from the
// moment the library is loaded, and each call works on its own cursor.
#include "code_tables.h"

#include "decoder.h"
#include "encoder.h"
#include "export.h"

extern "C" {

TAVRINEL_API int32_t TAVRINEL_CDECL init_compression(void) {
    // The tables were built at compile time by the same construction; a
    // rebuild would yield them unchanged, so there is nothing left to do.
    return 0;
}

TAVRINEL_API int32_t TAVRINEL_CDECL compress_buffer(const uint8_t *data, int32_t len,
                                                    uint8_t *out) {
    using namespace tavrinel::detail;
    const std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
    // Only inputs this long can reach 2^31 bits; the count is checked
    // before anything is written.
    constexpr std::size_t ALWAYS_FITS = (INT32_MAX - MAX_CODE_LENGTH) / MAX_CODE_LENGTH;
    static_assert(ALWAYS_FITS == 195225785);
    if (n > ALWAYS_FITS && stream_bits(data, n) > INT32_MAX) return -1;
    const auto bits = static_cast<int32_t>(encode_stream(data, n, out));
    // Hosts see out[0] to out[bits / 8] written: a stream ending on a byte
    // boundary is followed by one cleared byte.
    if (bits % 8 == 0) out[bits / 8] = 0;
    return bits;
}

TAVRINEL_API int32_t TAVRINEL_CDECL expand_buffer(const uint8_t *in, uint8_t *out) {
    return tavrinel::detail::decode_stream(in, out);
}

} // extern "C"
