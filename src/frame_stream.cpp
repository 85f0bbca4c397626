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
        }
        return s;
    }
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
    if (s.block.type == block_type::end) {
        s.what = item::end_mark;
        in_frame_ = false;
    } else {
        s.what = item::block;
    }
    return s;
}

error frame_walk::end(bool inside_item) const noexcept {
    return inside_item || in_frame_ || !seen_ ? error::frame_truncated : error::ok;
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

static_assert(MAX_BLOCK_OVERHEAD >= END_MARK_SIZE && MAX_BLOCK_OVERHEAD >= FRAME_HEADER_SIZE + 1,
              "header_ holds any item's header");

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
    return advance::failed;
}

std::size_t stream_reader::pending() noexcept {
    std::size_t n = 0;
    ring_.each([&](reader_slot &b) {
        if (!b.end_mark && b.finished) n += b.decoded.size() - b.delivered;
    });
    return n;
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
            if (!match) return status_ = error::content_checksum, delivery::failed;
            return delivery::frame_end;
        }
        if (!b.finished) {
            if (wait == waiting::none) return delivery::running;
            if (wait == waiting::oldest) wait = waiting::none;
            group_.wait(b);
            b.finished = true;
        }
        if (b.status != error::ok) return status_ = b.status, delivery::failed;
        if (!b.hashed) {
            hash_.update(b.decoded);
            b.hashed = true;
        }
        if (b.into_caller) {
            TAVRINEL_ASSERT(b.decoded.data() == out.data.data() + out.pos);
            out.pos += b.decoded.size();
            b.delivered = b.decoded.size();
        } else if (!copy_out(b.decoded.data(), b.decoded.size(), b.delivered, out)) {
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

    const frame_walk::step s =
        walk_.next(header_size_ > 0 ? std::span<const std::uint8_t>(header_, header_size_) : rest);
    switch (s.what) {
    case frame_walk::item::more: {
        // A header in pieces: gather exactly its bytes, never one past it.
        if (whole_ && !rest.empty()) return failed(error::frame_truncated);
        const std::size_t n = std::min(s.size - header_size_, rest.size());
        take(in, header_ + header_size_, n);
        header_size_ += n;
        return header_size_ < s.size ? advance::more_input : advance::progress;
    }
    case frame_walk::item::failed:
        return failed(s.status);
    default:
        break;
    }
    TAVRINEL_ASSERT(header_size_ == 0 || header_size_ == s.size);
    if (header_size_ > 0)
        header_size_ = 0;
    else
        in.pos += s.size;
    switch (s.what) {
    case frame_walk::item::frame:
        if (walk_.options().block_log > options_.max_block_log)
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
        end_mark_queued_ = true;
        return advance::progress;
    }
    default: {
        reader_slot &b = ring_.open();
        b.end_mark = false;
        b.options = walk_.options();
        b.header = s.block;
        b.gathered = b.delivered = 0;
        b.hashed = b.finished = false;
        stage_ = stage::payload;
        return gather(in, out);
    }
    }
}

// Gathers the payload of the newest block and, once it is all there,
// submits it to be decoded and checked.
stream_reader::advance stream_reader::gather(in_buffer &in, out_buffer &out) noexcept {
    reader_slot &b = ring_.newest();
    const std::span<const std::uint8_t> rest = in.data.subspan(in.pos);
    const std::size_t stored = b.header.stored_size, decoded = b.header.decoded_size;
    if (!threaded() && b.gathered == 0 && rest.size() >= stored) {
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
    if (!threaded() && &ring_.oldest() == &b && room(out) >= decoded) {
        b.decoded = out.data.subspan(out.pos, decoded);
        b.into_caller = true;
    } else {
        if (whole_) return failed(error::output_full);
        if (!b.out.reserve(b.options.block_size())) return failed(error::out_of_memory);
        b.decoded = std::span(b.out.data(), decoded);
        b.into_caller = false;
    }
    stage_ = stage::items; // the block is out of the gathering stage (failures leave it there)
    if (threaded()) {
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
    if (status_ != error::ok) return {status_};
    if (!valid(in, out)) return {error::bad_argument};
    if (ended_) return in.pos < in.data.size() ? fail(error::bad_state) : stream_result{};
    for (;;) {
        // Blocks are waited for when nothing more can be read before them:
        // all at an end mark or an error, the oldest with every slot in use.
        const waiting wait = deferred_ != error::ok || end_mark_queued_ ? waiting::all
                             : ring_.full() && stage_ != stage::payload ? waiting::oldest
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
        if (end_mark_queued_ || (ring_.full() && stage_ != stage::payload))
            return {error::ok, pending()};
        switch (step(in, out)) {
        case advance::failed:
        case advance::progress:
            break;
        case advance::more_input:
            return {error::ok, pending()};
        case advance::skippable_end: {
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
    if (const error e = walk_.end(header_size_ > 0 || stage_ != stage::items); e != error::ok)
        return fail(e);
    ended_ = true;
    return {};
}

void stream_reader::reset() noexcept {
    group_.wait_all();
    const unsigned log = options_.max_block_log;
    status_ = log < MIN_BLOCK_LOG || log > MAX_BLOCK_LOG ? error::bad_argument : error::ok;
    deferred_ = error::ok;
    ended_ = end_mark_queued_ = false;
    stage_ = stage::items;
    walk_ = frame_walk();
    header_size_ = 0;
    skip_left_ = 0;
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

} // namespace tavrinel
