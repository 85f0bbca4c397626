// The streaming frame reader on any bytes, in random pieces into outputs of
// random sizes (up to 1 to 32768 bytes, on one thread): the status and the
// bytes of expand_frame. And the input's first bytes, framed with blocks
// ended at random places, come back whole. Now and then on 2 to 5 threads,
// in pieces and rooms up to 2 MiB, with the bytes framed spread over
// several blocks. The first 8 bytes seed the sizes.
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint64_t seed;
    std::memcpy(&seed, data, 8);
    const std::vector<uint8_t> input(data + 8, data + size);
    const bool threaded = (seed >> 60) == 1; // now and then
    const unsigned threads = threaded ? 2 + static_cast<unsigned>(seed >> 32) % 4 : 1;
    // Sizes up to 2^0 to 2^15 bytes; on threads, up to 2^12 to 2^21.
    const auto most = [&](uint64_t bits) {
        return std::size_t{1} << (threaded ? 12 + bits % 10 : bits % 16);
    };
    fuzz::sizes s(seed, most(seed >> 8), most(seed >> 16));

    const tavrinel::expanded_frame whole = tavrinel::expand_frame(input);
    tavrinel::frame_reader reader({threads});
    const fuzz::driven got = fuzz::drive(
        input, s, [&](auto &in, auto &out) { return reader.read(in, out); },
        [&](auto &out) { return reader.end(out); });
    CHECK(got.status == whole.result.status);
    CHECK(got.out == whole.data);

    // The first bytes as a frame of blocks ended wherever the seed says
    // (blocks of 1 byte at the least: each takes at most its byte and the
    // overhead).
    const std::vector<uint8_t> first(
        input.begin(),
        input.begin() + static_cast<long>(std::min<std::size_t>(input.size(), 4096)));
    const std::vector<uint8_t> part = threaded ? fuzz::spread(first, seed >> 36) : first;
    tavrinel::frame_writer writer({{16, (seed >> 56) % 3 != 0}, threads});
    std::vector<uint8_t> frame(tavrinel::FRAME_HEADER_SIZE + tavrinel::END_MARK_SIZE +
                               part.size() * (1 + tavrinel::MAX_BLOCK_OVERHEAD));
    tavrinel::out_buffer out{frame};
    for (std::size_t at = 0; at < part.size();) {
        const std::size_t n =
            std::min<std::size_t>(1 + s.in() % (threaded ? 300000 : 1000), part.size() - at);
        tavrinel::in_buffer in{std::span(part).subspan(at, n)};
        CHECK(writer.write(in, out) && in.pos == n);
        CHECK(writer.flush(out).pending == 0);
        at += n;
    }
    CHECK(writer.end(out) && out.pos <= frame.size());
    frame.resize(out.pos);
    tavrinel::frame_reader back({threads});
    const fuzz::driven round = fuzz::drive(
        frame, s, [&](auto &in, auto &o) { return back.read(in, o); },
        [&](auto &o) { return back.end(o); });
    CHECK(round.status == tavrinel::error::ok);
    CHECK(round.out == part);
    return 0;
}
