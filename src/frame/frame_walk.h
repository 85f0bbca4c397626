// The one walk over a sequence of frames, and the scanner that reads their
// headers alone. Every reader of frames walks with them: the streaming
// reader, frame_content_size and the tool's listing.
#ifndef TAVRINEL_FRAME_WALK_H
#define TAVRINEL_FRAME_WALK_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavrinel.hpp"

namespace tavrinel::detail {

// The walk over a sequence of frames and skippable frames (docs/format.md,
// section 2): what the bytes at the current position are, once enough of
// them are there to tell. The caller passes over each item it is told of:
// its header, then a block's payload or a skippable frame's data.
class frame_walk {
  public:
    enum class item : std::uint8_t {
        more,      // size: bytes from the position needed to tell (fewer are there)
        frame,     // a frame header of size bytes; options() become the frame's
        skippable, // a skippable frame's header of size bytes, then skip bytes of data
        block,     // a block header of size bytes, then block.stored_size payload bytes
        end_mark,  // an end mark of size bytes, with block.content_checksum
        failed,    // the bytes are not what must come here: status says why
    };
    struct step {
        item what = item::more;
        error status = error::ok;
        std::size_t size = 0;
        std::uint64_t skip = 0;
        block_header block;
        frame_options options; // frame, or failed at a frame's start: as the header says
    };

    // The item at the start of bytes (the walk's position), which may be
    // fewer bytes than the item: then `more` says how many it takes.
    step next(std::span<const std::uint8_t> bytes) noexcept;
    // The same from input in pieces: the item's header is taken from in
    // (in.pos moves past it) once all of it is there, gathering it across
    // calls; `more` once in is used up, its bytes kept (held()). A failed
    // item leaves in.pos after the bytes held.
    step take(in_buffer &in) noexcept;
    // Header bytes taken from the pieces before, for the item not yet told.
    std::size_t held() const noexcept { return held_; }
    // Whether the input may end here: ok after a frame or skippable frame,
    // frame_truncated inside one (inside_item: inside an item's bytes, or
    // with header bytes held), empty_input before any.
    error end(bool inside_item) const noexcept;
    frame_options options() const noexcept { return options_; }
    bool in_frame() const noexcept { return in_frame_; }
    // The item at the position, counted as stream_position counts: its
    // offset is the caller's to add.
    stream_position position() const noexcept;

  private:
    frame_options options_;
    bool in_frame_ = false;                 // after a frame header, until its end mark
    bool seen_ = false;                     // a frame or a skippable frame has begun
    std::uint64_t frames_ = 0, blocks_ = 0; // frames begun; items of the frame begun
    // A header that arrived in pieces: its bytes so far. An item's header
    // is at most MAX_BLOCK_OVERHEAD bytes.
    std::uint8_t header_[MAX_BLOCK_OVERHEAD];
    std::size_t held_ = 0;
};

// The headers of a sequence of frames from input in pieces, each block's
// payload and each skippable frame's data passed over unread: nothing is
// decoded or checked beyond the headers (frame_content_size, the tool's
// listing).
class header_walk {
  public:
    // Passes over the data of the item before, then takes the next item's
    // header from in (as frame_walk::take); `more` once in is used up.
    frame_walk::step next(in_buffer &in) noexcept;
    // Whether the input may end here (as frame_walk::end).
    error end() const noexcept { return walk_.end(skip_ > 0); }
    // The item last told, or the one at fault after failed, or the one
    // being read.
    stream_position position() const noexcept { return item_; }
    // Data bytes still to pass over before the next header.
    std::uint64_t to_skip() const noexcept { return skip_; }

  private:
    frame_walk walk_;
    std::uint64_t skip_ = 0;     // data of the item told, still to pass over
    std::uint64_t consumed_ = 0; // input bytes taken
    stream_position item_;
};

} // namespace tavrinel::detail

#endif
