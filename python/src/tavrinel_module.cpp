// Python bindings over the C++ API: the bounded calls and the streaming
// frame writer and reader. Any contiguous buffer is accepted; the
// interpreter lock is released while coding. The package's Python layer
// (tavrinel/__init__.py) checks the arguments and gives the signatures, so
// that a wrong argument is a short TypeError or ValueError, never an echo of
// the buffers.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "tavrinel.hpp"

namespace py = pybind11;

namespace {

// Raised as tavrinel.Error (a ValueError) with the library's message.
struct codec_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Input that ends inside a stream or a frame: tavrinel.TruncatedError, both
// a tavrinel.Error and an EOFError, as gzip, bz2 and lzma raise for a cut
// file.
struct truncated_error : codec_error {
    using codec_error::codec_error;
};

[[noreturn]] void fail(tavrinel::error e, const std::string &context = "") {
    if (e == tavrinel::error::out_of_memory) throw std::bad_alloc();
    const std::string text = std::string(tavrinel::message(e)) + context;
    if (e == tavrinel::error::truncated || e == tavrinel::error::frame_truncated)
        throw truncated_error(text);
    throw codec_error(text);
}

// A frame reader's error: an empty input is cut short (as bz2's and
// lzma's files), and bytes that start no frame are named as the tool names
// them, at the start or after the last frame.
[[noreturn]] void fail_reading(tavrinel::error e, bool after_a_frame) {
    if (e == tavrinel::error::empty_input) throw truncated_error(std::string(tavrinel::message(e)));
    if (e == tavrinel::error::not_a_frame)
        throw codec_error(std::string(tavrinel::reading_message(e, after_a_frame)));
    fail(e);
}

// Whether in is exactly one bare stream: it decodes to its end code, which
// ends in its last byte. Decoded into a small scratch buffer, piece by piece,
// so that any input is checked in bounded memory.
bool is_bare_stream(std::span<const std::uint8_t> in) {
    static constexpr std::size_t SCRATCH = 64 << 10;
    const auto scratch = std::make_unique<std::uint8_t[]>(SCRATCH);
    tavrinel::raw_reader r;
    std::size_t pos = 0;
    for (;;) {
        const tavrinel::raw_read_result step =
            r.update(in.subspan(pos), std::span<std::uint8_t>(scratch.get(), SCRATCH));
        pos += step.consumed;
        if (step.done) return pos == in.size();
        if (pos == in.size()) return false;
    }
}

// A contiguous view of any object with the buffer protocol; writable if asked.
class buffer_view {
  public:
    explicit buffer_view(const py::object &obj, bool writable = false) {
        const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(obj.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    buffer_view(const buffer_view &) = delete;
    buffer_view &operator=(const buffer_view &) = delete;
    ~buffer_view() { PyBuffer_Release(&view_); }

    std::span<const std::uint8_t> span() const {
        return {static_cast<const std::uint8_t *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }
    std::span<std::uint8_t> writable_span() const {
        return {static_cast<std::uint8_t *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

  private:
    Py_buffer view_{};
};

// A bytes object filled without the lock, grown as needed and then cut to
// the size used.
class output_bytes {
  public:
    explicit output_bytes(std::size_t n) {
        if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        obj_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
        if (obj_ == nullptr) throw py::error_already_set();
    }
    output_bytes(const output_bytes &) = delete;
    output_bytes &operator=(const output_bytes &) = delete;
    ~output_bytes() { Py_XDECREF(obj_); }

    bool taken() const { return obj_ == nullptr; }
    std::size_t size() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(obj_)); }
    std::span<std::uint8_t> span() {
        return {reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(obj_)), size()};
    }
    // Room for at least n bytes past used: doubles, at the least.
    void grow(std::size_t used, std::size_t n) {
        const std::size_t want = std::max(size() * 2, used + n);
        if (want > static_cast<std::size_t>(PY_SSIZE_T_MAX) ||
            _PyBytes_Resize(&obj_, static_cast<Py_ssize_t>(want)) != 0)
            throw std::bad_alloc();
    }
    py::bytes take(std::size_t used) {
        if (_PyBytes_Resize(&obj_, static_cast<Py_ssize_t>(used)) != 0)
            throw py::error_already_set();
        PyObject *o = obj_;
        obj_ = nullptr;
        return py::reinterpret_steal<py::bytes>(o);
    }

  private:
    PyObject *obj_ = nullptr;
};

py::tuple compress_raw_with_bits(const py::object &data, unsigned threads) {
    const buffer_view in(data);
    output_bytes out(tavrinel::max_compressed_size(in.span().size()));
    tavrinel::compress_result r;
    {
        py::gil_scoped_release unlocked;
        r = threads == 1 ? tavrinel::compress(in.span(), out.span())
                         : tavrinel::compress_parallel(in.span(), out.span(), threads);
    }
    if (!r) fail(r.status);
    return py::make_tuple(out.take(r.bytes()), r.bits);
}

py::bytes compress_raw(const py::object &data, unsigned threads) {
    return compress_raw_with_bits(data, threads)[0].cast<py::bytes>();
}

py::bytes expand_raw(const py::object &data, std::size_t max_size, unsigned threads) {
    const buffer_view in(data);
    output_bytes out(std::min(tavrinel::max_expanded_size(in.span().size()), max_size));
    tavrinel::expand_result r;
    {
        py::gil_scoped_release unlocked;
        r = threads == 1 ? tavrinel::expand(in.span(), out.span())
                         : tavrinel::expand_parallel(in.span(), out.span(), threads);
    }
    if (!r) fail(r.status, r.status == tavrinel::error::output_full ? " (max_size)" : "");
    return out.take(r.written);
}

py::bytes compress_frame(const py::object &data, unsigned block_log, bool block_checksums) {
    const buffer_view in(data);
    const tavrinel::frame_options o{block_log, block_checksums};
    output_bytes out(tavrinel::max_frame_size(in.span().size(), o));
    tavrinel::frame_result r;
    {
        py::gil_scoped_release unlocked;
        r = tavrinel::compress_frame(in.span(), out.span(), o);
    }
    if (!r) fail(r.status);
    return out.take(r.written);
}

py::bytes expand_frame(const py::object &data, std::uint64_t max_size) {
    const buffer_view in(data);
    // No input decompresses to no bytes, as bz2.decompress and gzip.decompress.
    if (in.span().empty()) return py::bytes();
    const tavrinel::content_size_result size = tavrinel::frame_content_size(in.span());
    if (size.status == tavrinel::error::not_a_frame &&
        tavrinel::read_frame_start(in.span()).status == tavrinel::error::not_a_frame) {
        bool bare;
        {
            py::gil_scoped_release unlocked;
            bare = is_bare_stream(in.span());
        }
        if (bare)
            throw codec_error(
                std::string(tavrinel::reading_message(tavrinel::error::not_a_frame, false)) +
                ": a bare stream (read by expand_raw())");
    }
    // Bytes that start a frame, then not_a_frame: what follows a frame starts none.
    if (!size)
        fail_reading(size.status,
                     tavrinel::read_frame_start(in.span()).status != tavrinel::error::not_a_frame);
    if (size.size > max_size) fail(tavrinel::error::output_full, " (max_size)");
    output_bytes out(static_cast<std::size_t>(size.size));
    tavrinel::frame_result r;
    {
        py::gil_scoped_release unlocked;
        r = tavrinel::expand_frame(in.span(), out.span());
    }
    if (!r) fail(r.status);
    return out.take(r.written);
}

// One call at a time on a streaming object, from any Python thread: a call
// waits (without the interpreter lock) for the one before it.
class call_lock {
  public:
    explicit call_lock(std::mutex &m) : m_(m) {
        if (!m_.try_lock()) {
            py::gil_scoped_release unlocked;
            m_.lock();
        }
    }
    call_lock(const call_lock &) = delete;
    call_lock &operator=(const call_lock &) = delete;
    ~call_lock() { m_.unlock(); }

  private:
    std::mutex &m_;
};

// The frame writer behind TavrinelCompressor and TavrinelFile.
class writer {
  public:
    writer(unsigned block_log, bool block_checksums, unsigned threads)
        : options_{block_log, block_checksums}, writer_({options_, threads}),
          piece_(std::max(PIECE, options_.block_size())) {}

    // The frame's bytes that the data completes (whole blocks), as bytes.
    py::bytes compress(const py::object &data) {
        call_lock lock(mutex_);
        const buffer_view view(data);
        tavrinel::in_buffer in{view.span()};
        output_bytes out(in.data.size() / 2 + 64);
        const std::size_t used = run(
            out, [&](tavrinel::out_buffer &o) { return writer_.write(in, o); },
            [&] { return in.pos == in.data.size(); });
        return out.take(used);
    }

    // The frame's bytes that data[pos:] completes, a piece of it at a time:
    // (pos after, a memoryview of them). A piece of input is PIECE bytes (or
    // a block, if larger), and the output has room for its blocks and one
    // gathered before them, each stored, so that every whole block is coded
    // straight into it. TavrinelFile writes a large buffer this way, so that
    // its frame is never held whole. The view is of the whole room, not cut
    // to the bytes used: freed at the size it was allocated, it is reused
    // for the next piece by the allocator, where a bytes object cut to size
    // would leave the next piece fresh pages from the system (malloc's
    // threshold for those follows the sizes freed).
    py::tuple compress_part(const py::object &data, std::size_t pos) {
        call_lock lock(mutex_);
        const buffer_view view(data);
        const std::span<const std::uint8_t> all = view.span();
        if (pos > all.size()) throw py::value_error("pos is past the end of data");
        const std::size_t n = std::min(all.size() - pos, piece_);
        tavrinel::in_buffer in{all.first(pos + n), pos};
        // (Options out of range give no room, and the writer's status.)
        output_bytes out(
            options_.valid() ? tavrinel::max_frame_size(n + options_.block_size(), options_) : 0);
        const std::size_t used = run(
            out, [&](tavrinel::out_buffer &o) { return writer_.write(in, o); },
            [&] { return in.pos == in.data.size(); });
        const py::memoryview room(out.take(out.size()));
        return py::make_tuple(in.pos, room[py::slice(0, static_cast<py::ssize_t>(used), 1)]);
    }

    // Everything held, ending the current block (flush) or the frame (end).
    py::bytes flush(bool end) {
        call_lock lock(mutex_);
        output_bytes out(4096);
        const std::size_t used = run(
            out, [&](tavrinel::out_buffer &o) { return end ? writer_.end(o) : writer_.flush(o); },
            [] { return true; });
        return out.take(used);
    }

    void reset() {
        call_lock lock(mutex_);
        writer_.reset();
    }

  private:
    // Calls step until done() and nothing is held, growing out as needed:
    // the bytes of out used.
    template <typename step_fn, typename done_fn>
    std::size_t run(output_bytes &out, step_fn step, done_fn done) {
        std::size_t used = 0;
        for (;;) {
            tavrinel::out_buffer o{out.span(), used};
            tavrinel::stream_result r;
            {
                py::gil_scoped_release unlocked;
                r = step(o);
            }
            used = o.pos;
            if (!r) fail(r.status);
            if (done() && r.pending == 0) return used;
            out.grow(used, r.pending);
        }
    }

    // Input coded by one compress_part call: as the tool's pieces.
    static constexpr std::size_t PIECE = std::size_t{4} << 20;

    std::mutex mutex_;
    tavrinel::frame_options options_;
    tavrinel::frame_writer writer_;
    std::size_t piece_;
};

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
#define TAVRINEL_POPULATES 1
#else
#define TAVRINEL_POPULATES 0
#endif

// The least room read() populates on a thread of its own. A thread's start
// and join take 0.02-0.05 ms, a MiB of small pages 0.24-0.31: populated on
// a thread, the first read() of a process takes 1.03 of its time populated
// in the caller for 256 KiB, 0.93 for 1 MiB, 0.78 for 8 MiB
// (docs/performance.md).
constexpr std::size_t THREAD_ROOM = std::size_t{1} << 20;

// What read() populates with, changed by the tests (_tavrinel._populating):
// the advice asked for (an unknown one takes the path of a kernel without
// MADV_POPULATE_WRITE) and the least room populated on a thread; and the
// threads started.
namespace populate_hooks {
#if TAVRINEL_POPULATES
std::atomic<int> advice{MADV_POPULATE_WRITE};
#endif
std::atomic<std::size_t> thread_room{THREAD_ROOM};
std::atomic<std::uint64_t> threads{0};
} // namespace populate_hooks

// A file's content read whole (TavrinelFile.read()): one bytes object,
// filled in place by the reader, grown where it fills, and handed over cut
// to the size used, so that the bytes are never copied after decoding.
class content_output {
  public:
    // (At least 1 byte: an empty bytes object is the interpreter's shared one.)
    explicit content_output(std::size_t capacity) : bytes_(std::max<std::size_t>(capacity, 1)) {}

    std::size_t used() const { return used_; }
    // The room after the bytes used.
    tavrinel::out_buffer room() {
        if (bytes_.taken()) throw py::value_error("the content has been taken");
        return {bytes_.span(), used_};
    }
    void filled(const tavrinel::out_buffer &o) { used_ = o.pos; }
    void grow(std::size_t n) {
        bytes_.grow(used_, n);
        populated_ = used_; // the memory may have moved
    }
    py::bytes take() {
        if (bytes_.taken()) throw py::value_error("the content has been taken");
        return bytes_.take(used_);
    }

    // Makes the room's next POPULATED bytes ready while one call of the
    // decoder fills the room, without the interpreter lock (the bytes
    // object is no one else's until taken).
    //
    // A fresh allocation's pages are given one fault at a time as the
    // decoder first writes them, a large part of a big read()'s time
    // (docs/performance.md). Asking the kernel for the next pages in one
    // call (Linux's MADV_POPULATE_WRITE) costs less; on a thread of its own
    // beside the decoder, where the room and the most the call can write
    // (most: a guess, the room of a content of unknown size is not its
    // size) are THREAD_ROOM bytes or more and a second core can run it, it
    // costs the decoder nothing (else it runs first, in the caller). A page
    // the decoder reaches first it faults itself, as without populating.
    // The thread is stopped, between pieces, and joined when the call ends,
    // however it ends: no thread outlives the call, and the room is never
    // moved or freed under it.
    class populating {
      public:
        populating(content_output &c, std::size_t most) : c_(c) { c_.start_populating(most); }
        populating(const populating &) = delete;
        populating &operator=(const populating &) = delete;
        ~populating() { c_.stop_populating(); }

      private:
        content_output &c_;
    };

  private:
    static constexpr std::size_t POPULATED = std::size_t{32} << 20;
    // Transparent huge pages cost far less than the small pages they
    // replace where the kernel has them free, and many times more where it
    // must first compact memory, or a virtual machine's host give back
    // memory the guest reported free (docs/performance.md). So the room is
    // populated a huge page's span at a time, each step timed: the first
    // SMALL_SPANS whole ones with small pages, then huge pages for as long
    // as a span costs at most half the cheapest of those (a small-page
    // span slowed by the scheduler then still keeps slow huge pages out).
    // Only in a room of HUGE_ROOM bytes or more, a mapping of its own
    // (glibc's malloc maps every block above 32 MiB), so that no other
    // memory is given huge pages once the room is freed.
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20; // x86-64's, arm64's
    static constexpr std::size_t HUGE_ROOM = std::size_t{32} << 20;
    static constexpr unsigned SMALL_SPANS = 2;
    // (The populated end, rounded down to a span, is past where populating starts again.)
    static_assert(POPULATED / 2 >= HUGE_PAGE);
    // A span is populated in pieces of PIECE bytes, between which the
    // thread sees that it is stopped: the decoder waits for at most one
    // (about 0.07 ms in small pages; pieces from 64 KiB to 2 MiB cost alike
    // a byte).
    static constexpr std::size_t PIECE = std::size_t{256} << 10;
    static_assert(HUGE_PAGE % PIECE == 0);

#if TAVRINEL_POPULATES
    void start_populating(std::size_t most) {
        const std::span<std::uint8_t> all = bytes_.span();
        if (!populating_ || populated_ >= std::min(all.size(), used_ + POPULATED / 2)) return;
        const std::uintptr_t page = page_size();
        const auto base = reinterpret_cast<std::uintptr_t>(all.data());
        const std::uintptr_t from = (base + std::max(populated_, used_) + page - 1) & ~(page - 1);
        // (Up to a huge page's span, but at the room's end.)
        const std::size_t end = std::min(all.size(), used_ + POPULATED);
        const std::uintptr_t to = (base + end) & ~((end == all.size() ? page : HUGE_PAGE) - 1);
        stop_.store(false, std::memory_order_relaxed);
        const std::size_t thread_room = populate_hooks::thread_room.load();
        if (from < to && two_cores_ && all.size() >= thread_room && most >= thread_room) {
            try {
                helper_ = std::thread([this, from, to, end] { populate(from, to, end); });
                populate_hooks::threads.fetch_add(1);
                return;
            } catch (const std::system_error &) {
                // No thread to be had: populated here.
            }
        }
        populate(from, to, end);
    }
    void stop_populating() {
        if (!helper_.joinable()) return;
        stop_.store(true, std::memory_order_relaxed);
        helper_.join();
    }

    // Populates [from, to), up to the room's first end bytes, until stopped.
    void populate(std::uintptr_t from, std::uintptr_t to, std::size_t end) noexcept {
        const auto base = reinterpret_cast<std::uintptr_t>(bytes_.span().data());
        std::uintptr_t at = from;
        while (at < to && populating_ && !stop_.load(std::memory_order_relaxed))
            at = populate_span(at, std::min(to, (at & ~(HUGE_PAGE - 1)) + HUGE_PAGE));
        std::size_t ready = to - base;
        if (at < to)
            ready = at - base; // stopped there
        else if (end == bytes_.size())
            ready = end; // (its last part page too)
        populated_ = std::max(populated_, ready);
    }

    // Populates [at, end), within one huge page's span, a piece at a time
    // until stopped: where it stopped, or end.
    std::uintptr_t populate_span(std::uintptr_t at, std::uintptr_t end) noexcept {
        const bool whole = (at & (HUGE_PAGE - 1)) == 0 && end - at == HUGE_PAGE;
        const bool huge =
            whole && small_spans_ == SMALL_SPANS && huge_pages_ && bytes_.size() >= HUGE_ROOM;
        // (A kernel without huge pages says EINVAL.)
        if (huge && madvise(reinterpret_cast<void *>(at), HUGE_PAGE, MADV_HUGEPAGE) != 0)
            huge_pages_ = false;
        const auto start = std::chrono::steady_clock::now();
        for (std::uintptr_t p = at; p < end; p = std::min(end, p + PIECE)) {
            if (stop_.load(std::memory_order_relaxed)) return p;
            // A kernel without it says EINVAL, and the pages come by faults.
            if (madvise(reinterpret_cast<void *>(p), std::min(end, p + PIECE) - p,
                        populate_hooks::advice.load(std::memory_order_relaxed)) != 0) {
                populating_ = false;
                return end;
            }
        }
        const double cost =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(end - at);
        if (whole && small_spans_ < SMALL_SPANS)
            small_cost_ = small_spans_++ == 0 ? cost : std::min(small_cost_, cost);
        else if (huge && cost > small_cost_ / 2)
            huge_pages_ = false;
        return end;
    }
    static std::uintptr_t page_size() {
        static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        return size;
    }
    // Whether this process may run on more than one core (taskset, cpusets).
    static bool has_two_cores() {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }
#else
    void start_populating(std::size_t) {}
    void stop_populating() {}
    static bool has_two_cores() {
        return false;
    }
#endif

    output_bytes bytes_;
    std::size_t used_ = 0;
    std::size_t populated_ = 0; // bytes of the room made ready
    bool populating_ = true;    // the kernel populates on request
    unsigned small_spans_ = 0;  // whole spans populated with small pages
    double small_cost_ = 0;     // the least seconds a byte of those
    bool huge_pages_ = true;    // huge pages have cost at most half
    bool two_cores_ = has_two_cores();
    std::atomic<bool> stop_{false}; // the populating thread is to stop
    std::thread helper_;            // populating, for one call of the decoder
};

// The frame reader behind TavrinelDecompressor and TavrinelFile.
class reader {
  public:
    reader(unsigned threads, unsigned max_block_log, std::uint64_t max_memory)
        : reader_({threads, max_block_log, max_memory}) {}

    // Reads from data[pos:] into out: (pos after, bytes written, bytes still
    // held, 1 at the end of a frame or 2 of a skippable frame, else 0).
    py::tuple read(const py::object &data, std::size_t pos, const py::object &out) {
        call_lock lock(mutex_);
        const buffer_view in_view(data), out_view(out, true);
        if (pos > in_view.span().size()) throw py::value_error("pos is past the end of data");
        tavrinel::in_buffer in{in_view.span(), pos};
        tavrinel::out_buffer o{out_view.writable_span()};
        tavrinel::stream_result r;
        {
            py::gil_scoped_release unlocked;
            r = reader_.read(in, o);
        }
        if (!r) fail_reading(r.status, frame_ended_);
        frame_ended_ = frame_ended_ || r.frame_end;
        return py::make_tuple(in.pos, o.pos, r.pending, r.frame_end ? (r.skippable ? 2 : 1) : 0);
    }

    // The input has ended: (bytes written to out, bytes still held).
    py::tuple end(const py::object &out) {
        call_lock lock(mutex_);
        const buffer_view out_view(out, true);
        tavrinel::out_buffer o{out_view.writable_span()};
        tavrinel::stream_result r;
        {
            py::gil_scoped_release unlocked;
            r = reader_.end(o);
        }
        if (!r) fail_reading(r.status, frame_ended_);
        return py::make_tuple(o.pos, r.pending);
    }

    // Reads all of data[pos:] into content, through the frames' ends,
    // growing it where it fills.
    void read_content(const py::object &data, std::size_t pos, content_output &content) {
        call_lock lock(mutex_);
        const buffer_view in_view(data);
        if (pos > in_view.span().size()) throw py::value_error("pos is past the end of data");
        tavrinel::in_buffer in{in_view.span(), pos};
        std::size_t held = 0; // bytes the reader held for the content after the call before
        for (;;) {
            tavrinel::out_buffer o = content.room();
            const std::size_t before = in.pos;
            // The most the call writes: those and what the input left
            // expands to (but for a block gathered from earlier input).
            const std::size_t most =
                held +
                std::min(SIZE_MAX - held, tavrinel::max_expanded_size(in.data.size() - in.pos));
            tavrinel::stream_result r;
            {
                py::gil_scoped_release unlocked;
                const content_output::populating ahead(content, most);
                r = reader_.read(in, o);
            }
            held = r.pending;
            content.filled(o);
            if (!r) fail_reading(r.status, frame_ended_);
            frame_ended_ = frame_ended_ || r.frame_end;
            if (in.pos == in.data.size() && r.pending == 0) return;
            // Grown only for bytes that need room: a full content sized
            // exactly still takes the end marks and empty frames after it.
            const bool stuck = in.pos == before && !r.frame_end;
            if (o.pos == o.data.size() && (r.pending > 0 || stuck))
                content.grow(std::max<std::size_t>(r.pending, 1));
        }
    }

    // The input has ended: delivers everything held into content, growing
    // it as needed.
    void end_content(content_output &content) {
        call_lock lock(mutex_);
        for (;;) {
            tavrinel::out_buffer o = content.room();
            tavrinel::stream_result r;
            {
                py::gil_scoped_release unlocked;
                // (What the reader holds is not known: blocks on threads are not counted.)
                const content_output::populating ahead(content, SIZE_MAX);
                r = reader_.end(o);
            }
            content.filled(o);
            if (!r) fail_reading(r.status, frame_ended_);
            if (r.pending == 0) return;
            content.grow(r.pending);
        }
    }

    void reset() {
        call_lock lock(mutex_);
        reader_.reset();
        frame_ended_ = false;
    }

  private:
    std::mutex mutex_;
    tavrinel::frame_reader reader_;
    bool frame_ended_ = false; // a frame or skippable frame has ended
};

// The content size of a sequence of frames from their headers alone, as
// frame_content_size counts it, for a file read at the offsets this asks
// for: each piece given is scanned for headers, and the payloads that run
// on past it are passed over in the file by the caller and here by the
// scanner, given stand-in bytes (it passes over payloads unread).
class content_scan {
  public:
    // Scans the bytes at the offset asked: the bytes to pass over before
    // the next piece, or -1 where they are not frames.
    std::int64_t feed(const py::object &data) {
        const buffer_view view(data);
        tavrinel::in_buffer in{view.span()};
        for (;;) {
            // next() first passes over what is still owed of the item before.
            left_ -= std::min<std::uint64_t>(left_, in.data.size() - in.pos);
            const tavrinel::frame_scanner::step s = scan_.next(in);
            if (s.what == item::more) break;
            if (s.what == item::failed) return -1;
            if (s.what == item::block) size_ += s.block.decoded_size;
            if (s.what == item::block || s.what == item::skippable) left_ = s.data_size;
        }
        const std::uint64_t skip = left_;
        for (; left_ > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, STAND_IN));
            tavrinel::in_buffer stand_in{std::span<const std::uint8_t>(stand_in_bytes, n)};
            scan_.next(stand_in);
            left_ -= n;
        }
        return static_cast<std::int64_t>(skip);
    }

    // Once the file has ended where the last call asked: the content size,
    // or None where the frames do not end there.
    py::object size() const {
        if (scan_.end() != tavrinel::error::ok) return py::none();
        return py::int_(size_);
    }

  private:
    using item = tavrinel::frame_scanner::item;
    static constexpr std::size_t STAND_IN = 64 << 10;
    static std::uint8_t stand_in_bytes[STAND_IN];

    tavrinel::frame_scanner scan_;
    std::uint64_t size_ = 0; // bytes of the blocks scanned
    std::uint64_t left_ = 0; // of the data of the item told last, bytes not yet passed over
};

std::uint8_t content_scan::stand_in_bytes[STAND_IN];

} // namespace

PYBIND11_MODULE(_tavrinel, m) {
    m.doc() = "Tavrinel's compiled core; the tavrinel package is its interface.";
    // The package's error classes, named as the package exports them (so that
    // they pickle, and tracebacks name tavrinel.Error).
    static py::handle error = PyErr_NewException("tavrinel.Error", PyExc_ValueError, nullptr);
    if (!error) throw py::error_already_set();
    m.attr("Error") = error;
    static py::handle truncated =
        PyErr_NewException("tavrinel.TruncatedError",
                           py::make_tuple(error, py::handle(PyExc_EOFError)).ptr(), nullptr);
    if (!truncated) throw py::error_already_set();
    m.attr("TruncatedError") = truncated;
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const truncated_error &e) {
            PyErr_SetString(truncated.ptr(), e.what());
        } catch (const codec_error &e) {
            PyErr_SetString(error.ptr(), e.what());
        }
    });
    m.attr("__version__") = std::string(tavrinel::version_string());
    m.attr("MAX_THREADS") = tavrinel::MAX_THREADS;
    m.attr("MIN_BLOCK_LOG") = tavrinel::MIN_BLOCK_LOG;
    m.attr("MAX_BLOCK_LOG") = tavrinel::MAX_BLOCK_LOG;
    m.attr("DEFAULT_BLOCK_LOG") = tavrinel::DEFAULT_BLOCK_LOG;
    m.attr("SIZE_MAX") = py::int_(SIZE_MAX);

    m.def("compress_raw", &compress_raw);
    m.def("compress_raw_with_bits", &compress_raw_with_bits);
    m.def("expand_raw", &expand_raw);
    m.def("compress_frame", &compress_frame);
    m.def("expand_frame", &expand_frame);
    m.def("max_compressed_size", &tavrinel::max_compressed_size);
    m.def("max_expanded_size", &tavrinel::max_expanded_size);
    m.def("max_frame_size", [](std::size_t n, unsigned block_log, bool block_checksums) {
        return tavrinel::max_frame_size(n, {block_log, block_checksums});
    });

    py::class_<writer>(m, "Writer")
        .def(py::init<unsigned, bool, unsigned>())
        .def("compress", &writer::compress)
        .def("compress_part", &writer::compress_part)
        .def("flush", &writer::flush)
        .def("reset", &writer::reset);
    py::class_<reader>(m, "Reader")
        .def(py::init<unsigned, unsigned, std::uint64_t>())
        .def("read", &reader::read)
        .def("end", &reader::end)
        .def("read_content", &reader::read_content)
        .def("end_content", &reader::end_content)
        .def("reset", &reader::reset);
    m.attr("_POPULATE_THREAD_ROOM") = THREAD_ROOM;
    // (advice, thread_room) for read()'s populating, the ones before returned.
    m.def("_populating", [](int advice, std::size_t thread_room) {
#if TAVRINEL_POPULATES
        advice = populate_hooks::advice.exchange(advice);
#endif
        return py::make_tuple(advice, populate_hooks::thread_room.exchange(thread_room));
    });
    m.def("_populating_threads", [] { return populate_hooks::threads.load(); });
    py::class_<content_output>(m, "ContentOutput")
        .def(py::init<std::size_t>())
        .def_property_readonly("used", &content_output::used)
        .def("take", &content_output::take);
    py::class_<content_scan>(m, "ContentScan")
        .def(py::init<>())
        .def("feed", &content_scan::feed)
        .def("size", &content_scan::size);
}
