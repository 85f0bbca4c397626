#include "pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrinel::tool {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Expanding: one block or end mark within a slot, with its place in the
// slot's buffers.
struct slot_item {
    frame_options options;
    block_header header;
    error status = error::ok;
    uint64_t frame = 0, block = 0;
    std::size_t in_at = 0, out_at = 0;
};

// Blocks on their way through the pipeline: one block when compressing;
// expanding, consecutive blocks and end marks up to about BATCH_BYTES, so
// that many small frames in a row cost one handoff to a worker, not one each.
struct slot {
    std::unique_ptr<uint8_t[]> in, out;
    std::size_t in_capacity = 0, out_capacity = 0;
    std::size_t in_size = 0, out_size = 0;
    std::vector<slot_item> items;
    uint64_t read_total = 0; // input bytes read once the slot was filled
    bool ready = false;

    void reserve(std::size_t in_bytes, std::size_t out_bytes) {
        if (in_capacity < in_bytes) in.reset(new uint8_t[in_capacity = in_bytes]);
        if (out_capacity < out_bytes) out.reset(new uint8_t[out_capacity = out_bytes]);
    }
};

constexpr std::size_t BATCH_BYTES = std::size_t{256} << 10;
constexpr std::size_t BATCH_ITEMS = 1024;

// Runs work on slots on worker threads while the caller's thread fills them
// in order (produce) and a writer thread takes them back in the same order
// (consume), so that reading, checksumming and writing overlap the coding
// and each other even with one worker. At most 2 x threads slots are in
// flight, which bounds the memory. Threads that cannot start leave fewer
// workers; with no worker or no writer, the caller's thread does it all in
// turn. Every thread starts with signals blocked: they reach the main one.
template <typename work_fn> class ordered_pool {
  public:
    ordered_pool(unsigned threads, work_fn work)
        : work_(std::move(work)), slots_(2 * std::size_t{std::max(threads, 1u)}) {
        blocked_signals blocked;
        try {
            for (unsigned i = 0; i < std::max(threads, 1u); ++i)
                workers_.emplace_back([this] { serve(); });
        } catch (const std::system_error &) {
            // The threads started go on; the rest are not needed.
        }
    }
    ordered_pool(const ordered_pool &) = delete;
    ordered_pool &operator=(const ordered_pool &) = delete;
    ~ordered_pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        for (auto &w : workers_)
            w.join();
    }

    // produce(slot &) fills a slot and returns false when the input has no
    // more; consume(slot &) takes finished slots in order. Either may throw:
    // the other stops at its next slot, and run rethrows the first failure.
    template <typename produce_fn, typename consume_fn>
    void run(produce_fn produce, consume_fn consume) {
        std::thread writer;
        if (!workers_.empty()) {
            try {
                blocked_signals blocked;
                writer = std::thread([&] { drain(consume); });
            } catch (const std::system_error &) {
            }
        }
        if (!writer.joinable()) return run_in_turn(produce, consume);
        try {
            while (slot *s = next_free()) {
                s->ready = false;
                if (!produce(*s)) break;
                submit(*s);
            }
        } catch (...) {
            fail(std::current_exception());
        }
        {
            std::lock_guard lock(mutex_);
            produced_all_ = true;
        }
        done_.notify_all();
        writer.join();
        if (failure_) std::rethrow_exception(failure_);
    }

    // The number of worker threads that started.
    std::size_t workers() const { return workers_.size(); }

  private:
    template <typename produce_fn, typename consume_fn>
    void run_in_turn(produce_fn &produce, consume_fn &consume) {
        slot &s = slots_[0];
        while (produce(s)) {
            work_(s);
            consume(s);
        }
    }

    // The slot to fill next, once the writer has taken it back; null after a
    // failure.
    slot *next_free() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return failure_ || head_ - tail_ < slots_.size(); });
        return failure_ ? nullptr : &slots_[head_ % slots_.size()];
    }

    void submit(slot &s) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&s);
            ++head_;
        }
        queued_.notify_one();
    }

    // The writer: consumes slots in order as they are done.
    template <typename consume_fn> void drain(consume_fn &consume) {
        try {
            for (;;) {
                slot *s;
                {
                    std::unique_lock lock(mutex_);
                    done_.wait(lock, [&] {
                        return failure_ || (tail_ < head_ && slots_[tail_ % slots_.size()].ready) ||
                               (produced_all_ && tail_ == head_);
                    });
                    if (failure_ || tail_ == head_) return;
                    s = &slots_[tail_ % slots_.size()];
                }
                consume(*s);
                {
                    std::lock_guard lock(mutex_);
                    ++tail_;
                }
                freed_.notify_one();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void fail(std::exception_ptr e) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::move(e);
        }
        freed_.notify_all();
        done_.notify_all();
    }

    void serve() {
        for (;;) {
            slot *s;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                s = queue_.front();
                queue_.pop_front();
            }
            work_(*s);
            {
                std::lock_guard lock(mutex_);
                s->ready = true;
            }
            done_.notify_all();
        }
    }

    work_fn work_;
    std::vector<slot> slots_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable queued_, done_, freed_;
    std::deque<slot *> queue_;
    std::size_t head_ = 0, tail_ = 0; // slots submitted, and taken back by the writer
    bool produced_all_ = false, stopping_ = false;
    std::exception_ptr failure_;
};

template <typename work_fn> ordered_pool<work_fn> make_pool(unsigned threads, work_fn work) {
    return ordered_pool<work_fn>(threads, std::move(work));
}

std::string where(const slot_item &s) {
    return " (block " + std::to_string(s.block) + " of frame " + std::to_string(s.frame) + ")";
}

// Reads exactly n bytes or reports the input as cut short.
void read_exactly(source &in, uint8_t *dst, std::size_t n) {
    if (in.read(dst, n) != n)
        throw failure{in.name() + ": " + std::string(message(error::frame_truncated))};
}

// Reads a header whose length is known only once its first bytes are: parse
// says how many bytes it needs; the bytes are collected in buf.
template <typename parse_fn>
auto read_header(source &in, uint8_t *buf, std::size_t first, parse_fn parse) {
    std::size_t have = in.read(buf, first);
    for (;;) {
        auto h = parse(std::span<const uint8_t>(buf, have));
        if (h.status != error::frame_truncated || h.needed <= have) return std::pair{h, have};
        const std::size_t more = in.read(buf + have, h.needed - have);
        if (more == 0) return std::pair{h, have};
        have += more;
    }
}

constexpr std::size_t HEADER_BUFFER = 16;

// Reads a frame header or a skippable frame's start, or throws: "not in
// Tavrinel format" before the first frame, "trailing data" after one.
frame_start read_frame_or_fail(source &in, uint8_t *buf, bool first) {
    const uint64_t at = in.total();
    const frame_start f = read_header(in, buf, 4, read_frame_start).first;
    if (f.status == error::not_a_frame) {
        if (first) throw failure{in.name() + ": not in Tavrinel format"};
        throw failure{in.name() + ": trailing garbage after the last frame (at byte " +
                      std::to_string(at) + ")"};
    }
    // The header is sound but names a block size outside the format's.
    if (f.status == error::bad_block_size)
        throw failure{in.name() + ": unsupported block size 2^" +
                      std::to_string(f.options.block_log) + " in the frame header (2^" +
                      std::to_string(MIN_BLOCK_LOG) + " to 2^" + std::to_string(MAX_BLOCK_LOG) +
                      " bytes)"};
    if (f.status != error::ok) throw failure{in.name() + ": " + std::string(message(f.status))};
    return f;
}

std::string mib(uint64_t n) {
    return std::to_string((n + (uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

// Memory one slot of the expanding pipeline holds for blocks of a size: a
// batch's payloads and its decoded bytes, each with room for one block more.
uint64_t slot_bytes(const frame_options &o) {
    return uint64_t{max_compressed_size(o.block_size())} + BATCH_BYTES + o.block_size() +
           BATCH_BYTES;
}

// Reads and drops n bytes, piece by piece through piece's bytes.
void discard(source &in, uint64_t n, std::vector<uint8_t> &piece) {
    piece.resize(std::size_t{64} << 10);
    for (uint64_t left = n; left > 0;) {
        const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(left, piece.size()));
        read_exactly(in, piece.data(), k);
        left -= k;
    }
}

} // namespace

progress::progress(bool enabled, std::string name)
    : enabled_(enabled), name_(std::move(name)), start_(now_seconds()) {}

progress::~progress() {
    finish();
}

void progress::update(uint64_t read, uint64_t written) {
    if (!enabled_) return;
    const double t = now_seconds();
    // Quick jobs show nothing; long ones are redrawn five times a second.
    if (t - start_ < 0.5 || t - last_ < 0.2) return;
    last_ = t;
    const double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "\r\033[K%s: %.1f MiB -> %.1f MiB (%.1f%%), %.0f MB/s", name_.c_str(),
                 static_cast<double>(read) / mib, static_cast<double>(written) / mib,
                 read > 0 ? 100.0 * static_cast<double>(written) / static_cast<double>(read) : 0.0,
                 static_cast<double>(read) / (t - start_) / 1e6);
    shown_ = true;
}

void progress::finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

void compress_frames(source &in, sink &out, const work_settings &s, progress &p) {
    const frame_options o = s.options;
    const std::size_t block = o.block_size();
    uint8_t header[FRAME_HEADER_SIZE];
    write_frame_header(o, header);
    out.write(header, sizeof header);
    content_hasher hash;
    auto pool = make_pool(s.threads, [&](slot &b) {
        b.out_size = encode_block(o, std::span(b.in.get(), b.in_size),
                                  std::span(b.out.get(), b.out_capacity));
    });
    pool.run(
        [&](slot &b) {
            b.reserve(block, encoded_block_bound(block));
            b.in_size = in.read(b.in.get(), block);
            if (b.in_size == 0) return false;
            hash.update(std::span(b.in.get(), b.in_size));
            b.read_total = in.total();
            return true;
        },
        [&](slot &b) {
            out.write(b.out.get(), b.out_size);
            p.update(b.read_total, out.total());
        });
    uint8_t end[END_MARK_SIZE];
    write_end_mark(hash.digest(), end);
    out.write(end, sizeof end);
}

void expand_frames(source &in, sink &out, const work_settings &s, progress &p) {
    uint8_t buf[HEADER_BUFFER];
    std::vector<uint8_t> skip;
    bool seen = false;
    // Reads frame starts up to the next frame's, skipping skippable frames;
    // false at the input's end.
    const auto next_frame = [&](frame_options &o) {
        for (;;) {
            if (in.at_end()) {
                if (!seen) throw failure{in.name() + ": empty input, no frame"};
                return false;
            }
            const frame_start f = read_frame_or_fail(in, buf, !seen);
            seen = true;
            if (!f.skippable) {
                o = f.options;
                return true;
            }
            discard(in, f.skip_size, skip);
        }
    };

    // The reader's state: the frame being read, if any.
    frame_options options;
    bool in_frame = next_frame(options);
    if (!in_frame) return; // skippable frames only
    uint64_t frames = 1, blocks = 0;
    content_hasher hash;

    // The first frame's block size sets how many threads fit the memory
    // limit (two slots each); a later frame must fit with as many.
    const auto too_large = [&](unsigned threads) {
        return failure{
            in.name() + ": frame " + std::to_string(frames) + " has " + mib(options.block_size()) +
            " blocks: expanding them takes " + mib(2 * threads * slot_bytes(options)) +
            (threads > 1 ? " on " + std::to_string(threads) + " threads" : "") +
            ", above the memory limit of " + mib(s.memory_limit) + " (--memory=SIZE raises it)"};
    };
    const uint64_t fitting = s.memory_limit / (2 * slot_bytes(options));
    if (fitting == 0) throw too_large(1);
    const auto threads = static_cast<unsigned>(std::min<uint64_t>(s.threads, fitting));

    // Reads the next block or end mark into the end of b's buffers; false at
    // the input's end, or when b holds blocks and the next might not fit.
    const auto next_item = [&](slot &b) {
        if (!in_frame) {
            if (!next_frame(options)) return false;
            in_frame = true;
            ++frames;
            blocks = 0;
            if (2 * threads * slot_bytes(options) > s.memory_limit) throw too_large(threads);
        }
        // Room for a block of this frame's largest size past BATCH_BYTES.
        const std::size_t in_room = max_compressed_size(options.block_size());
        const std::size_t out_room = options.block_size();
        if (b.items.empty())
            b.reserve(in_room + BATCH_BYTES, out_room + BATCH_BYTES);
        else if (b.in_capacity - b.in_size < in_room || b.out_capacity - b.out_size < out_room)
            return false;
        const auto [h, have] = read_header(in, buf, 1, [&](std::span<const uint8_t> bytes) {
            return read_block_header(options, bytes);
        });
        slot_item &item = b.items.emplace_back();
        item.options = options;
        item.header = h;
        item.frame = frames;
        item.block = ++blocks;
        item.in_at = b.in_size;
        item.out_at = b.out_size;
        if (h.status != error::ok)
            throw failure{in.name() + ": " + std::string(message(h.status)) + where(item)};
        if (h.type == block_type::end) {
            in_frame = false;
            return true;
        }
        read_exactly(in, b.in.get() + b.in_size, h.stored_size);
        b.in_size += h.stored_size;
        b.out_size += h.decoded_size;
        return true;
    };
    const auto next_batch = [&](slot &b) {
        b.items.clear();
        b.in_size = b.out_size = 0;
        while (b.items.size() < BATCH_ITEMS && b.out_size < BATCH_BYTES && next_item(b)) {
        }
        b.read_total = in.total();
        return !b.items.empty();
    };

    auto pool = make_pool(threads, [](slot &b) {
        for (slot_item &item : b.items) {
            if (item.header.type == block_type::end) continue;
            item.status =
                decode_block(item.options, item.header,
                             std::span(b.in.get() + item.in_at, item.header.stored_size),
                             std::span(b.out.get() + item.out_at, item.header.decoded_size));
        }
    });
    pool.run(next_batch, [&](slot &b) {
        // The slot's checked bytes go out in one write, and before any error.
        std::size_t checked = 0;
        const auto write_checked = [&] {
            out.write(b.out.get(), checked);
            p.update(b.read_total, out.total());
        };
        for (const slot_item &item : b.items) {
            if (item.header.type == block_type::end) {
                if (hash.digest() != item.header.content_checksum) {
                    write_checked();
                    throw failure{in.name() + ": " + std::string(message(error::content_checksum)) +
                                  " (frame " + std::to_string(item.frame) + ")"};
                }
                hash = content_hasher();
                continue;
            }
            if (item.status != error::ok) {
                write_checked();
                throw failure{in.name() + ": " + std::string(message(item.status)) + where(item)};
            }
            hash.update(
                std::span<const uint8_t>(b.out.get() + item.out_at, item.header.decoded_size));
            checked = item.out_at + item.header.decoded_size;
        }
        write_checked();
    });
    if (in_frame) throw failure{in.name() + ": " + std::string(message(error::frame_truncated))};
}

file_summary list_frames(source &in) {
    file_summary sum;
    std::vector<uint8_t> payload;
    uint8_t buf[HEADER_BUFFER];
    if (in.at_end()) throw failure{in.name() + ": empty input, no frame"};
    while (!in.at_end()) {
        const frame_start f = read_frame_or_fail(in, buf, sum.frames.empty() && sum.skippable == 0);
        if (f.skippable) {
            ++sum.skippable;
            discard(in, f.skip_size, payload);
            continue;
        }
        frame_summary fr;
        fr.options = f.options;
        fr.compressed = f.header_size;
        for (;;) {
            const auto [h, n] = read_header(in, buf, 1, [&](std::span<const uint8_t> bytes) {
                return read_block_header(f.options, bytes);
            });
            if (h.status != error::ok)
                throw failure{in.name() + ": " + std::string(message(h.status))};
            fr.compressed += h.header_size;
            if (h.type == block_type::end) {
                fr.checksum = h.content_checksum;
                break;
            }
            ++fr.blocks;
            ++(h.type == block_type::coded ? fr.coded : fr.stored);
            fr.decoded += h.decoded_size;
            fr.compressed += h.stored_size;
            discard(in, h.stored_size, payload);
        }
        sum.frames.push_back(fr);
    }
    return sum;
}

namespace {

// Pieces of the bare stream's input, and the output room for each.
constexpr std::size_t RAW_PIECE = std::size_t{1} << 20;
constexpr std::size_t RAW_ROOM = std::size_t{4} << 20;

} // namespace

void compress_raw(source &in, sink &out) {
    std::vector<uint8_t> piece(RAW_PIECE), room(max_compressed_size(RAW_PIECE));
    raw_writer w;
    while (const std::size_t n = in.read(piece.data(), piece.size())) {
        const raw_write_result r = w.update(std::span(piece).first(n), room);
        out.write(room.data(), r.written); // room holds all of a piece's stream
    }
    const raw_write_result r = w.finish(room);
    out.write(room.data(), r.written);
}

void expand_raw(source &in, sink &out) {
    std::vector<uint8_t> piece(RAW_PIECE), room(RAW_ROOM);
    raw_reader reader;
    for (;;) {
        const std::size_t n = in.read(piece.data(), piece.size());
        if (n == 0) break;
        for (std::size_t at = 0; at < n && !reader.done();) {
            const raw_read_result r = reader.update(std::span(piece).subspan(at, n - at), room);
            out.write(room.data(), r.written);
            at += r.consumed;
            if (r.done && (at < n || !in.at_end()))
                throw failure{in.name() + ": trailing data after the stream"};
        }
        if (reader.done()) break;
    }
    if (reader.finish() != error::ok)
        throw failure{in.name() + ": " + std::string(message(reader.finish()))};
}

} // namespace tavrinel::tool
