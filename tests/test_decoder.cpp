// The decoder's parts and bounds: the end-code scanner against a brute-force
// search, and the decoders at every output capacity and input length around
// their pass and lane limits (decoder_bounds.h), between guard pages, on
// each instruction set the processor can run them with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bit_model.h"
#include "data_gen.h"
#include "decoder.h"
#include "decoder_bounds.h"
#include "end_scanner.h"
#include "guarded.h"
#include "isa_paths.h"
#include "tavrinel.h"
#include "tavrinel.hpp"
#include "tavrinel_c.h"

namespace {

using namespace tavrinel::testing;
using tavrinel::detail::end_scanner;
using tavrinel::detail::lane_choice;
using bytes = std::vector<uint8_t>;
namespace bounds = tavrinel::detail;

// A round of one kind of lanes at its longest, and its bounds.
struct round_bounds {
    lane_choice choice;
    std::size_t lanes;
    uint64_t lane_bits;
    uint64_t pass_bits;
    uint64_t span;
    std::size_t load;
    std::size_t store;
};
template <typename kind> constexpr round_bounds bounds_of(lane_choice choice, uint64_t lane_bits) {
    return {choice,
            kind::COUNT,
            lane_bits,
            kind::PASS_BITS,
            bounds::lane_span<kind>(lane_bits),
            bounds::lane_load<kind>(lane_bits),
            bounds::lane_store<kind>(lane_bits)};
}
constexpr round_bounds ROUNDS[] = {
    bounds_of<bounds::entry_lanes>(lane_choice::entry, bounds::BOUNDED_LANE_BITS),
    bounds_of<bounds::symbol_lanes>(lane_choice::symbol, bounds::SYMBOL_LANE_BITS),
};
constexpr uint64_t LONGEST_SPAN = std::max(ROUNDS[0].span, ROUNDS[1].span);

// Runs body(round) with each kind of lanes forced.
template <typename body_fn> void for_each_round(body_fn body) {
    for (const round_bounds &round : ROUNDS) {
        SCOPED_TRACE(round.choice == lane_choice::entry ? "entry lanes" : "symbol lanes");
        bounds::select_lanes(round.choice);
        body(round);
    }
    bounds::select_lanes(lane_choice::by_code_length);
}

// Bytes of data of the shortest codes (3 and 4 bits) that fill `rounds`
// rounds of either kind of lanes.
constexpr std::size_t short_code_bytes(std::size_t rounds) {
    return static_cast<std::size_t>(rounds * LONGEST_SPAN / bounds::MIN_CODE_LENGTH);
}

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
// below known() exist. Its steps chained or apart (end_scanner.h), as asked.
void check_scanner(const bytes &s, std::size_t p, bool well_formed, bool apart) {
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
        if (apart)
            scan.steps<true>(1);
        else
            scan.steps<false>(1);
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
            for (const bool apart : {false, true})
                check_scanner(s, p, false, apart);
    }
}

TEST(EndScanner, KnowsOnlyBytesThatAWellFormedStreamHas) {
    // Streams whose end code falls at every bit offset, from every symbol start.
    for (std::size_t n = 0; n < 40; ++n) {
        const bytes input = n % 2 ? end_code_dense(n, n) : make_data(data_kind::weights, n, n);
        const bytes s = model().compress(input).bytes;
        std::size_t p = 0;
        for (std::size_t i = 0; i <= input.size(); ++i) {
            check_scanner(s, p, true, false);
            check_scanner(s, p, true, true);
            if (i < input.size()) p += model().code_of(input[i]).size();
        }
    }
}

// The symbols whose codes lie whole in the bits of index (width bits, first
// bit highest), at most max of them, each with its code's length; an end
// code, if one comes, is the last.
std::vector<std::pair<int, std::size_t>> whole_symbols(uint32_t index, int width, std::size_t max) {
    std::string bits;
    for (int i = width - 1; i >= 0; --i)
        bits += (index >> i) & 1 ? '1' : '0';
    std::vector<std::pair<int, std::size_t>> found;
    std::size_t at = 0;
    while (found.size() < max) {
        int next = -1;
        for (int s = 0; s <= 256 && next < 0; ++s)
            if (bits.compare(at, model().code_of(s).size(), model().code_of(s)) == 0 &&
                at + model().code_of(s).size() <= bits.size())
                next = s;
        if (next < 0) break;
        found.push_back({next, model().code_of(next).size()});
        at += model().code_of(next).size();
        if (next == 256) break;
    }
    return found;
}

// Both decode tables rebuilt from the model's codes, entry by entry: the
// decode table's entries hold every whole symbol (up to DECODE_MAX_SYMBOLS)
// and the bits they take, an end code only first and alone, with no byte;
// the symbol table's, the first symbol and its length, the end code's 0
// (its lanes stall there).
TEST(DecodeTables, AgreeWithTheModel) {
    for (uint32_t index = 0; index < bounds::DECODE_TABLE.size(); ++index) {
        const bounds::decode_entry e = bounds::DECODE_TABLE[index];
        auto symbols = whole_symbols(index, bounds::DECODE_BITS, bounds::DECODE_MAX_SYMBOLS);
        ASSERT_FALSE(symbols.empty());
        if (symbols.front().first == 256) {
            ASSERT_TRUE(bounds::is_end(e)) << index;
            ASSERT_EQ(bounds::bits_of(e), bounds::END_CODE_LENGTH) << index;
            continue;
        }
        if (symbols.back().first == 256) symbols.pop_back();
        std::size_t used = 0;
        ASSERT_EQ(bounds::count_of(e), symbols.size()) << index;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            ASSERT_EQ(bounds::byte_of(e, static_cast<int32_t>(i)), symbols[i].first) << index;
            used += symbols[i].second;
        }
        ASSERT_EQ(bounds::bits_of(e), used) << index;
    }
    for (uint32_t index = 0; index < bounds::SYMBOL_TABLE.size(); ++index) {
        const bounds::symbol_entry e = bounds::SYMBOL_TABLE[index];
        const auto symbols = whole_symbols(index, bounds::SYMBOL_BITS, 1);
        ASSERT_EQ(symbols.size(), 1u);
        if (symbols[0].first == 256) {
            ASSERT_EQ(e, bounds::END_SYMBOL_ENTRY) << index;
            continue;
        }
        ASSERT_EQ(bounds::byte_of_symbol(e), symbols[0].first) << index;
        ASSERT_EQ(bounds::length_of_symbol(e), symbols[0].second) << index;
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

// The first symbol start of input's stream at each bit offset within a byte
// (as far as the input has them): the start's bit, and the bytes decoded
// before it.
std::vector<std::pair<uint64_t, std::size_t>> symbol_starts_at_each_offset(const bytes &input) {
    std::vector<std::pair<uint64_t, std::size_t>> starts;
    uint64_t at = 0;
    for (std::size_t i = 0; i < input.size() && starts.size() < bounds::BYTE_BITS; ++i) {
        if (at % bounds::BYTE_BITS == starts.size()) starts.push_back({at, i});
        at += model().code_of(input[i]).size();
    }
    return starts;
}

// Output capacities at every value where a pass or a round of lanes starts
// to fit (the small ones where only passes and the tail run, around the
// first round's bound, around the second round's, and the last before the
// whole data) and a sample between, the buffers against their guard pages
// on either side, with each kind of lanes: a bound too small for what a
// pass or a round stores faults, and decoding stops exactly at the capacity.
TEST(BoundedExpand, EveryCapacityAroundThePassAndLaneLimits) {
    using align = guarded_buffer::align;
    const std::size_t n = short_code_bytes(2);
    for (const bytes &input : {short_codes(n, 1), make_data(data_kind::weights, n, 2)}) {
        const bytes stream = tavrinel::compress(input);
        for_each_round([&](const round_bounds &round) {
            // The bytes decoded by the time the first round's last lane
            // stops, about a lane past p + (lanes - 1) * lane_bits; it may
            // stop short by its slack or go on by a pass.
            std::size_t first_round = 0;
            for (uint64_t at = 0; at < round.lanes * round.lane_bits; ++first_round)
                at += model().code_of(input[first_round]).size();
            const std::size_t edge = 4 * bounds::PASS_STORE;
            const std::size_t last_lane =
                (bounds::lane_slack(round.lane_bits) + bounds::LANE_OVERLAP_BITS) /
                bounds::MIN_CODE_LENGTH;
            std::vector<std::size_t> caps;
            for (std::size_t cap = 0; cap <= input.size(); ++cap) {
                const bool near = cap <= edge ||
                                  (cap + edge >= round.store && cap <= round.store + edge) ||
                                  (cap + last_lane + edge >= first_round + round.store &&
                                   cap <= first_round + round.store + edge) ||
                                  cap + edge >= input.size();
                if (near || cap % 97 == 0) caps.push_back(cap);
            }
            for_each_isa([&] {
                for (const align at : {align::end, align::start}) {
                    guarded_buffer in(stream, at);
                    for (const std::size_t cap : caps) {
                        guarded_buffer out(cap, at);
                        const auto r = tavrinel::expand(in.span(), out.span());
                        const bool whole = cap == input.size();
                        ASSERT_EQ(r.status,
                                  whole ? tavrinel::error::ok : tavrinel::error::output_full)
                            << "capacity " << cap;
                        ASSERT_EQ(r.written, cap);
                        ASSERT_TRUE(std::equal(out.data(), out.data() + cap, input.begin()))
                            << "capacity " << cap;
                    }
                }
            });
        });
    }
}

// A long stream cut at every length around what a round of each kind of
// lanes loads and around what a pass loads, against a guard page: the
// decoder reads only the bytes it is given. Decoding starts at the stream's
// start and at a symbol start at each bit offset within a byte (the detail
// entry point the threaded expand uses), and several streams are cut, so
// that in some the last lane's last refill stands in the last byte a round
// may read.
TEST(BoundedExpand, EveryCutAroundTheInputLimits) {
    const std::size_t n = short_code_bytes(2);
    for (uint64_t seed = 3; seed < 11; ++seed) {
        const bytes input =
            seed % 2 ? short_codes(n, seed) : make_data(data_kind::weights, n, seed);
        const bytes stream = tavrinel::compress(input);
        const auto starts = symbol_starts_at_each_offset(input);
        ASSERT_EQ(starts.size(), bounds::BYTE_BITS);
        for_each_round([&](const round_bounds &round) {
            for_each_isa([&] {
                for (const auto &[start, before] : starts) {
                    std::vector<std::size_t> cuts;
                    const std::size_t loaded = start / bounds::BYTE_BITS + round.load;
                    for (std::size_t cut = loaded - 2 * bounds::LANE_LOAD;
                         cut < loaded + 2 * bounds::LANE_LOAD; ++cut)
                        cuts.push_back(cut);
                    for (std::size_t cut = 0; start == 0 && cut < 5 * bounds::PASS_LOAD; ++cut)
                        cuts.push_back(cut);
                    for (const std::size_t cut : cuts) {
                        guarded_buffer in(bytes(stream.begin(),
                                                stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                                          guarded_buffer::align::end);
                        guarded_buffer out(input.size());
                        const auto r = tavrinel::detail::decode_bounded_from(
                            in.data(), cut, start, out.data(), out.size());
                        ASSERT_EQ(r.status, tavrinel::detail::decode_status::truncated)
                            << "cut at " << cut << " from " << start;
                        ASSERT_TRUE(
                            std::equal(out.data(), out.data() + r.written,
                                       input.begin() + static_cast<std::ptrdiff_t>(before)));
                    }
                }
            });
        });
    }
}

// Packets at every length from 0 to 512, whose streams lie on either side
// of PACKET_MAX_IN (decoder_bounds.h), against guard pages, through the C++
// and the C API: whole, with one byte of room too few, and cut at the last
// bytes, where the snapshot passes run out of loaded bits. Cut streams
// decode to what the model decodes from the same bytes, so a snapshot pass
// that took a bit past the cut shows. Short codes make passes of
// SNAPSHOT_PASS_BITS (entries of three 4-bit codes).
TEST(BoundedExpand, PacketsAtEveryLengthAndCut) {
    using align = guarded_buffer::align;
    static_assert(bounds::PACKET_MAX_IN < 512);
    for (std::size_t n = 0; n <= 512; ++n) {
        for (const bytes &input :
             {short_codes(n, n + 1), make_data(data_kind::weights, n, n), end_code_dense(n, n)}) {
            const bytes stream = tavrinel::compress(input);
            std::vector<std::size_t> cuts;
            for (std::size_t back = 1; back <= 2 * bounds::PASS_LOAD && back <= stream.size();
                 ++back)
                cuts.push_back(stream.size() - back);
            for_each_isa([&] {
                for (const align at : {align::end, align::start}) {
                    guarded_buffer in(stream, at);
                    for (const std::size_t cap : {n, n - (n > 0)}) {
                        guarded_buffer out(cap, at);
                        const auto r = tavrinel::expand(in.span(), out.span());
                        ASSERT_EQ(r.status,
                                  cap == n ? tavrinel::error::ok : tavrinel::error::output_full)
                            << n << " bytes, capacity " << cap;
                        ASSERT_EQ(r.written, cap);
                        ASSERT_TRUE(std::equal(out.data(), out.data() + cap, input.begin())) << n;
                        std::size_t written = 0, consumed = 0;
                        ASSERT_EQ(tavrinel_expand(in.data(), stream.size(), out.data(), cap,
                                                  &written, &consumed),
                                  cap == n ? TAVRINEL_OK : TAVRINEL_OUTPUT_FULL);
                        ASSERT_EQ(written, cap);
                    }
                }
                for (const std::size_t cut : cuts) {
                    const bytes part(stream.begin(),
                                     stream.begin() + static_cast<std::ptrdiff_t>(cut));
                    bytes expected;
                    ASSERT_FALSE(model().expand(part, expected));
                    guarded_buffer in(part, align::end);
                    guarded_buffer out(n, align::end);
                    const auto r = tavrinel::expand(in.span(), out.span());
                    ASSERT_EQ(r.status, tavrinel::error::truncated) << n << " cut at " << cut;
                    ASSERT_EQ(r.written, expected.size()) << n << " cut at " << cut;
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.data()));
                }
            });
        }
    }
}

// Streams from a little below PACKET_LANES_MIN_IN to a little above
// PACKET_LANES_MAX_IN bytes, which decode in a round of packet lanes
// (decoder_bounds.h), against guard pages on each instruction set: into
// every capacity from none to past what lane 0's passes may store, where
// the room for its passes runs out, and the last few (output_full, the
// bytes exact); cut at each of the last bytes, where the lanes' refills
// meet the end, and around each lane's start (truncated, with the bytes the
// model decodes from the same bytes); and the stream of its first bytes
// followed by its own bytes to the same length, so that the end code falls
// in every part of the round, lane 0's too (decoding stops exactly there),
// into room to spare of which at most STORE_SURPLUS bytes past the decoded
// ones change.
TEST(BoundedExpand, PacketLanesAtEveryCapacityCutAndEndCode) {
    using align = guarded_buffer::align;
    constexpr std::size_t LANES = bounds::entry_lanes::COUNT;
    constexpr std::size_t LANE0_STORE = 4 * bounds::PASS_STORE;
    for (uint64_t kind = 0; kind < 5; ++kind) {
        auto data = [&](std::size_t n) {
            switch (kind) {
            case 0:
                return short_codes(n, n + 1);
            case 1:
                return make_data(data_kind::weights, n, n);
            case 2:
                return make_data(data_kind::text, n, n);
            case 3:
                return end_code_dense(n, n);
            default: {
                // A run of one code of 7 to 11 bits where the last lane runs,
                // which a lane started in it may never fall into step with.
                bytes b = make_data(data_kind::weights, n, n);
                const std::size_t length = 7 + n % 5;
                int of = 0;
                while (model().code_of(of).size() != length)
                    ++of;
                std::fill(b.begin() + static_cast<std::ptrdiff_t>(3 * n / 4), b.end(),
                          static_cast<uint8_t>(of));
                return b;
            }
            }
        };
        std::size_t n = 8;
        while (tavrinel::compress(data(n)).size() + 8 < bounds::PACKET_LANES_MIN_IN)
            n += 8;
        for (;; n += 61) {
            const bytes input = data(n);
            const bytes stream = tavrinel::compress(input);
            if (stream.size() > bounds::PACKET_LANES_MAX_IN + 8) break;
            SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(n) + " bytes");
            std::vector<std::size_t> caps;
            for (std::size_t cap = 0; cap <= LANE0_STORE && cap < n; ++cap)
                caps.push_back(cap);
            for (std::size_t back = 0; back <= 3 && back <= n; ++back)
                caps.push_back(n - back);
            std::vector<std::size_t> cuts;
            for (std::size_t back = 1; back <= 2 * bounds::LANE_LOAD && back <= stream.size();
                 ++back)
                cuts.push_back(stream.size() - back);
            const uint64_t lane_bits = bounds::packet_lane_bits(8 * stream.size());
            for (std::size_t k = 1; k < LANES; ++k)
                for (std::size_t at = k * lane_bits / 8; at < k * lane_bits / 8 + 5; ++at)
                    if (at >= 2 && at - 2 < stream.size()) cuts.push_back(at - 2);
            for_each_isa([&] {
                guarded_buffer in(stream, align::end);
                for (const std::size_t cap : caps) {
                    guarded_buffer out(cap, align::end);
                    const auto r = tavrinel::expand(in.span(), out.span());
                    ASSERT_EQ(r.status,
                              cap == n ? tavrinel::error::ok : tavrinel::error::output_full)
                        << "capacity " << cap;
                    ASSERT_EQ(r.written, cap);
                    ASSERT_TRUE(std::equal(out.data(), out.data() + cap, input.begin()))
                        << "capacity " << cap;
                }
                for (const std::size_t cut : cuts) {
                    const bytes part(stream.begin(),
                                     stream.begin() + static_cast<std::ptrdiff_t>(cut));
                    bytes expected;
                    ASSERT_FALSE(model().expand(part, expected));
                    guarded_buffer cut_in(part, align::end);
                    guarded_buffer out(n, align::end);
                    const auto r = tavrinel::expand(cut_in.span(), out.span());
                    ASSERT_EQ(r.status, tavrinel::error::truncated) << "cut at " << cut;
                    ASSERT_EQ(r.written, expected.size()) << "cut at " << cut;
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.data()));
                }
                for (std::size_t m = 1; m < n; m += 1 + n / 48) {
                    bytes joined = tavrinel::compress(
                        bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(m)));
                    const std::size_t first = joined.size();
                    joined.insert(joined.end(), stream.begin(),
                                  stream.end() - static_cast<std::ptrdiff_t>(first));
                    guarded_buffer joined_in(joined, align::end);
                    bytes out(n + 64, 0xA5);
                    const auto r = tavrinel::expand(joined_in.span(), out);
                    ASSERT_TRUE(r) << "first stream of " << m;
                    ASSERT_EQ(r.written, m);
                    ASSERT_EQ(r.consumed, first);
                    ASSERT_TRUE(std::equal(input.begin(),
                                           input.begin() + static_cast<std::ptrdiff_t>(m),
                                           out.begin()));
                    ASSERT_TRUE(std::all_of(
                        out.begin() + static_cast<std::ptrdiff_t>(m + bounds::STORE_SURPLUS),
                        out.end(), [](uint8_t b) { return b == 0xA5; }))
                        << "wrote past the store surplus, first stream of " << m;
                }
            });
        }
    }
}

// Bytes whose codes are `length` bits long.
bytes bytes_of_length(std::size_t length) {
    bytes of;
    for (int b = 0; b < 256; ++b)
        if (model().code_of(b).size() == length) of.push_back(static_cast<uint8_t>(b));
    return of;
}

// Streams on which the last lane of a round runs to its reach: codes of 7
// bits (one a lookup in either table) where the other lanes run and of 11
// where the last does, so that it consumes its bits fastest, and stops only
// where the round's bound lets it. Codes of 10 bits where the two meet, one
// more for each bit the last lane's passes are to move, put them at every
// offset from its reach, and the stream starts at each bit offset of a byte,
// so that on one of them its last refill stands in the last byte the round
// may read. Each is cut against a guard page where the round just does not
// fit, and where it just does.
TEST(BoundedExpand, EveryCutWhereTheLastLaneRunsToItsReach) {
    const bytes seven = bytes_of_length(7);
    const bytes ten = bytes_of_length(10);
    const bytes eleven = bytes_of_length(11);
    ASSERT_FALSE(seven.empty() || ten.empty() || eleven.empty());
    for_each_round([&](const round_bounds &round) {
        for (uint64_t shift = 0; shift < round.pass_bits; ++shift) {
            rng r(round.lanes + shift);
            bytes input;
            uint64_t bits = 0;
            const uint64_t others = (round.lanes - 1) * round.lane_bits + round.lane_bits / 2;
            auto add = [&](const bytes &pick) {
                input.push_back(pick[r.below(static_cast<uint32_t>(pick.size()))]);
                bits += model().code_of(input.back()).size();
            };
            while (bits < others)
                add(seven);
            for (uint64_t i = 0; i < shift; ++i)
                add(ten);
            while (bits < round.span + 8 * bounds::LANE_LOAD + round.lane_bits)
                add(eleven);
            const bytes stream = tavrinel::compress(input);
            const auto starts = symbol_starts_at_each_offset(input);
            for_each_isa([&] {
                for (const auto &[start, before] : starts) {
                    const std::size_t loaded = start / bounds::BYTE_BITS + round.load;
                    for (const std::size_t cut : {loaded - 1, loaded}) {
                        guarded_buffer in(bytes(stream.begin(),
                                                stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                                          guarded_buffer::align::end);
                        // Room for a round's worst case: the data is far from it.
                        guarded_buffer out(round.store + input.size());
                        const auto d = tavrinel::detail::decode_bounded_from(
                            in.data(), cut, start, out.data(), out.size());
                        ASSERT_EQ(d.status, tavrinel::detail::decode_status::truncated)
                            << "cut at " << cut << " from " << start << ", shift " << shift;
                        ASSERT_TRUE(
                            std::equal(out.data(), out.data() + d.written,
                                       input.begin() + static_cast<std::ptrdiff_t>(before)));
                    }
                }
            });
        }
    });
}

// A stream followed by another, into room for both, so that lanes run across
// its end: its end code falls in every part of a round (each lane's passes in
// and out of lockstep, the overlap past the next lane's start, the walks to
// each lane, each later lane), and decoding stops exactly there. On data
// dense in patterns like the end code, later lanes meet false ones before
// they fall into step and start again past them. The first stream's length
// runs from where a round first fits the joined input to past a round's span.
TEST(BoundedExpand, LanesStopAtAnEndCodeWhereverItFalls) {
    const bytes next = tavrinel::compress(make_data(data_kind::text, short_code_bytes(1), 5));
    for_each_round([&](const round_bounds &round) {
        for (uint64_t kind = 0; kind < 2; ++kind) {
            for_each_isa([&] {
                for (std::size_t n = 1;; n += 3 + 2 * kind) {
                    const bytes input =
                        kind == 0 ? end_code_dense(n, n) : make_data(data_kind::weights, n, n);
                    bytes joined = tavrinel::compress(input);
                    const std::size_t first = joined.size();
                    if (8 * first > round.span + bounds::PASS_SPAN) break;
                    joined.insert(joined.end(), next.begin(), next.end());
                    ASSERT_GE(joined.size(), round.load);
                    bytes out(n + 8 * next.size());
                    const auto r = tavrinel::expand(joined, out);
                    ASSERT_TRUE(r) << n;
                    ASSERT_EQ(r.written, n);
                    ASSERT_EQ(r.consumed, first);
                    ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << n;
                }
            });
        }
    });
}

// Long streams, decoded in lanes of each kind and as the decoder chooses,
// into room to spare: at most STORE_SURPLUS bytes past the decoded ones
// change, as the header allows.
TEST(BoundedExpand, LongStreamsChangeAtMostTheStoreSurplusPastTheOutput) {
    for (const std::size_t n : {short_code_bytes(1) / 3, short_code_bytes(1) + 1,
                                short_code_bytes(3) + 7, short_code_bytes(8) + 3}) {
        for (const bytes &input : {short_codes(n, n), make_data(data_kind::text, n, n),
                                   make_data(data_kind::zeros, n, n)}) {
            const bytes stream = tavrinel::compress(input);
            for_each_lane_choice([&] {
                for_each_isa([&] {
                    bytes out(n + 4096, 0xA5);
                    const auto r = tavrinel::expand(stream, out);
                    ASSERT_TRUE(r) << n;
                    ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << n;
                    ASSERT_TRUE(std::all_of(
                        out.begin() + static_cast<std::ptrdiff_t>(n + bounds::STORE_SURPLUS),
                        out.end(), [](uint8_t b) { return b == 0xA5; }))
                        << "wrote past the store surplus, n = " << n;
                });
            });
        }
    }
}

// The unbounded decoder between guard pages: it reads up to the end code's
// byte and writes exactly the bytes it returns, on streams dense in
// end-code-like patterns (the scanner blocks every few bytes) and long enough
// for lanes.
TEST(UnboundedExpand, ReadsAndWritesExactlyItsBytesBetweenGuardPages) {
    using align = guarded_buffer::align;
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{100}, short_code_bytes(1) / 8, short_code_bytes(1) * 2}) {
        for (const bytes &input :
             {end_code_dense(n, n), short_codes(n, n + 1), make_data(data_kind::weights, n, n)}) {
            const bytes stream = tavrinel::compress(input);
            for (const align at : {align::end, align::start}) {
                guarded_buffer in(stream, at);
                guarded_buffer out(n, at);
                ASSERT_EQ(expand_buffer(in.data(), out.data()), static_cast<int32_t>(n));
                ASSERT_TRUE(std::equal(out.data(), out.data() + n, input.begin())) << n;
                for_each_isa([&] {
                    guarded_buffer again(n, at);
                    ASSERT_EQ(tavrinel::detail::decode_stream(in.data(), again.data()),
                              static_cast<int32_t>(n));
                    ASSERT_TRUE(std::equal(again.data(), again.data() + n, input.begin())) << n;
                });
            }
        }
    }
}

// Unbounded rounds of lanes run wherever the scanner's window holds one of
// UNBOUNDED_MIN_LANE_BITS, up to the end code: every stream length from one
// round of the shortest lanes to past two rounds of the longest, the stream
// and the output against a guard page, on each instruction set.
TEST(UnboundedExpand, RoundsUpToTheEndCodeReadAndWriteOnlyTheirBytes) {
    constexpr uint64_t SHORTEST =
        bounds::lane_span<bounds::entry_lanes>(bounds::UNBOUNDED_MIN_LANE_BITS);
    constexpr uint64_t LONGEST =
        bounds::lane_span<bounds::entry_lanes>(bounds::UNBOUNDED_LANE_BITS);
    for (uint64_t seed = 1; seed <= 2; ++seed) {
        const bytes longest = short_codes(static_cast<std::size_t>(2 * LONGEST / 3), seed);
        const bytes weights =
            make_data(data_kind::weights, static_cast<std::size_t>(LONGEST / 3), seed);
        for (const bytes *source : {&longest, &weights}) {
            for (std::size_t n = static_cast<std::size_t>(SHORTEST / 11); n < source->size();
                 n += 13) {
                const bytes input(source->begin(),
                                  source->begin() + static_cast<std::ptrdiff_t>(n));
                guarded_buffer in(tavrinel::compress(input), guarded_buffer::align::end);
                for_each_isa([&] {
                    guarded_buffer out(n, guarded_buffer::align::end);
                    ASSERT_EQ(tavrinel::detail::decode_stream(in.data(), out.data()),
                              static_cast<int32_t>(n));
                    ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data())) << n;
                });
            }
        }
    }
}

// A pass whose last lookup holds one symbol leaves STORE_SURPLUS bytes, which
// the symbols after it overwrite. Streams that end that many symbols after
// such a pass: entries of three 4-bit codes make every pass PASS_BITS, so the
// last one starts PASS_SPAN - 1 bits before the end code, one bit closer than
// the window allows.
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
            // k passes of PASS_LOOKUPS entries of DECODE_MAX_SYMBOLS 4-bit
            // codes, a last pass's first lookups, then one long code per
            // surplus byte.
            constexpr std::size_t PASS_BYTES = bounds::PASS_LOOKUPS * bounds::DECODE_MAX_SYMBOLS;
            static_assert(4 * bounds::DECODE_MAX_SYMBOLS == bounds::DECODE_BITS);
            bytes input;
            for (std::size_t i = 0; i < PASS_BYTES * k + PASS_BYTES - bounds::DECODE_MAX_SYMBOLS;
                 ++i)
                input.push_back(four[r.below(static_cast<uint32_t>(four.size()))]);
            for (std::size_t i = 0; i < bounds::STORE_SURPLUS; ++i)
                input.push_back(eleven[r.below(static_cast<uint32_t>(eleven.size()))]);
            const bytes stream = model().compress(input).bytes;
            // The scanner must meet nothing like the end code before it.
            const std::size_t end = bounds::PASS_BITS * k + bounds::PASS_SPAN - 1;
            std::size_t first = 0;
            while (!end_code_at(stream, first))
                ++first;
            ASSERT_LE(first, end);
            if (first < end) continue;
            guarded_buffer in(stream, guarded_buffer::align::end);
            guarded_buffer out(input.size());
            for_each_isa([&] {
                ASSERT_EQ(tavrinel::detail::decode_stream(in.data(), out.data()),
                          static_cast<int32_t>(input.size()));
                ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data())) << k;
            });
            ++tested;
        }
    }
    EXPECT_GT(tested, 20) << "too few streams without an end-code-like pattern";
}

// The same surplus bound where rounds of lanes run before the last passes
// (past the first longest round's span, where the scanner runs ahead of each
// round): there the decoder stands wherever the last round stopped, so every
// length of a run of one 4-bit code (1011, which never holds the end code's
// 000) is tried, and at some of them the last pass starts PASS_SPAN - 1 bits
// before the end code. The output ends at a guard page.
TEST(UnboundedExpand, NoPassAfterLanesRunsWhereItsSurplusWouldOutliveTheStream) {
    constexpr uint8_t FOUR = 0x01;
    ASSERT_EQ(model().code_of(FOUR), "1011");
    bytes eleven;
    for (int b = 0; b < 256; ++b)
        if (model().code_of(b).size() == 11) eleven.push_back(static_cast<uint8_t>(b));
    constexpr uint64_t LONGEST =
        bounds::lane_span<bounds::entry_lanes>(bounds::UNBOUNDED_LANE_BITS);
    rng r(11);
    std::size_t tested = 0;
    for (std::size_t n = LONGEST / 4; n < 2 * LONGEST / 4; ++n) {
        bytes input(n, FOUR);
        for (std::size_t i = 0; i < bounds::STORE_SURPLUS; ++i)
            input.push_back(0);
        const std::size_t end = 4 * n + 11 * bounds::STORE_SURPLUS;
        // Long codes after which the end code is the first pattern like it.
        bytes stream;
        for (int attempt = 0; attempt < 20 && stream.empty(); ++attempt) {
            for (std::size_t i = 0; i < bounds::STORE_SURPLUS; ++i)
                input[n + i] = eleven[r.below(static_cast<uint32_t>(eleven.size()))];
            stream = model().compress(input).bytes;
            // The run of 1011 holds none.
            std::size_t first = 4 * n - 16;
            while (!end_code_at(stream, first))
                ++first;
            if (first != end) stream.clear();
        }
        if (stream.empty()) continue;
        guarded_buffer in(stream, guarded_buffer::align::end);
        for_each_isa([&] {
            guarded_buffer out(input.size());
            ASSERT_EQ(tavrinel::detail::decode_stream(in.data(), out.data()),
                      static_cast<int32_t>(input.size()));
            ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data())) << n;
        });
        ++tested;
    }
    EXPECT_GT(tested, LONGEST / 8) << "too few streams without an end-code-like pattern";
}

} // namespace

namespace {

bytes adversarial_stream(rng &r, std::size_t len) {
    bytes s;
    switch (r.below(6)) {
    case 0: { // random bytes
        s.resize(len);
        for (auto &b : s)
            b = static_cast<uint8_t>(r.next());
        break;
    }
    case 1: { // a run of one code, of a random length, maybe several regions
        s = tavrinel::compress(bytes(len * 2, static_cast<uint8_t>(r.next())));
        break;
    }
    case 2:
        s = tavrinel::compress(end_code_dense(len * 2, r.next()));
        break;
    case 3:
        s.resize(len);
        for (auto &b : s)
            b = static_cast<uint8_t>(end_code_dense(1, r.next())[0]);
        break;
    default: { // regions of runs of single codes, different per quarter
        bytes data;
        while (data.size() < 3 * len) {
            const uint8_t v = static_cast<uint8_t>(r.next());
            const std::size_t run = 1 + r.below(static_cast<uint32_t>(len / 2));
            data.insert(data.end(), run, v);
        }
        s = tavrinel::compress(data);
        break;
    }
    }
    s.resize(len, static_cast<uint8_t>(r.next()));
    // Damage: flip a few bits, maybe put an end code somewhere.
    const uint32_t flips = r.below(4);
    for (uint32_t i = 0; i < flips; ++i)
        s[r.below(static_cast<uint32_t>(len))] ^= static_cast<uint8_t>(1u << r.below(8));
    if (r.below(3) == 0) {
        const std::string &end = model().code_of(256);
        const uint64_t at = r.below(static_cast<uint32_t>(8 * len - end.size()));
        for (std::size_t i = 0; i < end.size(); ++i) {
            const uint64_t b = at + i;
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (b % 8));
            if (end[i] == '1')
                s[b / 8] |= mask;
            else
                s[b / 8] &= static_cast<uint8_t>(~mask);
        }
    }
    return s;
}

// Inputs of packet lane lengths and around them (adversarial_stream), every
// capacity near the decoded size, against guard pages on each instruction
// set: the model's status, counts and bytes. TAVRINEL_TEST_INPUTS sets how
// many inputs (here and below) for longer runs.
TEST(PacketLanes, AgreeWithTheModelOnAdversarialInputs) {
    rng r(77);
    const char *env = std::getenv("TAVRINEL_TEST_INPUTS");
    const int iters = env ? std::atoi(env) : 60;
    for (int it = 0; it < iters; ++it) {
        const std::size_t len = 170 + r.below(401);
        const bytes s = adversarial_stream(r, len);
        const auto full = model().expand_bounded(s, SIZE_MAX);
        std::vector<std::size_t> caps{0, 1, 2, 3, 5, 13, full.out.size() + 100};
        for (std::size_t d = 0; d < 20; ++d) {
            if (full.out.size() >= d) caps.push_back(full.out.size() - d);
            caps.push_back(full.out.size() + d);
        }
        caps.push_back(r.below(static_cast<uint32_t>(full.out.size() + 1)));
        for_each_isa([&] {
            guarded_buffer in(s, guarded_buffer::align::end);
            for (const std::size_t cap : caps) {
                const auto want = model().expand_bounded(s, cap);
                guarded_buffer out(cap, guarded_buffer::align::end);
                const auto got = tavrinel::expand(in.span(), out.span());
                ASSERT_EQ(got.status, want.status)
                    << "iter " << it << " len " << len << " cap " << cap;
                ASSERT_EQ(got.written, want.out.size())
                    << "iter " << it << " len " << len << " cap " << cap;
                ASSERT_EQ(got.consumed, want.consumed)
                    << "iter " << it << " len " << len << " cap " << cap;
                ASSERT_TRUE(std::equal(want.out.begin(), want.out.end(), out.data()))
                    << "iter " << it << " len " << len << " cap " << cap;
            }
        });
    }
}

// decode_bounded_from at starts all through inputs of packet lane lengths,
// the last few hundred bits most densely: there lane_bits is a few bytes,
// so the later lanes' marked lookups reach the input's end (where the
// joins' walks and lane 0's passes must stop at it) and lane 0 may outrun
// the others to it.
TEST(PacketLanes, AgreeWithTheModelFromAnyStart) {
    rng r(91);
    const char *env = std::getenv("TAVRINEL_TEST_INPUTS");
    const int iters = env ? std::atoi(env) : 24;
    for (int it = 0; it < iters; ++it) {
        const std::size_t len =
            bounds::PACKET_LANES_MIN_IN +
            r.below(bounds::PACKET_LANES_MAX_IN - bounds::PACKET_LANES_MIN_IN + 1);
        const bytes s = adversarial_stream(r, len);
        std::vector<uint64_t> starts;
        for (uint64_t start = r.below(64); start < 8 * len - 240; start += 40 + r.below(80))
            starts.push_back(start);
        for (uint64_t start = 8 * len - 240 + r.below(4); start < 8 * len; start += 1 + r.below(4))
            starts.push_back(start);
        for_each_isa([&] {
            guarded_buffer in(s, guarded_buffer::align::end);
            for (const uint64_t start : starts) {
                const auto full = model().expand_bounded(s, SIZE_MAX, start);
                for (const std::size_t cap : {full.out.size(), full.out.size() + 64}) {
                    const auto want = model().expand_bounded(s, cap, start);
                    guarded_buffer out(cap, guarded_buffer::align::end);
                    const auto got =
                        bounds::decode_bounded_from(in.data(), len, start, out.data(), cap);
                    ASSERT_EQ(got.written, want.out.size())
                        << it << " start " << start << " cap " << cap;
                    ASSERT_EQ(got.bits, want.bits) << it << " start " << start << " cap " << cap;
                    ASSERT_TRUE(std::equal(want.out.begin(), want.out.end(), out.data()));
                }
            }
        });
    }
}

// Symbols whose codes are the given length and hold "11": no run of them,
// nor its edge with a run of another such code, holds the end code's bits
// (00010010100).
bytes symbols_with_ones(std::size_t length) {
    bytes found;
    for (int b = 0; b < 256; ++b)
        if (model().code_of(b).size() == length &&
            model().code_of(b).find("11") != std::string::npos)
            found.push_back(static_cast<uint8_t>(b));
    return found;
}

// Where a lane standing at from, a symbol start of input's parse, stands
// after the passes that fit below reach (a lockstep run takes a pass only
// where every lane has PASS_BITS of room to its reach): PASS_LOOKUPS lookups
// a pass, each of the whole symbols that fit in DECODE_BITS, at most
// DECODE_MAX_SYMBOLS.
uint64_t lane_end_below(const bytes &input, uint64_t from, uint64_t reach) {
    auto length = [&](std::size_t i) { return uint64_t{model().code_of(input[i]).size()}; };
    uint64_t at = 0;
    std::size_t i = 0;
    while (i < input.size() && at < from)
        at += length(i++);
    EXPECT_EQ(at, from) << "the lane starts inside a code";
    while (at + bounds::PASS_BITS <= reach && i < input.size())
        for (int32_t lookup = 0; lookup < bounds::PASS_LOOKUPS; ++lookup) {
            uint64_t bits = 0;
            for (int32_t n = 0; n < bounds::DECODE_MAX_SYMBOLS && i < input.size() &&
                                bits + length(i) <= bounds::DECODE_BITS;
                 ++n)
                bits += length(i++);
            at += bits;
        }
    return at;
}

// An 8-bit code in which a false pattern starts j bits before its end, and
// the codes after it that complete the pattern: after 1011 (whose entry with
// the 8-bit code fills a lookup), the only pattern before the end code.
struct false_end {
    uint64_t j;
    bytes symbols;
};
const false_end FALSE_ENDS[] = {
    {1, {11, 254, 253, 4, 0}}, {2, {11, 10, 4}}, {3, {39, 9, 4}}, {4, {30, 254, 5}},
    {5, {72, 253, 4}},         {6, {22, 13}},    {7, {66, 10}}};

// The bit bound of a round of lanes, p + lane_span <= the window's bit
// limit (lanes_fit), where the limit is the scanner's block s: a pattern
// like the end code stands at s, and no symbol may start there but the end
// code. The bytes known then, below (s + 10) / 8 + 1, let a round of the
// longest lanes whose span passes s by up to p % 8 + 1 bits fit their load
// bound, and the last lane, which has no stop, takes lockstep passes up to
// its reach, p + lane_span. Where a symbol ends j bits past a false pattern
// at s and the last lane's passes end there, such a round would leave the
// decoder past the block: decode_past_block needs it at or before s (debug
// assertion), and its lookups from there would use bits never known.
//
// Each stream: a lead code (its length sets p % 8, with the passes before
// the round), 5-bit codes, from u bits past the last lane's start 4-bit ones
// (1011), then an 8-bit code in which a false pattern starts j bits before
// its end, at every j such a code gives (1 to 7), and the end code soon
// after. The lanes start a whole number of 5-bit codes apart
// (LANE_STEP_BITS), so the last lane starts in step at q = p + 3 * lane_bits
// and u sets where its 48-bit passes over the 4-bit codes end: u is chosen so
// that they end at its reach, at the 8-bit code's end. The first round of the
// longest lanes starts where the scanner is first sent a round ahead, within
// a pass after FIRST; every symbol start p there is tried, the pattern then
// j bits before p + lane_span. A bound looser by k bits fails at every j up
// to k that p % 8 allows. The input ends at a guard page after the end code,
// the output at one after the last byte; on each instruction set.
TEST(UnboundedExpand, LanesStopBeforeAFalseEndCodeAtEachBitDistance) {
    constexpr uint8_t FOUR = 0x01;
    ASSERT_EQ(model().code_of(FOUR), "1011");
    const bytes five = symbols_with_ones(5);
    ASSERT_FALSE(five.empty());
    constexpr uint64_t LANE = bounds::UNBOUNDED_LANE_BITS;
    constexpr uint64_t SPAN = bounds::lane_span<bounds::entry_lanes>(LANE);
    constexpr uint64_t LAST_START = (bounds::entry_lanes::COUNT - 1) * LANE;
    constexpr uint64_t FIRST = SPAN - bounds::PASS_SPAN;
    static_assert(bounds::LANE_STEP_BITS % 5 == 0);
    // u from past lane 2's stop and a pass, over one whole cycle of where the
    // last lane's passes end (5 * PASS_BITS bits of 5-bit codes).
    constexpr uint64_t U_FROM = (bounds::LANE_OVERLAP_BITS + bounds::PASS_BITS + 4) / 5 * 5;
    constexpr uint64_t U_TO = U_FROM + 5 * bounds::PASS_BITS;
    for (std::size_t lead_length = bounds::MIN_CODE_LENGTH; lead_length <= bounds::MAX_CODE_LENGTH;
         ++lead_length) {
        const bytes leads = symbols_with_ones(lead_length);
        if (leads.empty()) continue;
        for (uint64_t p = FIRST + 1; p <= FIRST + bounds::PASS_BITS; ++p) {
            if ((p - lead_length) % 5 != 0) continue;
            const uint64_t q = p + LAST_START;
            const uint64_t y = p + SPAN;
            for (const false_end &f : FALSE_ENDS) {
                ASSERT_EQ(model().code_of(f.symbols[0]).size(), 8u);
                bytes input;
                bool ends_at_reach = false;
                for (uint64_t u = U_FROM; u < U_TO && !ends_at_reach; u += 5) {
                    const uint64_t fast_at = q + u;
                    if ((y - 8 - fast_at) % 4 != 0) continue;
                    input.assign(1, leads[0]);
                    input.insert(input.end(), (fast_at - lead_length) / 5, five[0]);
                    input.insert(input.end(), (y - 8 - fast_at) / 4, FOUR);
                    input.insert(input.end(), f.symbols.begin(), f.symbols.end());
                    input.insert(input.end(), 4, FOUR);
                    ends_at_reach = lane_end_below(input, q, y) == y;
                }
                ASSERT_TRUE(ends_at_reach) << lead_length << " " << p << " " << f.j;
                const bytes stream = model().compress(input).bytes;
                std::size_t first = 0;
                while (!end_code_at(stream, first))
                    ++first;
                ASSERT_EQ(first, y - f.j) << lead_length << " " << p << " " << f.j;
                guarded_buffer in(stream, guarded_buffer::align::end);
                for_each_isa([&] {
                    guarded_buffer out(input.size());
                    ASSERT_EQ(tavrinel::detail::decode_stream(in.data(), out.data()),
                              static_cast<int32_t>(input.size()));
                    ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data()))
                        << lead_length << " " << p << " " << f.j;
                });
            }
        }
    }
}

// Checks the unbounded decoder on stream against the model, the stream's
// last byte (the end code's) against a guard page and the output's end
// against another, on each instruction set and through expand_buffer.
void check_unbounded(const bytes &stream, const std::string &what) {
    bytes expected;
    std::size_t used = 0;
    ASSERT_TRUE(model().expand(stream, expected, &used)) << what;
    ASSERT_EQ(used, stream.size()) << what;
    guarded_buffer in(stream, guarded_buffer::align::end);
    guarded_buffer out(expected.size());
    ASSERT_EQ(expand_buffer(in.data(), out.data()), static_cast<int32_t>(expected.size())) << what;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.data())) << what;
    for_each_isa([&] {
        std::fill(out.data(), out.data() + out.size(), uint8_t{0xA5});
        ASSERT_EQ(tavrinel::detail::decode_stream(in.data(), out.data()),
                  static_cast<int32_t>(expected.size()))
            << what;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.data())) << what;
    });
}

// Every input length up to 2 KiB, so that streams end within, at and past
// the first AHEAD_FROM bits at every pass and step boundary: only short
// codes, only 11-bit codes, weighted data, end-code-like patterns
// everywhere, and such patterns right after a lead code of each length.
TEST(UnboundedExpand, AgreesWithTheModelAtEveryLengthAroundTheStart) {
    bytes eleven;
    for (int b = 0; b < 256; ++b)
        if (model().code_of(b).size() == 11) eleven.push_back(static_cast<uint8_t>(b));
    ASSERT_FALSE(eleven.empty());
    constexpr std::size_t MAX = 2048;
    rng r(5);
    bytes longs(MAX);
    for (uint8_t &x : longs)
        x = eleven[r.below(static_cast<uint32_t>(eleven.size()))];
    const bytes weights = make_data(data_kind::weights, MAX, 4);
    const bytes dense = end_code_dense(MAX, 6);
    // Short codes take up to 3 KiB to pass the first loop's bits.
    const bytes shorts = short_codes(3 * MAX / 2, 3);
    const bytes *const sources[] = {&shorts, &longs, &weights, &dense};
    for (std::size_t n = 0; n <= 3 * MAX / 2; ++n) {
        for (const bytes *source : sources) {
            if (n > source->size()) continue;
            const bytes input(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(n));
            check_unbounded(model().compress(input).bytes, "n = " + std::to_string(n));
        }
        // A lead code of each length, then end-code-like patterns.
        const uint8_t lead = static_cast<uint8_t>(n % 256);
        bytes input(1, lead);
        input.insert(input.end(), dense.begin(),
                     dense.begin() + static_cast<std::ptrdiff_t>(n % 64));
        check_unbounded(model().compress(input).bytes, "lead " + std::to_string(lead));
    }
}

// Around where the first loop of passes hands over to rounds of lanes
// (AHEAD_FROM in decoder.cpp: the scanner's lead of a longest round), the
// end code, and a false pattern before it, at every bit position: a lead
// code of each length, then 1011 codes (which hold no pattern), the false
// pattern (FALSE_ENDS) or none, then the end code.
TEST(UnboundedExpand, EndCodesAndFalsePatternsAtEveryBitAroundTheHandOver) {
    constexpr uint8_t FOUR = 0x01;
    ASSERT_EQ(model().code_of(FOUR), "1011");
    constexpr uint64_t AHEAD_FROM = std::max(
        bounds::lane_span<bounds::entry_lanes>(bounds::UNBOUNDED_LANE_BITS),
        bounds::BYTE_BITS *
                uint64_t{bounds::lane_load<bounds::entry_lanes>(bounds::UNBOUNDED_LANE_BITS)} -
            bounds::KNOWN_PAST_FRONTIER);
    // The scanner's lead and a pass either side.
    constexpr uint64_t REACH = 2 * bounds::PASS_SPAN + bounds::PASS_BITS;
    // Lead lengths of each residue mod 4 give, with 4-bit codes, every bit.
    uint32_t residues = 0;
    for (std::size_t lead_length = bounds::MIN_CODE_LENGTH; lead_length <= bounds::MAX_CODE_LENGTH;
         ++lead_length) {
        const bytes leads = symbols_with_ones(lead_length);
        if (leads.empty() || (residues >> lead_length % 4 & 1)) continue;
        residues |= 1u << lead_length % 4;
        for (uint64_t k = (AHEAD_FROM - REACH - lead_length) / 4;
             lead_length + 4 * k <= AHEAD_FROM + REACH; ++k) {
            bytes input(1, leads[0]);
            input.insert(input.end(), static_cast<std::size_t>(k), FOUR);
            const std::string at = std::to_string(lead_length) + " " + std::to_string(k);
            check_unbounded(model().compress(input).bytes, "end after " + at);
            for (const false_end &f : FALSE_ENDS) {
                bytes with = input;
                with.insert(with.end(), f.symbols.begin(), f.symbols.end());
                with.insert(with.end(), 4, FOUR);
                const bytes stream = model().compress(with).bytes;
                std::size_t first = 0;
                while (!end_code_at(stream, first))
                    ++first;
                ASSERT_EQ(first, lead_length + 4 * k + 8 - f.j) << at;
                check_unbounded(stream, "false pattern after " + at);
            }
        }
    }
    EXPECT_EQ(residues, 0xFu);
}

// Random bits up to the first end code the model meets, cut at its byte
// (the bits after it in that byte left random).
TEST(UnboundedExpand, AgreesWithTheModelOnRandomBits) {
    const char *env = std::getenv("TAVRINEL_TEST_INPUTS");
    const int inputs = env ? std::atoi(env) : 3000;
    rng r(9);
    int tested = 0;
    for (int i = 0; i < inputs; ++i) {
        bytes s(4096);
        for (uint8_t &b : s)
            b = static_cast<uint8_t>(r.next());
        bytes out;
        std::size_t used = 0;
        if (!model().expand(s, out, &used)) continue;
        s.resize(used);
        check_unbounded(s, "random " + std::to_string(i));
        ++tested;
    }
    EXPECT_GT(tested, inputs / 2);
}

} // namespace
