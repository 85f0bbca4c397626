// The streaming frame writer: blocks gathered or taken in place, coded on
// the caller's thread or the pool, and delivered in order after the frame
// header and before the end mark; frame_writer over it, and compress_frame,
// the writer given a whole buffer at once.
#include "frame_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "debug_assert.h"

namespace tavrinel::detail {

namespace {

void encode_job(job &j) {
    writer_slot &b = static_cast<writer_slot &>(j);
    b.coded = encode_block(b.options, b.data, b.target);
}

void hash_run(job &j) {
    hash_job &h = static_cast<hash_job &>(j);
    h.after = h.before;
    h.after.update(h.data);
}

void copy_job(job &j) {
    writer_slot &b = static_cast<writer_slot &>(j);
    std::memcpy(b.copy_to, b.target.data(), b.coded);
}

// Coded blocks copied out together, on the pool, from this many bytes on: a
// MiB's copy takes about 0.1 ms, well above a job's start and wait.
constexpr std::size_t COPY_TOGETHER = std::size_t{1} << 20;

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

// The bytes that can be delivered at once: those of the blocks done, up to
// the first still being coded (blocks coded in place may be done behind a
// gathered one that is not).
stream_result stream_writer::held() noexcept {
    stream_result r;
    r.pending = framing_size_ - framing_delivered_;
    bool blocked = false;
    ring_.each([&](writer_slot &b) {
        blocked = blocked || !b.finished;
        if (!blocked) r.pending += b.coded - b.delivered;
    });
    return r;
}

void stream_writer::start() noexcept {
    if (started_) return;
    started_ = true;
    framing_size_ = write_frame_header(options_.frame, framing_);
    framing_delivered_ = 0;
}

// On threads, the coded blocks done at the front of the ring that out has
// room for, copied out at once: the first on the caller's thread, the others
// by their slots' jobs on the pool, so that the copy of a piece's blocks
// (written by write() together) takes a fraction of the time.
void stream_writer::deliver_together(out_buffer &out) noexcept {
    std::size_t blocks = 0, bytes = 0;
    bool stop = false;
    ring_.each([&](writer_slot &b) {
        stop = stop || !b.finished || b.delivered != 0 || (gathering_ && &b == &ring_.newest()) ||
               b.coded > room(out) - bytes;
        if (stop) return;
        b.copy_to = out.data.data() + out.pos + bytes;
        bytes += b.coded;
        ++blocks;
    });
    if (blocks < 2 || bytes < COPY_TOGETHER) return;
    std::size_t k = 0;
    ring_.each([&](writer_slot &b) {
        if (k++ > 0 && k <= blocks) start_job(b, copy_job, group_, true);
    });
    copy_job(ring_.oldest());
    for (k = 0; k < blocks; ++k) {
        writer_slot &b = ring_.oldest();
        group_.wait(b);
        b.finished = true;
        b.delivered = b.coded;
        ring_.pop();
    }
    out.pos += bytes;
}

// Delivers the header or end mark, then the coded blocks, in order, waiting
// for those still being coded as asked.
stream_writer::delivery stream_writer::deliver(out_buffer &out, waiting wait) noexcept {
    if (!copy_out(framing_, framing_size_, framing_delivered_, out)) return delivery::out_full;
    // With stable_input the pool is coding the next call's blocks, behind
    // which copy jobs would wait: the caller copies.
    if (threaded() && !options_.stable_input) deliver_together(out);
    while (!ring_.empty() && !(gathering_ && &ring_.oldest() == &ring_.newest())) {
        writer_slot &b = ring_.oldest();
        if (!finish_job(b, group_, wait)) return delivery::running;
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
    b.options = options_.frame;
    b.delivered = 0;
    // On one thread, straight into the caller's output when it is next in
    // line and has room for the block stored (encode_block needs no more);
    // else into the slot's own buffer.
    if (!threaded() && framing_delivered_ == framing_size_ && &ring_.oldest() == &b &&
        room(out) >= n + MAX_BLOCK_OVERHEAD) {
        b.target = out.data.subspan(out.pos);
        b.into_caller = true;
    } else {
        const std::size_t bound = encoded_block_bound(options_.frame.block_size());
        if (!b.out.reserve(bound)) return error::out_of_memory;
        b.target = std::span(b.out.data(), bound);
        b.into_caller = false;
    }
    start_job(b, encode_job, group_, threaded());
    TAVRINEL_ASSERT(threaded() || b.coded > 0);
    // Gathered blocks are hashed as they come; on one thread one in place
    // once it is coded (on threads, write_blocks hashes its run on the pool).
    if (b.gathered == 0 && !threaded()) hash_.update(b.data);
    return error::ok;
}

// The content checksum of a run of whole blocks in the caller's input, as a
// job queued before their own, so that the caller's thread is free to start
// them and deliver: hashing each on it as it was submitted held back the
// next block's start (the tool's 16 blocks a piece on 8 threads: hashing was
// a third of the calling thread's time).
void stream_writer::hash_on_pool(std::span<const std::uint8_t> data, std::uint64_t call) noexcept {
    take_hash();
    hashing_.before = hash_;
    hashing_.data = data;
    hashing_.call = call;
    hashing_.run = hash_run;
    hashing_pending_ = true;
    group_.submit_first(hashing_);
}

// The job's result as the content checksum, once it has run.
void stream_writer::take_hash() noexcept {
    if (!hashing_pending_) return;
    group_.wait(hashing_);
    hash_ = hashing_.after;
    hashing_pending_ = false;
}

// Hashes bytes after those of the job queued, if any.
void stream_writer::hash_in_order(std::span<const std::uint8_t> data) noexcept {
    take_hash();
    hash_.update(data);
}

// Blocks coded where they are in the caller's input, and their content
// checksum, are done before the caller may change that input: those of the
// write() calls before the one numbered `before`.
void stream_writer::finish_in_place(std::uint64_t before) noexcept {
    if (!threaded()) return;
    if (hashing_pending_ && hashing_.call < before) take_hash();
    ring_.each([&](writer_slot &b) {
        if (b.gathered != 0 || b.finished || b.call >= before ||
            (gathering_ && &b == &ring_.newest()))
            return;
        group_.wait(b);
        b.finished = true;
    });
}

// Submits the block being gathered, if there is one.
error stream_writer::submit_gathered(out_buffer &out) noexcept {
    if (!gathering_) return error::ok;
    gathering_ = false;
    writer_slot &b = ring_.newest();
    b.data = std::span<const std::uint8_t>(b.in.data(), b.gathered);
    return submit(b, out);
}

// A call that fails waits for every block in place (none is then left
// running); one that does not, with stable_input, leaves its own running.
stream_result stream_writer::write(in_buffer &in, out_buffer &out, bool last) noexcept {
    if (status_ != error::ok) return {status_};
    const std::uint64_t call = ++calls_;
    stream_result r{error::bad_argument};
    if (valid_buffers(in, out))
        r = stage_ != stage::writing ? fail(error::bad_state) : write_blocks(in, out, last, call);
    finish_in_place(r && options_.stable_input ? call : call + 1);
    if (!r) return r;
    deliver(out, waiting::none);
    return held();
}

stream_result stream_writer::write_blocks(in_buffer &in, out_buffer &out, bool last,
                                          std::uint64_t call) noexcept {
    start();
    const std::size_t block = options_.frame.block_size();
    for (;;) {
        // With every slot in use, the oldest must be done before more input.
        const waiting wait = ring_.full() && !gathering_ ? waiting::oldest : waiting::none;
        if (deliver(out, wait) == delivery::out_full || in.pos == in.data.size()) return held();
        const std::span<const std::uint8_t> rest = in.data.subspan(in.pos);
        if (!gathering_ && rest.size() >= block && threaded()) {
            // Whole blocks in the caller's input, as many as there are free
            // slots (one at least: the oldest was delivered if the ring was
            // full): coded where they are into their slots, and hashed, on
            // the pool, and done before write() returns, or with
            // stable_input, before the next call does (finish_in_place).
            std::size_t run = ring_.count();
            ring_.each([&](writer_slot &) { --run; });
            run = std::min(run, rest.size() / block);
            TAVRINEL_ASSERT(run > 0);
            hash_on_pool(rest.first(run * block), call);
            for (std::size_t k = 0; k < run; ++k) {
                writer_slot &b = ring_.open();
                b.data = rest.subspan(k * block, block);
                b.gathered = 0;
                b.call = call;
                if (const error e = submit(b, out); e != error::ok) return fail(e);
                in.pos += block;
            }
            continue;
        }
        if (!gathering_ && (rest.size() >= block || (last && !threaded()))) {
            // A whole block (or the last) in the caller's input, on one
            // thread: coded where it is.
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
        hash_in_order(rest.first(n));
        take_bytes(in, b.in.data() + b.gathered, n);
        b.gathered += n;
        if (b.gathered == block)
            if (const error e = submit_gathered(out); e != error::ok) return fail(e);
    }
}

stream_result stream_writer::flush(out_buffer &out) noexcept {
    if (status_ != error::ok) return {status_};
    finish_in_place(calls_ + 1);
    if (out.pos > out.data.size()) return {error::bad_argument};
    if (stage_ != stage::writing) return fail(error::bad_state);
    start();
    if (const error e = submit_gathered(out); e != error::ok) return fail(e);
    deliver(out, waiting::all);
    return held();
}

stream_result stream_writer::end(out_buffer &out) noexcept {
    if (status_ != error::ok) return {status_};
    finish_in_place(calls_ + 1);
    if (out.pos > out.data.size()) return {error::bad_argument};
    if (stage_ == stage::writing) {
        start();
        if (const error e = submit_gathered(out); e != error::ok) return fail(e);
        stage_ = stage::ending;
    }
    if (deliver(out, waiting::all) != delivery::all) return held();
    if (!end_mark_made_) {
        end_mark_made_ = true;
        framing_size_ = write_end_mark(hash_.digest(), framing_);
        framing_delivered_ = 0;
        if (deliver(out, waiting::all) != delivery::all) return held();
    }
    stage_ = stage::ended;
    return {};
}

void stream_writer::reset() noexcept {
    group_.wait_all();
    hashing_pending_ = false;
    const unsigned log = options_.frame.block_log;
    status_ = log < MIN_BLOCK_LOG || log > MAX_BLOCK_LOG ? error::bad_block_size : error::ok;
    stage_ = stage::writing;
    started_ = gathering_ = end_mark_made_ = false;
    framing_size_ = framing_delivered_ = 0;
    hash_ = content_hasher();
    ring_.clear();
}

} // namespace tavrinel::detail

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

// Two slots a thread with threads, one without: each a block's bytes and
// its coded form (stream_writer::write and submit reserve these).
std::uint64_t writer_memory(unsigned block_log, unsigned threads) noexcept {
    const frame_options o{block_log};
    if (!o.valid()) return UINT64_MAX;
    const std::uint64_t slot = std::uint64_t{encoded_block_bound(o.block_size())} + o.block_size();
    return detail::slots_for(threads) * slot;
}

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

std::vector<std::uint8_t> compress_frame(input_bytes in, frame_options options) {
    std::vector<std::uint8_t> out(max_frame_size(in.size(), options));
    out.resize(compress_frame(in, std::span(out), options).written);
    return out;
}

} // namespace tavrinel
