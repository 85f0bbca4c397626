// The walk over a sequence of frames, the header scanner over it, and
// frame_content_size, which scans a whole buffer.
#include "frame_walk.h"

#include <algorithm>
#include <cstring>

#include "debug_assert.h"

namespace tavrinel::detail {

// Tells the items of a frame sequence apart by their headers. next() classifies the bytes it is
// given without consuming them, and changes the walk's state only once a whole header is
// recognised, so the same position can be offered again with more bytes. take() drives it over
// input in pieces, and header_walk::next calls take() after passing over the previous item's data.
// frame_content_size repeats that over a whole buffer, adding up decoded sizes.
frame_walk::step frame_walk::next(std::span<const std::uint8_t> bytes) noexcept {
    step s;
    if (!in_frame_) {
        const frame_start f = read_frame_start(bytes);
        if (f.status == error::frame_truncated) {
            s.size = f.needed;
            return s;
        }
        // Set before the status test, so that a header that fails still reports its options.
        s.options = f.options;
        if (f.status != error::ok) {
            s.what = item::failed;
            s.status = f.status;
            return s;
        }
        seen_ = true;
        s.size = f.header_size;
        if (f.skippable) {
            s.what = item::skippable;
            s.skip = f.skip_size;
        } else {
            s.what = item::frame;
            options_ = f.options;
            in_frame_ = true;
            ++frames_;
            blocks_ = 0;
        }
        return s;
    }
    s.options = options_;
    s.block = read_block_header(options_, bytes);
    if (s.block.status == error::frame_truncated) {
        s.size = s.block.needed;
        return s;
    }
    if (s.block.status != error::ok) {
        s.what = item::failed;
        s.status = s.block.status;
        return s;
    }
    s.size = s.block.header_size;
    ++blocks_;
    if (s.block.type == block_type::end) {
        s.what = item::end_mark;
        in_frame_ = false;
    } else {
        s.what = item::block;
    }
    return s;
}

static_assert(MAX_BLOCK_OVERHEAD >= END_MARK_SIZE && MAX_BLOCK_OVERHEAD >= FRAME_HEADER_SIZE + 1,
              "frame_walk::header_ holds any item's header");

frame_walk::step frame_walk::take(in_buffer &in) noexcept {
    for (;;) {
        const std::span<const std::uint8_t> rest = in.data.subspan(in.pos);
        const step s = next(held_ > 0 ? std::span<const std::uint8_t>(header_, held_) : rest);
        if (s.what == item::failed) return s;
        if (s.what != item::more) {
            TAVRINEL_ASSERT(held_ == 0 || held_ == s.size);
            // Held bytes moved in.pos when they were gathered; only a header read straight from in
            // still has to move it.
            if (held_ > 0)
                held_ = 0;
            else
                in.pos += s.size;
            return s;
        }
        // A header in pieces: gather exactly its bytes, never one past it.
        TAVRINEL_ASSERT(s.size > held_ && s.size <= sizeof header_);
        // With 2 bytes held and 6 needed, 4 are copied and next() is asked again; it may then ask
        // for more.
        const std::size_t n = std::min(s.size - held_, rest.size());
        if (n == 0) return s;
        std::memcpy(header_ + held_, rest.data(), n);
        held_ += n;
        in.pos += n;
    }
}

error frame_walk::end(bool inside_item) const noexcept {
    if (inside_item || held_ > 0 || in_frame_) return error::frame_truncated;
    return seen_ ? error::ok : error::empty_input; // nothing before: no byte came
}

stream_position frame_walk::position() const noexcept {
    stream_position p;
    // Between frames the position is that of the frame to come: after two finished frames, frame
    // 3, block 0. Inside the second with three blocks told, it is frame 2, block 4.
    p.frame = in_frame_ ? frames_ : frames_ + 1;
    p.block = in_frame_ ? blocks_ + 1 : 0;
    p.options = in_frame_ ? options_ : frame_options{};
    return p;
}

frame_walk::step header_walk::next(in_buffer &in) noexcept {
    const std::size_t start = in.pos;
    // The minimum is taken in 64 bits, so a skip too large for size_t is not cut short before the
    // comparison. in.pos must not exceed the input's size, or the subtraction wraps.
    const auto pass =
        static_cast<std::size_t>(std::min<std::uint64_t>(skip_, in.data.size() - in.pos));
    in.pos += pass;
    skip_ -= pass;
    frame_walk::step s;
    if (skip_ == 0) {
        // Must come before take(), which changes in.pos and held(). Held bytes were consumed by
        // earlier calls but belong to this header: 100 consumed, 2 held and nothing passed over
        // give offset 98.
        const std::uint64_t at = consumed_ + (in.pos - start) - walk_.held();
        item_ = walk_.position();
        item_.offset = at;
        s = walk_.take(in);
        // position() was read before the header was, so for a new frame it gave default options.
        if (s.what == frame_walk::item::frame || s.what == frame_walk::item::failed)
            item_.options = s.options;
        if (s.what == frame_walk::item::block) skip_ = s.block.stored_size;
        if (s.what == frame_walk::item::skippable) skip_ = s.skip;
    }
    consumed_ += in.pos - start;
    return s;
}

} // namespace tavrinel::detail

namespace tavrinel {

content_size_result frame_content_size(input_bytes in) noexcept {
    // The headers alone, passing over payloads; a block counts only once
    // its payload is all there, so that a cut frame cannot claim more.
    detail::header_walk scan;
    in_buffer src{in};
    std::uint64_t size = 0;
    for (;;) {
        const detail::frame_walk::step s = scan.next(src);
        const std::size_t rest = in.size() - src.pos;
        switch (s.what) {
        case detail::frame_walk::item::more:
            // The whole input was offered, so no more can come: end() tells a finished sequence
            // from a cut or empty one.
            return {scan.end(), size};
        case detail::frame_walk::item::failed:
            return {s.status, size};
        case detail::frame_walk::item::skippable:
            if (s.skip > rest) return {error::frame_truncated, size};
            break;
        case detail::frame_walk::item::block:
            // Checked before adding: if blocks decode to 100 and 50 bytes and the second is cut,
            // size stays 100.
            if (s.block.stored_size > rest) return {error::frame_truncated, size};
            size += s.block.decoded_size;
            break;
        default:
            break;
        }
    }
}

} // namespace tavrinel
