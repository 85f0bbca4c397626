// The streaming frame reader's engine, behind frame_reader, expand_frame,
// the C API's reader and the Python module's.
#ifndef TAVRINEL_FRAME_READER_H
#define TAVRINEL_FRAME_READER_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "block_slots.h"
#include "frame_walk.h"
#include "pool.h"
#include "tavrinel.hpp"

namespace tavrinel::detail {

// A block (or an end mark) on its way through a reader. The job decodes and
// checks it.
struct reader_slot : block_slot {
    bool end_mark = false;
    frame_options options;
    block_header header;
    std::span<const std::uint8_t> payload; // the payload: in, or the caller's input
    std::span<std::uint8_t> decoded;       // where it is decoded: out, or the caller's output
    error status = error::ok;              // the block's checks
    stream_position where;                 // the block or end mark in the input
};

// With whole set, the first read() is given all of the input and all of the
// output at once (expand_frame): nothing is buffered, a block that does not
// fit out is output_full, and the end of in is the end of the input.
class stream_reader {
  public:
    explicit stream_reader(reader_options options, bool whole = false) noexcept;
    // Blocks still queued are dropped unrun; those running are waited for.
    ~stream_reader() { group_.cancel(); }
    stream_reader(const stream_reader &) = delete;
    stream_reader &operator=(const stream_reader &) = delete;

    stream_result read(in_buffer &in, out_buffer &out) noexcept;
    stream_result end(out_buffer &out) noexcept;
    void reset() noexcept;
    error status() const noexcept { return status_; }
    stream_position position() const noexcept { return status_ != error::ok ? fault_ : item_; }
    unsigned threads() const noexcept;

  private:
    enum class stage : std::uint8_t { items, payload, skipping };
    enum class delivery : std::uint8_t { all, out_full, running, frame_end, failed };
    enum class advance : std::uint8_t { more_input, progress, skippable_end, failed };

    stream_result fail(error e) noexcept;
    std::size_t pending() noexcept;
    bool threaded() const noexcept { return ring_.count() > 1; }
    delivery deliver(out_buffer &out, waiting wait) noexcept;
    bool copy_hashed(reader_slot &b, out_buffer &out) noexcept;
    stream_result read_items(in_buffer &in, out_buffer &out) noexcept;
    advance step(in_buffer &in, out_buffer &out) noexcept;
    advance gather(in_buffer &in, out_buffer &out) noexcept;
    advance failed(error e) noexcept;
    bool fits(const frame_options &frame) noexcept;

    reader_options options_;
    bool whole_;
    error status_ = error::ok;
    bool ended_ = false;
    stage stage_ = stage::items;
    frame_walk walk_;
    std::uint64_t skip_left_ = 0;
    // Input offsets: consumed_ bytes taken before this call, in_base_ + pos
    // the offset of in.data[pos] during it.
    std::uint64_t consumed_ = 0, in_base_ = 0;
    stream_position item_;  // the item being read
    stream_position fault_; // after an error, the item at fault
    // With threads, during a call: where in out the blocks opened so far end
    // (once delivered), and how many of them are decoded straight into it.
    std::size_t reserved_ = 0, direct_ = 0;
    bool end_mark_queued_ = false;
    // The slots a frame read needs, fewer than the ring's, once the blocks
    // before it are delivered (0: none pending).
    std::size_t refit_ = 0;
    // An error met ahead of blocks still to deliver: reported after them.
    error deferred_ = error::ok;
    content_hasher hash_;
    slot_ring<reader_slot> ring_;
    job_group group_; // after ring_: its jobs end before the slots go
};

} // namespace tavrinel::detail

#endif
