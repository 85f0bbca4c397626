// Any bytes round-trip through the C exports and the C++ API, and both
// produce the same stream; so do the portable loops, each kind of the
// bounded decoder's lanes and the threaded forms, in small chunks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder.h"
#include "fuzz_check.h"
#include "isa.h"
#include "parallel.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const auto len = static_cast<int32_t>(size);

    // The exported functions, with buffers of exactly the contracted sizes.
    std::vector<uint8_t> ample(tavrinel::max_compressed_size(size));
    const int32_t bits = compress_buffer(data, len, ample.data());
    CHECK(bits >= 11 && static_cast<size_t>(bits) <= 11 * (size + 1));
    std::vector<uint8_t> out(static_cast<size_t>(bits) / 8 + 1);
    CHECK(compress_buffer(data, len, out.data()) == bits);
    CHECK(std::memcmp(out.data(), ample.data(), out.size()) == 0);
    std::vector<uint8_t> stream(out.begin(), out.begin() + (bits + 7) / 8);
    std::vector<uint8_t> back(size);
    CHECK(expand_buffer(stream.data(), back.data()) == len);
    CHECK(size == 0 || std::memcmp(back.data(), data, size) == 0);

    // The unbounded decoder on the portable loops too.
    const auto was = tavrinel::detail::selected_isa();
    tavrinel::detail::select_isa(tavrinel::detail::isa::portable);
    std::vector<uint8_t> portable(size);
    CHECK(tavrinel::detail::decode_stream(stream.data(), portable.data()) == len);
    tavrinel::detail::select_isa(was);
    CHECK(size == 0 || std::memcmp(portable.data(), data, size) == 0);

    // The C++ API gives the same stream and the same bytes back, with each
    // kind of lanes forced and with the decoder's choice.
    const std::vector<uint8_t> cpp = tavrinel::compress(std::span(data, size));
    CHECK(cpp == stream);
    for (const auto lanes :
         {tavrinel::detail::lane_choice::entry, tavrinel::detail::lane_choice::symbol,
          tavrinel::detail::lane_choice::by_code_length}) {
        tavrinel::detail::select_lanes(lanes);
        const auto expanded = tavrinel::expand(cpp);
        CHECK(expanded.result && expanded.result.consumed == cpp.size());
        CHECK(expanded.data == std::vector<uint8_t>(data, data + size));
    }

    // Three threads in chunks of 61 bytes: many chunks joined at every offset.
    std::vector<uint8_t> threaded(tavrinel::max_compressed_size(size));
    const auto c = tavrinel::detail::compress_on_threads(std::span(data, size), threaded, 3, 61);
    CHECK(c && c.bits == static_cast<uint64_t>(bits));
    CHECK(std::memcmp(threaded.data(), stream.data(), stream.size()) == 0);
    std::vector<uint8_t> again(size);
    tavrinel::expand_result e;
    CHECK(tavrinel::detail::expand_on_threads(stream, again, 3, 61, e));
    CHECK(e && e.written == size && e.consumed == stream.size());
    CHECK(again == std::vector<uint8_t>(data, data + size));
    return 0;
}
