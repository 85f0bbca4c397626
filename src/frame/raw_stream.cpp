// The bare stream piece by piece: a writer over encode_part, which codes a
// part of a stream after the bits of the part before, and a reader over
// decode_bounded_from, which decodes from any symbol start.
#include <algorithm>
#include <cstring>

#include "code_construction.h"
#include "debug_assert.h"
#include "decoder.h"
#include "encoder.h"
#include "tavrinel.hpp"

namespace tavrinel {

namespace {

using detail::MAX_CODE_LENGTH;

// A symbol cut at the end of a piece has fewer than MAX_CODE_LENGTH bits
// left, starting at most 7 bits into its first byte: (7 + 10 + 7) / 8 = 3
// bytes hold it.
constexpr std::size_t CARRY_BYTES = (7 + (MAX_CODE_LENGTH - 1) + 7) / 8;

// Bytes of the next piece joined to the carried ones, enough for any symbol
// that starts in them to end: after decoding the joined bytes the reader
// stands in the new piece unless the piece was shorter.
constexpr std::size_t JOIN_BYTES = (MAX_CODE_LENGTH + 7) / 8;

} // namespace

raw_write_result raw_writer::update(input_bytes in, output_bytes out) noexcept {
    if (finished_) *this = raw_writer();
    const auto lead = static_cast<uint32_t>(bits_ % 8);
    std::size_t n = in.size();
    if (out.size() < max_compressed_size(n))
        n = std::min(n, detail::fitting_input(out.size(), lead));
    if (n == 0) return {};
    const detail::encoded_part p = detail::encode_part(in.data(), n, lead, false, out.data());
    detail::join_part(p, out.data(), partial_);
    bits_ += p.bits;
    return {error::ok, n, p.whole};
}

raw_write_result raw_writer::finish(output_bytes out) noexcept {
    static_assert(FINISH_BYTES == (7 + MAX_CODE_LENGTH + 7) / 8);
    if (finished_) *this = raw_writer();
    const auto lead = static_cast<uint32_t>(bits_ % 8);
    const uint64_t end_bits = detail::stream_bits(nullptr, 0);
    const auto needed = static_cast<std::size_t>((lead + end_bits + 7) / 8);
    if (out.size() < needed) return {error::output_too_small, 0, 0};
    const detail::encoded_part p = detail::encode_part(nullptr, 0, lead, true, out.data());
    uint8_t last = partial_;
    detail::join_part(p, out.data(), last);
    bits_ += p.bits;
    std::size_t written = p.whole;
    if (bits_ % 8 != 0) out[written++] = last;
    TAVRINEL_ASSERT(written == needed);
    partial_ = 0;
    finished_ = true;
    return {error::ok, 0, written};
}

raw_read_result raw_reader::update(input_bytes in, output_bytes out) noexcept {
    static_assert(sizeof carry_ == CARRY_BYTES);
    raw_read_result res;
    res.done = done_;
    if (done_) return res;

    // Keeps bytes[pos / 8, len) and the bit where the next symbol starts.
    const auto keep = [&](const uint8_t *bytes, std::size_t len, uint64_t pos) {
        const auto from = static_cast<std::size_t>(pos / 8);
        carry_len_ = static_cast<uint32_t>(len - from);
        TAVRINEL_ASSERT(carry_len_ <= CARRY_BYTES);
        if (carry_len_ > 0) std::memcpy(carry_, bytes + from, carry_len_);
        carry_start_ = static_cast<uint32_t>(pos % 8);
    };

    // The bit of in where the next symbol starts: where a full out stopped
    // within in's first byte, or after the carried bits.
    uint64_t start = carry_len_ == 0 ? carry_start_ : 0;
    if (carry_len_ == 0 && 8 * uint64_t{in.size()} < start) return res;
    if (carry_len_ > 0) {
        // The carried bytes and the first of the new piece, decoded together.
        uint8_t join[CARRY_BYTES + JOIN_BYTES];
        const std::size_t k = std::min(in.size(), JOIN_BYTES);
        std::memcpy(join, carry_, carry_len_);
        if (k > 0) std::memcpy(join + carry_len_, in.data(), k);
        const std::size_t len = carry_len_ + k;
        const uint64_t carried_bits = 8 * uint64_t{carry_len_};
        const detail::decode_result r =
            detail::decode_bounded_from(join, len, carry_start_, out.data(), out.size());
        res.written = r.written;
        bits_ += r.bits - carry_start_;
        if (r.status == detail::decode_status::end) {
            const auto end_byte = static_cast<std::size_t>((r.bits + 7) / 8);
            res.consumed = end_byte > carry_len_ ? end_byte - carry_len_ : 0;
            carry_len_ = 0;
            done_ = res.done = true;
            return res;
        }
        if (r.bits < carried_bits) {
            // Still within the carried bytes: the piece was too short to end
            // the symbol (all of it is kept), or out is full.
            if (r.status == detail::decode_status::truncated) {
                keep(join, len, r.bits);
                res.consumed = k;
            } else {
                keep(join, carry_len_, r.bits);
            }
            return res;
        }
        start = r.bits - carried_bits;
        carry_len_ = carry_start_ = 0;
    }

    const detail::decode_result r = detail::decode_bounded_from(
        in.data(), in.size(), start, out.data() + res.written, out.size() - res.written);
    res.written += r.written;
    bits_ += r.bits - start;
    switch (r.status) {
    case detail::decode_status::end:
        res.consumed = static_cast<std::size_t>((r.bits + 7) / 8);
        done_ = res.done = true;
        break;
    case detail::decode_status::truncated:
        keep(in.data(), in.size(), r.bits);
        res.consumed = in.size();
        break;
    case detail::decode_status::output_full:
        // The rest of in comes again, from the byte the next symbol starts in.
        res.consumed = static_cast<std::size_t>(r.bits / 8);
        carry_start_ = static_cast<uint32_t>(r.bits % 8);
        break;
    }
    return res;
}

} // namespace tavrinel
