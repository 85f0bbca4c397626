// What the streaming writer and reader share: the slots blocks move through,
// their ring, how a slot's job is run and waited for, and the moves of bytes
// between the caller's buffers.
//
// Both engines move blocks through a ring of slots: a block is gathered
// into a slot (or taken in place from the caller's input when it is all
// there), its job is run (coding, or decoding and checking), and it is
// delivered to the caller's output in order. On one thread a block is
// coded straight into the caller's output when that has room for it, so
// whole buffers pass without a copy.
#ifndef TAVRINEL_BLOCK_SLOTS_H
#define TAVRINEL_BLOCK_SLOTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "pool.h"
#include "tavrinel.hpp"

namespace tavrinel::detail {

// A buffer that grows when asked to and never shrinks, so that a stream
// allocates once.
class byte_buffer {
  public:
    // False if the memory cannot be had; the contents are not kept (the old
    // bytes go first, so that the two are never held at once: a reader's
    // buffers grow within max_memory).
    bool reserve(std::size_t n) noexcept {
        if (n <= capacity_) return true;
        bytes_.reset();
        bytes_.reset(new (std::nothrow) std::uint8_t[n]);
        capacity_ = bytes_ ? n : 0;
        return bytes_ != nullptr;
    }
    std::uint8_t *data() noexcept { return bytes_.get(); }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

// A block on its way through a writer or a reader: the bytes it is
// gathered into and those its job writes, and how far it has come.
struct block_slot : job {
    byte_buffer in, out;
    std::size_t gathered = 0;  // bytes gathered into in
    std::size_t delivered = 0; // of the job's output, bytes delivered
    bool into_caller = false;  // the job writes straight into the caller's output
    bool finished = false;     // the job has run, as far as the caller knows
};

// Slots in a ring, filled in order and taken back in the same order: one on
// the caller's thread, where each block's job runs when it is started, or
// two a thread, whose jobs run on the library's pool.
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

// The slots for `threads` threads (0: one per core): two a thread, so that
// every thread has a block while the caller fills or takes another.
inline std::size_t slots_for(unsigned threads) noexcept {
    const unsigned n = threads_for(threads, MAX_THREADS);
    return n > 1 ? 2 * std::size_t{n} : 1;
}

inline unsigned threads_of(std::size_t slots) noexcept {
    return static_cast<unsigned>(slots > 1 ? slots / 2 : 1);
}

// Runs the slot's job: queued on the group's pool (finished once waited
// for), or at once on the caller's thread.
inline void start_job(block_slot &b, void (*work)(job &), job_group &group, bool pooled) noexcept {
    b.run = work;
    b.finished = !pooled;
    if (pooled)
        group.submit(b);
    else
        work(b);
}

// Which jobs still running a delivery waits for: none, the oldest (for a
// free slot), or all (to end a frame).
enum class waiting : std::uint8_t { none, oldest, all };

// Whether the slot's job has run, waiting for it as `wait` allows: after
// one wait for the oldest, none more.
inline bool finish_job(block_slot &b, job_group &group, waiting &wait) noexcept {
    if (b.finished) return true;
    if (wait == waiting::none) return false;
    if (wait == waiting::oldest) wait = waiting::none;
    group.wait(b);
    b.finished = true;
    return true;
}

inline bool valid_buffers(const in_buffer &in, const out_buffer &out) noexcept {
    return in.pos <= in.data.size() && out.pos <= out.data.size();
}

inline std::size_t room(const out_buffer &out) noexcept {
    return out.data.size() - out.pos;
}

// Copies n bytes of in at in.pos to `to` and passes over them.
inline void take_bytes(in_buffer &in, std::uint8_t *to, std::size_t n) noexcept {
    if (n > 0) std::memcpy(to, in.data.data() + in.pos, n);
    in.pos += n;
}

// Copies what fits of from[done, size) to out; true once all of it is there.
inline bool copy_out(const std::uint8_t *from, std::size_t size, std::size_t &done,
                     out_buffer &out) noexcept {
    const std::size_t n = std::min(size - done, room(out));
    if (n > 0) std::memcpy(out.data.data() + out.pos, from + done, n);
    done += n;
    out.pos += n;
    return done == size;
}

} // namespace tavrinel::detail

#endif
