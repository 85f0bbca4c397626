// The frame format: headers, blocks and checksums around the codec's
// streams. docs/format.md is its definition; the byte layouts below follow it.
#include <algorithm>
#include <cstring>

#include "debug_assert.h"
#include "decoder.h"
#include "encoder.h"
#include "tavrinel.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tavrinel {

namespace {

constexpr std::uint8_t MAGIC[4] = {0x8F, 0x54, 0x76, 0x1A};
// Skippable frames: the same first three bytes, then 0x50 to 0x5F.
constexpr std::uint8_t SKIPPABLE_FIRST = 0x50, SKIPPABLE_LAST = 0x5F;
constexpr std::size_t SKIPPABLE_HEADER_SIZE = 8; // magic, 4-byte length

// Frame header byte 4 (FLG): version in bits 6-7, block checksums in bit 0.
constexpr std::uint8_t VERSION = 1;
constexpr std::uint8_t FLG_VERSION_SHIFT = 6;
constexpr std::uint8_t FLG_BLOCK_CHECKSUMS = 0x01;
constexpr std::uint8_t FLG_RESERVED = 0x3E;
// Byte 5 (BD): the block size's log in bits 0-4.
constexpr std::uint8_t BD_LOG_MASK = 0x1F;
constexpr std::uint8_t BD_RESERVED = 0xE0;

// Block headers: a type byte and the sizes less one, 3 bytes each (blocks
// hold 1 to 2^24 bytes), then the 4-byte checksum where the frame has them.
constexpr std::size_t SIZE_FIELD = 3;
constexpr std::size_t CHECKSUM_FIELD = 4;
constexpr std::size_t CONTENT_CHECKSUM_FIELD = 8;
// encode_block's look at a block's first bytes, to choose whether to count
// its stream before coding it: about 0.1 % of counting and coding 1 MiB.
constexpr std::size_t SAMPLE = std::size_t{4} << 10;
static_assert(1 + 2 * SIZE_FIELD + CHECKSUM_FIELD <= MAX_BLOCK_OVERHEAD);
static_assert(END_MARK_SIZE == 1 + CONTENT_CHECKSUM_FIELD);
static_assert((std::size_t{1} << MAX_BLOCK_LOG) <= std::size_t{1} << (8 * SIZE_FIELD));

uint64_t load_le(const std::uint8_t *p, std::size_t n) {
    uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

void store_le(std::uint8_t *p, uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}

// The header check byte: the second byte of XXH64 of FLG and BD.
std::uint8_t header_check(const std::uint8_t *flg_bd) {
    return static_cast<std::uint8_t>(XXH64(flg_bd, 2, 0) >> 8);
}

std::uint32_t block_checksum_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(XXH64(bytes.data(), bytes.size(), 0));
}

std::size_t checksum_bytes(frame_options o) {
    return o.block_checksums ? CHECKSUM_FIELD : 0;
}

} // namespace

std::size_t max_frame_size(std::size_t n, frame_options options) noexcept {
    if (!options.valid()) return SIZE_MAX;
    const std::size_t blocks = n / options.block_size() + 1;
    const std::size_t fixed = FRAME_HEADER_SIZE + END_MARK_SIZE;
    if (blocks > (SIZE_MAX - fixed) / MAX_BLOCK_OVERHEAD) return SIZE_MAX;
    const std::size_t extra = fixed + blocks * MAX_BLOCK_OVERHEAD;
    return n > SIZE_MAX - extra ? SIZE_MAX : n + extra;
}

std::size_t write_frame_header(frame_options options, output_bytes out) noexcept {
    if (!options.valid() || out.size() < FRAME_HEADER_SIZE) return 0;
    std::memcpy(out.data(), MAGIC, sizeof MAGIC);
    out[4] = static_cast<std::uint8_t>(VERSION << FLG_VERSION_SHIFT |
                                       (options.block_checksums ? FLG_BLOCK_CHECKSUMS : 0));
    out[5] = static_cast<std::uint8_t>(options.block_log);
    out[6] = header_check(&out[4]);
    return FRAME_HEADER_SIZE;
}

std::size_t encode_block(frame_options options, input_bytes data, output_bytes out) noexcept {
    const std::size_t n = data.size();
    if (!options.valid() || n == 0 || n > options.block_size() ||
        out.size() < n + MAX_BLOCK_OVERHEAD)
        return 0;
    const std::size_t sums = checksum_bytes(options);
    const std::size_t stored_header = 1 + SIZE_FIELD + sums;
    const std::size_t coded_header = stored_header + SIZE_FIELD;
    // The block is coded exactly when its stream is shorter than its bytes
    // (coded <= keep). The code is fixed, so the stream's size is counted
    // exactly without coding it. Its first SAMPLE bytes tell which is
    // likely: a block that looks stored is counted whole first, and then
    // costs only the copy where it is stored; one that looks coded is coded
    // as it is counted, in one pass (encode_stream_within, which keeps the
    // stream only if it is short enough, and otherwise uses only what a
    // stored block would cover: n - SIZE_FIELD bytes after the coded header,
    // so that no byte past the block returned is written). Either way the
    // decision is the same.
    const std::size_t keep = n - 1;
    const std::size_t sample = std::min(n, SAMPLE);
    const uint64_t sample_bits = detail::code_bits(data.data(), sample);
    std::size_t coded;
    if (sample_bits >= 8 * uint64_t{sample}) {
        coded = static_cast<std::size_t>(
            (sample_bits + detail::stream_bits(data.data() + sample, n - sample) + 7) / 8);
        if (coded <= keep) detail::encode_stream(data.data(), n, out.data() + coded_header);
    } else {
        const std::size_t room = n > SIZE_FIELD ? n - SIZE_FIELD : 0;
        coded = static_cast<std::size_t>(
            (detail::encode_stream_within(data.data(), n, out.data() + coded_header, room, keep) +
             7) /
            8);
    }
    std::size_t header;
    if (coded <= keep) {
        out[0] = static_cast<std::uint8_t>(block_type::coded);
        store_le(&out[1], n - 1, SIZE_FIELD);
        store_le(&out[1 + SIZE_FIELD], coded - 1, SIZE_FIELD);
        header = coded_header;
    } else {
        out[0] = static_cast<std::uint8_t>(block_type::stored);
        store_le(&out[1], n - 1, SIZE_FIELD);
        header = stored_header;
        std::memcpy(out.data() + header, data.data(), n);
    }
    if (options.block_checksums)
        store_le(&out[header - CHECKSUM_FIELD], block_checksum_of(data), CHECKSUM_FIELD);
    return header + (coded <= keep ? coded : n);
}

std::size_t write_end_mark(std::uint64_t content_checksum, output_bytes out) noexcept {
    if (out.size() < END_MARK_SIZE) return 0;
    out[0] = static_cast<std::uint8_t>(block_type::end);
    store_le(&out[1], content_checksum, CONTENT_CHECKSUM_FIELD);
    return END_MARK_SIZE;
}

content_hasher::content_hasher() noexcept {
    static_assert(sizeof(XXH64_state_t) <= sizeof state_ && alignof(XXH64_state_t) <= 8);
    XXH64_reset(reinterpret_cast<XXH64_state_t *>(state_), 0);
}

void content_hasher::update(input_bytes bytes) noexcept {
    XXH64_update(reinterpret_cast<XXH64_state_t *>(state_), bytes.data(), bytes.size());
}

std::uint64_t content_hasher::digest() const noexcept {
    return XXH64_digest(reinterpret_cast<const XXH64_state_t *>(state_));
}

frame_start read_frame_start(input_bytes in) noexcept {
    frame_start f;
    const auto need = [&](std::size_t n) {
        f.status = error::frame_truncated;
        f.needed = n;
        return f;
    };
    // A prefix that cannot become a magic number is refused at once.
    for (std::size_t i = 0; i < in.size() && i < 3; ++i)
        if (in[i] != MAGIC[i]) return f.status = error::not_a_frame, f;
    if (in.size() < sizeof MAGIC) return need(sizeof MAGIC);
    if (in[3] >= SKIPPABLE_FIRST && in[3] <= SKIPPABLE_LAST) {
        if (in.size() < SKIPPABLE_HEADER_SIZE) return need(SKIPPABLE_HEADER_SIZE);
        f.skippable = true;
        f.header_size = SKIPPABLE_HEADER_SIZE;
        f.skip_size = load_le(&in[4], 4);
        return f;
    }
    if (in[3] != MAGIC[3]) return f.status = error::not_a_frame, f;
    if (in.size() < FRAME_HEADER_SIZE) return need(FRAME_HEADER_SIZE);
    const std::uint8_t flg = in[4], bd = in[5];
    if (flg >> FLG_VERSION_SHIFT != VERSION) return f.status = error::unsupported_version, f;
    if ((flg & FLG_RESERVED) != 0 || (bd & BD_RESERVED) != 0)
        return f.status = error::reserved_bits, f;
    if (in[6] != header_check(&in[4])) return f.status = error::header_checksum, f;
    f.options.block_log = bd & BD_LOG_MASK;
    f.options.block_checksums = (flg & FLG_BLOCK_CHECKSUMS) != 0;
    if (!f.options.valid()) return f.status = error::bad_block_size, f;
    f.header_size = FRAME_HEADER_SIZE;
    return f;
}

block_header read_block_header(frame_options options, input_bytes in) noexcept {
    block_header b;
    const auto need = [&](std::size_t n) {
        b.status = error::frame_truncated;
        b.needed = n;
        return b;
    };
    if (!options.valid()) return b.status = error::bad_block_size, b;
    if (in.empty()) return need(1);
    const std::size_t sums = checksum_bytes(options);
    switch (in[0]) {
    case static_cast<std::uint8_t>(block_type::end):
        if (in.size() < END_MARK_SIZE) return need(END_MARK_SIZE);
        b.type = block_type::end;
        b.header_size = END_MARK_SIZE;
        b.content_checksum = load_le(&in[1], CONTENT_CHECKSUM_FIELD);
        return b;
    case static_cast<std::uint8_t>(block_type::coded):
        b.type = block_type::coded;
        b.header_size = 1 + 2 * SIZE_FIELD + sums;
        break;
    case static_cast<std::uint8_t>(block_type::stored):
        b.type = block_type::stored;
        b.header_size = 1 + SIZE_FIELD + sums;
        break;
    default:
        b.status = error::bad_block_type;
        return b;
    }
    if (in.size() < b.header_size) return need(b.header_size);
    b.decoded_size = static_cast<std::size_t>(load_le(&in[1], SIZE_FIELD)) + 1;
    b.stored_size = b.type == block_type::coded
                        ? static_cast<std::size_t>(load_le(&in[1 + SIZE_FIELD], SIZE_FIELD)) + 1
                        : b.decoded_size;
    if (sums) b.checksum = static_cast<std::uint32_t>(load_le(&in[b.header_size - sums], sums));
    if (b.decoded_size > options.block_size()) b.status = error::bad_block_size;
    // Every code takes at least 3 bits and the end code 11: a payload too
    // short for its decoded size cannot be right, which also bounds what a
    // reader allocates to 8 / 3 of what it is given.
    const uint64_t min_bits = uint64_t{3} * b.decoded_size + 11;
    // And no stream of decoded_size bytes is longer than max_compressed_size.
    if (b.type == block_type::coded &&
        (b.stored_size < (min_bits + 7) / 8 || b.stored_size > max_compressed_size(b.decoded_size)))
        b.status = error::corrupt_block;
    return b;
}

error decode_block(frame_options options, const block_header &header, input_bytes payload,
                   output_bytes out) noexcept {
    const std::size_t n = header.decoded_size;
    if (!options.valid() || n > options.block_size()) return error::bad_block_size;
    if (header.status != error::ok || payload.size() != header.stored_size || n == 0 ||
        (header.type == block_type::stored && payload.size() != n))
        return error::corrupt_block;
    if (out.size() < n) return error::output_full;
    if (header.type == block_type::stored) {
        std::memcpy(out.data(), payload.data(), n);
    } else if (header.type == block_type::coded) {
        // Exactly n bytes of room: a stream that holds more symbols is full.
        const detail::decode_result r =
            detail::decode_bounded(payload.data(), payload.size(), out.data(), n);
        if (r.status != detail::decode_status::end || r.written != n ||
            (r.bits + 7) / 8 != payload.size())
            return error::corrupt_block;
        // No bit is ignored: the padding after the end code must be zero.
        const auto tail = static_cast<unsigned>(r.bits % 8);
        if (tail != 0 && (payload.back() & (0xFFu >> tail)) != 0) return error::corrupt_block;
    } else {
        return error::bad_block_type;
    }
    if (options.block_checksums && block_checksum_of(out.first(n)) != header.checksum)
        return error::block_checksum;
    return error::ok;
}

} // namespace tavrinel
