/*
 * Wraps compress_buffer and expand_buffer so that both input and output end at guard pages. The
 * input copies are read-only, so a write to them faults as well. Mismatches are reported through
 * EXPECT, which lets the helper carry on and return what it got.
 */
#include "guarded_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "guarded.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace tavrinel::testing {

using bytes = std::vector<uint8_t>;

compressed compress_guarded(const bytes &input) {
    guarded_buffer in(input);
    // The 0xAA filling shows writes past the expected end that stay inside this larger buffer.
    bytes ample(tavrinel::max_compressed_size(input.size()) + 16, 0xAA);
    const int32_t bits =
        compress_buffer(in.data(), static_cast<int32_t>(input.size()), ample.data());
    EXPECT_GE(bits, 11);
    // 39 bits give 5 bytes; 40 bits give 6, one more than stream() keeps.
    const std::size_t written = static_cast<std::size_t>(bits) / 8 + 1;
    EXPECT_TRUE(std::all_of(ample.begin() + static_cast<std::ptrdiff_t>(written), ample.end(),
                            [](uint8_t b) { return b == 0xAA; }))
        << "wrote past out[bits / 8]";

    guarded_buffer out(written);
    std::memset(out.data(), 0xAA, written);
    EXPECT_EQ(compress_buffer(in.data(), static_cast<int32_t>(input.size()), out.data()), bits);
    compressed c{bits, bytes(out.data(), out.data() + written)};
    EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), ample.begin())) << "calls disagree";
    return c;
}

// Expands a stream placed so that its last byte is the last readable one,
// into an output buffer of exactly expected_len bytes ending at a guard page.
bytes expand_guarded(const bytes &stream, std::size_t expected_len) {
    guarded_buffer in(stream);
    guarded_buffer out(expected_len);
    const int32_t n = expand_buffer(in.data(), out.data());
    EXPECT_EQ(n, static_cast<int32_t>(expected_len));
    // Clamps n, since a failed EXPECT does not stop here: a negative result gives no bytes, and
    // one that is too large gives expected_len.
    return bytes(out.data(),
                 out.data() +
                     std::min<std::size_t>(expected_len, static_cast<std::size_t>(std::max(n, 0))));
}

} // namespace tavrinel::testing
