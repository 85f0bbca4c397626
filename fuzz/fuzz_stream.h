// Streaming objects driven over random pieces: input given a piece at a
// time and output room of random sizes, both drawn from a seed, for the
// streaming fuzz targets.
#ifndef TAVRINEL_FUZZ_STREAM_H
#define TAVRINEL_FUZZ_STREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "tavrinel.hpp"

namespace fuzz {

// Sizes from 0 to max, drawn from a splitmix64 sequence.
class sizes {
  public:
    sizes(uint64_t seed, std::size_t max_in, std::size_t max_out)
        : state_(seed), max_in_(max_in), max_out_(max_out) {}
    std::size_t in() { return next() % (max_in_ + 1); }
    std::size_t out() { return next() % (max_out_ + 1); }

  private:
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
    std::size_t max_in_, max_out_;
};

// On threads, the input repeated to span several blocks of 64 KiB (up to
// 2 MiB, as the seed says): inputs of libFuzzer's lengths fit in one block,
// and the blocks coded or decoded on the pool, in place, copied out
// together or straight into the output, need whole blocks in one piece.
inline std::vector<uint8_t> spread(std::vector<uint8_t> input, uint64_t seed) {
    if (input.empty()) return input;
    const std::size_t want = std::size_t{1} << (16 + seed % 5);
    const std::size_t n = want + (seed >> 8) % want;
    input.reserve(n);
    for (std::size_t i = 0; input.size() < n; ++i)
        input.push_back(input[i]);
    return input;
}

struct driven {
    tavrinel::error status = tavrinel::error::ok;
    std::vector<uint8_t> out;
};

// Feeds input to step(in, out) in pieces, then calls finish(out) until
// nothing is held; every call must move unless it has no room to.
template <typename step_fn, typename finish_fn>
driven drive(const std::vector<uint8_t> &input, sizes &s, step_fn step, finish_fn finish) {
    driven d;
    std::vector<uint8_t> room;
    const auto call = [&](auto op) {
        room.resize(s.out());
        tavrinel::out_buffer o{room};
        const tavrinel::stream_result r = op(o);
        CHECK(o.pos <= room.size());
        d.out.insert(d.out.end(), room.begin(), room.begin() + static_cast<long>(o.pos));
        d.status = r.status;
        return r;
    };
    for (std::size_t at = 0, idle = 0; at < input.size();) {
        const std::size_t n = std::min(s.in(), input.size() - at);
        tavrinel::in_buffer in{std::span(input).subspan(at, n)};
        for (;;) {
            const std::size_t before = in.pos, given = d.out.size();
            const auto r = call([&](tavrinel::out_buffer &o) { return step(in, o); });
            if (!r) return d;
            CHECK(in.pos <= n);
            if (in.pos == n && r.pending == 0) break;
            const bool moved = in.pos != before || d.out.size() != given || r.frame_end;
            idle = moved ? 0 : idle + 1;
            CHECK(idle < 10000); // no progress with room given again and again
        }
        at += n;
    }
    for (std::size_t calls = 0;; ++calls) {
        CHECK(calls < 1000000);
        const auto r = call([&](tavrinel::out_buffer &o) { return finish(o); });
        if (!r || r.pending == 0) return d;
    }
}

} // namespace fuzz

#endif
