// Tavrinel C++ API: the same stream format as the C functions, with every
// buffer given as a span, so that no call reads or writes outside them.
// Nothing here throws, except std::bad_alloc from the vector forms and from
// the constructors of the streaming objects. Every function may be called
// from any number of threads at once; a streaming object by one at a time.
#ifndef TAVRINEL_HPP
#define TAVRINEL_HPP

// C++20 or later: above C++17's 201703 (MSVC tells it in _MSVC_LANG).
#if !defined(__cplusplus) || (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "tavrinel.hpp needs C++20; from C or older C++, use the C API: tavrinel_c.h"
#endif

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tavrinel_version.h"

// The shared C++ library exports the names marked TAVRINEL_CPP_API, and
// nothing else.
#if defined(TAVRINEL_CPP_BUILDING) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define TAVRINEL_CPP_API __attribute__((visibility("default")))
#else
#define TAVRINEL_CPP_API
#endif

namespace tavrinel {

// ---- Buffers -----------------------------------------------------------------
//
// Every buffer parameter is an input_bytes or an output_bytes: a std::span of
// bytes that any contiguous, sized run of byte-sized elements converts to (char,
// signed char, unsigned char, std::uint8_t, char8_t, std::byte): a std::span,
// std::vector, std::string, std::string_view, std::array, a C array, or a
// pointer and a length, {p, n}. A C array of text holds its terminating NUL;
// pass a std::string_view for the text alone. Outputs take writable elements
// only, and no temporary container. Both are spans (of std::uint8_t), so
// functions use them as such.

template <class T>
inline constexpr bool is_byte_type =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, char8_t> || std::is_same_v<T, std::byte>;

template <class T>
concept byte_sized = is_byte_type<std::remove_cv_t<T>>;

template <class T>
concept writable_byte = byte_sized<T> && !std::is_const_v<T>;

template <class R>
concept byte_range = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    byte_sized<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

// A range that outlives the call: a named container, or a view such as a span.
template <class R>
concept lasting_range = std::is_lvalue_reference_v<R> || std::ranges::borrowed_range<R>;

template <class R>
concept writable_byte_range = byte_range<R> && lasting_range<R> &&
    writable_byte<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

class input_bytes : public std::span<const std::uint8_t> {
  public:
    input_bytes() noexcept = default;
    input_bytes(std::span<const std::uint8_t> bytes) noexcept : span(bytes) {}
    template <byte_sized T>
    input_bytes(const T *p, std::size_t n) noexcept
        : span(reinterpret_cast<const std::uint8_t *>(p), n) {}
    template <byte_range R>
    input_bytes(R &&range) noexcept
        : input_bytes(std::ranges::data(range), std::ranges::size(range)) {}
};

class output_bytes : public std::span<std::uint8_t> {
  public:
    output_bytes() noexcept = default;
    output_bytes(std::span<std::uint8_t> bytes) noexcept : span(bytes) {}
    template <writable_byte T>
    output_bytes(T *p, std::size_t n) noexcept : span(reinterpret_cast<std::uint8_t *>(p), n) {}
    template <writable_byte_range R>
    output_bytes(R &&range) noexcept
        : output_bytes(std::ranges::data(range), std::ranges::size(range)) {}
};

// The version of the library that is running, "MAJOR.MINOR.PATCH", and the
// number MAJOR * 10000 + MINOR * 100 + PATCH; the TAVRINEL_VERSION_* macros
// give the version of the headers compiled against.
TAVRINEL_CPP_API std::string_view version_string() noexcept;
TAVRINEL_CPP_API unsigned version_number() noexcept;

enum class error {
    ok = 0,
    output_too_small, // compress: the stream does not fit the output span
    truncated,        // expand: no end code within the given bytes (cut short or corrupt)
    output_full,      // expand, frames, blocks: more bytes than the output span holds
    // The frame format (docs/format.md):
    not_a_frame,         // the bytes do not start with a frame's magic number
    unsupported_version, // a frame of a version this library does not know
    reserved_bits,       // a reserved bit of the frame header is set
    header_checksum,     // the frame header does not match its check byte
    bad_block_type,      // a block of unknown type
    bad_block_size,      // a block larger than the frame's block size
    corrupt_block,       // a coded block does not decode to exactly its sizes
    block_checksum,      // a block's bytes do not match its checksum
    content_checksum,    // the frame's bytes do not match its content checksum
    frame_truncated,     // the input ends inside a frame (before its end mark)
    // Arguments and streaming objects (the C API has the same values):
    bad_argument = 14, // an argument out of its range (in C: also a NULL pointer)
    block_size_limit,  // a frame's block size is above the reader's max_block_log
    bad_state,         // a call the stream's state does not allow (data after the end)
    out_of_memory,     // a streaming object could not allocate its buffers
    empty_input,       // frames: the input has no byte at all, so no frame
};

// A short English description of e, for messages.
TAVRINEL_CPP_API std::string_view message(error e) noexcept;
// message(e) as a reader of frames tells it: not_a_frame is "not in
// Tavrinel format" at the input's start and "trailing garbage after the last
// frame" once a frame or skippable frame was read.
TAVRINEL_CPP_API std::string_view reading_message(error e, bool after_a_frame) noexcept;

// Output size that always suffices for n input bytes, (11 * (n + 1)) / 8 + 1:
// no code exceeds 11 bits. Saturates at SIZE_MAX where that is larger.
constexpr std::size_t max_compressed_size(std::size_t n) noexcept {
    // n + (3 * n + 11) / 8 + 1, computed so that nothing overflows.
    const std::size_t extra = n / 8 * 3 + (n % 8 * 3 + 11) / 8 + 1;
    return n > SIZE_MAX - extra ? SIZE_MAX : n + extra;
}

// Output size with which expand of n stream bytes never reports output_full,
// n / 3 * 8 + n % 3 * 8 / 3 (8n / 3 rounded down): every code takes at least
// 3 bits, so an unterminated stream is reported as truncated. Saturates at
// SIZE_MAX where that is larger.
constexpr std::size_t max_expanded_size(std::size_t n) noexcept {
    return n / 3 > (SIZE_MAX - 5) / 8 ? SIZE_MAX : n / 3 * 8 + n % 3 * 8 / 3;
}

struct compress_result {
    error status = error::ok;
    std::uint64_t bits = 0; // stream length in bits, end code included (on ok)

    // Stream bytes written: (bits + 7) / 8.
    std::size_t bytes() const noexcept { return static_cast<std::size_t>((bits + 7) / 8); }
    explicit operator bool() const noexcept { return status == error::ok; }
};

struct expand_result {
    error status = error::ok;
    std::size_t written = 0;  // bytes stored in out: out[0, written)
    std::size_t consumed = 0; // stream bytes used, up to the byte holding the last bit
                              // of the end code (on ok) or of the last whole symbol
    explicit operator bool() const noexcept { return status == error::ok; }
};

// Input and output buffers of one call must not overlap: no call works in
// place. This is the caller's promise, not checked (the C API checks it).

// Compresses in into out, reading all of in, and writes exactly bytes() bytes of out. If out is
// shorter than max_compressed_size(in.size()), the stream's size is counted
// first and output_too_small returned, with nothing written, when it does not
// fit.
TAVRINEL_CPP_API compress_result compress(input_bytes in, output_bytes out) noexcept;

// Expands the stream at the start of in into out. Reads only in and writes
// only out, whatever the bytes: the decoded bytes to out[0, written), and it
// may overwrite up to 3 bytes after them where out has room (it stores whole
// words). It may read any byte of in, also past the end code (it loads whole
// words), but the bytes after the end code's byte never change what it
// returns or writes, so streams may be concatenated: consumed says where the
// next one starts. On an error, written and consumed tell how far decoding
// got: the bytes written are those of the whole symbols before the point of
// failure.
TAVRINEL_CPP_API expand_result expand(input_bytes in, output_bytes out) noexcept;

// The stream of in, (bits + 7) / 8 bytes, padded with zero bits.
TAVRINEL_CPP_API std::vector<std::uint8_t> compress(input_bytes in);

struct expanded {
    expand_result result;
    std::vector<std::uint8_t> data; // the first result.written bytes of the stream
};

// Expands the stream at the start of in into a new vector.
TAVRINEL_CPP_API expanded expand(input_bytes in);

// ---- One stream on several threads -----------------------------------------
//
// The same stream as compress(in, out), and the same results as expand(in,
// out), computed by up to `threads` threads (0: one per core) of the
// library's pool, which starts them on first use and keeps them for later
// calls (from any thread). Inputs of less than 1 MiB per thread use fewer
// threads, and small ones none but the caller's. Both allocate scratch
// buffers (up to about 4 MiB a thread); where memory or threads are short
// they run on the threads they have, or as the one-thread call, with the
// same result.
// compress_parallel spreads the work only when out holds
// max_compressed_size(in.size()). expand_parallel reads in beyond the end
// code, within in; where the stream is truncated or does not fit out, it
// gives the one-thread result. Streams whose parts never fall into step (a
// run of one byte value) decode at about the one-thread speed.
TAVRINEL_CPP_API compress_result compress_parallel(input_bytes in, output_bytes out,
                                                   unsigned threads = 0) noexcept;
TAVRINEL_CPP_API expand_result expand_parallel(input_bytes in, output_bytes out,
                                               unsigned threads = 0) noexcept;

// The most threads one call or streaming object uses: a larger count asks
// for this many.
inline constexpr unsigned MAX_THREADS = 256;

// The threads a call uses when asked for `requested` threads (0: one per
// core this process may run on) for `units` independent pieces of work
// (blocks, or MiB of a stream): at least 1, at most `units` and
// MAX_THREADS. A caller that knows its input's size takes the count from
// here, so as not to ask for memory (writer_memory, reader_memory) for
// threads its blocks cannot keep busy.
TAVRINEL_CPP_API unsigned choose_threads(unsigned requested,
                                         std::uint64_t units = UINT64_MAX) noexcept;

// ---- The frame format -------------------------------------------------------
//
// A frame (docs/format.md) wraps the stream in what a file needs: a magic
// number, a version, independent blocks of at most block_size() bytes each,
// checksums and an end mark. Blocks are coded with the same static code, or
// stored as they are where coding would not make them smaller. Frames and
// skippable frames may follow one another; expand_frame reads them all.

inline constexpr unsigned MIN_BLOCK_LOG = 16;
inline constexpr unsigned MAX_BLOCK_LOG = 24;
inline constexpr unsigned DEFAULT_BLOCK_LOG = 20; // 1 MiB blocks
inline constexpr std::size_t FRAME_HEADER_SIZE = 7;
inline constexpr std::size_t END_MARK_SIZE = 9;
// A block's header and checksum take at most this many bytes.
inline constexpr std::size_t MAX_BLOCK_OVERHEAD = 11;

// Every call that takes options checks them first: out of range, they give
// bad_block_size (or 0, or SIZE_MAX, as each call says).
struct frame_options {
    unsigned block_log = DEFAULT_BLOCK_LOG; // block size 2^block_log, 16 to 24
    bool block_checksums = true;            // a checksum per block, checked before use

    bool valid() const noexcept { return block_log >= MIN_BLOCK_LOG && block_log <= MAX_BLOCK_LOG; }
    // 2^block_log, or 0 where block_log is out of range.
    std::size_t block_size() const noexcept { return valid() ? std::size_t{1} << block_log : 0; }
};

// Frame size that always suffices for n bytes, or SIZE_MAX where it would
// not fit a size_t. Blocks that coding would not shrink are stored, so a
// frame is at most the bytes plus a few per block.
TAVRINEL_CPP_API std::size_t max_frame_size(std::size_t n, frame_options options = {}) noexcept;

struct frame_result {
    error status = error::ok;
    std::size_t written = 0;  // bytes stored in out
    std::size_t consumed = 0; // input bytes of the whole frames read (on an error, before it)
    explicit operator bool() const noexcept { return status == error::ok; }
};

// Compresses in as one frame into out, writing only out[0, written):
// output_too_small (nothing written) unless out holds
// max_frame_size(in.size(), options) bytes. Options outside their range give
// bad_block_size.
TAVRINEL_CPP_API frame_result compress_frame(input_bytes in, output_bytes out,
                                             frame_options options = {}) noexcept;
TAVRINEL_CPP_API std::vector<std::uint8_t> compress_frame(input_bytes in,
                                                          frame_options options = {});

// Expands every frame in in, one after another, skipping skippable frames,
// into out; in must end where a frame ends (an empty in is empty_input).
// Reads only in and writes only
// out. Each block is decoded where its bytes go and checked (sizes, padding,
// checksums) before it counts: out[0, written) holds the bytes of whole,
// checked blocks, also on an error. out past written is scratch: it may
// change, and after an error may hold bytes of a block that failed its
// checks. The content checksum of a frame is only known at its end, so on
// content_checksum its bytes are counted in written all the same.
TAVRINEL_CPP_API frame_result expand_frame(input_bytes in, output_bytes out) noexcept;

// The number of bytes expand_frame would yield, from the block headers
// alone (nothing is decoded or checked beyond the headers); empty_input for
// an empty in.
struct content_size_result {
    error status = error::ok;
    std::uint64_t size = 0;
    explicit operator bool() const noexcept { return status == error::ok; }
};
TAVRINEL_CPP_API content_size_result frame_content_size(input_bytes in) noexcept;

struct expanded_frame {
    frame_result result;
    std::vector<std::uint8_t> data; // the first result.written bytes
};
TAVRINEL_CPP_API expanded_frame expand_frame(input_bytes in);

// ---- Frames piece by piece, for bounded memory and parallel blocks ---------
//
// A writer writes the header, then encode_block for each block of at most
// block_size() bytes (these may run on several threads at once: each is a
// pure function of its input), then the end mark with the content checksum
// of all the bytes, in order. A reader does the same backwards.

// Writes the FRAME_HEADER_SIZE bytes of a frame header; out must hold them.
// Returns 0 (writing nothing) if the options are out of range.
TAVRINEL_CPP_API std::size_t write_frame_header(frame_options options, output_bytes out) noexcept;

// max_compressed_size(n) + MAX_BLOCK_OVERHEAD, saturating at SIZE_MAX: room
// for a block of n bytes with its whole stream written out, whatever the
// bytes. encode_block itself needs only n + MAX_BLOCK_OVERHEAD.
constexpr std::size_t encoded_block_bound(std::size_t n) noexcept {
    const std::size_t stream = max_compressed_size(n);
    return stream > SIZE_MAX - MAX_BLOCK_OVERHEAD ? SIZE_MAX : stream + MAX_BLOCK_OVERHEAD;
}

// Writes one block of 1 to block_size() bytes of data: coded, or stored if
// coding would not make it smaller. out must hold data.size() +
// MAX_BLOCK_OVERHEAD bytes; the stream's exact size is counted from the
// code's lengths, so a block that is stored is copied, never coded. Reads
// all of data, and writes only the block's bytes at the start of out,
// whatever room follows them. Returns the block's size in bytes, 0 if the
// options are out of range, data is empty or larger than block_size(), or
// out is too small (nothing is written then).
TAVRINEL_CPP_API std::size_t encode_block(frame_options options, input_bytes data,
                                          output_bytes out) noexcept;

// Writes the END_MARK_SIZE bytes of an end mark for the given content checksum.
TAVRINEL_CPP_API std::size_t write_end_mark(std::uint64_t content_checksum,
                                            output_bytes out) noexcept;

// The content checksum: XXH64 (seed 0) of the decoded bytes, in order.
class TAVRINEL_CPP_API content_hasher {
  public:
    content_hasher() noexcept;
    void update(input_bytes bytes) noexcept;
    std::uint64_t digest() const noexcept;

  private:
    alignas(8) unsigned char state_[96];
};

// What starts at in: a frame header or a skippable frame. Reads at most the
// first 8 bytes of in. With too few bytes for it the status is
// frame_truncated and needed says how many it takes; a header whose block log
// is out of range is bad_block_size.
struct frame_start {
    error status = error::ok;
    bool skippable = false;
    frame_options options;
    std::size_t header_size =
        0; // bytes of the header (or of the skippable frame's magic and length)
    std::uint64_t skip_size = 0; // skippable: bytes that follow the header and are skipped
    std::size_t needed = 0;      // frame_truncated: input bytes needed
};
TAVRINEL_CPP_API frame_start read_frame_start(input_bytes in) noexcept;

enum class block_type : std::uint8_t { end = 0, coded = 1, stored = 2 };

// A block header at the start of in, read under the frame's options: at most
// MAX_BLOCK_OVERHEAD bytes of in are read. Options out of range, or a block
// larger than their block_size(), give bad_block_size.
struct block_header {
    error status = error::ok;
    block_type type = block_type::end;
    std::size_t header_size = 0;        // bytes before the payload, the checksum included
    std::size_t decoded_size = 0;       // bytes the block expands to
    std::size_t stored_size = 0;        // payload bytes after the header
    std::uint32_t checksum = 0;         // the block checksum, where the frame has them
    std::uint64_t content_checksum = 0; // end: the frame's content checksum
    std::size_t needed = 0;             // frame_truncated: input bytes needed
};
TAVRINEL_CPP_API block_header read_block_header(frame_options options, input_bytes in) noexcept;

// Decodes the payload of a coded or stored block (exactly stored_size bytes)
// into out and checks it: a coded payload must decode to exactly
// decoded_size bytes, end with its end code in its last byte and pad it with
// zero bits; a stored payload must be exactly decoded_size bytes; the
// checksum must match. The header may come from read_block_header or be
// built by hand: options out of range or a decoded_size above their
// block_size() give bad_block_size. An out shorter than decoded_size gives
// output_full, with nothing written. Reads only payload; nothing past
// out[decoded_size - 1] changes, and after an error out[0, decoded_size) may
// hold bytes that failed the checks. May run on several threads at once.
TAVRINEL_CPP_API error decode_block(frame_options options, const block_header &header,
                                    input_bytes payload, output_bytes out) noexcept;

// ---- Frames as streams: a writer and a reader over buffers of the caller's --
//
// frame_writer and frame_reader code frames of any length piece by piece,
// over input and output buffers with positions (as zstd's
// ZSTD_compressStream2 and ZSTD_decompressStream, lz4's LZ4F API). Each call
// reads from in.data[in.pos] on and writes from out.data[out.pos] on, and
// moves each pos past what it used; any split of the input and any sizes of
// the output buffers give the same bytes and statuses:
// - the writer, compress_frame's bytes for the same options (unless flush
//   ends a block early);
// - the reader, expand_frame's bytes and status, and on an error the same
//   bytes before it.
//
// Memory: a couple of blocks of the frame's block size a thread (about 2.4
// MiB for 1 MiB blocks), allocated when first needed and kept until the
// object is destroyed; no allocation after that unless a later frame has
// larger blocks. Bytes of out past out.pos may be used as scratch space
// before they are delivered, but only checked bytes are ever delivered (out.pos
// moves past a block only once its sizes, padding and checksum are checked).
//
// Errors are kept: after a status other than ok (and bad_argument, which
// changes nothing), every call returns it again until reset(). The input and
// output buffers of a call must not overlap. An object serves one stream at
// a time; different objects may be used on different threads at once.

// Input given piece by piece: the bytes data[pos, data.size()) are unread.
struct in_buffer {
    input_bytes data;
    std::size_t pos = 0;
};

// Output given piece by piece: data[pos, data.size()) has room.
struct out_buffer {
    output_bytes data;
    std::size_t pos = 0;
};

struct stream_result {
    error status = error::ok;
    // Bytes the object holds for out: call again with room to take them.
    // end() and flush() are complete when this is 0. (With threads, blocks
    // still being coded are not counted until they are done.)
    std::size_t pending = 0;
    // The reader's read(): a frame ended at in.pos (a skippable frame if
    // skippable is set) and all its bytes are in out; read() returns there,
    // so a frame embedded in other data is read without a byte after it.
    bool frame_end = false;
    bool skippable = false;
    explicit operator bool() const noexcept { return status == error::ok; }
};

namespace detail {
class stream_writer;
class stream_reader;
class header_walk;
} // namespace detail

struct writer_options {
    frame_options frame;  // block size and checksums, as for compress_frame
    unsigned threads = 1; // blocks coded on this many threads (0: one per core)
    // The caller's promise (as zstd's ZSTD_c_stableInBuffer) that the input
    // of each write() stays valid and unchanged until the next call to the
    // writer (write, flush, end or reset, even one refused as bad_argument;
    // not status()) or its destruction returns; after a move, the next such
    // call of the object moved to. With threads, write() then returns with
    // the whole blocks of its input still being coded where they are, and
    // the next call waits for them only once it has queued its own: the
    // threads are not left idle between calls. Changing that input earlier
    // is the caller's fault (the frame is then wrong). Off (the default),
    // write() returns once the blocks of its input are coded, and the input
    // may be reused at once.
    bool stable_input = false;
};

// The most bytes a frame_writer's buffers take for frames of
// 2^block_log-byte blocks on `threads` threads (0: one per core): a block's
// bytes and its coded form, once on one thread and twice a thread on more.
// UINT64_MAX for a block_log out of range.
TAVRINEL_CPP_API std::uint64_t writer_memory(unsigned block_log, unsigned threads) noexcept;

// Writes one frame: write() as often as needed, then end() until pending is
// 0; reset() starts the next frame.
class TAVRINEL_CPP_API frame_writer {
  public:
    // Options out of range make every call return bad_block_size. Throws
    // std::bad_alloc if the object itself cannot be allocated.
    explicit frame_writer(writer_options options = {});
    ~frame_writer();
    frame_writer(frame_writer &&) noexcept;
    frame_writer &operator=(frame_writer &&) noexcept;

    // Takes all of in, unless out fills first: blocks are written as they
    // fill. Returns bad_state after end().
    stream_result write(in_buffer &in, out_buffer &out) noexcept;
    // Ends the current block early (if it holds any bytes) and delivers
    // everything held. The frame stays valid, but its blocks then differ
    // from compress_frame's.
    stream_result flush(out_buffer &out) noexcept;
    // Writes the last block and the end mark; call again while pending > 0.
    stream_result end(out_buffer &out) noexcept;
    // Forgets the frame (and any error): the next write starts a new one.
    void reset() noexcept;
    // The error kept, or ok.
    error status() const noexcept;

  private:
    std::unique_ptr<detail::stream_writer> impl_;
};

struct reader_options {
    unsigned threads = 1; // blocks decoded and checked on this many threads (0: one per core)
    // Frames whose blocks are larger than 2^max_block_log bytes (16 to 24)
    // are refused with block_size_limit before any memory is allocated for
    // them: this bounds the reader's memory (as zstd's windowLogMax).
    unsigned max_block_log = MAX_BLOCK_LOG;
    // The most bytes the reader's buffers may take (0: no limit), as
    // reader_memory counts them. A stream's first frame sets the threads
    // (as many of `threads` as its blocks fit in it); a later frame whose
    // blocks do not fit on as many is read on fewer, once the bytes before
    // it are delivered; a frame that does not fit on one thread is refused
    // with block_size_limit before anything is allocated for it.
    std::uint64_t max_memory = 0;
    // read() returns at each frame's end (frame_end). Off, it reads on
    // across frames and never reports frame_end: for a caller that wants
    // the bytes alone, which then go faster with threads where frames are
    // small (their blocks are decoded in parallel, not one frame at a time).
    bool frame_ends = true;
};

// The most bytes a frame_reader's buffers take for frames of
// 2^block_log-byte blocks on `threads` threads (0: one per core): a block's
// payload and its decoded bytes, once on one thread and twice a thread on
// more. UINT64_MAX for a block_log out of range.
TAVRINEL_CPP_API std::uint64_t reader_memory(unsigned block_log, unsigned threads) noexcept;

// Buffer sizes for frame_writer and frame_reader, as zstd's
// ZSTD_CStreamInSize() and its kin recommend theirs: input pieces and output
// room that hold a whole block of the default size (with its header), so
// that each call takes or delivers a block at once, without the object
// copying it through a buffer of its own where it can avoid that. Any sizes
// work. The writer's output holds a block's largest form (stored) with the
// frame header and the end mark; the reader's input, a block's largest form.
inline constexpr std::size_t WRITER_IN_SIZE = std::size_t{1} << DEFAULT_BLOCK_LOG;
inline constexpr std::size_t WRITER_OUT_SIZE =
    FRAME_HEADER_SIZE + WRITER_IN_SIZE + MAX_BLOCK_OVERHEAD + END_MARK_SIZE;
inline constexpr std::size_t READER_IN_SIZE = WRITER_IN_SIZE + MAX_BLOCK_OVERHEAD;
inline constexpr std::size_t READER_OUT_SIZE = WRITER_IN_SIZE;

// Where an item of a sequence of frames is, for messages: a frame's header,
// a block, an end mark, a skippable frame, or what stands where a frame
// should start.
struct stream_position {
    std::uint64_t offset = 0; // input bytes before the item
    std::uint64_t frame = 0;  // the frame it is in or starts, 1 for the first (skippable ones are
                              // not counted)
    std::uint64_t block = 0;  // its place in the frame, 1 for the first block (the end mark counts
                              // as one); 0 at a frame's start
    frame_options options;    // the frame's (at a header refused for its block size, the size
                              // it names)
};

// Reads a sequence of frames and skippable frames (passed over), as
// expand_frame does, into out: read() as often as needed, then end() when
// the input has ended.
class TAVRINEL_CPP_API frame_reader {
  public:
    // A max_block_log out of range makes every call return bad_argument.
    // Throws std::bad_alloc if the object itself cannot be allocated.
    explicit frame_reader(reader_options options = {});
    ~frame_reader();
    frame_reader(frame_reader &&) noexcept;
    frame_reader &operator=(frame_reader &&) noexcept;

    // Reads from in and delivers checked bytes to out, until in is used up,
    // out is full, or a frame ends (frame_end). Never reads past the end of
    // a frame in that call.
    stream_result read(in_buffer &in, out_buffer &out) noexcept;
    // The input has ended: delivers what is still held (call again while
    // pending > 0), then returns ok if the input ended where a frame ends,
    // frame_truncated if inside one or before any, empty_input if no byte
    // came at all. After it, read() returns bad_state for any further input
    // until reset().
    stream_result end(out_buffer &out) noexcept;
    // Forgets the input (and any error), keeping the buffers.
    void reset() noexcept;
    // The error kept, or ok.
    error status() const noexcept;
    // After an error, the item at fault (blocks fail in order, whatever was
    // read past them); otherwise the item being read. Offsets count the
    // input since the last reset.
    stream_position position() const noexcept;
    // The threads the reader uses: those of its options, or fewer where
    // max_memory holds fewer for the frames read so far.
    unsigned threads() const noexcept;

  private:
    std::unique_ptr<detail::stream_reader> impl_;
};

// ---- The headers of frames, piece by piece -----------------------------------
//
// A frame_scanner reads a sequence of frames and skippable frames from
// input in pieces of any size and tells each item from its header: a
// frame's header, each block, each end mark, each skippable frame. It
// passes over the blocks' payloads and the skippable frames' data unread,
// so nothing is decoded or checked beyond the headers: it lists what a file
// holds (the tool's -l) at the speed of reading it. It allocates nothing
// (the object is a few hundred bytes), and any split of the input gives the
// same items at the same positions.

class TAVRINEL_CPP_API frame_scanner {
  public:
    enum class item : std::uint8_t {
        more,      // the input given is used up: give more, or call end()
        frame,     // a frame header of header_size bytes; options are the frame's
        skippable, // a skippable frame: a header of header_size bytes, then data_size bytes
        block,     // a block header of header_size bytes (block), then data_size payload bytes
        end_mark,  // a frame's end mark of header_size bytes, with block.content_checksum
        failed,    // the bytes are not what must come here: status says why
    };
    struct step {
        item what = item::more;
        error status = error::ok;    // failed: why
        std::size_t header_size = 0; // bytes of the item's header, the block checksum included
        std::uint64_t data_size = 0; // bytes after the header that the scanner passes over
        frame_options options;       // the frame's (failed at a frame's start: as its header says)
        block_header block;          // block and end_mark: the header as read_block_header reads it
    };

    frame_scanner() noexcept;

    // Passes over the data of the item told before, then takes the next
    // item's header from in, moving in.pos past it: the header may arrive
    // across several calls (its bytes are kept meanwhile). Returns `more`
    // once in is used up. After failed, every call returns the same step
    // until reset(), reading nothing.
    step next(in_buffer &in) noexcept;
    // The input has ended: ok if it ended where a frame or a skippable frame
    // ends, frame_truncated inside one (its header, its blocks or its data)
    // or before any; after failed, its status.
    error end() const noexcept;
    // Where the item last told is (after failed, the one at fault; after
    // more, the one being passed over or whose header is awaited), counted
    // as frame_reader counts: offset is the input bytes before it since the
    // last reset.
    stream_position position() const noexcept;
    // Forgets the input (and any failure).
    void reset() noexcept;

  private:
    detail::header_walk &walk() noexcept;
    const detail::header_walk &walk() const noexcept;

    alignas(8) unsigned char state_[176]; // the walk, in place
    step failed_;                         // the failed step, once there is one
};

// ---- The bare stream piece by piece ----------------------------------------
//
// A raw_writer and a raw_reader code one bare stream (the format of compress
// and expand) in pieces of any size, keeping only a few bytes of their own:
// whatever the split of the input and the sizes of the outputs, the bytes,
// the bit count and the status are those of the whole-buffer calls. One
// object must not be used by two threads at once.

struct raw_write_result {
    error status = error::ok; // finish: output_too_small if the end does not fit
    std::size_t consumed = 0; // input bytes coded
    std::size_t written = 0;  // stream bytes stored in out: out[0, written)
};

class TAVRINEL_CPP_API raw_writer {
  public:
    // At most this many bytes end a stream: 7 pending bits and the 11-bit
    // end code.
    static constexpr std::size_t FINISH_BYTES = 3;

    // Codes a prefix of in and stores the stream's finished bytes in out.
    // Codes all of in when out holds max_compressed_size(in.size()) bytes,
    // otherwise as many bytes as surely fit (at least one where out holds 3
    // bytes): call again with the rest. Writes only out[0, written).
    raw_write_result update(input_bytes in, output_bytes out) noexcept;

    // Ends the stream: stores the end code and the last byte, padded with
    // zero bits (1 to FINISH_BYTES bytes). If out is too short for them it
    // writes nothing and returns output_too_small. After it, bits() is the
    // stream's length as compress reports it, and the next update starts a
    // new stream.
    raw_write_result finish(output_bytes out) noexcept;

    // The stream's bits so far, the end code included after finish.
    std::uint64_t bits() const noexcept { return bits_; }

  private:
    std::uint64_t bits_ = 0;
    std::uint8_t partial_ = 0; // the bits of the unfinished last byte, top-aligned
    bool finished_ = false;
};

struct raw_read_result {
    std::size_t consumed = 0; // input bytes taken
    std::size_t written = 0;  // bytes stored in out: out[0, written)
    bool done = false;        // the end code has been read: the stream is complete
};

class TAVRINEL_CPP_API raw_reader {
  public:
    // Decodes the stream from in into out until the end code, the end of in
    // or a full out. Takes all of in (keeping the bits of a symbol cut at its
    // end) unless the end code is read, when it takes up to the byte holding
    // the end code's last bit, as expand's consumed (the rest of in follows
    // the stream), or out fills, when the rest of in is to be given again
    // with more room. So once all the input is taken, every byte decoded so
    // far is written. Reads only in, writes only out, and may overwrite up to
    // 3 bytes of out after the written ones. Once done, it takes nothing more.
    raw_read_result update(input_bytes in, output_bytes out) noexcept;

    // Once all the input has been given: ok if the end code was read,
    // truncated if not, as expand reports for the whole input.
    error finish() const noexcept { return done_ ? error::ok : error::truncated; }

    bool done() const noexcept { return done_; }
    // The bits of the whole symbols decoded so far, the end code included
    // once done: (bits() + 7) / 8 is expand's consumed.
    std::uint64_t bits() const noexcept { return bits_; }

  private:
    // A symbol cut by the end of a piece: its bytes, and the bit of
    // carry_[0] where it starts; with no bytes carried, the bit of the next
    // piece's first byte where a full out stopped.
    std::uint8_t carry_[3] = {};
    std::uint32_t carry_len_ = 0, carry_start_ = 0;
    std::uint64_t bits_ = 0;
    bool done_ = false;
};

} // namespace tavrinel

#endif
