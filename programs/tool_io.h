// Files for the tavrinel tool: a buffered source, and sinks that never
// clobber what they did not create.
#ifndef TAVRINEL_TOOL_IO_H
#define TAVRINEL_TOOL_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace tavrinel::tool {

// An error to report as "tavrinel: <what>"; the file goes on to the next.
struct failure {
    std::string what;
};

// How a file is named in messages.
std::string display_name(const std::string &path);

// A file or standard input, read through a buffer.
class source {
  public:
    // Opens path ("-" is standard input). Refuses directories.
    explicit source(const std::string &path);
    source(const source &) = delete;
    source &operator=(const source &) = delete;
    ~source();

    // Reads up to n bytes into dst, fewer only at the end of the input.
    std::size_t read(uint8_t *dst, std::size_t n);
    // Whether the input has no more bytes (reads ahead to know).
    bool at_end();

    const std::string &path() const { return path_; }
    const std::string &name() const { return name_; }
    bool is_stdin() const { return fd_ == 0; }
    const struct stat &status() const { return st_; }
    uint64_t total() const { return total_; }

  private:
    std::size_t fill();

    int fd_ = -1;
    std::string path_, name_;
    struct stat st_ {};
    std::unique_ptr<uint8_t[]> buf_;
    std::size_t start_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t total_ = 0;
};

// Where output goes. write() may fail with a failure; commit() makes the
// output final; a sink destroyed without commit() removes what it created.
class sink {
  public:
    virtual ~sink() = default;
    virtual void write(const uint8_t *data, std::size_t n) = 0;
    virtual void commit() {}
    uint64_t total() const { return total_; }

  protected:
    uint64_t total_ = 0;
};

// Discards everything (for --test and --list).
class null_sink : public sink {
  public:
    void write(const uint8_t *, std::size_t n) override { total_ += n; }
};

struct output_rules {
    bool force = false;           // replace an existing output
    bool fsync = true;            // flush a new file to disk before it is renamed into place
    const source *from = nullptr; // its mode and times go to a new file
};

// Standard output, or the file path (see open_file_sink).
std::unique_ptr<sink> open_stdout_sink();

// A regular file is written to a temporary file beside it and renamed into
// place on commit; an existing one is replaced only with rules.force, and
// then keeps its mode (a new one gets the source's). A file with several
// hard links is written in place under force, so that its links stay. An
// output that is not a regular file (a device, a FIFO) is written into.
// A symbolic link is never replaced: under force its target is written.
// Refuses an output that is the input itself.
std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules);

// Removes the temporary file of the sink being written when SIGINT, SIGTERM
// or SIGHUP arrives, then dies of the signal.
void install_signal_cleanup();

bool is_terminal(int fd);

} // namespace tavrinel::tool

#endif
