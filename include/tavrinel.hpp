// Tavrinel C++ API: the same stream format as the C functions, with every
// buffer given as a span, so that no call reads or writes outside them.
// Nothing here throws, except std::bad_alloc from the vector forms.
// Every function may be called from any number of threads at once.
#ifndef TAVRINEL_HPP
#define TAVRINEL_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavrinel {

enum class error {
    ok = 0,
    output_too_small, // compress: the stream does not fit the output span
    truncated,        // expand: no end code within the given bytes (cut short or corrupt)
    output_full,      // expand: the stream decodes to more bytes than the output span holds
};

// A short English description of e, for messages.
std::string_view message(error e) noexcept;

// Output size that always suffices for n input bytes, (11 * (n + 1)) / 8 + 1:
// no code exceeds 11 bits. Saturates at SIZE_MAX where that is larger.
constexpr std::size_t max_compressed_size(std::size_t n) noexcept {
    // n + (3 * n + 11) / 8 + 1, computed so that nothing overflows.
    const std::size_t extra = n / 8 * 3 + (n % 8 * 3 + 11) / 8 + 1;
    return n > SIZE_MAX - extra ? SIZE_MAX : n + extra;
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

// Compresses in into out and writes exactly bytes() bytes of it. If out is
// shorter than max_compressed_size(in.size()), the stream's size is counted
// first and output_too_small returned, with nothing written, when it does not
// fit.
compress_result compress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

// Expands the stream at the start of in into out. Reads only in and writes
// only out, whatever the bytes: the decoded bytes to out[0, written), and it
// may overwrite up to 3 bytes after them where out has room (it stores whole
// words). Bytes after the end code's byte are not read, so streams may be
// concatenated. On an error, written and consumed tell how far decoding got:
// the bytes written are those of the whole symbols before the point of
// failure.
expand_result expand(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

// The stream of in, (bits + 7) / 8 bytes, padded with zero bits.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> in);

struct expanded {
    expand_result result;
    std::vector<std::uint8_t> data; // the first result.written bytes of the stream
};

// Expands the stream at the start of in into a new vector.
expanded expand(std::span<const std::uint8_t> in);

} // namespace tavrinel

#endif
