// tavrinel_thread_rounds OP KIND MIB T ROUNDS [--only|--fresh|--no-vbmi]
//
// The threaded call of one stream (compress_parallel or expand_parallel) on
// T threads beside its ceiling, T threads each making the one-thread call
// on 1/T of the data at once, in rounds: each round runs the one-thread
// call, the threaded call and the ceiling one after another, so that the
// two meet the same load on a shared machine and each round gives a ratio
// of its own. Prints the medians, the ratio's median and quartiles, and
// the processor time a call takes (the process's, over the rounds).
// With --only, it runs the threaded call alone ROUNDS times (for perf stat);
// with --fresh, every call of a round writes into memory not touched
// before, as a program's new buffer (its pages are faulted in by the call).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "ceiling.h"
#include "data_gen.h"
#include "isa.h"
#include "tavrinel.hpp"

namespace {

using bytes = std::vector<uint8_t>;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double processor_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s compress|expand KIND MIB T ROUNDS [--only|--fresh|--no-vbmi]\n",
                     argv[0]);
        return 2;
    }
    const std::string op = argv[1], kind = argv[2];
    const bool expanding = op == "expand";
    const std::size_t n = std::stoul(argv[3]) << 20;
    const auto threads = static_cast<unsigned>(std::stoul(argv[4]));
    const int rounds = std::stoi(argv[5]);
    const std::string option = argc > 6 ? argv[6] : "";
    const bool only = option == "--only", fresh = option == "--fresh";
    if (option == "--no-vbmi") tavrinel::detail::vbmi_state = 1; // asked, and the answer no
    bytes data;
    for (auto k : {tavrinel::testing::data_kind::weights, tavrinel::testing::data_kind::uniform,
                   tavrinel::testing::data_kind::zeros, tavrinel::testing::data_kind::text})
        if (tavrinel::testing::name_of(k) == kind) data = tavrinel::testing::make_data(k, n, 42);
    if (data.empty() || threads == 0 || rounds <= 0) {
        std::fprintf(stderr, "unknown data kind %s, or no threads or rounds\n", kind.c_str());
        return 2;
    }
    const bytes stream = tavrinel::compress(data);
    const std::size_t out_size = expanding ? n : tavrinel::max_compressed_size(n);
    bytes out(out_size, 1);
    // Untouched memory for a call (new of a large array maps fresh pages),
    // or the buffer written before.
    const auto target = [&](bytes &b) {
        return fresh ? std::span(new uint8_t[b.size()], b.size()) : std::span(b);
    };
    const auto release = [&](std::span<uint8_t> to, bytes &b) {
        if (!fresh) return;
        std::copy(to.begin(), to.end(), b.begin());
        delete[] to.data();
    };
    const auto threaded = [&](std::span<uint8_t> to) {
        if (expanding)
            tavrinel::expand_parallel(stream, to, threads);
        else
            tavrinel::compress_parallel(data, to, threads);
    };
    if (only) {
        for (int r = 0; r < rounds; ++r) {
            const std::span<uint8_t> to = target(out);
            threaded(to);
            release(to, out);
        }
        return 0;
    }

    // The ceiling's shares, and its threads, started once.
    const std::size_t part = n / threads;
    std::vector<bytes> streams, outs;
    for (unsigned t = 0; t < threads; ++t) {
        streams.push_back(tavrinel::compress(std::span(data).subspan(t * part, part)));
        outs.emplace_back(expanding ? part : tavrinel::max_compressed_size(part), 1);
    }
    std::vector<std::span<uint8_t>> targets(threads);
    const auto share = [&](unsigned t) {
        if (expanding)
            tavrinel::expand(streams[t], targets[t]);
        else
            tavrinel::compress(std::span(data).subspan(t * part, part), targets[t]);
    };
    ceiling_threads shares(threads, share);

    std::vector<double> one, mine, ceiling, ratio;
    double mine_processor = 0, ceiling_processor = 0;
    for (int r = 0; r < rounds; ++r) {
        std::span<uint8_t> to = target(out);
        const double t0 = seconds();
        if (expanding)
            tavrinel::expand(stream, to);
        else
            tavrinel::compress(data, to);
        const double t1a = seconds();
        release(to, out);
        to = target(out);
        const double t1 = seconds(), p1 = processor_seconds();
        threaded(to);
        const double t2 = seconds(), p2 = processor_seconds();
        release(to, out);
        for (unsigned t = 0; t < threads; ++t)
            targets[t] = target(outs[t]);
        const double t2b = seconds(), p2b = processor_seconds();
        shares.run();
        const double t3 = seconds(), p3 = processor_seconds();
        for (unsigned t = 0; t < threads; ++t)
            release(targets[t], outs[t]);
        one.push_back(t1a - t0);
        mine.push_back(t2 - t1);
        ceiling.push_back(t3 - t2b);
        ratio.push_back((t3 - t2b) / (t2 - t1));
        mine_processor += p2 - p1;
        ceiling_processor += p3 - p2b;
    }
    if (expanding ? out != data : !std::equal(stream.begin(), stream.end(), out.begin())) {
        std::fprintf(stderr, "wrong result\n");
        return 1;
    }
    std::sort(ratio.begin(), ratio.end());
    const double o = median(one);
    std::printf("%s %s %zu MiB T=%u, %d rounds: one thread %.2f ms, threaded %.2f ms (%.2fx), "
                "ceiling %.2f ms (%.2fx); ratio %.2f (quartiles %.2f-%.2f); processor time a "
                "call: threaded %.1f ms, ceiling %.1f ms\n",
                op.c_str(), kind.c_str(), n >> 20, threads, rounds, o * 1e3, median(mine) * 1e3,
                o / median(mine), median(ceiling) * 1e3, o / median(ceiling),
                ratio[ratio.size() / 2], ratio[ratio.size() / 4], ratio[3 * ratio.size() / 4],
                mine_processor / rounds * 1e3, ceiling_processor / rounds * 1e3);
    return 0;
}
