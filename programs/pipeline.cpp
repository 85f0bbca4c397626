#include "pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrinel::tool {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One block on its way through the pipeline.
struct slot {
    std::unique_ptr<uint8_t[]> in, out;
    std::size_t in_capacity = 0, out_capacity = 0;
    std::size_t in_size = 0, out_size = 0;
    // Expanding: the block's header and frame, or an end mark.
    frame_options options;
    block_header header;
    error status = error::ok;
    uint64_t frame = 0, block = 0;
    bool ready = false;

    void reserve(std::size_t in_bytes, std::size_t out_bytes) {
        if (in_capacity < in_bytes) in.reset(new uint8_t[in_capacity = in_bytes]);
        if (out_capacity < out_bytes) out.reset(new uint8_t[out_capacity = out_bytes]);
    }
};

// Runs work on slots on worker threads while the caller's thread fills them
// in order (produce) and takes them back in the same order (consume), so
// that reading, checksumming and writing overlap the coding even with one
// worker. At most 2 x threads blocks are in flight, which bounds the memory.
template <typename work_fn> class ordered_pool {
  public:
    ordered_pool(unsigned threads, work_fn work)
        : work_(std::move(work)), slots_(2 * std::size_t{std::max(threads, 1u)}) {
        for (unsigned i = 0; i < std::max(threads, 1u); ++i)
            workers_.emplace_back([this] { serve(); });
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
    // more; consume(slot &) takes finished slots in order.
    template <typename produce_fn, typename consume_fn>
    void run(produce_fn produce, consume_fn consume) {
        std::size_t head = 0, tail = 0;
        bool more = true;
        for (;;) {
            if (more && head - tail < slots_.size()) {
                slot &s = slots_[head % slots_.size()];
                s.ready = false;
                s.status = error::ok;
                if (!produce(s)) {
                    more = false;
                    continue;
                }
                submit(s);
                ++head;
                continue;
            }
            if (tail == head) return;
            slot &s = slots_[tail % slots_.size()];
            wait(s);
            consume(s);
            ++tail;
        }
    }

  private:
    void submit(slot &s) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&s);
        }
        queued_.notify_one();
    }

    void wait(slot &s) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return s.ready; });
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
    std::condition_variable queued_, done_;
    std::deque<slot *> queue_;
    bool stopping_ = false;
};

template <typename work_fn> ordered_pool<work_fn> make_pool(unsigned threads, work_fn work) {
    return ordered_pool<work_fn>(threads, std::move(work));
}

std::string where(const slot &s) {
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
            return true;
        },
        [&](slot &b) {
            out.write(b.out.get(), b.out_size);
            p.update(in.total(), out.total());
        });
    uint8_t end[END_MARK_SIZE];
    write_end_mark(hash.digest(), end);
    out.write(end, sizeof end);
}

void expand_frames(source &in, sink &out, const work_settings &s, progress &p) {
    // The reader's state: the frame being read, if any.
    bool in_frame = false, seen = false;
    frame_options options;
    uint64_t frames = 0, blocks = 0;
    content_hasher hash;
    std::vector<uint8_t> skip;

    // Reads up to the next block or end mark into b; false at the input's end.
    const auto next_block = [&](slot &b) {
        uint8_t buf[HEADER_BUFFER];
        while (!in_frame) {
            if (in.at_end()) {
                if (!seen) throw failure{in.name() + ": empty input, no frame"};
                return false;
            }
            const auto [f, have] = read_header(in, buf, 4, read_frame_start);
            if (f.status == error::not_a_frame)
                throw failure{in.name() + (!seen ? ": not in Tavrinel format"
                                                 : ": trailing data after the last frame")};
            if (f.status != error::ok)
                throw failure{in.name() + ": " + std::string(message(f.status))};
            seen = true;
            if (f.skippable) {
                for (uint64_t left = f.skip_size; left > 0;) {
                    skip.resize(std::size_t{64} << 10);
                    const std::size_t n =
                        static_cast<std::size_t>(std::min<uint64_t>(left, skip.size()));
                    read_exactly(in, skip.data(), n);
                    left -= n;
                }
                continue;
            }
            in_frame = true;
            options = f.options;
            ++frames;
            blocks = 0;
        }
        const auto [h, have] = read_header(in, buf, 1, [&](std::span<const uint8_t> bytes) {
            return read_block_header(options, bytes);
        });
        b.options = options;
        b.header = h;
        b.frame = frames;
        b.block = ++blocks;
        if (h.status != error::ok)
            throw failure{in.name() + ": " + std::string(message(h.status)) + where(b)};
        if (h.type == block_type::end) {
            in_frame = false;
            return true;
        }
        b.reserve(max_compressed_size(options.block_size()), options.block_size());
        b.in_size = h.stored_size;
        read_exactly(in, b.in.get(), b.in_size);
        return true;
    };

    auto pool = make_pool(s.threads, [](slot &b) {
        if (b.header.type == block_type::end) return;
        b.status = decode_block(b.options, b.header, std::span(b.in.get(), b.in_size),
                                std::span(b.out.get(), b.header.decoded_size));
    });
    pool.run(next_block, [&](slot &b) {
        if (b.header.type == block_type::end) {
            if (hash.digest() != b.header.content_checksum)
                throw failure{in.name() + ": " + std::string(message(error::content_checksum)) +
                              " (frame " + std::to_string(b.frame) + ")"};
            hash = content_hasher();
            return;
        }
        if (b.status != error::ok)
            throw failure{in.name() + ": " + std::string(message(b.status)) + where(b)};
        const std::span<const uint8_t> bytes(b.out.get(), b.header.decoded_size);
        hash.update(bytes);
        out.write(bytes.data(), bytes.size());
        p.update(in.total(), out.total());
    });
    if (in_frame) throw failure{in.name() + ": " + std::string(message(error::frame_truncated))};
}

file_summary list_frames(source &in) {
    file_summary sum;
    std::vector<uint8_t> payload(std::size_t{64} << 10);
    uint8_t buf[HEADER_BUFFER];
    const auto discard = [&](uint64_t n) {
        for (uint64_t left = n; left > 0;) {
            const std::size_t k =
                static_cast<std::size_t>(std::min<uint64_t>(left, payload.size()));
            read_exactly(in, payload.data(), k);
            left -= k;
        }
    };
    if (in.at_end()) throw failure{in.name() + ": empty input, no frame"};
    while (!in.at_end()) {
        const auto [f, have] = read_header(in, buf, 4, read_frame_start);
        if (f.status == error::not_a_frame)
            throw failure{in.name() + (sum.frames.empty() && sum.skippable == 0
                                           ? ": not in Tavrinel format"
                                           : ": trailing data after the last frame")};
        if (f.status != error::ok) throw failure{in.name() + ": " + std::string(message(f.status))};
        if (f.skippable) {
            ++sum.skippable;
            discard(f.skip_size);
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
            discard(h.stored_size);
        }
        sum.frames.push_back(fr);
    }
    return sum;
}

namespace {

std::vector<uint8_t> read_all(source &in) {
    std::vector<uint8_t> data;
    // A regular file is read into one buffer of its size (and a byte, to see the end).
    if (!in.is_stdin() && S_ISREG(in.status().st_mode))
        data.resize(static_cast<std::size_t>(in.status().st_size) + 1);
    std::size_t n = 0;
    for (;;) {
        n += in.read(data.data() + n, data.size() - n);
        if (n < data.size()) break;
        data.resize(std::max<std::size_t>(data.size() * 2, std::size_t{1} << 20));
    }
    data.resize(n);
    return data;
}

} // namespace

void compress_raw(source &in, sink &out) {
    const std::vector<uint8_t> stream = compress(read_all(in));
    out.write(stream.data(), stream.size());
}

void expand_raw(source &in, sink &out) {
    const std::vector<uint8_t> data = read_all(in);
    const expanded e = expand(data);
    if (!e.result) throw failure{in.name() + ": " + std::string(message(e.result.status))};
    if (e.result.consumed != data.size())
        throw failure{in.name() + ": trailing data after the stream"};
    out.write(e.data.data(), e.data.size());
}

} // namespace tavrinel::tool
