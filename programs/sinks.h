// The tool's outputs: standard output, a file that touches no existing file
// until the new one is complete, or nothing (--test).
#ifndef TAVRINEL_TOOL_SINKS_H
#define TAVRINEL_TOOL_SINKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io_buffer.h"
#include "source.h"

namespace tavrinel::tool {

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
    bool ask = false;             // without force, ask before replacing one (ask_to_overwrite)
    bool fsync = true;            // flush a new file to disk before it is moved into place
    const source *from = nullptr; // never written into; its mode, owner and times go to a new file
};

// Standard output; refuses a regular file that is the input.
std::unique_ptr<sink> open_stdout_sink(const source &from);

// The output file at path (posix/file_sink.cpp). A regular file is written
// to a temporary file beside it, which commit() moves into place without
// replacing anything that appeared meanwhile; an existing file is replaced
// only with rules.force (or a yes to rules.ask). Then a file with other hard
// links keeps them, and its mode: the complete new content is written
// first, then copied into the file, reserving or first writing the room it
// needs beyond the old size, so that a full disk leaves the old content
// whole. A new file, one that replaces a file, and one in place of a
// symbolic link (whose target is never written) get the source's mode (less
// any setuid and setgid bit, with a warning), owner where permitted, and
// times; without a source file, what the umask leaves of 0666.
// A character device or a FIFO is written into; a block device only under
// force. Refuses an output that is the input itself, standard input
// included.
std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules);

} // namespace tavrinel::tool

#endif
