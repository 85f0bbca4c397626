// A file output's steps, the same on every system: written behind into a
// temporary file, then moved into place, or copied into a target with other
// hard links without risking its old content; or a device written into.
// The system's calls are the platform layer's (posix/file_sink.cpp,
// windows/file_sink.cpp), which derives from file_sink and opens it.
#ifndef TAVRINEL_TOOL_FILE_SINK_H
#define TAVRINEL_TOOL_FILE_SINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "io_thread.h"
#include "sinks.h"

namespace tavrinel::tool {

// How a file sink reaches its target.
enum class file_mode {
    create,   // a temporary file beside the target, moved into place only if none is there
    replace,  // the same, replacing the existing target (-f)
    in_place, // a temporary file, copied into the existing target (-f, other hard links)
    direct,   // a device, FIFO or pipe, written into
};

class file_sink : public sink {
  public:
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;

    void write(const uint8_t *data, std::size_t n) override;
    // A temporary file is written behind; a device or FIFO as it comes.
    void put(io_buffer &buffer, std::size_t n) override;
    void commit() override;

  protected:
    file_sink(file_mode kind, const std::string &target, bool fsync);
    // The derived destructor calls this first: the write-behind thread is
    // done with fd_ before the file is closed.
    void stop_writing() noexcept;
    [[noreturn]] void fail_with_last_error() const;
    // Keeps the temporary file (and names it in the failure): the target
    // was changed, so the new content is the one whole copy.
    [[noreturn]] void fail_keeping_new_content(const std::string &what);

    // The system's steps.
    // create, replace: the new file's attributes set and flushed to disk
    // (where fsync_), then moved to the target, closed, and no longer
    // registered for removal.
    virtual void finish_temp() = 0;
    virtual void place() = 0;
    // in_place: one run at a time copies into a target (waited for before
    // signals are blocked), then the target's size once it is checked to
    // be the file its name still leads to; its room reserved for size
    // bytes where the system can (refusing a full disk); size set; flushed
    // (where fsync_); closed, and the temporary file removed.
    virtual void flush_temp() = 0;
    virtual void lock_target() = 0;
    virtual uint64_t checked_target_size() = 0;
    virtual void reserve_target(uint64_t old_size, uint64_t size) = 0;
    // Bytes of the temporary file at at (0: none could be read), and bytes
    // written to the target at at (0 with the system's error).
    virtual std::size_t read_temp(uint8_t *into, std::size_t n, uint64_t at) = 0;
    virtual std::size_t write_target(const uint8_t *from, std::size_t n, uint64_t at) = 0;
    virtual bool set_target_end(uint64_t size) = 0;
    virtual bool flush_target() = 0;
    virtual void close_target_and_temp() = 0;
    // in_place, the target changed: the temporary file kept however the
    // tool ends from here (called with signals still blocked).
    virtual void keep_temp_file() = 0;
    // The system's last error, as messages say it.
    virtual std::string last_error() const = 0;
    // direct, and in_place after the copy: the file closed.
    virtual void close_file() = 0;

    const file_mode kind_;
    const std::string name_;
    const bool fsync_;
    int fd_ = -1;
    std::string temp_;
    bool keep_temp_ = false;

  private:
    void copy_range(uint64_t from, uint64_t to);
    void copy_in_place();

    write_behind writes_;
};

} // namespace tavrinel::tool

#endif
