// The streaming frame reader: the walk's items taken from the input, blocks
// decoded and checked on the caller's thread or the pool and delivered in
// order, each end mark's checksum checked; frame_reader over it, and
// expand_frame, the reader given a whole buffer at once.
#include "frame_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "debug_assert.h"

namespace tavrinel::detail {

namespace {

void decode_job(job &j) {
    reader_slot &b = static_cast<reader_slot &>(j);
    b.status = decode_block(b.options, b.header, b.payload, b.decoded);
}

// With threads, blocks of fewer bytes are decoded on the caller's thread:
// there they take less time than a job takes to reach a worker and come
// back (10,000 stored 10 KB blocks on 15 threads: 0.05 s here, 0.16 s on the
// pool; docs/performance.md).
constexpr std::size_t SMALL_BLOCK = std::size_t{16} << 10;

// With threads, a block with at least this many rings' worth of bytes
// after it in the call's input is decoded from the input straight into the
// output, with no copy. The call must see it done before it returns, but
// need not wait: a slot opens only once the oldest block is delivered, and
// these bytes hold at least a ring of blocks more (stored ones and headers
// included), so it is delivered before the last of them is opened. The
// blocks nearer the end of the input, and all those of a call given fewer
// (the tool's 8 MiB reads on 8 threads), are copied into a slot and out of
// it, and those still being decoded stay in flight when the call returns,
// so that the threads work on while the caller reads and writes
// (docs/performance.md, "The tool").
constexpr std::size_t DIRECT_RINGS = 2;

} // namespace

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

// The bytes a call given room for them delivers: those of the blocks done
// and checked, up to the first still being decoded (a block decoded on the
// caller's thread may wait behind one on the pool), the first that failed
// its checks, or an end mark, whose checksum is checked only once the blocks
// before it are delivered.
std::size_t stream_reader::pending() noexcept {
    std::size_t n = 0;
    bool blocked = false;
    ring_.each([&](reader_slot &b) {
        blocked = blocked || b.end_mark || !b.finished || b.status != error::ok;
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
        if (!finish_job(b, group_, wait)) return delivery::running;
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
    // out after those of the blocks before it goes from one to the other,
    // with no copy, where the call need not wait for it before it returns:
    // decoded on the caller's thread, or with a ring of blocks after it in
    // `in` (DIRECT_RINGS).
    const bool pooled = threaded() && decoded >= SMALL_BLOCK;
    const bool ring_ahead = std::uint64_t{rest.size()} / DIRECT_RINGS >=
                            std::uint64_t{ring_.count()} * b.options.block_size();
    const bool direct =
        threaded() && all_there && reserved_ <= out.data.size() && (!pooled || ring_ahead);
    if ((!threaded() && all_there) || direct) {
        b.payload = rest.first(stored); // all there: decoded where it is
        in.pos += stored;
    } else {
        if (whole_) return failed(error::frame_truncated);
        if (!b.in.reserve(max_compressed_size(b.options.block_size())))
            return failed(error::out_of_memory);
        const std::size_t n = std::min(stored - b.gathered, rest.size());
        take_bytes(in, b.in.data() + b.gathered, n);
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
    start_job(b, decode_job, group_, pooled);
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
    if (!valid_buffers(in, out)) return {error::bad_argument};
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
    group_.cancel(); // the blocks in flight are dropped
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

namespace tavrinel {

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

// Two slots a thread with threads, one without: each a block's payload and
// its decoded bytes (stream_reader::gather reserves these).
std::uint64_t reader_memory(unsigned block_log, unsigned threads) noexcept {
    const frame_options o{block_log};
    if (!o.valid()) return UINT64_MAX;
    const std::uint64_t slot = std::uint64_t{max_compressed_size(o.block_size())} + o.block_size();
    return detail::slots_for(threads) * slot;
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
