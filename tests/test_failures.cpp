// A thread that cannot be started, or memory that cannot be had, anywhere in
// a threaded call: the call still finishes, with exactly the one-thread
// call's result, status and bytes. Each thread start and each allocation the
// call makes is made to fail in turn, alone and with every one from there
// on (as at the process's thread or memory limit), from a pool with no
// workers and no scratch memory kept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "data_gen.h"
#include "fail_inject.h"
#include "guarded.h"
#include "parallel.h"
#include "pool.h"
#include "tavrinel.hpp"
#include "tavrinel_c.h"

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;

// What a call reports, and how many bytes of its output count.
struct report {
    int status = 0;
    uint64_t count = 0, consumed = 0;
    std::size_t out_bytes = 0;
};

// A call into an output of `room` bytes, one-thread or threaded. It must not
// allocate itself: only the library's allocations are counted.
struct threaded_call {
    std::string name;
    std::size_t room;
    std::function<report(std::span<uint8_t> out, bool threaded)> run;
};

struct outcome {
    report r;
    bytes out;
    bool operator==(const outcome &o) const {
        return r.status == o.r.status && r.count == o.r.count && r.consumed == o.r.consumed &&
               out == o.out;
    }
    friend std::ostream &operator<<(std::ostream &os, const outcome &o) {
        return os << "status " << o.r.status << ", count " << o.r.count << ", consumed "
                  << o.r.consumed << ", " << o.out.size() << " bytes out";
    }
};

const bytes &data() {
    static const bytes d = make_data(data_kind::text, 8 << 20, 11);
    return d;
}
const bytes &stream() {
    static const bytes s = tavrinel::compress(data());
    return s;
}

std::vector<threaded_call> calls() {
    std::vector<threaded_call> list;
    const std::size_t bound = tavrinel::max_compressed_size(data().size());
    const auto compressed = [](tavrinel::compress_result r, std::size_t room) {
        return report{static_cast<int>(r.status), r.bits, 0, room};
    };
    const auto expanded = [](tavrinel::expand_result r) {
        return report{static_cast<int>(r.status), r.written, r.consumed, r.written};
    };
    list.push_back({"compress_parallel", bound, [=](std::span<uint8_t> out, bool threaded) {
                        return compressed(threaded ? tavrinel::compress_parallel(data(), out, 3)
                                                   : tavrinel::compress(data(), out),
                                          out.size());
                    }});
    list.push_back(
        {"compress_on_threads, small chunks", bound, [=](std::span<uint8_t> out, bool threaded) {
             return compressed(threaded
                                   ? tavrinel::detail::compress_on_threads(data(), out, 3, 100000)
                                   : tavrinel::compress(data(), out),
                               out.size());
         }});
    // expand: a whole stream, one cut in half, and one that does not fit.
    const std::span<const uint8_t> whole(stream()), cut = whole.first(whole.size() / 2);
    for (const auto &[name, in, room] :
         {std::tuple{"expand_parallel", whole, data().size()},
          std::tuple{"expand_parallel, truncated", cut, data().size()},
          std::tuple{"expand_parallel, output too small", whole, data().size() - 1}})
        list.push_back({name, room, [=, in = in](std::span<uint8_t> out, bool threaded) {
                            return expanded(threaded ? tavrinel::expand_parallel(in, out, 3)
                                                     : tavrinel::expand(in, out));
                        }});
    list.push_back({"tavrinel_compress_parallel", bound, [](std::span<uint8_t> out, bool threaded) {
                        uint64_t bits = 0;
                        const int s =
                            threaded ? tavrinel_compress_parallel(data().data(), data().size(),
                                                                  out.data(), out.size(), &bits, 3)
                                     : tavrinel_compress(data().data(), data().size(), out.data(),
                                                         out.size(), &bits);
                        return report{s, bits, 0, out.size()};
                    }});
    list.push_back(
        {"tavrinel_expand_parallel", data().size(), [](std::span<uint8_t> out, bool threaded) {
             size_t written = 0, consumed = 0;
             const auto &s = stream();
             const int st = threaded ? tavrinel_expand_parallel(s.data(), s.size(), out.data(),
                                                                out.size(), &written, &consumed, 3)
                                     : tavrinel_expand(s.data(), s.size(), out.data(), out.size(),
                                                       &written, &consumed);
             return report{st, written, consumed, written};
         }});
    return list;
}

// Runs the call from a pool without workers with the fault injected (n = 0:
// counted only); seen gets the calls of that kind counted.
outcome run(const threaded_call &c, bool threaded, fault kind = fault::allocation, long n = 0,
            bool on = false, long *seen = nullptr) {
    bytes out(c.room, 0xA5);
    tavrinel::detail::stop_workers();
    tavrinel::detail::drop_scratch();
    inject(kind, n, on);
    const report r = c.run(out, threaded);
    const long counted = stop_injecting(kind);
    if (seen) *seen = counted;
    out.resize(r.out_bytes);
    return {r, std::move(out)};
}

// Each fault made to happen at every point of a call where one can: the
// n-th thread start or allocation, and, where `on`, every one after it.
struct fault_case {
    const char *name;
    fault kind;
    std::vector<bool> on; // whether every later call of the kind fails too
};

class ThreadsFailing : public ::testing::TestWithParam<fault_case> {};

TEST_P(ThreadsFailing, EachFaultGivesTheOneThreadResult) {
    const fault_case &f = GetParam();
    for (const threaded_call &c : calls()) {
        SCOPED_TRACE(c.name);
        const outcome expected = run(c, false);
        long seen = 0;
        ASSERT_EQ(run(c, true, f.kind, 0, false, &seen), expected);
        ASSERT_GT(seen, 0) << "the call made no " << f.name;
        for (long n = 1; n <= seen; ++n)
            for (const bool on : f.on) {
                SCOPED_TRACE(std::string(f.name) + " " + std::to_string(n) + (on ? " and on" : ""));
                EXPECT_EQ(run(c, true, f.kind, n, on), expected);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ThreadsFailing,
    ::testing::Values(fault_case{"thread_start", fault::thread_start, {false, true}},
                      fault_case{"allocation", fault::allocation, {false, true}}),
    [](const auto &test) { return std::string(test.param.name); });

// A writer with stable_input and no worker thread: each block's job runs
// only where the caller waits for it, so a block left for later is coded
// after the call returns. Each case is the call after a write of whole
// blocks (left being coded); once it returns, that write's input is made
// inaccessible, and a block coded from it later faults. The frame, where
// the case goes on with it, is still compress_frame's.
struct next_call {
    const char *name;
    bool goes_on;       // the frame goes on, with the second piece
    bool writes_second; // the call itself writes it
    std::function<void(std::unique_ptr<tavrinel::frame_writer> &, std::span<const uint8_t> second,
                       bytes &frame)>
        run;
};

constexpr unsigned STABLE_LOG = 16;
constexpr std::size_t STABLE_BLOCK = std::size_t{1} << STABLE_LOG;

void append_out(bytes &frame, const bytes &room, const tavrinel::out_buffer &out) {
    frame.insert(frame.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
}

// Writes all of piece, calling again while the room fills.
void write_all(tavrinel::frame_writer &w, std::span<const uint8_t> piece, bytes &frame,
               std::size_t room_size) {
    bytes room(room_size);
    tavrinel::in_buffer in{piece};
    do {
        tavrinel::out_buffer out{room};
        ASSERT_TRUE(w.write(in, out));
        append_out(frame, room, out);
    } while (in.pos < in.data.size());
}

std::vector<next_call> next_calls() {
    using writer = std::unique_ptr<tavrinel::frame_writer>;
    const auto refused = [](tavrinel::stream_result r) {
        EXPECT_EQ(r.status, tavrinel::error::bad_argument);
    };
    return {
        {"write", true, true,
         [](writer &w, auto second, bytes &f) { write_all(*w, second, f, 1 << 20); }},
        {"write into a small output", true, true,
         [](writer &w, auto second, bytes &f) { write_all(*w, second, f, 100); }},
        {"empty write into no room", true, false,
         [](writer &w, auto, bytes &f) { write_all(*w, std::span<const uint8_t>(), f, 0); }},
        {"write refused", true, false,
         [=](writer &w, auto, bytes &) {
             tavrinel::in_buffer in;
             tavrinel::out_buffer out;
             out.pos = 1;
             refused(w->write(in, out));
         }},
        {"flush refused", true, false,
         [=](writer &w, auto, bytes &) {
             tavrinel::out_buffer out;
             out.pos = 1;
             refused(w->flush(out));
         }},
        {"end refused", true, false,
         [=](writer &w, auto, bytes &) {
             tavrinel::out_buffer out;
             out.pos = 1;
             refused(w->end(out));
         }},
        {"flush into no room", false, false,
         [](writer &w, auto, bytes &) {
             tavrinel::out_buffer out;
             EXPECT_TRUE(w->flush(out));
         }},
        {"end into no room", false, false,
         [](writer &w, auto, bytes &) {
             tavrinel::out_buffer out;
             EXPECT_TRUE(w->end(out));
         }},
        {"reset", false, false, [](writer &w, auto, bytes &) { w->reset(); }},
        {"move-assignment", false, false,
         [](writer &w, auto, bytes &) {
             *w = tavrinel::frame_writer({{STABLE_LOG}, 4, true});
         }},
        {"destruction", false, false, [](writer &w, auto, bytes &) { w.reset(); }},
    };
}

TEST(StableInput, LeftAloneOnceTheNextCallReturns) {
    const bytes data = make_data(data_kind::weights, 12 * STABLE_BLOCK, 31);
    const std::span<const uint8_t> first = std::span(data).first(8 * STABLE_BLOCK),
                                   second = std::span(data).subspan(8 * STABLE_BLOCK);
    const bytes whole = tavrinel::compress_frame(data, {STABLE_LOG});
    for (const next_call &c : next_calls()) {
        SCOPED_TRACE(c.name);
        tavrinel::detail::stop_workers();
        inject(fault::thread_start, 1, true);
        auto w = std::make_unique<tavrinel::frame_writer>(
            tavrinel::writer_options{{STABLE_LOG}, 4, true});
        guarded_buffer kept(first);
        bytes frame;
        write_all(*w, {kept.data(), kept.size()}, frame, 1 << 20);
        c.run(w, second, frame);
        kept.protect(false);
        if (c.goes_on) {
            if (!c.writes_second) write_all(*w, second, frame, 1 << 20);
            bytes room(1 << 20);
            tavrinel::stream_result r;
            do {
                tavrinel::out_buffer out{room};
                ASSERT_TRUE(r = w->end(out));
                append_out(frame, room, out);
            } while (r.pending > 0);
            EXPECT_EQ(frame, whole);
        }
        w.reset();
        stop_injecting(fault::thread_start);
    }
}

// A write that fails for memory, at each allocation it makes, leaves no
// block of its input running (none is waited for again): on the caller
// alone, as above, its input is made inaccessible once it has failed.
TEST(StableInput, LeftAloneOnceAWriteFailsForMemory) {
    const bytes data = make_data(data_kind::weights, 8 * STABLE_BLOCK, 32);
    long failed = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        tavrinel::detail::stop_workers();
        inject(fault::thread_start, 1, true);
        auto w = std::make_unique<tavrinel::frame_writer>(
            tavrinel::writer_options{{STABLE_LOG}, 4, true});
        guarded_buffer kept(data);
        bytes room(1 << 20);
        tavrinel::in_buffer in{{kept.data(), kept.size()}};
        tavrinel::out_buffer out{room};
        inject(fault::allocation, n);
        const tavrinel::stream_result r = w->write(in, out);
        const long made = stop_injecting(fault::allocation);
        if (r.status == tavrinel::error::out_of_memory) {
            ++failed;
            kept.protect(false);
        } else {
            EXPECT_TRUE(r);
        }
        w.reset();
        stop_injecting(fault::thread_start);
        if (made < n) break; // the n-th allocation was never made
    }
    EXPECT_GT(failed, 1) << "no write failed after its first block was queued";
}

} // namespace
