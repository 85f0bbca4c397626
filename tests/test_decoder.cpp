// The decoder's parts and bounds: the end-code scanner against a brute-force
// search, and the bounded decoder at every output capacity around its lane
// limits, between guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bit_model.h"
#include "data_gen.h"
#include "end_scanner.h"
#include "guarded.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace {

using namespace tavrinel::testing;
using tavrinel::detail::end_scanner;
using bytes = std::vector<uint8_t>;

const bit_model &model() {
    static const bit_model m;
    return m;
}

// Whether the whole end code stands in s at bit x.
bool end_code_at(const bytes &s, std::size_t x) {
    const std::string &end = model().code_of(256);
    if (x + end.size() > 8 * s.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (stream_bit(s, x + i) != (end[i] == '1')) return false;
    return true;
}

// Runs the scanner from p over s (in a buffer that ends at a guard page), one
// step at a time, as long as the next step's byte is within s, and checks
// each claim against a brute-force search: no end code starts in
// [p, frontier()), a block is at the first one, and, for a well-formed stream
// (one that ends where its end code does) with p a symbol start, the bytes
// below known() exist.
void check_scanner(const bytes &s, std::size_t p, bool well_formed) {
    guarded_buffer copy(s, guarded_buffer::align::end);
    end_scanner scan(copy.data());
    scan.restart(p);
    std::size_t checked = p;
    for (;;) {
        if (well_formed) {
            ASSERT_LE(scan.known(), s.size()) << "from " << p;
        }
        if (scan.blocked()) break;
        for (; checked < scan.frontier(); ++checked)
            ASSERT_FALSE(end_code_at(s, checked))
                << "end code at " << checked << ", from " << p << ", frontier " << scan.frontier();
        // Step k reads byte k + 1; the frontier stands at 8k - 2.
        if ((scan.frontier() + 2) / 8 + 1 >= s.size()) return;
        scan.steps(1);
    }
    std::size_t first = p;
    while (first < 8 * s.size() && !end_code_at(s, first))
        ++first;
    EXPECT_EQ(scan.block_at(), first) << "from " << p;
}

// Bytes that hold pieces of the end code (00010010100) at many offsets, so
// that patterns like it, and the code itself, are dense.
bytes end_code_dense(std::size_t n, uint64_t seed) {
    static constexpr uint8_t PIECES[] = {0x96, 0x12, 0x94, 0x25, 0x4A,
                                         0x09, 0x28, 0x50, 0x02, 0x00};
    rng r(seed);
    bytes b(n);
    for (uint8_t &x : b)
        x = r.below(4) == 0 ? static_cast<uint8_t>(r.next()) : PIECES[r.below(std::size(PIECES))];
    return b;
}

TEST(EndScanner, AgreesWithBruteForceFromEveryStart) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const bytes s =
            seed % 3 == 0 ? make_data(data_kind::uniform, 48, seed) : end_code_dense(48, seed);
        // restart(p) needs the bytes up to (p + 10) / 8, as a symbol start has.
        for (std::size_t p = 0; p + 11 <= 8 * s.size(); ++p)
            check_scanner(s, p, false);
    }
}

TEST(EndScanner, KnowsOnlyBytesThatAWellFormedStreamHas) {
    // Streams whose end code falls at every bit offset, from every symbol start.
    for (std::size_t n = 0; n < 40; ++n) {
        const bytes input = n % 2 ? end_code_dense(n, n) : make_data(data_kind::weights, n, n);
        const bytes s = model().compress(input).bytes;
        std::size_t p = 0;
        for (std::size_t i = 0; i <= input.size(); ++i) {
            check_scanner(s, p, true);
            if (i < input.size()) p += model().code_of(input[i]).size();
        }
    }
}

// Data of the shortest codes (3 and 4 bits): the most bytes per stream bit,
// and, unlike zeros alone, streams on which lanes meet.
bytes short_codes(std::size_t n, uint64_t seed) {
    static constexpr uint8_t SHORTEST[] = {0x00, 0x01, 0x0F, 0xFE};
    rng r(seed);
    bytes b(n);
    for (uint8_t &x : b)
        x = SHORTEST[r.below(4)];
    return b;
}

// Every output capacity from below the first lane round's output to the whole
// data, the buffers against their guard pages on either side: a bound too
// small for what a pass or a lane stores faults, and decoding stops exactly
// at the capacity.
TEST(BoundedExpand, EveryCapacityAroundTheLaneLimits) {
    using align = guarded_buffer::align;
    for (const bytes &input : {short_codes(7000, 1), make_data(data_kind::weights, 7000, 2)}) {
        const bytes stream = tavrinel::compress(input);
        for (const align at : {align::end, align::start}) {
            guarded_buffer in(stream, at);
            for (std::size_t cap = 2500; cap <= input.size(); ++cap) {
                guarded_buffer out(cap, at);
                const auto r = tavrinel::expand(in.span(), out.span());
                const bool whole = cap == input.size();
                ASSERT_EQ(r.status, whole ? tavrinel::error::ok : tavrinel::error::output_full)
                    << "capacity " << cap;
                ASSERT_EQ(r.written, cap);
                ASSERT_TRUE(std::equal(out.data(), out.data() + cap, input.begin()))
                    << "capacity " << cap;
            }
        }
    }
}

// A long stream cut at every length around what a lane round loads (a
// little over 2 KB) and around what a pass loads, against a guard page: the
// decoder reads only the bytes it is given.
TEST(BoundedExpand, EveryCutAroundTheInputLimits) {
    for (const bytes &input : {short_codes(12000, 3), make_data(data_kind::weights, 6000, 4)}) {
        const bytes stream = tavrinel::compress(input);
        std::vector<std::size_t> cuts;
        for (std::size_t cut = 2000; cut < 2128; ++cut)
            cuts.push_back(cut);
        for (std::size_t cut = 0; cut < 40; ++cut)
            cuts.push_back(cut);
        for (const std::size_t cut : cuts) {
            guarded_buffer in(
                bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                guarded_buffer::align::end);
            guarded_buffer out(input.size());
            const auto r = tavrinel::expand(in.span(), out.span());
            ASSERT_EQ(r.status, tavrinel::error::truncated) << "cut at " << cut;
            ASSERT_TRUE(std::equal(out.data(), out.data() + r.written, input.begin()));
        }
    }
}

// A stream followed by another, into room for both, so that lanes run across
// its end: its end code falls in every part of a lane round (lane A's first
// passes, the passes beside lane B, A's passes after B stopped, A's walk to
// B's marks, B's lane), and decoding stops exactly there.
TEST(BoundedExpand, LanesStopAtAnEndCodeWhereverItFalls) {
    for (uint64_t kind = 0; kind < 2; ++kind) {
        for (std::size_t n = 2500; n < 5000; ++n) {
            const bytes input =
                kind == 0 ? end_code_dense(n, n) : make_data(data_kind::weights, n, n);
            bytes joined = tavrinel::compress(input);
            const std::size_t first = joined.size();
            const bytes next = tavrinel::compress(make_data(data_kind::text, 4000, n));
            joined.insert(joined.end(), next.begin(), next.end());
            bytes out(2 * n + 8000);
            const auto r = tavrinel::expand(joined, out);
            ASSERT_TRUE(r) << n;
            ASSERT_EQ(r.written, n);
            ASSERT_EQ(r.consumed, first);
            ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << n;
        }
    }
}

// Long streams, decoded in lanes, into room to spare: at most 3 bytes past the
// decoded ones change.
TEST(BoundedExpand, LongStreamsChangeAtMostThreeBytesPastTheOutput) {
    for (std::size_t n : {5000u, 17000u, 40001u, 100003u}) {
        for (const bytes &input : {short_codes(n, n), make_data(data_kind::text, n, n),
                                   make_data(data_kind::zeros, n, n)}) {
            const bytes stream = tavrinel::compress(input);
            bytes out(n + 4096, 0xA5);
            const auto r = tavrinel::expand(stream, out);
            ASSERT_TRUE(r) << n;
            ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << n;
            ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n + 3), out.end(),
                                    [](uint8_t b) { return b == 0xA5; }))
                << "wrote more than 3 bytes past the output, n = " << n;
        }
    }
}

// The unbounded decoder between guard pages: it reads up to the end code's
// byte and writes exactly the bytes it returns, on streams dense in
// end-code-like patterns (the scanner blocks every few bytes) and long enough
// for lanes.
TEST(UnboundedExpand, ReadsAndWritesExactlyItsBytesBetweenGuardPages) {
    using align = guarded_buffer::align;
    for (std::size_t n : {1u, 100u, 3000u, 20000u}) {
        for (const bytes &input :
             {end_code_dense(n, n), short_codes(n, n + 1), make_data(data_kind::weights, n, n)}) {
            const bytes stream = tavrinel::compress(input);
            for (const align at : {align::end, align::start}) {
                guarded_buffer in(stream, at);
                guarded_buffer out(n, at);
                ASSERT_EQ(expand_buffer(in.data(), out.data()), static_cast<int32_t>(n));
                ASSERT_TRUE(std::equal(out.data(), out.data() + n, input.begin())) << n;
            }
        }
    }
}

// A pass whose last lookup holds one symbol leaves 3 surplus bytes, which the
// three symbols after it overwrite. Streams that end two symbols after such a
// pass: entries of three 4-bit codes make every pass 48 bits, so the last one
// starts 69 bits before the end code, one bit closer than the window allows.
// The output ends at a guard page: a pass allowed there writes past it.
TEST(UnboundedExpand, NoPassRunsWhereItsSurplusWouldOutliveTheStream) {
    bytes four, eleven;
    for (int b = 0; b < 256; ++b) {
        const std::size_t length = model().code_of(b).size();
        if (length == 4) four.push_back(static_cast<uint8_t>(b));
        if (length == 11) eleven.push_back(static_cast<uint8_t>(b));
    }
    rng r(7);
    int tested = 0;
    for (std::size_t k = 1; k <= 10; ++k) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            bytes input;
            for (std::size_t i = 0; i < 12 * k + 9; ++i)
                input.push_back(four[r.below(static_cast<uint32_t>(four.size()))]);
            for (int i = 0; i < 3; ++i)
                input.push_back(eleven[r.below(static_cast<uint32_t>(eleven.size()))]);
            const bytes stream = model().compress(input).bytes;
            // The scanner must meet nothing like the end code before it.
            const std::size_t end = 48 * k + 69;
            std::size_t first = 0;
            while (!end_code_at(stream, first))
                ++first;
            ASSERT_LE(first, end);
            if (first < end) continue;
            guarded_buffer in(stream, guarded_buffer::align::end);
            guarded_buffer out(input.size());
            ASSERT_EQ(expand_buffer(in.data(), out.data()), static_cast<int32_t>(input.size()));
            ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data())) << k;
            ++tested;
        }
    }
    EXPECT_GT(tested, 20) << "too few streams without an end-code-like pattern";
}

} // namespace
