// The library's threads: one pool of workers, started when first needed and
// shared by every threaded call (compress_parallel and expand_parallel, the
// streaming frame reader and writer, and through them the C API, the tool
// and the Python package).
//
// Built without threads (TAVRINEL_THREADS=OFF), pool_serial.cpp takes the
// place of pool.cpp: there are no workers and every group is the caller
// alone, as where no thread could be started.
//
// A call that wants threads makes a job_group and hands it jobs:
//
//   1. job_group g(threads): at most `threads` of the group's jobs run at
//      once, on workers the pool lends it (starting workers it lacks). It may
//      get none (no thread could be started): then the caller runs every job
//      itself, so a group always finishes, with the same results.
//   2. A job is a struct derived from job with run set; it lives (with what
//      it reads and writes) until it has run. g.submit(j) queues it, and
//      neither fails nor allocates.
//   3. g.wait(j) returns once j has run; the caller runs it itself only
//      where the pool has no worker to. Between waits the caller is free for
//      its own serial work (joining the output in order, reading and
//      writing). g.wait_all() waits for all, and so does the group's
//      destructor. g.cancel() drops the queued jobs (after an error, say)
//      and waits for those running.
//
// Results in order, in bounded memory (blocks coded on N threads, at most
// 2N in flight): keep a ring of 2N slots, each a job with its buffers, made
// once. Submit a slot when its input is there; to take output, wait() on
// the oldest slot, use its result, and refill and submit it again. Once
// running, nothing is allocated. The streaming writer and reader share one
// such ring (src/frame/block_slots.h).
//
// A job must give the same result if it is run again from its start: in the
// child of a fork, the jobs that were running on the parent's workers are
// run again on the caller (the workers do not exist in the child).
#ifndef TAVRINEL_POOL_H
#define TAVRINEL_POOL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tavrinel.hpp" // MAX_THREADS

namespace tavrinel::detail {

// The threads the machine runs at once, at least 1.
unsigned hardware_threads() noexcept;

// The threads for `units` pieces of work (blocks, or MiB of a stream) when
// `requested` are asked for, 0 meaning one per core: at least 1, at most
// `units`, and no more than MAX_THREADS.
inline unsigned threads_for(unsigned requested, std::uint64_t units) noexcept {
    const unsigned t = requested != 0 ? requested : hardware_threads();
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({t, units, MAX_THREADS})));
}

class job_group;
class thread_pool;

// Ends and joins the pool's workers; the next group starts new ones. For
// tests that count thread starts from none: no group may be alive.
void stop_workers() noexcept;

// A piece of work for a group: run(*this) is called once per submit, on a
// worker or on the thread that waits for it.
struct job {
    void (*run)(job &) = nullptr;

  private:
    friend class job_group;
    friend class job_queue;
    friend class thread_pool;
    enum class state : std::uint8_t { idle, queued, running, done };
    job *next_ = nullptr;
    job_group *group_ = nullptr;
    state state_ = state::idle;
};

// A group's queued jobs in order, linked through their next_.
class job_queue {
  public:
    bool empty() const { return head_ == nullptr; }
    void push_front(job &j) {
        j.next_ = head_;
        head_ = &j;
        if (tail_ == nullptr) tail_ = &j;
    }
    void push_back(job &j) {
        j.next_ = nullptr;
        (tail_ != nullptr ? tail_->next_ : head_) = &j;
        tail_ = &j;
    }
    // Takes `wanted` (which is queued here) or, if null, the first job off
    // the queue; null where it is empty.
    job *take(job *wanted) {
        job *prev = nullptr;
        job *j = head_;
        if (wanted != nullptr)
            while (j != wanted) {
                prev = j;
                j = j->next_;
            }
        if (j == nullptr) return nullptr;
        (prev != nullptr ? prev->next_ : head_) = j->next_;
        if (tail_ == j) tail_ = prev;
        j->next_ = nullptr;
        return j;
    }

  private:
    job *head_ = nullptr, *tail_ = nullptr;
};

class job_group {
  public:
    // A group of at most `threads` jobs at once (1 or 0: on the caller
    // alone, and the pool is not started).
    explicit job_group(unsigned threads) noexcept;
    ~job_group();
    job_group(const job_group &) = delete;
    job_group &operator=(const job_group &) = delete;

    // Queues j (not queued or running already) after the queued jobs, or
    // before them: for a job that frees what queued ones wait for.
    void submit(job &j) noexcept;
    void submit_first(job &j) noexcept;
    // Returns once j has run (at once if it was never submitted).
    void wait(job &j) noexcept;
    void wait_all() noexcept;
    // Takes the queued jobs back unrun (they may be submitted again) and
    // waits for those running.
    void cancel() noexcept;

    // Workers the pool had for the group when it was made, at most
    // `threads` (0: the caller alone).
    unsigned helpers() const noexcept { return helpers_; }

  private:
    friend class thread_pool;
    void queue(job &j, bool first);
    void recover_after_fork();
    void run_here(job &j);
    thread_pool *lock_pool();
    void wait_for(job *wanted);
    bool has_queued(const job *wanted) const;
    bool has_running(const job *wanted) const;
    job *take_queued(job *wanted);
    void finish(job &j);

    unsigned max_active_;
    unsigned helpers_ = 0;
    unsigned active_ = 0; // jobs running
    job_queue queued_;
    job *running_ = nullptr; // on workers or on the caller
    // Callers asleep in wait, and the job they wait for (null: any).
    unsigned waiters_ = 0;
    job *waiting_for_ = nullptr;
    job_group *next_ = nullptr;
    std::uint64_t generation_ = 0;
    bool pooled_ = false;
};

} // namespace tavrinel::detail

#endif
