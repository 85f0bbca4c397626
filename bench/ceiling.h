// T threads each doing a share of work of their own at once, nothing shared
// or joined: what the machine gives T threads of the work, the ceiling for
// a threaded call. The threads are started once and meet at a barrier
// before and after each run.
#ifndef TAVRINEL_BENCH_CEILING_H
#define TAVRINEL_BENCH_CEILING_H

#include <atomic>
#include <barrier>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

class ceiling_threads {
  public:
    // share(t) does share t, for t in [0, threads).
    ceiling_threads(unsigned threads, std::function<void(unsigned)> share)
        : share_(std::move(share)), start_(threads), end_(threads) {
        for (unsigned t = 1; t < threads; ++t)
            helpers_.emplace_back([this, t] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) return;
                    share_(t);
                    end_.arrive_and_wait();
                }
            });
    }
    ceiling_threads(const ceiling_threads &) = delete;
    ceiling_threads &operator=(const ceiling_threads &) = delete;
    ~ceiling_threads() {
        stop_ = true;
        start_.arrive_and_wait();
        helpers_.clear();
    }

    // Every share once, share 0 on the caller's thread; returns when all are done.
    void run() {
        start_.arrive_and_wait();
        share_(0);
        end_.arrive_and_wait();
    }

  private:
    std::function<void(unsigned)> share_;
    std::barrier<> start_, end_;
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> helpers_;
};

#endif
