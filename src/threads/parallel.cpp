// One stream on several threads: the same bytes and the same results as the
// one-thread calls, for long buffers, on the library's pool (pool.h).
//
// Both cut their input into chunks and keep a ring of slots, three a thread,
// each with a scratch buffer where the chunk is coded aside (compression in
// place needs none). Workers code chunks into the slots in any order; the
// caller takes them back in order and works out where each goes. Then one
// job, on whichever worker is free, puts the slot's chunk in place and
// codes the next chunk of that slot into the same scratch: one handoff a
// chunk, and the scratch is in that worker's cache when it is written
// again. Nothing waits for a whole round of chunks, so a slow chunk holds up
// only its own placing.
//
// Compress: where the code lengths are counted with AVX-512, each chunk is
// encoded in place at its bit offset, known from the counts of the chunks
// before it (each job counts the slot's next chunk after encoding one).
// Elsewhere the first chunk is encoded in place; each other one into its
// slot, and once the bit counts before it are known, shifted into place.
// Either way the byte two chunks share is joined by the caller once both
// are placed.
//
// Expand: the first chunk decodes into the output; each other one starts at
// its first byte as if a symbol started there, into its slot, and records
// where its first symbols start. In order, the caller walks the true parse
// from the end of the chunk before until it stands on one of those starts
// (the parses agree from there on), writing the walk's bytes to the output,
// and the chunk's bytes from there are copied to their place. Where the
// parses never meet (a run of one byte value, say) the caller decodes the
// rest of that chunk itself from where the true parse stands.
//
// Where threads or memory are short, a call runs on the threads it has, or
// as the one-thread call; where the stream is truncated or does not fit,
// the one-thread call gives the result.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "parallel.h"

#include "code_construction.h"
#include "debug_assert.h"
#include "decoder.h"
#include "encoder.h"
#include "isa.h"
#include "pool.h"
#include "resync.h"
#include "shift_part.h"

namespace tavrinel {

namespace {

// Below this many input bytes per thread, the pool's jobs cost more than
// they gain (measured: see docs/performance.md).
constexpr std::size_t PARALLEL_MIN_BYTES = 1 << 20;
// Input bytes per compress chunk; its slot holds about 11 / 8 of it. Each
// chunk costs a few handoffs between threads (tens of microseconds where
// the machine is busy), so chunks are long beside that (measured: see
// docs/performance.md).
constexpr std::size_t COMPRESS_CHUNK_BYTES = 1 << 20;
// Stream bytes per expand chunk; its slot holds up to 8 / 3 of it. The
// caller walks from chunk to chunk and hands each on, which on eight
// threads takes about as long as the workers' decoding of 256 KiB chunks,
// so they are longer (measured: see docs/performance.md).
constexpr std::size_t EXPAND_CHUNK_BYTES = 512 << 10;
// Slots a thread: one being coded, one waiting to be joined, and one queued,
// so that the caller's joining can fall behind by a chunk without leaving a
// worker idle.
constexpr std::size_t SLOTS_PER_THREAD = 3;

// The slots' scratch memory, kept from one call to the next: a call's first
// touch of fresh pages (page faults, and the system clearing them) costs
// more than a tenth of its coding (measured: see docs/performance.md). One
// buffer is kept, the last call's; calls at once each take their own.
class scratch_buffer {
  public:
    scratch_buffer() = default;
    scratch_buffer(const scratch_buffer &) = delete;
    scratch_buffer &operator=(const scratch_buffer &) = delete;
    ~scratch_buffer() { give_back(); }

    // At least n bytes, from the kept buffer where it is large enough;
    // false where there is no memory.
    bool take(std::size_t n) noexcept {
        block_ = kept_.exchange(nullptr, std::memory_order_acquire);
        if (block_ != nullptr && block_->size >= n) return true;
        free_block(block_);
        block_ = static_cast<block *>(::operator new(sizeof(block) + n, std::nothrow));
        if (block_ != nullptr) block_->size = n;
        return block_ != nullptr;
    }
    uint8_t *data() const noexcept { return reinterpret_cast<uint8_t *>(block_ + 1); }

    // Frees the kept buffer (tests that count allocations).
    static void drop() noexcept { free_block(kept_.exchange(nullptr)); }

  private:
    struct alignas(std::max_align_t) block {
        std::size_t size;
    };
    static void free_block(block *b) noexcept { ::operator delete(b, std::nothrow); }
    void give_back() noexcept {
        if (block_ != nullptr) free_block(kept_.exchange(block_, std::memory_order_release));
        block_ = nullptr;
    }

    block *block_ = nullptr;
    static inline std::atomic<block *> kept_{nullptr};
    // Frees the kept buffer when the library is unloaded.
    static inline struct dropper {
        ~dropper() { drop(); }
    } dropper_;
};

// ---- Compress -------------------------------------------------------------

struct compress_slot : detail::job {
    // First, where chunks are shifted, the chunk encoded into scratch last
    // is put in place: at bit offset `offset`, place_lead bits into
    // place_dest.
    std::atomic<bool> placing{false};
    uint32_t place_lead = 0;
    uint8_t *place_dest = nullptr;
    detail::encoded_part placed{};
    // Then the chunk to encode, lead bits into `into`: its place in the
    // output, or scratch at lead 0.
    bool encoding = false;
    const uint8_t *data = nullptr;
    std::size_t len = 0;
    bool last = false;
    uint32_t lead = 0;
    uint8_t *into = nullptr;
    detail::encoded_part part{};
    // Then, where chunks are encoded in place, the code bits of the slot's
    // next chunk (which the encoding fetches into the caches on its way),
    // for the offset of the chunk after that one.
    bool counting = false;
    const uint8_t *count_data = nullptr;
    std::size_t count_len = 0;
    uint64_t counted = 0;
    uint64_t offset = 0; // of the chunk encoded, in the output's bits
    uint8_t *scratch = nullptr;

    compress_slot() { run = &compress_slot::work; }
    static void work(job &base) {
        auto &s = static_cast<compress_slot &>(base);
        if (s.placing.load(std::memory_order_relaxed)) {
            s.placed = detail::shift_part(s.scratch, s.part, s.place_lead, s.place_dest);
            // Run again (in the child of a fork), the job does not place
            // from the scratch the encoding below has written over.
            s.placing.store(false, std::memory_order_release);
        }
        if (s.encoding && s.counting)
            s.part = detail::encode_part_fetching(s.data, s.len, s.lead, s.last, s.into,
                                                  s.count_data, s.count_len);
        else if (s.encoding)
            s.part = detail::encode_part(s.data, s.len, s.lead, s.last, s.into);
        if (s.counting) s.counted = detail::code_bits(s.count_data, s.count_len);
    }
};

// One compress on threads: the chunks, their slots, and the stream's
// unfinished last byte as the chunks are joined in order.
class parallel_compress {
  public:
    parallel_compress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      unsigned threads, std::size_t chunk_bytes)
        : in_(in), out_(out), chunk_bytes_(chunk_bytes),
          count_(std::max<std::size_t>(1, (in.size() + chunk_bytes - 1) / chunk_bytes)),
          nslots_(std::min(count_, SLOTS_PER_THREAD * threads)),
          slots_(new (std::nothrow) compress_slot[nslots_]), threads_(threads) {}

    // False where threads or memory are short.
    bool run(compress_result &result) {
        if (!slots_) return false;
        // Where the count runs with AVX-512 (a fourteenth of the encoding's
        // time on bytes in the caches), each chunk is encoded in place, its
        // offset known from the counts of the chunks before it; the pair
        // tables' count takes longer than the shift, so elsewhere each chunk
        // is encoded into its slot and shifted into place (measured: see
        // docs/performance.md).
        const bool in_place = detail::encode_with_vbmi();
        if (!in_place && !scratch_.take(nslots_ * scratch_size())) return false;
        detail::job_group group(threads_);
        if (group.helpers() == 0) return false;
        result = {error::ok, in_place ? encode_in_place(group) : encode_and_shift(group)};
        return true;
    }

  private:
    // A chunk's stream and room for shift_part's two bytes after it.
    std::size_t scratch_size() const { return max_compressed_size(chunk_bytes_) + 2; }
    compress_slot &slot(std::size_t j) { return slots_[j % nslots_]; }
    std::span<const std::uint8_t> chunk(std::size_t j) const {
        const std::size_t begin = std::min(in_.size(), j * chunk_bytes_);
        return in_.subspan(begin, std::min(in_.size() - begin, chunk_bytes_));
    }

    // Chunk j into its slot, to be encoded lead bits into `into`.
    void fill(std::size_t j, uint32_t lead, uint8_t *into) {
        compress_slot &s = slot(j);
        s.encoding = true;
        s.data = chunk(j).data();
        s.len = chunk(j).size();
        s.last = j + 1 == count_;
        s.lead = lead;
        s.into = into;
    }
    // The slot's count of chunk j, where there is one.
    void count(std::size_t j) {
        compress_slot &s = slot(j);
        s.counting = j < count_;
        if (s.counting) {
            s.count_data = chunk(j).data();
            s.count_len = chunk(j).size();
        }
    }
    // Chunk j of the slot, encoded in place at bit offset `at`, and the
    // count of the slot's next chunk; returns the offset after chunk j,
    // which the slot counted last.
    uint64_t fill_in_place(std::size_t j, uint64_t at) {
        const uint64_t bits = slot(j).counted;
        slot(j).offset = at;
        fill(j, static_cast<uint32_t>(at % 8), out_.data() + at / 8);
        count(j + nslots_);
        return at + bits;
    }

    // A part placed at `offset`: its first byte takes the carry and its
    // partial byte is the next carry. In order.
    void join(const detail::encoded_part &p, uint64_t offset) {
        if (p.whole > 0) {
            out_[static_cast<std::size_t>(offset / 8)] |= carry_;
            carry_ = p.partial;
        } else {
            carry_ |= p.partial;
        }
    }
    uint64_t finish(uint64_t bits) {
        if (bits % 8 != 0) out_[static_cast<std::size_t>(bits / 8)] = carry_;
        return bits;
    }

    // Each chunk's encoding writes its whole bytes only, and the chunk
    // after starts at the byte holding their last bits, so the workers'
    // bytes never meet; the caller joins the bytes two chunks share.
    uint64_t encode_in_place(detail::job_group &group) {
        // The counts of the slots' first chunks; the offset of each is known
        // once those before it are, and its encoding is queued after them.
        for (std::size_t j = 0; j < nslots_; ++j) {
            count(j);
            group.submit(slots_[j]);
        }
        uint64_t offset = 0; // of the next chunk to fill
        for (std::size_t j = 0; j < nslots_; ++j) {
            compress_slot &s = slot(j);
            group.wait(s);
            offset = fill_in_place(j, offset);
            group.submit(s);
        }
        // Chunk j encoded, and the count of the slot's next chunk known: it
        // goes at the offset after the chunks before it.
        uint64_t end = 0; // of the chunks joined
        for (std::size_t j = 0; j < count_; ++j) {
            compress_slot &s = slot(j);
            group.wait(s);
            TAVRINEL_ASSERT(s.offset == end);
            join(s.part, s.offset);
            end = s.offset + s.part.bits;
            s.encoding = false;
            if (j + nslots_ < count_) {
                offset = fill_in_place(j + nslots_, offset);
                group.submit(s);
            }
        }
        return finish(end);
    }

    // The first chunk is encoded in place; each other one into its slot,
    // and once the bits before it are known, one job shifts it into place
    // and encodes the slot's next chunk into the same scratch, while it is
    // in the worker's cache.
    uint64_t encode_and_shift(detail::job_group &group) {
        const auto fill_slot = [&](std::size_t j) {
            slot(j).scratch = scratch_.data() + j % nslots_ * scratch_size();
            fill(j, 0, j == 0 ? out_.data() : slot(j).scratch);
        };
        for (std::size_t j = 0; j < nslots_; ++j) {
            fill_slot(j);
            group.submit(slots_[j]);
        }
        uint64_t offset = 0;
        for (std::size_t j = 0; j < count_; ++j) {
            compress_slot &s = slot(j);
            group.wait(s);
            if (j >= nslots_) join(s.placed, s.offset);
            s.offset = offset;
            offset += s.part.bits;
            if (j == 0) {
                s.placed = s.part;
            } else {
                s.place_lead = static_cast<uint32_t>(s.offset % 8);
                s.place_dest = out_.data() + s.offset / 8;
                s.placing.store(true, std::memory_order_relaxed);
            }
            s.encoding = false;
            if (j + nslots_ < count_) fill_slot(j + nslots_);
            if (s.encoding || s.placing.load(std::memory_order_relaxed)) group.submit(s);
        }
        for (std::size_t j = count_ - nslots_; j < count_; ++j) {
            group.wait(slot(j));
            join(slot(j).placed, slot(j).offset);
        }
        return finish(offset);
    }

    std::span<const std::uint8_t> in_;
    std::span<std::uint8_t> out_;
    std::size_t chunk_bytes_, count_, nslots_;
    std::unique_ptr<compress_slot[]> slots_;
    scratch_buffer scratch_;
    unsigned threads_;
    uint8_t carry_ = 0; // bits of the chunks joined that belong to the next byte
};

} // namespace

namespace detail {

compress_result compress_on_threads(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    unsigned threads, std::size_t chunk_bytes) noexcept {
    parallel_compress job(in, out, threads, chunk_bytes);
    compress_result result;
    return job.run(result) ? result : compress(in, out);
}

} // namespace detail

namespace {

// ---- Expand ---------------------------------------------------------------

// Where a chunk's own parse starts being compared, in symbols: parses meet
// within a few dozen symbols on most data.
constexpr std::size_t CHUNK_MARKS = 512;

struct expand_slot : detail::job {
    // Copying len bytes from copy_from (this slot's scratch) to copy_to:
    // the bytes of the chunk joined last.
    std::atomic<bool> copying{false};
    const uint8_t *copy_from = nullptr;
    uint8_t *copy_to = nullptr;
    std::size_t len = 0;
    // Then decoding the chunk from bit start, in[0, end) readable.
    bool decoding = false;
    const uint8_t *in = nullptr;
    std::size_t end = 0;
    uint64_t start = 0;
    bool true_start = false;
    uint8_t *dest = nullptr; // its scratch, or the output where it starts at a true start
    std::size_t cap = 0;
    detail::decode_result decoded{};
    std::size_t nmarks = 0;
    uint64_t marks[CHUNK_MARKS];

    expand_slot() { run = &expand_slot::work; }
    static void work(job &base) {
        auto &s = static_cast<expand_slot &>(base);
        if (s.copying.load(std::memory_order_relaxed)) {
            detail::copy_past_caches(s.copy_to, s.copy_from, s.len);
            // Run again (in the child of a fork), the job does not copy from
            // the scratch the decoding below has written over.
            s.copying.store(false, std::memory_order_release);
        }
        if (!s.decoding) return;
        s.nmarks =
            s.true_start ? 0 : detail::mark_symbols(s.in, s.end, s.start, s.marks, CHUNK_MARKS);
        s.decoded = detail::decode_bounded_from(s.in, s.end, s.start, s.dest, s.cap);
    }
};

class parallel_expand {
  public:
    parallel_expand(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, unsigned threads,
                    std::size_t chunk_bytes)
        : in_(in), out_(out), chunk_bytes_(chunk_bytes),
          count_(std::max<std::size_t>(1, (in.size() + chunk_bytes - 1) / chunk_bytes)),
          nslots_(std::min(count_, SLOTS_PER_THREAD * threads)),
          scratch_size_(max_expanded_size(chunk_bytes)),
          slots_(new (std::nothrow) expand_slot[nslots_]),
          have_scratch_(scratch_.take(nslots_ * scratch_size_)), group_(threads) {}

    // False where the one-thread call must give the result: threads or
    // memory are short, the stream does not end within in, or out is too
    // small.
    bool run(expand_result &result) {
        if (!slots_ || !have_scratch_ || group_.helpers() == 0) return false;
        for (std::size_t j = 0; j < nslots_; ++j) {
            fill(j);
            group_.submit(slots_[j]);
        }
        for (std::size_t j = 0; j < count_; ++j) {
            expand_slot &s = slots_[j % nslots_];
            const step next = join(j);
            if (next != step::next) {
                // The chunks after are not needed; the copies queued are.
                group_.cancel();
                if (next == step::give_up) return false;
                for (std::size_t k = 0; k < nslots_; ++k) {
                    expand_slot &t = slots_[k];
                    t.decoding = false;
                    if (t.copying.load(std::memory_order_relaxed)) group_.submit(t);
                }
                group_.wait_all();
                result = {error::ok, cursor_, static_cast<std::size_t>((at_ + 7) / 8)};
                return true;
            }
            // One job copies chunk j's bytes from the slot and decodes the
            // chunk nslots on into it, while it is in the worker's cache.
            s.decoding = false;
            if (j + nslots_ < count_) fill(j + nslots_);
            if (s.decoding || s.copying.load(std::memory_order_relaxed)) group_.submit(s);
        }
        return false; // no end code within in
    }

  private:
    enum class step { next, done, give_up };

    // Chunk j into its slot: the first from bit 0 into the output.
    void fill(std::size_t j) {
        expand_slot &s = slots_[j % nslots_];
        const std::size_t begin = std::min(in_.size(), j * chunk_bytes_);
        s.decoding = true;
        s.in = in_.data();
        s.end = std::min(in_.size(), begin + chunk_bytes_);
        s.start = 8 * uint64_t{begin};
        s.true_start = j == 0;
        s.dest = j == 0 ? out_.data() : scratch_.data() + j % nslots_ * scratch_size_;
        s.cap = j == 0 ? out_.size() : scratch_size_;
    }

    // Takes chunk j's result: where its bytes go (the slot's copy), and
    // where the true parse stands after them (at_, cursor_).
    step join(std::size_t j) {
        expand_slot &s = slots_[j % nslots_];
        group_.wait(s);
        if (s.true_start) return take_true(s.decoded);
        const detail::walk_result w =
            detail::walk_to_marks(in_.data(), in_.size(), at_, s.marks, s.nmarks,
                                  out_.data() + cursor_, out_.size() - cursor_);
        cursor_ += w.written;
        switch (w.status) {
        case detail::walk_status::met:
            break;
        case detail::walk_status::end:
            at_ = w.position;
            return step::done;
        case detail::walk_status::missed: {
            // The parses never met: the true parse goes on through the chunk
            // (which its last step may have left).
            const std::size_t end = std::max(s.end, static_cast<std::size_t>((w.position + 7) / 8));
            return take_true(detail::decode_bounded_from(
                in_.data(), end, w.position, out_.data() + cursor_, out_.size() - cursor_));
        }
        case detail::walk_status::truncated:
        case detail::walk_status::output_full:
            return step::give_up;
        }
        // One byte per symbol from the chunk's start: its bytes from the mark
        // on are the true parse's.
        s.len = s.decoded.written - w.mark;
        if (s.len > out_.size() - cursor_) return step::give_up;
        s.copy_from = s.dest + w.mark;
        s.copy_to = out_.data() + cursor_;
        s.copying.store(true, std::memory_order_relaxed);
        cursor_ += s.len;
        at_ = s.decoded.bits;
        if (s.decoded.status == detail::decode_status::end) return step::done;
        if (s.decoded.status == detail::decode_status::output_full) return step::give_up;
        return step::next;
    }

    // A decode from a true symbol start at cursor_ of the output.
    step take_true(const detail::decode_result &r) {
        cursor_ += r.written;
        at_ = r.bits;
        if (r.status == detail::decode_status::end) return step::done;
        if (r.status == detail::decode_status::output_full) return step::give_up;
        return step::next;
    }

    std::span<const std::uint8_t> in_;
    std::span<std::uint8_t> out_;
    std::size_t chunk_bytes_, count_, nslots_, scratch_size_;
    std::unique_ptr<expand_slot[]> slots_;
    scratch_buffer scratch_;
    bool have_scratch_;
    // Last: its destructor waits for the jobs that use the rest.
    detail::job_group group_;
    uint64_t at_ = 0;        // where the true parse stands, in bits
    std::size_t cursor_ = 0; // bytes of out that are final
};

} // namespace

namespace detail {

void drop_scratch() noexcept {
    scratch_buffer::drop();
}

bool expand_on_threads(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       unsigned threads, std::size_t chunk_bytes, expand_result &result) noexcept {
    parallel_expand job(in, out, threads, chunk_bytes);
    return job.run(result);
}

} // namespace detail

compress_result compress_parallel(input_bytes in, output_bytes out, unsigned threads) noexcept {
    const unsigned n = detail::threads_for(threads, in.size() / PARALLEL_MIN_BYTES);
    // Chunks are placed as they are done, so the stream must fit whatever it is.
    if (n > 1 && out.size() >= max_compressed_size(in.size()))
        return detail::compress_on_threads(in, out, n, COMPRESS_CHUNK_BYTES);
    return compress(in, out);
}

expand_result expand_parallel(input_bytes in, output_bytes out, unsigned threads) noexcept {
    const unsigned n = detail::threads_for(threads, in.size() / PARALLEL_MIN_BYTES);
    expand_result r;
    if (n > 1 && detail::expand_on_threads(in, out, n, EXPAND_CHUNK_BYTES, r)) return r;
    return expand(in, out);
}

} // namespace tavrinel
