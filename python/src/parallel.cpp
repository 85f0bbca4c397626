// One stream on several threads: the same bytes and the same results as the
// one-thread calls, for long buffers.
//
// Both work in waves of one chunk per thread.
//
// Compress: the first chunk of a wave starts at a known bit offset and is
// encoded in place; the others are encoded into scratch buffers and, once
// the wave's bit counts give their offsets, shifted into place. The byte two
// chunks share is joined at the end.
//
// Expand works in waves over the stream. The first chunk of a wave starts at
// a known symbol start and decodes into the output; each other chunk starts
// at its first byte as if a symbol started there, into a scratch buffer, and
// records where its first symbols start. Then, in order, the parse of the
// chunk before goes on symbol by symbol until it stands where one of those
// starts (the parses agree from there) and the chunk's bytes from there are
// copied to their place. Where the parses never meet (a run of one byte
// value, say), the wave ends at that chunk and the next wave starts from
// the true parse.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel.h"

#include "bit_io.h"
#include "code_construction.h"
#include "decoder.h"
#include "encoder.h"
#include "resync.h"

namespace tavrinel {

namespace {

// Below this many input bytes per thread, starting threads costs more than
// it gains (measured: see the README).
constexpr std::size_t PARALLEL_MIN_BYTES = 1 << 20;
// Input bytes a thread encodes per wave; each thread but the first has a
// scratch buffer of about 11 / 8 of this.
constexpr std::size_t COMPRESS_CHUNK_BYTES = 512 << 10;
// Stream bytes a thread decodes per wave; each thread but the first has a
// scratch buffer of about 8 / 3 of this.
constexpr std::size_t EXPAND_CHUNK_BYTES = 2 << 20;

// The threads to use for n input bytes when `threads` are asked for (0: one
// per core): none past one per PARALLEL_MIN_BYTES.
unsigned threads_for(unsigned threads, std::size_t n) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(threads, n / PARALLEL_MIN_BYTES));
}

// A barrier for n threads whose last arrival runs on_phase before any leaves.
// Waiters spin (yielding) for up to SPIN before they sleep: waking a sleeping
// thread costs tens of microseconds, a wave a few hundred. (std::barrier
// would do the rest, but hangs on one of the Windows thread libraries.)
template <typename phase_fn> class phase_barrier {
  public:
    static constexpr std::chrono::microseconds SPIN{200};

    phase_barrier(unsigned n, phase_fn on_phase) : n_(n), on_phase_(on_phase) {}

    void arrive_and_wait() {
        // The phase cannot move on before this thread has arrived.
        const uint64_t phase = phase_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == n_) {
            arrived_.store(0, std::memory_order_relaxed);
            on_phase_();
            {
                std::lock_guard lock(mutex_);
                phase_.store(phase + 1, std::memory_order_release);
            }
            next_phase_.notify_all();
            return;
        }
        const auto give_up = std::chrono::steady_clock::now() + SPIN;
        while (phase_.load(std::memory_order_acquire) == phase) {
            if (std::chrono::steady_clock::now() > give_up) {
                std::unique_lock lock(mutex_);
                next_phase_.wait(lock,
                                 [&] { return phase_.load(std::memory_order_acquire) != phase; });
                return;
            }
            std::this_thread::yield();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable next_phase_;
    unsigned n_;
    std::atomic<unsigned> arrived_{0};
    std::atomic<uint64_t> phase_{0};
    phase_fn on_phase_;
};

// Runs work(t) for t in [0, n) with t = 0 on the calling thread, and joins.
// Throws std::system_error when a thread cannot be started (after joining
// those that were).
template <typename work_fn> void run_on_threads(unsigned n, work_fn work) {
    std::vector<std::thread> threads;
    threads.reserve(n - 1);
    try {
        for (unsigned t = 1; t < n; ++t)
            threads.emplace_back(work, t);
    } catch (...) {
        for (auto &th : threads)
            th.join();
        throw;
    }
    work(0u);
    for (auto &th : threads)
        th.join();
}

// ---- Compress -------------------------------------------------------------

// Places the bits of a part encoded at lead 0 in s (its whole bytes, then
// its partial byte) after lead zero bits at out, storing exactly the whole
// bytes, as encode_part would have. Needs s[whole] and s[whole + 1]
// writable.
detail::encoded_part shift_part(uint8_t *s, detail::encoded_part p, uint32_t lead, uint8_t *out) {
    if (lead == 0) {
        std::memcpy(out, s, p.whole);
        return p;
    }
    s[p.whole] = p.partial;
    s[p.whole + 1] = 0;
    const std::size_t whole = static_cast<std::size_t>((lead + p.bits) / 8);
    // Byte i of out is the low lead bits of s[i - 1] and the high bits of s[i].
    uint64_t before = 0; // s[i - 1]
    std::size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        const uint64_t word = detail::load_be64(s + i);
        detail::store_be64(out + i, before << (64 - lead) | word >> lead);
        before = word & 0xFF;
    }
    for (; i <= whole; ++i) {
        const auto byte = static_cast<uint8_t>(before << (8 - lead) | s[i] >> lead);
        if (i < whole)
            out[i] = byte;
        else
            p.partial = byte;
        before = s[i];
    }
    p.whole = whole;
    return p;
}

struct placed_chunk {
    uint64_t offset = 0; // bit offset in the stream
    detail::encoded_part part{};
};

} // namespace

namespace detail {

compress_result compress_on_threads(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    unsigned n, std::size_t size) {
    // At least one chunk, for the end code.
    const std::size_t count = std::max<std::size_t>(1, (in.size() + size - 1) / size);
    const std::size_t waves = (count + n - 1) / n;
    std::vector<placed_chunk> chunks(count);
    // A chunk's stream and room for shift_part's two bytes after it.
    const std::size_t scratch_size = max_compressed_size(size) + 2;
    std::vector<std::unique_ptr<uint8_t[]>> scratch(n);
    for (unsigned t = 1; t < n; ++t)
        scratch[t].reset(new uint8_t[scratch_size]);
    std::size_t wave = 0;
    uint64_t next_offset = 0; // of the wave's first chunk
    // After a wave is encoded, its bit counts give each chunk's offset.
    phase_barrier encoded(n, [&]() noexcept {
        for (std::size_t j = wave * n; j < std::min(count, (wave + 1) * n); ++j) {
            chunks[j].offset = next_offset;
            next_offset += chunks[j].part.bits;
        }
        ++wave;
    });
    run_on_threads(n, [&](unsigned t) {
        for (std::size_t w = 0; w < waves; ++w) {
            const std::size_t j = w * n + t;
            const std::size_t begin = std::min(in.size(), j * size);
            const std::size_t len = std::min(in.size(), begin + size) - begin;
            const bool last = j + 1 == count;
            if (j < count && t == 0) {
                const uint64_t offset = next_offset; // set by the last wave's barrier
                chunks[j].part =
                    detail::encode_part(in.data() + begin, len, static_cast<uint32_t>(offset % 8),
                                        last, out.data() + offset / 8);
            } else if (j < count) {
                chunks[j].part =
                    detail::encode_part(in.data() + begin, len, 0, last, scratch[t].get());
            }
            encoded.arrive_and_wait();
            if (j < count && t != 0)
                chunks[j].part = shift_part(scratch[t].get(), chunks[j].part,
                                            static_cast<uint32_t>(chunks[j].offset % 8),
                                            out.data() + chunks[j].offset / 8);
        }
    });
    // Each chunk stored its whole bytes, the first with its lead bits zero:
    // the bits left over from the chunks before go there.
    const uint64_t total = next_offset;
    uint8_t carry = 0;
    for (const placed_chunk &c : chunks) {
        if (c.part.whole > 0) {
            out[c.offset / 8] |= carry;
            carry = c.part.partial;
        } else {
            carry |= c.part.partial;
        }
    }
    if (total % 8 != 0) out[total / 8] = carry;
    return {error::ok, total};
}

} // namespace detail

namespace {

// ---- Expand ---------------------------------------------------------------

// Where a chunk's own parse starts being compared, in symbols: parses meet
// within a few dozen symbols on most data.
constexpr std::size_t CHUNK_MARKS = 512;
// The walk to a chunk's marks from the parse before stores at most one byte
// per 3 bits up to the last mark, which lies within CHUNK_MARKS codes of the
// chunk's start; the parse before stops at most one code before it.
constexpr std::size_t WALK_BYTES =
    (CHUNK_MARKS + 1) * detail::MAX_CODE_LENGTH / detail::MIN_CODE_LENGTH + 1;

// A wave's chunks are at least 1 / MIN_SPLIT of the chunk size.
constexpr std::size_t MIN_SPLIT = 16;

struct chunk {
    std::size_t begin = 0, end = 0; // stream bytes it decodes
    uint8_t *dest = nullptr;        // where its bytes go
    std::size_t cap = 0;
    detail::decode_result decoded{};
    std::size_t nmarks = 0;
    uint64_t marks[CHUNK_MARKS];
    std::size_t from = 0;    // its first valid byte in dest
    std::size_t written = 0; // bytes in dest, the walk's included
    std::size_t offset = 0;  // where its valid bytes go in out
    bool valid = false;
};

class parallel_expand {
  public:
    parallel_expand(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, unsigned n,
                    std::size_t chunk_bytes)
        : in_(in), out_(out), n_(n), chunk_bytes_(chunk_bytes), chunks_(n), scratch_(n) {
        for (unsigned t = 1; t < n; ++t) {
            chunks_[t].cap = max_expanded_size(chunk_bytes) + WALK_BYTES;
            scratch_[t].reset(new uint8_t[chunks_[t].cap]);
        }
    }

    // Returns false where the one-thread call must give the result: the
    // stream does not end within in, or out is too small.
    bool run() {
        plan_wave();
        phase_barrier decoded(n_, [this]() noexcept { join_wave(); });
        phase_barrier copied(n_, [this]() noexcept { plan_wave(); });
        run_on_threads(n_, [&](unsigned t) {
            while (state_ == state::running) {
                decode_chunk(t);
                decoded.arrive_and_wait();
                copy_chunk(t);
                copied.arrive_and_wait();
            }
        });
        return state_ == state::done;
    }

    expand_result result() const {
        return {error::ok, cursor_, static_cast<std::size_t>((end_bits_ + 7) / 8)};
    }

  private:
    enum class state { running, done, give_up };

    // Chunks of the next wave from wave_start_, the last ones shorter where
    // the input ends.
    void plan_wave() {
        if (state_ != state::running) return;
        const std::size_t first = static_cast<std::size_t>(wave_start_ / 8);
        const std::size_t left = in_.size() - first;
        // Less than n chunks are split evenly; a rest too short to gain from
        // splitting is the first chunk's alone.
        std::size_t size = std::min(chunk_bytes_, (left + n_ - 1) / n_);
        if (size < chunk_bytes_ / MIN_SPLIT) size = left;
        for (unsigned t = 0; t < n_; ++t) {
            chunk &c = chunks_[t];
            c.begin = std::min(in_.size(), first + t * size);
            c.end = std::min(in_.size(), c.begin + size);
            c.valid = false;
        }
        chunks_[0].dest = out_.data() + cursor_;
        chunks_[0].cap = out_.size() - cursor_;
    }

    void decode_chunk(unsigned t) {
        chunk &c = chunks_[t];
        if (t == 0) {
            c.decoded = detail::decode_bounded_from(in_.data(), c.end, wave_start_, c.dest, c.cap);
            return;
        }
        c.nmarks = 0;
        if (c.begin >= c.end) return;
        const uint64_t start = 8 * uint64_t{c.begin};
        c.dest = scratch_[t].get();
        c.nmarks = detail::mark_symbols(in_.data(), c.end, start, c.marks, CHUNK_MARKS);
        c.decoded =
            detail::decode_bounded_from(in_.data(), c.end, start, c.dest, c.cap - WALK_BYTES);
    }

    void finish(uint64_t end_bits, std::size_t total) {
        state_ = state::done;
        end_bits_ = end_bits;
        cursor_ = total;
    }

    // In order: each chunk's parse goes on into the next chunk until they
    // meet; then the next chunk's bytes from the meeting point are valid.
    void join_wave() {
        chunk &first = chunks_[0];
        first.from = 0;
        first.offset = cursor_;
        first.written = first.decoded.written;
        first.valid = true;
        if (first.decoded.status == detail::decode_status::output_full) return give_up();
        if (first.decoded.status == detail::decode_status::end)
            return finish(first.decoded.bits, cursor_ + first.written);
        uint64_t at = first.decoded.bits; // where the true parse stands
        unsigned last = 0;
        for (unsigned t = 1; t < n_ && chunks_[t].begin < chunks_[t].end; last = t++) {
            chunk &before = chunks_[t - 1];
            chunk &c = chunks_[t];
            const detail::walk_result w =
                detail::walk_to_marks(in_.data(), in_.size(), at, c.marks, c.nmarks,
                                      before.dest + before.written, before.cap - before.written);
            before.written += w.written;
            const std::size_t after_before = before.offset + before.written - before.from;
            if (after_before > out_.size()) return give_up(); // the walk's bytes do not fit
            switch (w.status) {
            case detail::walk_status::met:
                break;
            case detail::walk_status::end:
                return finish(w.position, after_before);
            case detail::walk_status::missed:
                // The next wave starts where the true parse stands.
                return next_wave(w.position, after_before);
            case detail::walk_status::truncated:
            case detail::walk_status::output_full:
                return give_up();
            }
            c.from = w.mark; // one byte per symbol from the chunk's start
            c.written = c.decoded.written;
            c.offset = after_before;
            if (c.offset + (c.written - c.from) > out_.size()) return give_up();
            c.valid = true;
            if (c.decoded.status == detail::decode_status::end)
                return finish(c.decoded.bits, c.offset + c.written - c.from);
            if (c.decoded.status == detail::decode_status::output_full) return give_up();
            at = c.decoded.bits;
        }
        // Every chunk met the one before: the next wave starts where the last
        // stopped, unless that is the end of in (there is no end code).
        const chunk &c = chunks_[last];
        if (c.end == in_.size()) return give_up();
        next_wave(at, c.offset + c.written - c.from);
    }

    void next_wave(uint64_t start, std::size_t cursor) {
        if (start <= wave_start_) return give_up(); // no progress: cannot happen
        wave_start_ = start;
        cursor_ = cursor;
    }

    void give_up() { state_ = state::give_up; }

    void copy_chunk(unsigned t) {
        const chunk &c = chunks_[t];
        if (t == 0 || !c.valid || state_ == state::give_up) return;
        std::memcpy(out_.data() + c.offset, c.dest + c.from, c.written - c.from);
    }

    std::span<const std::uint8_t> in_;
    std::span<std::uint8_t> out_;
    unsigned n_;
    std::size_t chunk_bytes_;
    std::vector<chunk> chunks_;
    std::vector<std::unique_ptr<uint8_t[]>> scratch_;
    std::atomic<state> state_{state::running};
    uint64_t wave_start_ = 0;
    std::size_t cursor_ = 0; // bytes of out that are final
    uint64_t end_bits_ = 0;
};

} // namespace

namespace detail {

bool expand_on_threads(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       unsigned threads, std::size_t chunk_bytes, expand_result &result) {
    parallel_expand job(in, out, threads, chunk_bytes);
    if (!job.run()) return false;
    result = job.result();
    return true;
}

} // namespace detail

compress_result compress_parallel(input_bytes in, output_bytes out, unsigned threads) noexcept {
    const unsigned n = threads_for(threads, in.size());
    // Chunks are placed as they are done, so the stream must fit whatever it is.
    if (n > 1 && out.size() >= max_compressed_size(in.size())) {
        try {
            // Inputs of less than n chunks are split evenly.
            const std::size_t chunk = std::min(COMPRESS_CHUNK_BYTES, (in.size() + n - 1) / n);
            return detail::compress_on_threads(in, out, n, chunk);
        } catch (const std::exception &) {
            // No thread could be started: one thread does it all.
        }
    }
    return compress(in, out);
}

expand_result expand_parallel(input_bytes in, output_bytes out, unsigned threads) noexcept {
    const unsigned n = threads_for(threads, in.size());
    if (n > 1) {
        try {
            expand_result r;
            if (detail::expand_on_threads(in, out, n, EXPAND_CHUNK_BYTES, r)) return r;
        } catch (const std::exception &) {
            // No memory or no thread: one thread does it all.
        }
    }
    return expand(in, out);
}

} // namespace tavrinel
