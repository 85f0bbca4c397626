// Frames piece by piece: the walk over a sequence of frames, and the
// streaming writer and reader over buffers of the caller's.
//
// Both engines move blocks through a ring of slots: a block is gathered
// into a slot (or taken in place from the caller's input when it is all
// there), submitted for its work (coding, or decoding and checking), and
// delivered to the caller's output in order. On one thread a block is
// coded straight into the caller's output when that has room for it, so
// whole buffers pass without a copy.
#include "frame_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "debug_assert.h"

namespace tavrinel::detail {

// ---- The walk ----------------------------------------------------------------

frame_walk::step frame_walk::next(std::span<const std::uint8_t> bytes) noexcept {
    step s;
    if (!in_frame_) {
        const frame_start f = read_frame_start(bytes);
        if (f.status == error::frame_truncated) {
            s.size = f.needed;
            return s;
        }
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
            if (held_ > 0)
                held_ = 0;
            else
                in.pos += s.size;
            return s;
        }
        // A header in pieces: gather exactly its bytes, never one past it.
        TAVRINEL_ASSERT(s.size > held_ && s.size <= sizeof header_);
        const std::size_t n = std::min(s.size - held_, rest.size());
        if (n == 0) return s;
        std::memcpy(header_ + held_, rest.data(), n);
        held_ += n;
        in.pos += n;
    }
}

error frame_walk::end(bool inside_item) const noexcept {
    return inside_item || held_ > 0 || in_frame_ || !seen_ ? error::frame_truncated : error::ok;
}

stream_position frame_walk::position() const noexcept {
    stream_position p;
    p.frame = in_frame_ ? frames_ : frames_ + 1;
    p.block = in_frame_ ? blocks_ + 1 : 0;
    p.options = in_frame_ ? options_ : frame_options{};
    return p;
}

frame_walk::step frame_scanner::next(in_buffer &in) noexcept {
    const std::size_t start = in.pos;
    const auto pass =
        static_cast<std::size_t>(std::min<std::uint64_t>(skip_, in.data.size() - in.pos));
    in.pos += pass;
    skip_ -= pass;
    frame_walk::step s;
    if (skip_ == 0) {
        const std::uint64_t at = consumed_ + (in.pos - start) - walk_.held();
        item_ = walk_.position();
        item_.offset = at;
        s = walk_.take(in);
        if (s.what == frame_walk::item::frame || s.what == frame_walk::item::failed)
            item_.options = s.options;
        if (s.what == frame_walk::item::block) skip_ = s.block.stored_size;
        if (s.what == frame_walk::item::skippable) skip_ = s.skip;
    }
    consumed_ += in.pos - start;
    return s;
}

bool byte_buffer::reserve(std::size_t n) noexcept {
    if (n <= capacity_) return true;
    bytes_.reset(new (std::nothrow) std::uint8_t[n]);
    capacity_ = bytes_ ? n : 0;
    return bytes_ != nullptr;
}

namespace {

bool valid(const in_buffer &in, const out_buffer &out) {
    return in.pos <= in.data.size() && out.pos <= out.data.size();
}

std::size_t room(const out_buffer &out) {
    return out.data.size() - out.pos;
}

// Copies n bytes of in at in.pos to `to` and passes over them.
void take(in_buffer &in, std::uint8_t *to, std::size_t n) {
    if (n > 0) std::memcpy(to, in.data.data() + in.pos, n);
    in.pos += n;
}

// Copies what fits of from[done, size) to out; true once all of it is there.
bool copy_out(const std::uint8_t *from, std::size_t size, std::size_t &done, out_buffer &out) {
    const std::size_t n = std::min(size - done, room(out));
    if (n > 0) std::memcpy(out.data.data() + out.pos, from + done, n);
    done += n;
    out.pos += n;
    return done == size;
}

} // namespace

// ---- The writer --------------------------------------------------------------

namespace {

// The slots for `threads` threads (0: one per core): two a thread, so that
// every thread has a block while the caller fills or takes another.
std::size_t slots_for(unsigned threads) {
    const unsigned n = threads_for(threads, MAX_THREADS);
    return n > 1 ? 2 * std::size_t{n} : 1;
}

unsigned threads_of(std::size_t slots) {
    return static_cast<unsigned>(slots > 1 ? slots / 2 : 1);
}

void encode_job(job &j) {
    writer_slot &b = static_cast<writer_slot &>(j);
    b.coded = encode_block(b.options, b.data, b.target);
}

void decode_job(job &j) {
    reader_slot &b = static_cast<reader_slot &>(j);
    b.status = decode_block(b.options, b.header, b.payload, b.decoded);
}

// With threads, blocks of fewer bytes are decoded on the caller's thread:
// they take no longer than a job takes to reach a worker and come back.
// Expanding 10,000 frames of 10 KB on 15 threads, reading on across frames:
// stored blocks 0.16 s through the pool, 0.05 s here; coded ones 0.14 s
// through the pool, 0.15 s here. Blocks of 64 KB: 0.075 s through the pool,
// 0.12 s on one thread.
constexpr std::size_t SMALL_BLOCK = std::size_t{16} << 10;

} // namespace

// Slots that cannot be had leave one, on the caller's thread.
stream_writer::stream_writer(writer_options options) noexcept
    : options_(options),
      group_((ring_.init(slots_for(options.threads)), threads_of(ring_.count()))) {
    reset();
}

stream_result stream_writer::fail(error e) noexcept {
    status_ = e;
    return {e};
}

stream_result stream_writer::held() noexcept {
    stream_result r;
    r.pending = small_size_ - small_delivered_;
    ring_.each([&](writer_slot &b) {
        if (b.finished) r.pending += b.coded - b.delivered;
    });
    return r;
}

void stream_writer::start() noexcept {
    if (started_) return;
    started_ = true;
    small_size_ = write_frame_header(options_.frame, small_);
    small_delivered_ = 0;
}

// Delivers the header or end mark, then the coded blocks, in order, waiting
// for those still being coded as asked.
stream_writer::delivery stream_writer::deliver(out_buffer &out, waiting wait) noexcept {
    if (!copy_out(small_, small_size_, small_delivered_, out)) return delivery::out_full;
    while (!ring_.empty() && !(gathering_ && &ring_.oldest() == &ring_.newest())) {
        writer_slot &b = ring_.oldest();
        if (!b.finished) {
            if (wait == waiting::none) return delivery::running;
            if (wait == waiting::oldest) wait = waiting::none;
            group_.wait(b);
            b.finished = true;
        }
        if (b.into_caller) {
            TAVRINEL_ASSERT(b.target.data() == out.data.data() + out.pos);
            out.pos += b.coded;
            b.delivered = b.coded;
        } else if (!copy_out(b.target.data(), b.coded, b.delivered, out)) {
            return delivery::out_full;
        }
        ring_.pop();
    }
    return delivery::all;
}

error stream_writer::submit(writer_slot &b, out_buffer &out) noexcept {
    const std::size_t n = b.data.size();
    if (b.gathered == 0) hash_.update(b.data); // gathered blocks are hashed as they come
    b.options = options_.frame;
    b.delivered = 0;
    // On one thread, straight into the caller's output when it is next in
    // line and has room for the block stored (encode_block needs no more);
    // else into the slot's own buffer.
    if (!threaded() && small_delivered_ == small_size_ && &ring_.oldest() == &b &&
        room(out) >= n + MAX_BLOCK_OVERHEAD) {
        b.target = out.data.subspan(out.pos);
        b.into_caller = true;
    } else {
        const std::size_t bound = encoded_block_bound(options_.frame.block_size());
        if (!b.out.reserve(bound)) return error::out_of_memory;
        b.target = std::span(b.out.data(), bound);
        b.into_caller = false;
    }
    if (threaded()) {
        b.finished = false;
        b.run = encode_job;
        group_.submit(b);
    } else {
        encode_job(b);
        b.finished = true;
        TAVRINEL_ASSERT(b.coded > 0);
    }
    return error::ok;
}

// Submits the block being gathered, if there is one.
error stream_writer::submit_gathered(out_buffer &out) noexcept {
    if (!gathering_) return error::ok;
    gathering_ = false;
    writer_slot &b = ring_.newest();
    b.data = std::span<const std::uint8_t>(b.in.data(), b.gathered);
    return submit(b, out);
}

stream_result stream_writer::write(in_buffer &in, out_buffer &out, bool last) noexcept {
    if (status_ != error::ok) return {status_};
    if (!valid(in, out)) return {error::bad_argument};
    if (stage_ != stage::writing) return fail(error::bad_state);
    start();
    const std::size_t block = options_.frame.block_size();
    for (;;) {
        // With every slot in use, the oldest must be done before more input.
        const waiting wait = ring_.full() && !gathering_ ? waiting::oldest : waiting::none;
        if (deliver(out, wait) == delivery::out_full || in.pos == in.data.size()) return held();
        const std::span<const std::uint8_t> rest = in.data.subspan(in.pos);
        if (!threaded() && !gathering_ && (rest.size() >= block || last)) {
            // A whole block (or the last) in the caller's input: coded where it is.
            writer_slot &b = ring_.open();
            b.data = rest.first(std::min(block, rest.size()));
            b.gathered = 0;
            in.pos += b.data.size();
            if (const error e = submit(b, out); e != error::ok) return fail(e);
            continue;
        }
        if (!gathering_) {
            writer_slot &b = ring_.open();
            if (!b.in.reserve(block)) return fail(error::out_of_memory);
            b.gathered = 0;
            b.finished = false;
            gathering_ = true;
        }
        // The content checksum reads the piece first, so that the copy
        // takes it from the cache rather than from memory.
        writer_slot &b = ring_.newest();
        const std::size_t n = std::min(block - b.gathered, rest.size());
        hash_.update(rest.first(n));
        take(in, b.in.data() + b.gathered, n);
        b.gathered += n;
        if (b.gathered == block)
            if (const error e = submit_gathered(out); e != error::ok) return fail(e);
    }
}

stream_result stream_writer::flush(out_buffer &out) noexcept {
    if (status_ != error::ok) return {status_};
    if (out.pos > out.data.size()) return {error::bad_argument};
    if (stage_ != stage::writing) return fail(error::bad_state);
    start();
    if (const error e = submit_gathered(out); e != error::ok) return fail(e);
    deliver(out, waiting::all);
    return held();
}

stream_result stream_writer::end(out_buffer &out) noexcept {
    if (status_ != error::ok) return {status_};
    if (out.pos > out.data.size()) return {error::bad_argument};
    if (stage_ == stage::writing) {
        start();
        if (const error e = submit_gathered(out); e != error::ok) return fail(e);
        stage_ = stage::ending;
    }
    if (deliver(out, waiting::all) != delivery::all) return held();
    if (!end_mark_made_) {
        end_mark_made_ = true;
        small_size_ = write_end_mark(hash_.digest(), small_);
        small_delivered_ = 0;
        if (deliver(out, waiting::all) != delivery::all) return held();
    }
    stage_ = stage::ended;
    return {};
}

void stream_writer::reset() noexcept {
    group_.wait_all();
    const unsigned log = options_.frame.block_log;
    status_ = log < MIN_BLOCK_LOG || log > MAX_BLOCK_LOG ? error::bad_block_size : error::ok;
    stage_ = stage::writing;
    started_ = gathering_ = end_mark_made_ = false;
    small_size_ = small_delivered_ = 0;
    hash_ = content_hasher();
    ring_.clear();
}

// ---- The reader --------------------------------------------------------------

stream_reader::stream_reader(reader_options options, bool whole) noexcept
    : options_(options), whole_(whole),
      group_((ring_.init(whole ? 1 : slots_for(options.threads)), threads_of(ring_.count()))) {
    reset();
}

stream_result stream_reader::fail(error e) noexcept {
    status_ = e;
    return {e};
}

// Errors met while reading ahead wait for the blocks before them.
stream_reader::advance stream_reader::failed(error e) noexcept {
    deferred_ = e;
    fault_ = item_;
    return advance::failed;
}

// The bytes of the blocks that can be delivered now: those done, up to the
// first still being decoded (a block decoded on the caller's thread may wait
// behind one on the pool).
std::size_t stream_reader::pending() noexcept {
    std::size_t n = 0;
    bool blocked = false;
    ring_.each([&](reader_slot &b) {
        if (b.end_mark || blocked) return;
        blocked = !b.finished;
        if (!blocked) n += b.decoded.size() - b.delivered;
    });
    return n;
}

// Copies what fits of a decoded block to out, each piece hashed as it is
// copied: the bytes, decoded on another core, come into this one once.
bool stream_reader::copy_hashed(reader_slot &b, out_buffer &out) noexcept {
    constexpr std::size_t HASHED_PIECE = std::size_t{16} << 10; // well within a core's L1
    while (b.delivered < b.decoded.size() && room(out) > 0) {
        const std::size_t n = std::min({HASHED_PIECE, b.decoded.size() - b.delivered, room(out)});
        const std::uint8_t *from = b.decoded.data() + b.delivered;
        hash_.update(std::span(from, n));
        std::memcpy(out.data.data() + out.pos, from, n);
        b.delivered += n;
        out.pos += n;
    }
    return b.delivered == b.decoded.size();
}

// Delivers the oldest blocks in order, each once its checks have passed
// (waiting for those still being decoded as asked), and checks an end mark
// once every block before it is delivered.
stream_reader::delivery stream_reader::deliver(out_buffer &out, waiting wait) noexcept {
    while (!ring_.empty()) {
        reader_slot &b = ring_.oldest();
        if (stage_ == stage::payload && &b == &ring_.newest()) return delivery::all;
        if (b.end_mark) {
            ring_.pop();
            end_mark_queued_ = false;
            const bool match = hash_.digest() == b.header.content_checksum;
            hash_ = content_hasher();
            if (!match)
                return status_ = error::content_checksum, fault_ = b.where, delivery::failed;
            if (options_.frame_ends) return delivery::frame_end;
            continue;
        }
        if (!b.finished) {
            if (wait == waiting::none) return delivery::running;
            if (wait == waiting::oldest) wait = waiting::none;
            group_.wait(b);
            b.finished = true;
        }
        if (b.status != error::ok) return status_ = b.status, fault_ = b.where, delivery::failed;
        if (b.into_caller) {
            TAVRINEL_ASSERT(b.decoded.data() == out.data.data() + out.pos);
            hash_.update(b.decoded);
            out.pos += b.decoded.size();
            b.delivered = b.decoded.size();
            if (threaded()) --direct_;
        } else if (!copy_hashed(b, out)) {
            return delivery::out_full;
        }
        ring_.pop();
    }
    return delivery::all;
}

// Takes the next item from in: a header (or as much of it as there is), or
// the payload of the block begun.
stream_reader::advance stream_reader::step(in_buffer &in, out_buffer &out) noexcept {
    const std::span<const std::uint8_t> rest = in.data.subspan(in.pos);
    if (stage_ == stage::skipping) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_left_, rest.size()));
        in.pos += n;
        skip_left_ -= n;
        if (skip_left_ == 0) {
            stage_ = stage::items;
            return advance::skippable_end;
        }
        return whole_ ? failed(error::frame_truncated) : advance::more_input;
    }
    if (stage_ == stage::payload) return gather(in, out);

    item_ = walk_.position();
    item_.offset = in_base_ + in.pos - walk_.held();
    const frame_walk::step s = walk_.take(in);
    switch (s.what) {
    case frame_walk::item::more:
        // In one call with all the input, a header begun is a header cut.
        return whole_ && walk_.held() > 0 ? failed(error::frame_truncated) : advance::more_input;
    case frame_walk::item::failed:
        if (!walk_.in_frame()) item_.options = s.options;
        return failed(s.status);
    case frame_walk::item::frame:
        item_.options = s.options;
        if (s.options.block_log > options_.max_block_log || !fits(s.options))
            return failed(error::block_size_limit);
        return advance::progress;
    case frame_walk::item::skippable:
        skip_left_ = s.skip;
        stage_ = stage::skipping;
        return advance::progress;
    case frame_walk::item::end_mark: {
        reader_slot &b = ring_.open();
        b.end_mark = true;
        b.header = s.block;
        b.where = item_;
        end_mark_queued_ = true;
        return advance::progress;
    }
    case frame_walk::item::block:
        break;
    }
    reader_slot &b = ring_.open();
    b.end_mark = false;
    b.options = walk_.options();
    b.header = s.block;
    b.where = item_;
    b.gathered = b.delivered = 0;
    b.finished = false;
    if (threaded()) reserved_ += b.header.decoded_size;
    stage_ = stage::payload;
    return gather(in, out);
}

// With max_memory, the threads are as many as a frame's blocks fit: the
// stream's first frame sets them (up to the options'), and a later frame
// with larger blocks is read on fewer, once every block before it is
// delivered (refit_). A frame that does not fit one thread is refused.
bool stream_reader::fits(const frame_options &frame) noexcept {
    if (options_.max_memory == 0 || whole_) return true;
    const auto memory = [&](unsigned threads) { return reader_memory(frame.block_log, threads); };
    unsigned threads =
        item_.frame > 1 ? threads_of(ring_.count()) : threads_for(options_.threads, MAX_THREADS);
    while (threads > 0 && memory(threads) > options_.max_memory)
        --threads;
    if (threads == 0) return false;
    const std::size_t slots = slots_for(threads);
    if (slots == ring_.count()) return true;
    if (ring_.empty())
        ring_.init(slots);
    else
        refit_ = slots;
    return true;
}

unsigned stream_reader::threads() const noexcept {
    return threads_of(ring_.count());
}

// Gathers the payload of the newest block and, once it is all there,
// submits it to be decoded and checked.
stream_reader::advance stream_reader::gather(in_buffer &in, out_buffer &out) noexcept {
    reader_slot &b = ring_.newest();
    const std::span<const std::uint8_t> rest = in.data.subspan(in.pos);
    const std::size_t stored = b.header.stored_size, decoded = b.header.decoded_size;
    const bool all_there = b.gathered == 0 && rest.size() >= stored;
    // With threads, a block whose payload is all in `in` and whose bytes fit
    // out after those of the blocks before it goes from one to the other on
    // the pool, with no copy; the call waits for it before it returns.
    const bool direct = threaded() && all_there && reserved_ <= out.data.size();
    if ((!threaded() && all_there) || direct) {
        b.payload = rest.first(stored); // all there: decoded where it is
        in.pos += stored;
    } else {
        if (whole_) return failed(error::frame_truncated);
        if (!b.in.reserve(max_compressed_size(b.options.block_size())))
            return failed(error::out_of_memory);
        const std::size_t n = std::min(stored - b.gathered, rest.size());
        take(in, b.in.data() + b.gathered, n);
        b.gathered += n;
        if (b.gathered < stored) return advance::more_input;
        b.payload = std::span<const std::uint8_t>(b.in.data(), stored);
    }
    // On one thread, straight into the caller's output when it is next in
    // line and has room; out.pos moves past it only once it is checked.
    if (direct) {
        b.decoded = out.data.subspan(reserved_ - decoded, decoded);
        b.into_caller = true;
        ++direct_;
    } else if (!threaded() && &ring_.oldest() == &b && room(out) >= decoded) {
        b.decoded = out.data.subspan(out.pos, decoded);
        b.into_caller = true;
    } else {
        if (whole_) return failed(error::output_full);
        if (!b.out.reserve(b.options.block_size())) return failed(error::out_of_memory);
        b.decoded = std::span(b.out.data(), decoded);
        b.into_caller = false;
    }
    stage_ = stage::items; // the block is out of the gathering stage (failures leave it there)
    if (threaded() && decoded >= SMALL_BLOCK) {
        b.finished = false;
        b.run = decode_job;
        group_.submit(b);
    } else {
        decode_job(b);
        b.finished = true;
    }
    return advance::progress;
}

stream_result stream_reader::read(in_buffer &in, out_buffer &out) noexcept {
    // Offsets of the input: in_base_ + pos is that of in.data[pos].
    in_base_ = consumed_ - in.pos;
    // Out from its pos holds the blocks not yet delivered, in order, then
    // those decoded straight into it.
    reserved_ = out.pos;
    ring_.each([&](const reader_slot &b) {
        if (!b.end_mark) reserved_ += b.header.decoded_size - b.delivered;
    });
    stream_result r = read_items(in, out);
    consumed_ = in_base_ + in.pos;
    // Blocks decoded from in into out are delivered (or, after an error,
    // done) before the caller has its buffers back.
    if (direct_ > 0 && r) {
        // The blocks before them fit out: only an error stops short of them.
        const delivery d = deliver(out, waiting::all);
        TAVRINEL_ASSERT(direct_ == 0 || d == delivery::failed);
        if (d == delivery::failed) r = {status_};
        if (d == delivery::frame_end) r.frame_end = true;
        if (r && !r.frame_end) r.pending = pending();
    }
    if (direct_ > 0) {
        group_.wait_all();
        direct_ = 0;
    }
    return r;
}

stream_result stream_reader::read_items(in_buffer &in, out_buffer &out) noexcept {
    if (status_ != error::ok) return {status_};
    if (!valid(in, out)) return {error::bad_argument};
    if (ended_) return in.pos < in.data.size() ? fail(error::bad_state) : stream_result{};
    for (;;) {
        // Blocks are waited for when nothing more can be read before them:
        // all at an end mark or an error, the oldest with every slot in use.
        // So are all before a frame that needs fewer slots.
        const bool at_frame_end = end_mark_queued_ && options_.frame_ends;
        const waiting wait = deferred_ != error::ok || at_frame_end || refit_ != 0 ? waiting::all
                             : ring_.full() && stage_ != stage::payload            ? waiting::oldest
                                                                                   : waiting::none;
        switch (deliver(out, wait)) {
        case delivery::failed:
            return {status_};
        case delivery::out_full:
            return {error::ok, pending()};
        case delivery::frame_end: {
            stream_result r;
            r.frame_end = true;
            return r;
        }
        case delivery::running:
        case delivery::all:
            break;
        }
        if (deferred_ != error::ok) return fail(deferred_);
        if (refit_ != 0) { // every block before the frame is delivered
            TAVRINEL_ASSERT(ring_.empty() && direct_ == 0);
            ring_.init(refit_);
            refit_ = 0;
        }
        if (at_frame_end || (ring_.full() && stage_ != stage::payload))
            return {error::ok, pending()};
        switch (step(in, out)) {
        case advance::failed:
        case advance::progress:
            break;
        case advance::more_input:
            return {error::ok, pending()};
        case advance::skippable_end: {
            if (!options_.frame_ends) break;
            stream_result r;
            r.frame_end = r.skippable = true;
            return r;
        }
        }
    }
}

stream_result stream_reader::end(out_buffer &out) noexcept {
    if (status_ != error::ok) return {status_};
    if (out.pos > out.data.size()) return {error::bad_argument};
    if (ended_) return {};
    for (;;) {
        const delivery d = deliver(out, waiting::all);
        if (d == delivery::failed) return {status_};
        if (d == delivery::out_full) return {error::ok, pending()};
        if (d == delivery::all) break;
    }
    if (deferred_ != error::ok) return fail(deferred_);
    if (const error e = walk_.end(stage_ != stage::items); e != error::ok) {
        if (stage_ == stage::items) {
            item_ = walk_.position();
            item_.offset = consumed_ - walk_.held();
        }
        fault_ = item_;
        return fail(e);
    }
    ended_ = true;
    return {};
}

void stream_reader::reset() noexcept {
    group_.wait_all();
    direct_ = 0;
    const unsigned log = options_.max_block_log;
    status_ = log < MIN_BLOCK_LOG || log > MAX_BLOCK_LOG ? error::bad_argument : error::ok;
    deferred_ = error::ok;
    refit_ = 0;
    ended_ = end_mark_queued_ = false;
    stage_ = stage::items;
    walk_ = frame_walk();
    skip_left_ = 0;
    consumed_ = in_base_ = 0;
    item_ = fault_ = stream_position();
    hash_ = content_hasher();
    ring_.clear();
}

} // namespace tavrinel::detail

// ---- The public objects ------------------------------------------------------

namespace tavrinel {

frame_writer::frame_writer(writer_options options)
    : impl_(std::make_unique<detail::stream_writer>(options)) {}
frame_writer::~frame_writer() = default;
frame_writer::frame_writer(frame_writer &&) noexcept = default;
frame_writer &frame_writer::operator=(frame_writer &&) noexcept = default;

stream_result frame_writer::write(in_buffer &in, out_buffer &out) noexcept {
    return impl_ ? impl_->write(in, out) : stream_result{error::bad_state};
}
stream_result frame_writer::flush(out_buffer &out) noexcept {
    return impl_ ? impl_->flush(out) : stream_result{error::bad_state};
}
stream_result frame_writer::end(out_buffer &out) noexcept {
    return impl_ ? impl_->end(out) : stream_result{error::bad_state};
}
void frame_writer::reset() noexcept {
    if (impl_) impl_->reset();
}
error frame_writer::status() const noexcept {
    return impl_ ? impl_->status() : error::bad_state;
}

frame_reader::frame_reader(reader_options options)
    : impl_(std::make_unique<detail::stream_reader>(options)) {}
frame_reader::~frame_reader() = default;
frame_reader::frame_reader(frame_reader &&) noexcept = default;
frame_reader &frame_reader::operator=(frame_reader &&) noexcept = default;

stream_result frame_reader::read(in_buffer &in, out_buffer &out) noexcept {
    return impl_ ? impl_->read(in, out) : stream_result{error::bad_state};
}
stream_result frame_reader::end(out_buffer &out) noexcept {
    return impl_ ? impl_->end(out) : stream_result{error::bad_state};
}
void frame_reader::reset() noexcept {
    if (impl_) impl_->reset();
}
error frame_reader::status() const noexcept {
    return impl_ ? impl_->status() : error::bad_state;
}
stream_position frame_reader::position() const noexcept {
    return impl_ ? impl_->position() : stream_position{};
}
unsigned frame_reader::threads() const noexcept {
    return impl_ ? impl_->threads() : 0;
}

// Two slots a thread with threads, one without: each a block's bytes and
// its coded form (stream_writer::write and submit reserve these).
std::uint64_t writer_memory(unsigned block_log, unsigned threads) noexcept {
    const frame_options o{block_log};
    if (!o.valid()) return UINT64_MAX;
    const std::uint64_t slot = std::uint64_t{encoded_block_bound(o.block_size())} + o.block_size();
    return detail::slots_for(threads) * slot;
}

// Two slots a thread with threads, one without: each a block's payload and
// its decoded bytes (stream_reader::gather reserves these).
std::uint64_t reader_memory(unsigned block_log, unsigned threads) noexcept {
    const frame_options o{block_log};
    if (!o.valid()) return UINT64_MAX;
    const std::uint64_t slot = std::uint64_t{max_compressed_size(o.block_size())} + o.block_size();
    return detail::slots_for(threads) * slot;
}

} // namespace tavrinel

// ---- Whole buffers: the engines given everything at once ------------------

namespace tavrinel {

frame_result compress_frame(input_bytes in, output_bytes out, frame_options options) noexcept {
    if (!options.valid()) return {error::bad_block_size};
    if (out.size() < max_frame_size(in.size(), options)) return {error::output_too_small};
    // With room for the whole frame every block is coded in place: nothing
    // is gathered, copied or allocated.
    detail::stream_writer writer({options});
    in_buffer src{in};
    out_buffer dst{out};
    stream_result r = writer.write(src, dst, true);
    if (r) r = writer.end(dst);
    TAVRINEL_ASSERT(!r || (r.pending == 0 && src.pos == in.size()));
    return {r.status, dst.pos, src.pos};
}

frame_result expand_frame(input_bytes in, output_bytes out) noexcept {
    // The streaming reader given everything at once: it decodes each block
    // from in straight into out, and stops at each frame's end.
    detail::stream_reader reader({}, true);
    in_buffer src{in};
    out_buffer dst{out};
    std::size_t whole_frames = 0; // input bytes of the whole frames read
    for (;;) {
        const stream_result r = reader.read(src, dst);
        if (!r) return {r.status, dst.pos, whole_frames};
        if (!r.frame_end) break;
        whole_frames = src.pos;
    }
    const stream_result r = reader.end(dst);
    return {r.status, dst.pos, r ? src.pos : whole_frames};
}

content_size_result frame_content_size(input_bytes in) noexcept {
    // The headers alone, passing over payloads; a block counts only once
    // its payload is all there, so that a cut frame cannot claim more.
    detail::frame_scanner scan;
    in_buffer src{in};
    std::uint64_t size = 0;
    for (;;) {
        const detail::frame_walk::step s = scan.next(src);
        const std::size_t rest = in.size() - src.pos;
        switch (s.what) {
        case detail::frame_walk::item::more:
            return {scan.end(), size};
        case detail::frame_walk::item::failed:
            return {s.status, size};
        case detail::frame_walk::item::skippable:
            if (s.skip > rest) return {error::frame_truncated, size};
            break;
        case detail::frame_walk::item::block:
            if (s.block.stored_size > rest) return {error::frame_truncated, size};
            size += s.block.decoded_size;
            break;
        default:
            break;
        }
    }
}

std::vector<std::uint8_t> compress_frame(input_bytes in, frame_options options) {
    std::vector<std::uint8_t> out(max_frame_size(in.size(), options));
    out.resize(compress_frame(in, std::span(out), options).written);
    return out;
}

expanded_frame expand_frame(input_bytes in) {
    // The headers bound the output; a payload holds at most 8 / 3 of its
    // size in bytes, so a hostile header cannot ask for much more memory.
    const content_size_result size = frame_content_size(in);
    expanded_frame e;
    e.data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size.size, SIZE_MAX)));
    e.result = expand_frame(in, std::span(e.data));
    e.data.resize(e.result.written);
    return e;
}

} // namespace tavrinel
