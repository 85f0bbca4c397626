// job_group (pool.h) where the library is built without threads
// (TAVRINEL_THREADS=OFF): no pool and no workers. A group is the caller
// alone: a job runs when it is waited for, in the order the group's calls
// ask, as pool.cpp runs them where no worker could be started.
#include "pool.h"

#include "debug_assert.h"

namespace tavrinel::detail {

unsigned hardware_threads() noexcept {
    return 1;
}

void stop_workers() noexcept {}

job_group::job_group(unsigned threads) noexcept
    : max_active_(std::clamp(threads, 1u, MAX_THREADS)) {}

job_group::~job_group() {
    wait_all();
}

void job_group::submit(job &j) noexcept {
    queue(j, false);
}

void job_group::submit_first(job &j) noexcept {
    queue(j, true);
}

void job_group::queue(job &j, bool first) {
    TAVRINEL_ASSERT(j.state_ != job::state::queued && j.state_ != job::state::running);
    TAVRINEL_ASSERT(j.run != nullptr);
    j.group_ = this;
    j.state_ = job::state::queued;
    if (first)
        queued_.push_front(j);
    else
        queued_.push_back(j);
}

// Takes `wanted` (queued) or else the first queued job off the queue.
job *job_group::take_queued(job *wanted) {
    return queued_.take(wanted);
}

void job_group::run_here(job &j) {
    j.state_ = job::state::running;
    j.run(j);
    j.state_ = job::state::done;
}

void job_group::wait(job &j) noexcept {
    if (j.state_ == job::state::queued) run_here(*take_queued(&j));
}

void job_group::wait_all() noexcept {
    while (!queued_.empty())
        run_here(*take_queued(nullptr));
}

void job_group::cancel() noexcept {
    while (job *j = take_queued(nullptr))
        j->state_ = job::state::idle;
}

} // namespace tavrinel::detail
