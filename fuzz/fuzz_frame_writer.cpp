// The streaming frame writer on any bytes, in random pieces into outputs of
// random sizes (up to 1 to 32768 bytes, on one thread or now and then two),
// with random options: the bytes of compress_frame. The first 8 bytes seed
// the sizes and the options.
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint64_t seed;
    std::memcpy(&seed, data, 8);
    const std::vector<uint8_t> input(data + 8, data + size);
    const tavrinel::frame_options o{16 + static_cast<unsigned>(seed >> 24) % 2,
                                    (seed >> 56) % 3 != 0};
    const unsigned threads = (seed >> 60) == 1 ? 2 : 1; // now and then
    fuzz::sizes s(seed, std::size_t{1} << (seed >> 8) % 16, std::size_t{1} << (seed >> 16) % 16);

    tavrinel::frame_writer writer({o, threads});
    const fuzz::driven got = fuzz::drive(
        input, s, [&](auto &in, auto &out) { return writer.write(in, out); },
        [&](auto &out) { return writer.end(out); });
    CHECK(got.status == tavrinel::error::ok);
    CHECK(got.out == tavrinel::compress_frame(input, o));
    return 0;
}
