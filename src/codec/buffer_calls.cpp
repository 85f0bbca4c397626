// compress and expand of the C++ API: one buffer on the caller's thread,
// over the encoder and the bounded decoder.
#include "decoder.h"
#include "encoder.h"
#include "tavrinel.hpp"

namespace tavrinel {

compress_result compress(input_bytes in, output_bytes out) noexcept {
    if (out.size() < max_compressed_size(in.size())) {
        const std::uint64_t bits = detail::stream_bits(in.data(), in.size());
        if ((bits + 7) / 8 > out.size()) return {error::output_too_small, bits};
    }
    return {error::ok, detail::encode_stream(in.data(), in.size(), out.data())};
}

expand_result expand(input_bytes in, output_bytes out) noexcept {
    const detail::decode_result r =
        detail::decode_bounded(in.data(), in.size(), out.data(), out.size());
    error status = error::ok;
    if (r.status == detail::decode_status::truncated) status = error::truncated;
    if (r.status == detail::decode_status::output_full) status = error::output_full;
    return {status, r.written, static_cast<std::size_t>((r.bits + 7) / 8)};
}

} // namespace tavrinel
