// Python bindings over the C++ API: the bounded calls only. Any contiguous
// buffer is accepted; the interpreter lock is released while coding.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "tavrinel.hpp"

namespace py = pybind11;

namespace {

// Raised as tavrinel.Error (a ValueError) with the library's message.
struct codec_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(tavrinel::error e, const std::string &context = "") {
    throw codec_error(std::string(tavrinel::message(e)) + context);
}

// A contiguous view of any object with the buffer protocol.
class input_view {
  public:
    explicit input_view(const py::object &obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0)
            throw py::error_already_set();
    }
    input_view(const input_view &) = delete;
    input_view &operator=(const input_view &) = delete;
    ~input_view() { PyBuffer_Release(&view_); }

    std::span<const std::uint8_t> span() const {
        return {static_cast<const std::uint8_t *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

  private:
    Py_buffer view_{};
};

// A bytes object of a given size, filled without the lock and then cut to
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

    std::span<std::uint8_t> span() {
        return {reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(obj_)),
                static_cast<std::size_t>(PyBytes_GET_SIZE(obj_))};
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

py::tuple compress_with_bits(const py::object &data, unsigned threads) {
    const input_view in(data);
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

py::bytes compress(const py::object &data, unsigned threads) {
    return compress_with_bits(data, threads)[0].cast<py::bytes>();
}

py::bytes expand(const py::object &data, const py::object &max_size, unsigned threads) {
    const input_view in(data);
    std::size_t cap = tavrinel::max_expanded_size(in.span().size());
    if (!max_size.is_none()) cap = std::min(cap, max_size.cast<std::size_t>());
    output_bytes out(cap);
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
    const input_view in(data);
    const tavrinel::frame_options o{block_log, block_checksums};
    if (block_log < tavrinel::MIN_BLOCK_LOG || block_log > tavrinel::MAX_BLOCK_LOG)
        throw py::value_error("block_log must be 16 to 24");
    output_bytes out(tavrinel::max_frame_size(in.span().size(), o));
    tavrinel::frame_result r;
    {
        py::gil_scoped_release unlocked;
        r = tavrinel::compress_frame(in.span(), out.span(), o);
    }
    if (!r) fail(r.status);
    return out.take(r.written);
}

py::bytes expand_frame(const py::object &data, const py::object &max_size) {
    const input_view in(data);
    const tavrinel::content_size_result size = tavrinel::frame_content_size(in.span());
    if (!size) fail(size.status);
    if (!max_size.is_none() && size.size > max_size.cast<std::uint64_t>())
        fail(tavrinel::error::output_full, " (max_size)");
    output_bytes out(static_cast<std::size_t>(size.size));
    tavrinel::frame_result r;
    {
        py::gil_scoped_release unlocked;
        r = tavrinel::expand_frame(in.span(), out.span());
    }
    if (!r) fail(r.status);
    return out.take(r.written);
}

} // namespace

PYBIND11_MODULE(_tavrinel, m) {
    m.doc() = "Tavrinel: a static Huffman codec, its bare streams and its checked frame format.";
    static py::exception<codec_error> error(m, "Error", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const codec_error &e) {
            error(e.what());
        }
    });

    m.def("compress", &compress, py::arg("data"), py::arg("threads") = 1,
          "Compress a bytes-like object into a bare stream (the C library's format), on up\n"
          "to `threads` threads (0: one per core; the same stream whatever the number).");
    m.def("compress_with_bits", &compress_with_bits, py::arg("data"), py::arg("threads") = 1,
          "Compress into a bare stream; return (stream, length of the stream in bits).");
    m.def("expand", &expand, py::arg("data"), py::arg("max_size") = py::none(),
          py::arg("threads") = 1,
          "Expand the bare stream at the start of data, on up to `threads` threads (0: one\n"
          "per core). Raises tavrinel.Error if it has no end code, or decodes to more than\n"
          "max_size bytes.");
    m.def("compress_frame", &compress_frame, py::arg("data"),
          py::arg("block_log") = tavrinel::DEFAULT_BLOCK_LOG, py::arg("block_checksums") = true,
          "Compress into one frame of the Tavrinel file format (checksums, blocks).");
    m.def("expand_frame", &expand_frame, py::arg("data"), py::arg("max_size") = py::none(),
          "Expand every frame in data, checking every block and checksum. Raises tavrinel.Error\n"
          "on any damage, or if the content exceeds max_size bytes.");
    m.def("max_compressed_size", &tavrinel::max_compressed_size, py::arg("n"),
          "Size of a bare stream that always suffices for n bytes.");
    m.def(
        "max_frame_size", [](std::size_t n) { return tavrinel::max_frame_size(n); }, py::arg("n"),
        "Size of a frame that always suffices for n bytes (default options).");
}
