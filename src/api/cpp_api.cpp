// The C++ API over the shared codec core.
#include "pool.h"
#include "tavrinel.hpp"

namespace tavrinel {

// tavrinel_version_string returns this view's data() as a C string, so it has to stay a literal.
std::string_view version_string() noexcept {
    return TAVRINEL_VERSION_STRING;
}

unsigned version_number() noexcept {
    return TAVRINEL_VERSION_NUMBER;
}

unsigned choose_threads(unsigned requested, std::uint64_t units) noexcept {
    return detail::threads_for(requested, units);
}

std::string_view message(error e) noexcept {
    // There is no default label, so a compiler can warn when a new enumerator has no text. Each
    // text must be a literal, as tavrinel_status_message passes its data() on as a NUL-terminated
    // string.
    switch (e) {
    case error::ok:
        return "success";
    case error::output_too_small:
        return "output buffer too small for the stream";
    case error::truncated:
        return "truncated or corrupt stream: no end code";
    case error::output_full:
        return "stream decodes to more bytes than the output holds";
    case error::not_a_frame:
        return "not in Tavrinel format (no frame magic number)";
    case error::unsupported_version:
        return "unsupported frame version";
    case error::reserved_bits:
        return "corrupt frame header: reserved bits set";
    case error::header_checksum:
        return "corrupt frame header: check byte mismatch";
    case error::bad_block_type:
        return "corrupt block: unknown block type";
    case error::bad_block_size:
        return "corrupt block: larger than the frame's block size";
    case error::corrupt_block:
        return "corrupt block: does not decode to its stated sizes";
    case error::block_checksum:
        return "corrupt block: checksum mismatch";
    case error::content_checksum:
        return "content checksum mismatch";
    case error::frame_truncated:
        return "truncated: the input ends inside a frame";
    case error::bad_argument:
        return "invalid argument";
    case error::block_size_limit:
        return "frame's block size is above the reader's limit";
    case error::bad_state:
        return "call not allowed in the stream's state (data after its end)";
    case error::out_of_memory:
        return "out of memory";
    case error::empty_input:
        return "empty input, no frame";
    }
    // Reached by a number outside the enum, which a C caller can pass in.
    return "unknown error";
}

std::string_view reading_message(error e, bool after_a_frame) noexcept {
    // Only not_a_frame depends on the place: the same bytes are a foreign file at the start, but
    // trailing garbage once a frame has been read.
    if (e != error::not_a_frame) return message(e);
    return after_a_frame ? "trailing garbage after the last frame" : "not in Tavrinel format";
}

std::vector<std::uint8_t> compress(input_bytes in) {
    std::vector<std::uint8_t> out(max_compressed_size(in.size()));
    // The buffer starts at the size max_compressed_size gives and is cut to the bytes used; the
    // status is not looked at.
    out.resize(compress(in, std::span(out)).bytes());
    return out;
}

expanded expand(input_bytes in) {
    expanded e;
    e.data.resize(max_expanded_size(in.size()));
    e.result = expand(in, std::span(e.data));
    // Cut to what was written even on failure, so data holds just the decoded part and the caller
    // must check result for the status.
    e.data.resize(e.result.written);
    return e;
}

} // namespace tavrinel
