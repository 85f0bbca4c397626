// The streaming frame writer on any bytes, in random pieces into outputs of
// random sizes (up to 1 to 32768 bytes, on one thread), with random
// options: the bytes of compress_frame. Now and then on 2 to 5 threads,
// the bytes spread over several blocks, in pieces and rooms up to 2 MiB,
// half the time with stable_input (the pieces are of one buffer, which
// stays as it is). The first 8 bytes seed the sizes and the options.
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint64_t seed;
    std::memcpy(&seed, data, 8);
    const bool threaded = (seed >> 60) == 1; // now and then
    const unsigned threads = threaded ? 2 + static_cast<unsigned>(seed >> 32) % 4 : 1;
    const std::vector<uint8_t> bytes(data + 8, data + size);
    const std::vector<uint8_t> input = threaded ? fuzz::spread(bytes, seed >> 36) : bytes;
    const tavrinel::frame_options o{16 + static_cast<unsigned>(seed >> 24) % 2,
                                    (seed >> 56) % 3 != 0};
    // Sizes up to 2^0 to 2^15 bytes; on threads, up to 2^12 to 2^21.
    const auto most = [&](uint64_t bits) {
        return std::size_t{1} << (threaded ? 12 + bits % 10 : bits % 16);
    };
    fuzz::sizes s(seed, most(seed >> 8), most(seed >> 16));

    tavrinel::frame_writer writer({o, threads, ((seed >> 40) & 1) != 0});
    const fuzz::driven got = fuzz::drive(
        input, s, [&](auto &in, auto &out) { return writer.write(in, out); },
        [&](auto &out) { return writer.end(out); });
    CHECK(got.status == tavrinel::error::ok);
    CHECK(got.out == tavrinel::compress_frame(input, o));
    return 0;
}
