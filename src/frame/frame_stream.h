// Frames piece by piece: the one walk over a sequence of frames, and the
// streaming writer and reader that every front drives (compress_frame and
// expand_frame, frame_writer and frame_reader, the C API, the Python module).
#ifndef TAVRINEL_FRAME_STREAM_H
#define TAVRINEL_FRAME_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "pool.h"
#include "tavrinel.hpp"

namespace tavrinel::detail {

// The walk over a sequence of frames and skippable frames (docs/format.md,
// section 2): what the bytes at the current position are, once enough of
// them are there to tell. The caller passes over each item it is told of:
// its header, then a block's payload or a skippable frame's data. Every
// reader of frames walks with it: the streaming reader, frame_scanner and,
// through them, expand_frame and frame_content_size.
class frame_walk {
  public:
    enum class item : std::uint8_t {
        more,      // size: bytes from the position needed to tell (fewer are there)
        frame,     // a frame header of size bytes; options() are now the frame's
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
    // Header bytes taken from earlier pieces, for the item not yet told.
    std::size_t held() const noexcept { return held_; }
    // Whether the input may end here: ok after a frame or skippable frame,
    // frame_truncated inside one (inside_item: inside an item's bytes, or
    // with header bytes held) or before any.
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
class frame_scanner {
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

// A buffer that grows when asked to and never shrinks, so that a stream
// allocates once.
class byte_buffer {
  public:
    // False if the memory cannot be had; the contents are not kept.
    bool reserve(std::size_t n) noexcept;
    std::uint8_t *data() noexcept { return bytes_.get(); }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

// A block on its way through a writer: its bytes, gathered or the caller's,
// and what they were coded to. The job codes them.
struct writer_slot : job {
    byte_buffer in, out;
    frame_options options;
    std::span<const std::uint8_t> data; // the block's bytes
    std::span<std::uint8_t> target;     // where it is written: out, or the caller's output
    std::size_t gathered = 0;           // bytes gathered into in
    std::size_t coded = 0;              // the block's size, once written
    std::size_t delivered = 0;          // of it, bytes delivered
    bool into_caller = false;           // target is the caller's output
    bool finished = false;              // the job has run, as far as the caller knows
};

// A block (or an end mark) on its way through a reader. The job decodes and
// checks it.
struct reader_slot : job {
    byte_buffer in, out;
    bool end_mark = false;
    frame_options options;
    block_header header;
    std::span<const std::uint8_t> payload; // the payload: in, or the caller's input
    std::span<std::uint8_t> decoded;       // where it is decoded: out, or the caller's output
    std::size_t gathered = 0;              // payload bytes gathered into in
    std::size_t delivered = 0;             // decoded bytes delivered
    bool into_caller = false;              // decoded is the caller's output
    bool finished = false;                 // the job has run, as far as the caller knows
    error status = error::ok;              // the block's checks
    stream_position where;                 // the block or end mark in the input
};

// Slots in a ring, filled in order and taken back in the same order: one on
// the caller's thread, where each block's work runs when it is submitted,
// or two a thread, whose work runs on the library's pool.
template <typename slot> class slot_ring {
  public:
    slot_ring() noexcept : slots_(&single_) {}
    slot_ring(const slot_ring &) = delete;
    slot_ring &operator=(const slot_ring &) = delete;

    // count slots, in place of those there were (the ring must be empty);
    // false (keeping the one) if they cannot be had.
    bool init(std::size_t count) noexcept {
        many_.reset(count > 1 ? new (std::nothrow) slot[count] : nullptr);
        slots_ = many_ ? many_.get() : &single_;
        count_ = many_ ? count : 1;
        clear();
        return count <= 1 || many_;
    }
    std::size_t count() const noexcept { return count_; }
    bool empty() const noexcept { return head_ == tail_; }
    bool full() const noexcept { return head_ - tail_ == count_; }
    // The next slot to fill; the ring must not be full.
    slot &open() noexcept { return slots_[head_++ % count_]; }
    slot &newest() noexcept { return slots_[(head_ - 1) % count_]; }
    slot &oldest() noexcept { return slots_[tail_ % count_]; }
    void pop() noexcept { ++tail_; }
    void clear() noexcept { head_ = tail_ = 0; }
    // Visits the slots in use, oldest first.
    template <typename fn> void each(fn visit) {
        for (std::size_t i = tail_; i != head_; ++i)
            visit(slots_[i % count_]);
    }

  private:
    slot single_;
    std::unique_ptr<slot[]> many_;
    slot *slots_;
    std::size_t count_ = 1;
    std::size_t head_ = 0, tail_ = 0; // slots opened, and taken back
};

// Which blocks still being coded a delivery waits for: none, the oldest
// (for a free slot), or all (to end a frame).
enum class waiting : std::uint8_t { none, oldest, all };

// frame_writer's engine.
class stream_writer {
  public:
    explicit stream_writer(writer_options options) noexcept;
    stream_writer(const stream_writer &) = delete;
    stream_writer &operator=(const stream_writer &) = delete;

    // With last set, in holds the rest of the frame's bytes: a short last
    // block is coded where it is rather than gathered (compress_frame).
    stream_result write(in_buffer &in, out_buffer &out, bool last = false) noexcept;
    stream_result flush(out_buffer &out) noexcept;
    stream_result end(out_buffer &out) noexcept;
    void reset() noexcept;
    error status() const noexcept { return status_; }

  private:
    enum class stage : std::uint8_t { writing, ending, ended };

    enum class delivery : std::uint8_t { all, out_full, running };

    stream_result fail(error e) noexcept;
    stream_result held() noexcept;
    bool threaded() const noexcept { return ring_.count() > 1; }
    void start() noexcept;
    delivery deliver(out_buffer &out, waiting wait) noexcept;
    error submit(writer_slot &block, out_buffer &out) noexcept;
    error submit_gathered(out_buffer &out) noexcept;

    writer_options options_;
    error status_ = error::ok;
    stage stage_ = stage::writing;
    bool started_ = false;   // the header is written (or waiting in small_)
    bool gathering_ = false; // the newest slot is being filled
    bool end_mark_made_ = false;
    // The frame header or the end mark, until out has room for it.
    std::uint8_t small_[END_MARK_SIZE > FRAME_HEADER_SIZE ? END_MARK_SIZE : FRAME_HEADER_SIZE];
    std::size_t small_size_ = 0, small_delivered_ = 0;
    content_hasher hash_;
    slot_ring<writer_slot> ring_;
    job_group group_; // after ring_: its jobs end before the slots go
};

// frame_reader's engine. With whole set, the first read() is given all of
// the input and all of the output at once (expand_frame): nothing is
// buffered, a block that does not fit out is output_full, and the end of
// in is the end of the input.
class stream_reader {
  public:
    explicit stream_reader(reader_options options, bool whole = false) noexcept;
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
