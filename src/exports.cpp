// The exported entry points. They are thin: the tables are ready from the
// moment the library is loaded, and each call works on its own cursor.
#include "codec_state.h"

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
    return tavrinel::detail::encode_stream(data, len, out);
}

TAVRINEL_API int32_t TAVRINEL_CDECL expand_buffer(const uint8_t *in, uint8_t *out) {
    return tavrinel::detail::decode_stream(in, out);
}

} // extern "C"
