// The streaming frame writer's engine, behind frame_writer, compress_frame,
// the C API's writer and the Python module's.
#ifndef TAVRINEL_FRAME_WRITER_H
#define TAVRINEL_FRAME_WRITER_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "block_slots.h"
#include "pool.h"
#include "tavrinel.hpp"

namespace tavrinel::detail {

// A block on its way through a writer: its bytes, gathered or the caller's,
// and what they were coded to. The job codes them.
struct writer_slot : block_slot {
    frame_options options;
    std::span<const std::uint8_t> data; // the block's bytes
    std::span<std::uint8_t> target;     // where it is written: out, or the caller's output
    std::size_t coded = 0;              // the block's size, once written
    std::uint8_t *copy_to = nullptr;    // where a copy job puts the coded block
    std::uint64_t call = 0;             // the write() whose input holds a block in place
};

// The content checksum of a run of blocks coded in place, taken on the
// pool beside their coding: from the checksum before them to the one after.
struct hash_job : job {
    content_hasher before, after;
    std::span<const std::uint8_t> data;
    std::uint64_t call = 0; // the write() whose input data is
};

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
    void deliver_together(out_buffer &out) noexcept;
    error submit(writer_slot &block, out_buffer &out) noexcept;
    error submit_gathered(out_buffer &out) noexcept;
    stream_result write_blocks(in_buffer &in, out_buffer &out, bool last,
                               std::uint64_t call) noexcept;
    void finish_in_place(std::uint64_t before) noexcept;
    void hash_on_pool(std::span<const std::uint8_t> data, std::uint64_t call) noexcept;
    void hash_in_order(std::span<const std::uint8_t> data) noexcept;
    void take_hash() noexcept;

    writer_options options_;
    error status_ = error::ok;
    stage stage_ = stage::writing;
    bool started_ = false;   // the header is written (or waiting in framing_)
    bool gathering_ = false; // the newest slot is being filled
    bool end_mark_made_ = false;
    std::uint64_t calls_ = 0; // write() calls made
    // The frame header or the end mark, until out has room for it.
    std::uint8_t framing_[END_MARK_SIZE > FRAME_HEADER_SIZE ? END_MARK_SIZE : FRAME_HEADER_SIZE];
    std::size_t framing_size_ = 0, framing_delivered_ = 0;
    content_hasher hash_;
    hash_job hashing_;
    bool hashing_pending_ = false; // hashing_ is submitted, hash_ not yet its result
    slot_ring<writer_slot> ring_;
    job_group group_; // after ring_: its jobs end before the slots go
};

} // namespace tavrinel::detail

#endif
