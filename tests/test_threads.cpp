// Calls from many threads at once give the same results as one after
// another; the pool's groups run every job once, within their threads, in
// any number at once, and across a fork.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "data_gen.h"
#include "pool.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace {

using tavrinel::detail::job;
using tavrinel::detail::job_group;
using tavrinel::testing::data_kind;

// A job that counts its runs and how many of its group's jobs run at once.
struct counting_job : job {
    std::atomic<int> *running = nullptr, *most = nullptr;
    std::atomic<int> runs{0};
    std::thread::id ran_on;
    uint64_t value = 0, result = 0;

    counting_job() { run = &counting_job::work; }
    static void work(job &base) {
        auto &j = static_cast<counting_job &>(base);
        const int now = j.running->fetch_add(1) + 1;
        int seen = j.most->load();
        while (now > seen && !j.most->compare_exchange_weak(seen, now)) {
        }
        // A few microseconds of work, so that jobs overlap.
        uint64_t x = j.value;
        for (int i = 0; i < 2000; ++i)
            x = x * 6364136223846793005u + 1442695040888963407u;
        j.result = x;
        j.ran_on = std::this_thread::get_id();
        j.runs.fetch_add(1);
        j.running->fetch_sub(1);
    }
    static uint64_t expected(uint64_t value) {
        for (int i = 0; i < 2000; ++i)
            value = value * 6364136223846793005u + 1442695040888963407u;
        return value;
    }
};

// Submits 64 jobs to a group of `threads` through a ring of 2 x threads slots,
// taking results in order as a streaming writer does; checks each job ran
// once with its own result and no more than `threads` ran at once.
void run_ring(unsigned threads, std::vector<std::thread::id> *ran_on = nullptr) {
    constexpr std::size_t JOBS = 64;
    const std::size_t slots = 2 * std::max(threads, 1u);
    std::atomic<int> running{0}, most{0};
    std::vector<counting_job> ring(slots);
    for (auto &j : ring) {
        j.running = &running;
        j.most = &most;
    }
    job_group group(threads);
    std::size_t submitted = 0;
    for (std::size_t taken = 0; taken < JOBS; ++taken) {
        while (submitted < JOBS && submitted < taken + slots) {
            counting_job &j = ring[submitted % slots];
            j.value = submitted++;
            j.runs = 0;
            group.submit(j);
        }
        counting_job &oldest = ring[taken % slots];
        group.wait(oldest);
        ASSERT_EQ(oldest.runs.load(), 1);
        ASSERT_EQ(oldest.result, counting_job::expected(taken));
        if (ran_on) ran_on->push_back(oldest.ran_on);
    }
    EXPECT_LE(most.load(), static_cast<int>(std::max(threads, 1u)));
}

TEST(ThreadsPool, RunsEachJobOnceInOrderWithinItsThreads) {
    for (unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        run_ring(threads);
    }
}

// One thread is the caller alone: the pool lends nothing.
TEST(ThreadsPool, OneThreadRunsOnTheCaller) {
    std::vector<std::thread::id> ran_on;
    job_group alone(1);
    EXPECT_EQ(alone.helpers(), 0u);
    run_ring(1, &ran_on);
    for (const auto &id : ran_on)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// Groups on several threads at once share the workers and all finish, each
// within its own threads; a group waits for what it submitted when it ends.
TEST(ThreadsPool, ManyGroupsAtOnceAllFinish) {
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (unsigned c = 0; c < 6; ++c)
        callers.emplace_back([&, c] {
            run_ring(2 + c % 3);
            std::atomic<int> running{0}, most{0};
            std::vector<counting_job> jobs(20);
            {
                job_group group(4);
                for (std::size_t i = 0; i < jobs.size(); ++i) {
                    jobs[i].running = &running;
                    jobs[i].most = &most;
                    jobs[i].value = i;
                    group.submit(jobs[i]);
                }
            }
            for (std::size_t i = 0; i < jobs.size(); ++i)
                if (jobs[i].runs != 1 || jobs[i].result != counting_job::expected(i))
                    failures.fetch_add(1);
            if (most > 4) failures.fetch_add(1);
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A worker that comes free takes a job of the group it serves least: a group
// made while an older one keeps its queue full (a streaming writer, say)
// gets workers then, not once the older one runs dry.
TEST(ThreadsPool, AFreedWorkerServesTheGroupWithFewestJobsRunning) {
    // Each job takes a number as it starts, then runs once open.
    static std::atomic<int> starts{0};
    struct gated_job : job {
        std::atomic<bool> open{false};
        std::atomic<int> started{-1};
        gated_job() {
            run = [](job &base) {
                auto &j = static_cast<gated_job &>(base);
                j.started = starts.fetch_add(1);
                while (!j.open)
                    std::this_thread::yield();
            };
        }
    };
    tavrinel::detail::stop_workers();
    job_group older(2);
    if (older.helpers() != 2) GTEST_SKIP() << "no two workers";
    gated_job held[3];
    for (gated_job &j : held)
        older.submit(j);
    // Both workers hold one of the older group's jobs; its third is queued.
    while (held[0].started < 0 || held[1].started < 0)
        std::this_thread::yield();
    job_group newer(2); // starts no worker: the pool has two
    gated_job wanted;
    wanted.open = true;
    newer.submit(wanted);
    held[0].open = true; // one worker comes free
    while (wanted.started < 0 && held[2].started < 0)
        std::this_thread::yield();
    EXPECT_GE(wanted.started.load(), 0) << "the older group's third job went first";
    for (gated_job &j : held)
        j.open = true;
    newer.wait(wanted);
    older.wait_all();
}

// The exported calls on several threads at once: each gives the bytes and
// counts it gives alone. Short inputs as well as long ones, so that the end
// of a stream (where the encoder works in a scratch buffer of its own) is a
// large part of every call.
TEST(Threads, ConcurrentCallsGiveTheOneThreadResults) {
    struct sample {
        std::vector<uint8_t> input, stream;
        int32_t bits = 0;
    };
    std::vector<sample> jobs;
    const data_kind kinds[] = {data_kind::weights, data_kind::text, data_kind::uniform,
                               data_kind::runs};
    for (int i = 0; i < 8; ++i) {
        sample j;
        const std::size_t n =
            i % 2 ? 20000 + 997 * static_cast<std::size_t>(i) : 1 + 7 * static_cast<std::size_t>(i);
        j.input = tavrinel::testing::make_data(kinds[i % 4], n, static_cast<uint64_t>(i));
        j.stream.resize(tavrinel::max_compressed_size(j.input.size()));
        j.bits =
            compress_buffer(j.input.data(), static_cast<int32_t>(j.input.size()), j.stream.data());
        jobs.push_back(std::move(j));
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (const sample &j : jobs) {
        workers.emplace_back([&] {
            std::vector<uint8_t> stream(j.stream.size()), back(j.input.size());
            const int rounds = j.input.size() < 100 ? 20000 : 40;
            for (int round = 0; round < rounds; ++round) {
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
    EXPECT_EQ(failures.load(), 0);
}

#ifndef _WIN32
// A child of a fork finishes the groups of the thread that forked, though
// the workers that were running its jobs are the parent's, and its own
// threaded calls work; the parent goes on as before. (Not under the thread
// sanitizer, which stops a child that starts threads.)
TEST(Fork, ChildFinishesTheGroupsOfTheThreadThatForked) {
#ifdef TAVRINEL_TESTS_EMULATED
    GTEST_SKIP() << "qemu-user fails when a forked child of a threaded program starts threads";
#endif
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP()
        << "the thread sanitizer stops a forked child of a threaded program that starts threads";
#endif
    struct held_job : job {
        std::atomic<bool> *release = nullptr;
        std::atomic<int> started{0}, finished{0};
        held_job() {
            run = [](job &base) {
                auto &j = static_cast<held_job &>(base);
                j.started.fetch_add(1);
                while (!j.release->load())
                    std::this_thread::yield();
                j.finished.fetch_add(1);
            };
        }
    };
    std::atomic<bool> release{false};
    std::vector<held_job> jobs(6);
    job_group group(4);
    ASSERT_GT(group.helpers(), 0u);
    for (auto &j : jobs) {
        j.release = &release;
        group.submit(j);
    }
    // Wait until the workers hold jobs.
    while (std::count_if(jobs.begin(), jobs.end(), [](const held_job &j) {
               return j.started > 0;
           }) < static_cast<std::ptrdiff_t>(group.helpers()))
        std::this_thread::yield();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        release = true;
        group.wait_all();
        bool ok = std::all_of(jobs.begin(), jobs.end(),
                              [](const held_job &j) { return j.finished == 1; });
        const auto data = tavrinel::testing::make_data(data_kind::text, 3 << 20);
        std::vector<uint8_t> stream(tavrinel::max_compressed_size(data.size()));
        const auto r = tavrinel::compress_parallel(data, stream, 4);
        ok = ok && r && r.bytes() == tavrinel::compress(data).size();
        _exit(ok ? 0 : 1);
    }
    release = true;
    group.wait_all();
    for (const auto &j : jobs)
        EXPECT_EQ(j.finished.load(), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

} // namespace
