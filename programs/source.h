// The tool's inputs: a file or standard input, checked before it is read,
// read through a buffer (ahead, on an io_thread, from a regular file), and
// removed for --rm only if it is still the file that was read.
#ifndef TAVRINEL_TOOL_SOURCE_H
#define TAVRINEL_TOOL_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "io_buffer.h"
#include "io_thread.h"
#include "platform_types.h"

namespace tavrinel::tool {

class source {
  public:
    struct rules {
        // Refuse what is not a regular file (devices, FIFOs, symbolic links),
        // as file-to-file work and --rm do without -f.
        bool regular_only = false;
        // With regular_only, take a FIFO too, named or through a symbolic
        // link (bash's <(cmd) is /dev/fd/N): file-to-file work without --rm.
        bool fifo_too = false;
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
    // io_thread (a regular file opened by name: in parts of READ_PART, on up
    // to READ_THREADS at once, and a piece of several parts READ_DEPTH
    // ahead).
    std::span<const uint8_t> next(std::size_t n);
    // From here on, a piece from next() stays valid and unchanged until the
    // call to next() or peek() after the following one (a third buffer):
    // for a writer that codes a piece while the next is read and handed to
    // it (writer_options::stable_input).
    void keep_last_piece() { keep_last_ = true; }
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
    bool is_regular() const;
    // The size of what was opened (of a regular file: its bytes).
    uint64_t size() const;
    const file_status &status() const { return st_; }
    uint64_t total() const { return total_; }

  private:
    // The buffer's size for peek() and the first reads.
    static constexpr std::size_t SOURCE_BUFFER = std::size_t{256} << 10;
    // One thread reads a file from tmpfs or the page cache at about 5 GB/s,
    // copying into pages it first touches, and several read in parallel
    // about as fast each: a piece of 16 MiB (compressing on 8 threads) is
    // read ahead in four parts at once (docs/performance.md, "The tool:
    // storing, and scaling on eight cores"). A piece of 4 MiB (one thread)
    // is one read.
    static constexpr std::size_t READ_PART = std::size_t{4} << 20;
    static constexpr std::size_t READ_THREADS = 4;

    // Reads until n bytes are buffered (or the input ends), reading no more
    // than up to `upto` buffered.
    void fill(std::size_t n, std::size_t upto);
    // Takes the piece read ahead, if any, as the buffered bytes.
    void land();
    // With keep_last_piece, moves the bytes not yet handed out into kept_,
    // which becomes the buffer, keeping the last piece where it is.
    void leave_last_piece();

    int fd_ = -1;
    bool stdin_ = false;
    std::string path_, name_;
    file_status st_{};  // of what was opened
    file_status lst_{}; // of the name itself (a symbolic link is not followed)
    io_buffer buf_;
    std::size_t start_ = 0, end_ = 0; // the bytes read and not yet handed out
    bool eof_ = false;
    uint64_t total_ = 0;
    bool keep_last_ = false, handed_out_ = false; // handed out: a piece from buf_
    io_buffer kept_;                              // with keep_last_, the piece before
    // A regular file opened by name is read at offsets (read_at), the next
    // at offset_.
    bool by_offset_ = false;
    uint64_t offset_ = 0;
    // A piece read ahead: n bytes at `at`, read into bytes in parts, each on
    // its own io_thread.
    struct part_read {
        std::size_t size = 0, got = 0;
        bool eof = false;
    };
    struct piece_ahead {
        io_buffer bytes;
        uint64_t at = 0;
        std::size_t size = 0;
        std::unique_ptr<io_thread> threads[READ_THREADS];
        part_read parts[READ_THREADS];
        std::size_t posted = 0; // parts
    };
    // Pieces of several parts (on threads) are read READ_DEPTH ahead: such
    // a piece is coded in about the time its parts take to read, on cores
    // the coding shares, and one ahead left next() waiting 18-27 ms of a
    // 50 ms `-T8 -c` of 512 MB; two ahead, 4-11 ms (docs/performance.md,
    // "The tool: storing, and scaling on eight cores").
    static constexpr std::size_t READ_DEPTH = 2;
    piece_ahead ahead_[READ_DEPTH];
    std::size_t first_ahead_ = 0, pieces_ahead_ = 0; // the ring of pieces posted
    // Starts reading the pieces of n bytes after those read or posted, up to
    // READ_DEPTH of them (one of a single part, or read without offsets).
    void read_ahead(std::size_t n);
    // Starts reading a's piece in parts; false where not all could be posted.
    bool post_piece(piece_ahead &a);
    // Reads the part [from, to) of a's piece into a.bytes.
    void read_part(piece_ahead &a, std::size_t part, std::size_t from, std::size_t to);
    // Waits for a's parts; throws the first failure.
    static void wait_piece(piece_ahead &a);
    // The oldest piece posted, taken off the ring (one at least is posted).
    piece_ahead &take_oldest();
    // Waits for the pieces still ahead and drops them, failures and all (the
    // bytes are read again when wanted).
    void drop_ahead();
    // Waits for every read in flight (before the file is closed).
    void stop_reading();
};

} // namespace tavrinel::tool

#endif
