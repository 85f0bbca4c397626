// The tool's own thread for I/O, and the writes behind the coding that it
// carries.
#ifndef TAVRINEL_TOOL_IO_THREAD_H
#define TAVRINEL_TOOL_IO_THREAD_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "io_buffer.h"

namespace tavrinel::tool {

// A thread for I/O: one transfer at a time runs on it while the caller
// codes, so that reading the next piece and writing the last one overlap
// the coding. Sources read ahead on one from regular files only (a read
// from a pipe or terminal could wait for ever after the last piece was
// wanted); sinks write behind on one to regular files and to standard
// output (but a character device), whose wait is the one a write of the
// caller's would have. The thread starts on the first transfer, with every
// signal blocked (they reach the main thread); where it cannot start, the
// caller does the work.
class io_thread {
  public:
    io_thread() = default;
    io_thread(const io_thread &) = delete;
    io_thread &operator=(const io_thread &) = delete;
    // Waits for the transfer posted (a failure of it is dropped).
    ~io_thread();

    // Runs work on the thread, once the one posted before has run; false
    // (running nothing) where no thread could be started.
    bool post(std::function<void()> work);
    // Returns once the work posted has run; throws what it threw.
    void wait();

  private:
    void start();
    void serve();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    std::exception_ptr failure_;
    bool busy_ = false, stopping_ = false, tried_ = false;
};

// The writes of a sink to a file descriptor, on an io_thread: put() hands
// over the buffer to write and takes back the one written before.
class write_behind {
  public:
    void put(int fd, const std::string &name, io_buffer &buffer, std::size_t n);
    // Every byte put is written; throws the failure of a write.
    void finish();

  private:
    std::unique_ptr<io_thread> thread_;
    io_buffer spare_;
};

} // namespace tavrinel::tool

#endif
