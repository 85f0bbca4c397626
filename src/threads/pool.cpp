// The pool behind job_group (pool.h).
//
// One mutex guards the pool and every group: the groups with jobs, each
// group's queued and running jobs, and the workers' count. Jobs run outside
// it. Two condition variables: idle workers sleep on `work`, callers whose
// job runs on a worker sleep on `done`. Nothing spins: a job is at least
// tens of microseconds of coding, and a caller whose job is not done runs
// the group's queued jobs before it sleeps, so waking costs little beside
// it.
//
// Lifetime. The pool is made on first use in static storage that is never
// freed, and it starts workers only when a group asks for more than it has.
// - Unloading (dlclose, or exit): a static object's destructor stops the
//   workers and joins them, so no thread runs the library's code once it is
//   gone. Workers are idle then (nothing calls the library while it is
//   unloaded), so this does not wait for work.
// - Windows: a DLL's destructors run under the loader lock, which a thread
//   needs to exit, so joining there would hang. Instead each worker holds a
//   reference to the module, so FreeLibrary does not unload it while
//   workers live, and a worker that has had nothing to do for IDLE_EXIT
//   leaves with FreeLibraryAndExitThread: the module goes once the last has
//   left. At process exit the workers are gone before the destructors run.
// - fork: the child has the caller's thread alone. The handlers hold the
//   mutex across the fork (so the child's lists are whole), then the child
//   forgets the parent's workers and groups and counts a new generation; a
//   group of the caller's that sees it queues its running jobs again (the
//   workers that ran them are not in the child) and carries on.
#include "pool.h"

#include <algorithm>
#include <new>
#include <thread>

#include "debug_assert.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#ifdef __linux__
#include <sched.h>
#endif
#endif

namespace tavrinel::detail {

namespace {

#ifdef _WIN32
class native_mutex {
  public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK *get() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class native_condition {
  public:
    void wait(native_mutex &m) { SleepConditionVariableSRW(&cv_, m.get(), INFINITE, 0); }
    // False once milliseconds have passed without a wake-up.
    bool wait_for(native_mutex &m, DWORD milliseconds) {
        return SleepConditionVariableSRW(&cv_, m.get(), milliseconds, 0) != 0;
    }
    void notify_one() { WakeConditionVariable(&cv_); }
    void notify_all() { WakeAllConditionVariable(&cv_); }

  private:
    CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
};

// A worker that has had no job for this long leaves (see the file comment).
constexpr DWORD IDLE_EXIT_MS = 1000;
#else
class native_mutex {
  public:
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    pthread_mutex_t *get() { return &mutex_; }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class native_condition {
  public:
    void wait(native_mutex &m) { pthread_cond_wait(&cv_, m.get()); }
    void notify_one() { pthread_cond_signal(&cv_); }
    void notify_all() { pthread_cond_broadcast(&cv_); }

  private:
    pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
};
#endif

constexpr unsigned MAX_WORKERS = MAX_THREADS;

} // namespace

class thread_pool {
  public:
    static thread_pool &get() noexcept;

    // Starts workers until there are `wanted` (at most MAX_WORKERS), as far
    // as threads can be started; returns how many there are. Under mutex.
    unsigned reserve(unsigned wanted) noexcept;
    // Ends and joins the workers; later groups get none (or, restarting,
    // new ones). Not under mutex.
    void stop(bool restart = false) noexcept;

    // No worker will take a queued job. Under mutex.
    bool workers_gone() const noexcept { return workers == 0; }

    void link(job_group &g) noexcept;
    void unlink(job_group &g) noexcept;

    native_mutex mutex;
    native_condition work; // idle workers wait here
    native_condition done; // callers wait here for a job on a worker
    std::uint64_t generation = 0;

  private:
    thread_pool() noexcept;
    friend struct pool_holder;
    bool start_worker() noexcept;
    void serve() noexcept;
    job *take_job() noexcept;
    bool has_job() const noexcept;
#ifdef _WIN32
    static DWORD WINAPI worker_main(void *module);
#else
    static void *worker_main(void *);
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();
    pthread_t workers_[MAX_WORKERS];
#endif

    job_group *groups_ = nullptr; // every group with the pool, oldest first
    unsigned workers = 0;
    bool fork_safe_ = true; // the fork handlers are registered
    bool stopping_ = false;
};

namespace {

alignas(thread_pool) unsigned char pool_storage[sizeof(thread_pool)];

} // namespace

// Makes the pool on first use and stops it when the library is unloaded.
struct pool_holder {
    thread_pool *pool = new (pool_storage) thread_pool();
    ~pool_holder() { pool->stop(); }
};

thread_pool &thread_pool::get() noexcept {
    static pool_holder holder;
    return *holder.pool;
}

thread_pool::thread_pool() noexcept {
#ifndef _WIN32
    // Without the handlers a fork could copy a held mutex: start no thread.
    fork_safe_ = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
#endif
}

#ifdef _WIN32
DWORD WINAPI thread_pool::worker_main(void *module) {
    get().serve();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

bool thread_pool::start_worker() noexcept {
    // The worker's reference to the module its code is in.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&thread_pool::get), &module))
        return false;
    HANDLE thread = CreateThread(nullptr, 0, worker_main, module, 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

void thread_pool::stop(bool) noexcept {
    // Nothing to join: see the file comment. Workers may have been ended
    // holding the mutex at process exit, so it is not taken.
}
#else
void *thread_pool::worker_main(void *) {
    get().serve();
    return nullptr;
}

bool thread_pool::start_worker() noexcept {
    return pthread_create(&workers_[workers], nullptr, worker_main, nullptr) == 0;
}

void thread_pool::stop(bool restart) noexcept {
    mutex.lock();
    stopping_ = true;
    work.notify_all();
    const unsigned n = workers;
    mutex.unlock();
    for (unsigned i = 0; i < n; ++i)
        pthread_join(workers_[i], nullptr);
    mutex.lock();
    workers = 0;
    stopping_ = !restart;
    // A caller that came to wait as the workers left runs its jobs itself.
    done.notify_all();
    mutex.unlock();
}

void thread_pool::before_fork() {
    get().mutex.lock();
}

void thread_pool::after_fork_in_parent() {
    get().mutex.unlock();
}

void thread_pool::after_fork_in_child() {
    thread_pool &p = get();
    // The parent's workers and the threads that made its groups are not in
    // the child: fresh primitives, no workers, no groups.
    new (&p.mutex) native_mutex();
    new (&p.work) native_condition();
    new (&p.done) native_condition();
    p.workers = 0;
    p.groups_ = nullptr;
    ++p.generation;
}
#endif

unsigned thread_pool::reserve(unsigned wanted) noexcept {
    wanted = std::min(wanted, MAX_WORKERS);
    while (fork_safe_ && !stopping_ && workers < wanted && start_worker())
        ++workers;
    return workers;
}

void thread_pool::link(job_group &g) noexcept {
    g.next_ = nullptr;
    job_group **at = &groups_;
    while (*at != nullptr)
        at = &(*at)->next_;
    *at = &g;
}

void thread_pool::unlink(job_group &g) noexcept {
    for (job_group **at = &groups_; *at != nullptr; at = &(*at)->next_)
        if (*at == &g) {
            *at = g.next_;
            return;
        }
}

bool thread_pool::has_job() const noexcept {
    for (const job_group *g = groups_; g != nullptr; g = g->next_)
        if (!g->queued_.empty() && g->active_ < g->max_active_) return true;
    return false;
}

// The first queued job of the group with room that has the fewest jobs
// running, the oldest of those: a group made while an older one keeps its
// queue full (a streaming writer's) gets workers as they come free, not
// once the older one runs dry.
job *thread_pool::take_job() noexcept {
    job_group *pick = nullptr;
    for (job_group *g = groups_; g != nullptr; g = g->next_)
        if (!g->queued_.empty() && g->active_ < g->max_active_ &&
            (pick == nullptr || g->active_ < pick->active_))
            pick = g;
    if (pick == nullptr) return nullptr;
    ++pick->active_;
    return pick->take_queued(nullptr);
}

void thread_pool::serve() noexcept {
    mutex.lock();
    for (;;) {
        if (job *j = take_job()) {
            job_group &g = *j->group_;
            mutex.unlock();
            j->run(*j);
            mutex.lock();
            --g.active_;
            g.finish(*j);
            continue;
        }
        if (stopping_) break;
#ifdef _WIN32
        // Timed out with still no job: leave.
        if (!work.wait_for(mutex, IDLE_EXIT_MS) && !has_job()) {
            --workers;
            break;
        }
#else
        work.wait(mutex);
#endif
    }
    mutex.unlock();
}

// ---- Groups ---------------------------------------------------------------

job_group::job_group(unsigned threads) noexcept
    : max_active_(std::clamp(threads, 1u, MAX_THREADS)) {
    if (max_active_ == 1) return;
    thread_pool &p = thread_pool::get();
    p.mutex.lock();
    generation_ = p.generation;
    helpers_ = std::min(max_active_, p.reserve(max_active_));
    p.link(*this);
    pooled_ = true;
    p.mutex.unlock();
}

job_group::~job_group() {
    wait_all();
    if (!pooled_) return;
    thread_pool &p = thread_pool::get();
    p.mutex.lock();
    p.unlink(*this);
    p.mutex.unlock();
}

// Under the pool's mutex, in the child of a fork.
void job_group::recover_after_fork() {
    thread_pool &p = thread_pool::get();
    while (running_ != nullptr) {
        job *j = running_;
        running_ = j->next_;
        j->state_ = job::state::queued;
        queued_.push_front(*j);
    }
    active_ = 0;
    generation_ = p.generation;
    p.link(*this);
    helpers_ = std::min(max_active_, p.reserve(max_active_));
}

// Takes `wanted` (queued) or else the first queued job off the queue and
// counts it running.
job *job_group::take_queued(job *wanted) {
    job *j = queued_.take(wanted);
    if (j == nullptr) return nullptr;
    j->state_ = job::state::running;
    j->next_ = running_;
    running_ = j;
    return j;
}

void job_group::finish(job &j) {
    for (job **at = &running_; *at != nullptr; at = &(*at)->next_)
        if (*at == &j) {
            *at = j.next_;
            break;
        }
    j.next_ = nullptr;
    j.state_ = job::state::done;
    // Only the wake-up its caller waits for: a caller waiting for one job
    // of many in flight is not woken by each of the others.
    if (pooled_ && waiters_ > 0 && (waiting_for_ == nullptr || waiting_for_ == &j))
        thread_pool::get().done.notify_all();
}

// Runs j (taken off the queue) on the caller; the mutex is held around it
// when the group is pooled.
void job_group::run_here(job &j) {
    thread_pool *p = pooled_ ? &thread_pool::get() : nullptr;
    ++active_;
    if (p != nullptr) p->mutex.unlock();
    j.run(j);
    if (p != nullptr) p->mutex.lock();
    --active_;
    finish(j);
}

// The pool, its mutex held, for a pooled group (which, in the child of a
// fork, takes its running jobs back first); null for a group on the caller
// alone.
thread_pool *job_group::lock_pool() {
    if (!pooled_) return nullptr;
    thread_pool &p = thread_pool::get();
    p.mutex.lock();
    if (generation_ != p.generation) recover_after_fork();
    return &p;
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
    thread_pool *p = lock_pool();
    j.group_ = this;
    j.state_ = job::state::queued;
    if (first)
        queued_.push_front(j);
    else
        queued_.push_back(j);
    if (p != nullptr) {
        if (active_ < max_active_) p->work.notify_one();
        p->mutex.unlock();
    }
}

void job_group::wait(job &j) noexcept {
    wait_for(&j);
}

void job_group::wait_all() noexcept {
    wait_for(nullptr);
}

// Whether `wanted` (or, if null, any of the group's jobs) is queued, or
// running.
bool job_group::has_queued(const job *wanted) const {
    return wanted != nullptr ? wanted->state_ == job::state::queued : !queued_.empty();
}

bool job_group::has_running(const job *wanted) const {
    return wanted != nullptr ? wanted->state_ == job::state::running : running_ != nullptr;
}

// Returns once `wanted` (or, if null, every job of the group) has run.
void job_group::wait_for(job *wanted) {
    thread_pool *p = lock_pool();
    while (has_queued(wanted) || has_running(wanted)) {
        // The jobs waited for run here where no worker can take them.
        // Where workers can, the caller leaves them to them: running one
        // would hold up the serial work it waits to do, and the slots that
        // work frees.
        if (has_queued(wanted) && (p == nullptr || p->workers_gone())) {
            run_here(*take_queued(wanted));
            continue;
        }
        TAVRINEL_ASSERT(p != nullptr);
        // Two threads waiting on one group are each woken by every job.
        waiting_for_ = waiters_++ == 0 ? wanted : nullptr;
        p->done.wait(p->mutex);
        --waiters_;
    }
    if (p != nullptr) p->mutex.unlock();
}

void job_group::cancel() noexcept {
    thread_pool *p = pooled_ ? &thread_pool::get() : nullptr;
    if (p != nullptr) p->mutex.lock();
    while (job *j = queued_.take(nullptr))
        j->state_ = job::state::idle;
    if (p != nullptr) p->mutex.unlock();
    wait_all();
}

void stop_workers() noexcept {
    thread_pool::get().stop(true);
}

// ---- Thread counts --------------------------------------------------------

unsigned hardware_threads() noexcept {
#ifdef __linux__
    // The CPUs this process may run on (taskset, cgroups' cpusets).
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace tavrinel::detail
