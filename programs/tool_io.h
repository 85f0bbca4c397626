// Files for the tavrinel tool: inputs that are checked before they are read,
// outputs that touch no existing file until the new one is complete, and
// the signals that remove what was not finished.
#ifndef TAVRINEL_TOOL_IO_H
#define TAVRINEL_TOOL_IO_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tavrinel::tool {

// An error to report as "tavrinel: <what>"; the file goes on to the next.
struct failure {
    std::string what;
    bool broken_pipe = false; // standard output's reader has gone
};

// A buffer for reads and writes, aligned to a cache line: the kernel copies
// into such a buffer several times faster than into one that is not (256 MB
// of a cached file read in 1 MiB pieces: 22 ms at a line, 100-170 ms 16
// bytes past one, where new[] puts large arrays). Buffers of 2 MiB and more
// are aligned to, and asked for in, huge pages, so that their first touch
// costs a fault a 2 MiB page rather than one a 4 KiB page (expanding 256 MiB
// on 15 threads: 0.083 s against 0.12 s).
// Frees what io_buffer allocates, with the alignment it was allocated with.
struct aligned_release {
    std::size_t alignment = 64;
    void operator()(uint8_t *p) const;
};

class io_buffer {
  public:
    static constexpr std::size_t LINE = 64;
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    explicit io_buffer(std::size_t size = 0) { resize(size); }
    // A buffer of size bytes; the contents are not kept.
    void resize(std::size_t size);
    uint8_t *data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::span<uint8_t> span() { return {bytes_.get(), size_}; }

  private:
    std::unique_ptr<uint8_t[], aligned_release> bytes_;
    std::size_t size_ = 0;
};

// How a file is named in messages.
std::string display_name(const std::string &path);

// Puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later is taken for standard input or output; using a
// closed one then fails.
void open_standard_descriptors();

// Removes the temporary file being written when a terminating signal
// arrives (every one that can be caught), then dies of the signal. SIGXFSZ
// is ignored instead, so that a write past the file size limit fails with
// an error. Signals ignored by whoever started the tool stay ignored.
void install_signal_cleanup();

// Whether sig is ignored (as whoever started the tool may have asked).
bool signal_ignored(int sig);

// Blocks every signal on this thread while it lives: threads started meanwhile
// inherit the mask, so that signals reach the main thread only.
class blocked_signals {
  public:
    blocked_signals();
    ~blocked_signals();
    blocked_signals(const blocked_signals &) = delete;
    blocked_signals &operator=(const blocked_signals &) = delete;

  private:
    sigset_t old_;
};

bool is_terminal(int fd);

// A thread of the tool's own for I/O: one transfer at a time runs on it
// while the caller codes, so that reading the next piece and writing the
// last one overlap the coding. Reads ahead from regular files only (a read
// from a pipe or terminal could wait for ever after the last piece was
// wanted); writes behind to regular files and to standard output (but a
// character device), whose wait is the one a write of the caller's would
// have.
class io_thread;

// Writes a warning "tavrinel: <what>" unless warnings are off (-q).
void warn(const std::string &what);
void set_quiet(bool quiet);

// The regular files under a directory, depth first in name order; symbolic
// links are not followed.
std::vector<std::string> files_under(const std::string &dir);

// A file or standard input, read through a buffer.
class source {
  public:
    struct rules {
        // Refuse what is not a regular file (devices, FIFOs, symbolic links),
        // as file-to-file work and --rm do without -f.
        bool regular_only = false;
        // Refuse a file with other hard links (--rm without -f).
        bool single_link = false;
    };
    // Opens path ("-" is standard input). Refuses directories.
    source(const std::string &path, const rules &r);
    source(const source &) = delete;
    source &operator=(const source &) = delete;
    ~source();

    // The next n bytes of the input (fewer only at its end, none there),
    // read into the source's own buffer, which grows to n: valid until the
    // next call. Reads of a whole piece start at the buffer's aligned start.
    // From a regular file, the piece after it is read meanwhile, on an
    // io_thread.
    std::span<const uint8_t> next(std::size_t n);
    // Up to n bytes ahead (fewer only at the end), left to be read.
    std::span<const uint8_t> peek(std::size_t n);
    // Whether the input has no more bytes (reads ahead to know).
    bool at_end();

    // Removes the input file (--rm) if its name still leads to the file that
    // was read, and that file is as it was opened (its size, all of it read,
    // and its times); a device or a FIFO is never removed.
    void remove();
    // A regular file whose size or times changed since it was opened, or
    // that was not read to its end.
    bool changed() const;

    const std::string &path() const { return path_; }
    const std::string &name() const { return name_; }
    bool is_stdin() const { return stdin_; }
    bool is_regular() const { return S_ISREG(st_.st_mode); }
    const struct stat &status() const { return st_; }
    uint64_t total() const { return total_; }

  private:
    // Reads until n bytes are buffered (or the input ends), reading no more
    // than up to `upto` buffered.
    void fill(std::size_t n, std::size_t upto);
    // Takes the piece read ahead, if any, as the buffered bytes.
    void land();

    int fd_ = -1;
    bool stdin_ = false;
    std::string path_, name_;
    struct stat st_ {};  // of what was opened
    struct stat lst_ {}; // of the name itself (a symbolic link is not followed)
    io_buffer buf_;
    std::size_t start_ = 0, end_ = 0; // the bytes read and not yet handed out
    bool eof_ = false;
    uint64_t total_ = 0;
    // Reading ahead: the next piece, read into spare_ on ahead_.
    std::unique_ptr<io_thread> ahead_;
    io_buffer spare_;
    bool ahead_pending_ = false, ahead_eof_ = false;
    std::size_t ahead_got_ = 0;
};

// Where output goes. write() may fail with a failure; commit() makes the
// output final; a sink destroyed without commit() removes what it created
// and leaves every existing file as it was.
class sink {
  public:
    virtual ~sink() = default;
    virtual void write(const uint8_t *data, std::size_t n) = 0;
    // Writes the first n bytes of buffer, and gives back in buffer one of
    // the same size to fill next. A sink to a regular file, and standard
    // output unless a character device, write them on an io_thread
    // meanwhile (a failure is thrown by a later call).
    virtual void put(io_buffer &buffer, std::size_t n) { write(buffer.data(), n); }
    virtual void commit() {}
    uint64_t total() const { return total_; }

  protected:
    uint64_t total_ = 0;
};

// Discards everything (for --test).
class null_sink : public sink {
  public:
    void write(const uint8_t *, std::size_t n) override { total_ += n; }
};

struct output_rules {
    bool force = false;           // replace an existing output
    bool fsync = true;            // flush a new file to disk before it is moved into place
    const source *from = nullptr; // never written into; its mode, owner and times go to a new file
};

// Standard output; refuses a regular file that is the input.
std::unique_ptr<sink> open_stdout_sink(const source &from);

// The output file at path. A regular file is written to a temporary file
// beside it, which commit() moves into place without replacing anything that
// appeared meanwhile; an existing file is replaced only with rules.force,
// then keeping its mode and owner. Under force a file with other hard links
// keeps them: the complete new content is written first, then copied into
// the file, reserving or first writing the room it needs beyond the old
// size, so that a full disk leaves the old content whole. A new file (or one
// in place of a symbolic link, which only force replaces: its target is
// never written) gets the source's mode (less any setuid and setgid bit,
// with a warning), owner where permitted, and times. A character device or
// a FIFO is written into; a block device only under force. Refuses an output
// that is the input itself, standard input included.
std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules);

} // namespace tavrinel::tool

#endif
