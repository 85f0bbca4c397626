// Calls from many threads at once give the same results as one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data_gen.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace {

using tavrinel::testing::data_kind;

TEST(Threads, ConcurrentCallsWhileReinitialising) {
    struct job {
        std::vector<uint8_t> input, stream;
        int32_t bits = 0;
    };
    std::vector<job> jobs;
    const data_kind kinds[] = {data_kind::weights, data_kind::text, data_kind::uniform,
                               data_kind::runs};
    for (int i = 0; i < 8; ++i) {
        job j;
        j.input = tavrinel::testing::make_data(
            kinds[i % 4], 20000 + 997 * static_cast<std::size_t>(i), static_cast<uint64_t>(i));
        j.stream.resize(tavrinel::max_compressed_size(j.input.size()));
        j.bits =
            compress_buffer(j.input.data(), static_cast<int32_t>(j.input.size()), j.stream.data());
        jobs.push_back(std::move(j));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread reinit([&] {
        while (!stop.load())
            init_compression();
    });
    std::vector<std::thread> workers;
    for (const job &j : jobs) {
        workers.emplace_back([&] {
            std::vector<uint8_t> stream(j.stream.size()), back(j.input.size());
            for (int round = 0; round < 40; ++round) {
                const int32_t bits = compress_buffer(
                    j.input.data(), static_cast<int32_t>(j.input.size()), stream.data());
                const int32_t n = expand_buffer(j.stream.data(), back.data());
                if (bits != j.bits || stream != j.stream ||
                    n != static_cast<int32_t>(j.input.size()) || back != j.input)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto &w : workers)
        w.join();
    stop = true;
    reinit.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
