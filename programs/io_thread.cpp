/*
 * Runs one piece of work at a time on a second thread, and builds double-buffered writes on that.
 * post() and serve() hand work over through work_ and busy_ under mutex_, with changed_ waking
 * either side. What the work throws is kept in failure_ until the caller's next wait(), which
 * post() also makes.
 */
#include "io_thread.h"

#include <system_error>
#include <utility>

#include "platform.h"
#include "signals.h"

namespace tavrinel::tool {

io_thread::~io_thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool io_thread::post(std::function<void()> work) {
    wait();
    if (!tried_) start();
    if (!thread_.joinable()) return false;
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        busy_ = true;
    }
    changed_.notify_all();
    return true;
}

void io_thread::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    // Cleared as it is thrown, so one failure is reported once.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void io_thread::start() {
    // Set before the attempt, so that a failed start is not tried again.
    tried_ = true;
    blocked_signals blocked;
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error &) {
    }
}

void io_thread::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return busy_ || stopping_; });
        // busy_ is tested before stopping_ counts, so work already posted still runs before the
        // thread ends.
        if (!busy_) return;
        const std::function<void()> work = std::move(work_);
        lock.unlock();
        std::exception_ptr failed;
        try {
            work();
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        failure_ = failed;
        busy_ = false;
        changed_.notify_all();
    }
}

void write_behind::put(int fd, const std::string &name, io_buffer &buffer, std::size_t n) {
    if (!thread_) thread_ = std::make_unique<io_thread>();
    // The thread writes from spare_, so it must be idle before the resize and swap below.
    thread_->wait();
    if (spare_.size() != buffer.size()) spare_.resize(buffer.size());
    std::swap(buffer, spare_);
    const auto written = [this, fd, name, n] { write_all(fd, spare_.data(), n, name); };
    if (!thread_->post(written)) written();
}

void write_behind::finish() {
    if (thread_) thread_->wait();
}

} // namespace tavrinel::tool
