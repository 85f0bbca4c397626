// The frame reader on any bytes: never a fault, never an access outside its
// spans, and a frame it accepts is consistent with its headers and with a
// re-compression of what it yielded. The first byte picks the output room.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "tavrinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t n = size - 1;
    auto in = std::make_unique<uint8_t[]>(n);
    std::memcpy(in.get(), data + 1, n);
    const std::span<const uint8_t> frame(in.get(), n);

    const auto content = tavrinel::frame_content_size(frame);
    // Room: the content size, or less, as the first byte says.
    const size_t cap = data[0] == 0 ? static_cast<size_t>(content.size)
                                    : static_cast<size_t>(content.size) * data[0] / 256;
    auto out = std::make_unique<uint8_t[]>(cap);
    const auto r = tavrinel::expand_frame(frame, std::span(out.get(), cap));
    CHECK(r.written <= cap);
    CHECK(r.consumed <= n);
    if (r) {
        CHECK(content && content.size == r.written);
        CHECK(r.consumed == n);
        // What was accepted compresses and expands back to the same bytes.
        const auto again = tavrinel::compress_frame(std::span<const uint8_t>(out.get(), r.written));
        const auto back = tavrinel::expand_frame(again);
        CHECK(back.result && back.data.size() == r.written);
        CHECK(r.written == 0 || std::memcmp(back.data.data(), out.get(), r.written) == 0);
    }

    // The bytes themselves, framed, come back whole.
    const auto framed = tavrinel::compress_frame(std::span(data, size), {16, data[0] % 2 == 0});
    const auto whole = tavrinel::expand_frame(framed);
    CHECK(whole.result && whole.data.size() == size);
    CHECK(std::memcmp(whole.data.data(), data, size) == 0);
    return 0;
}
