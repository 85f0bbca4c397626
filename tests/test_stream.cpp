// compress_buffer and expand_buffer on streams: known vectors, exact byte
// bounds, round trips over many kinds of data.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "bit_model.h"
#include "data_gen.h"
#include "guarded.h"
#include "guarded_calls.h"
#include "tavrinel.h"

namespace {

using tavrinel::testing::data_kind;
using tavrinel::testing::guarded_buffer;
using tavrinel::testing::make_data;
using bytes = std::vector<uint8_t>;
using tavrinel::testing::compress_guarded;
using tavrinel::testing::compressed;
using tavrinel::testing::expand_guarded;

// One known answer. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct vector_case {
    const char *name;
    bytes input;
    // Includes the 11 bits of the end code: abc is 9 + 9 + 10 + 11 = 39, the empty input just 11.
    int32_t bits;
    bytes stream; // (bits + 7) / 8 bytes
};

class StreamVectors : public ::testing::TestWithParam<vector_case> {};

TEST_P(StreamVectors, CompressWritesExactlyTheseBytes) {
    const vector_case &v = GetParam();
    const compressed c = compress_guarded(v.input);
    EXPECT_EQ(c.bits, v.bits);
    bytes expected = v.stream;
    // For ff, 5 + 11 = 16 bits fill C8 94, so 00 is expected as a third byte; the 39 bits of abc
    // end inside their fifth byte and add nothing.
    if (v.bits % 8 == 0) expected.push_back(0); // the writer clears the byte after a full one
    EXPECT_EQ(c.written, expected);
}

TEST_P(StreamVectors, ExpandRestoresTheInputReadingNoFurther) {
    const vector_case &v = GetParam();
    // The stream goes in without that cleared byte, so expanding must not depend on a byte after
    // the end code.
    EXPECT_EQ(expand_guarded(v.stream, v.input.size()), v.input);
}

INSTANTIATE_TEST_SUITE_P(
    Known, StreamVectors,
    ::testing::Values(
        vector_case{"empty", {}, 11, {0x12, 0x80}},
        vector_case{"abc", {0x61, 0x62, 0x63}, 39, {0x3E, 0x20, 0xB6, 0x01, 0x28}},
        vector_case{"zero", {0x00}, 14, {0xE2, 0x50}},
        vector_case{"aaaa", {0x61, 0x61, 0x61, 0x61}, 47, {0x3E, 0x1F, 0x0F, 0x87, 0xC1, 0x28}},
        vector_case{"ff", {0xFF}, 16, {0xC8, 0x94}},
        vector_case{"ffffff", {0xFF, 0xFF, 0xFF}, 26, {0xCE, 0x72, 0x25, 0x00}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Expand, IgnoresBitsAfterTheEndCode) {
    EXPECT_EQ(expand_guarded({0x12, 0x9F}, 0), bytes{});
    // 14 bits leave two padding bits, both set here (0x53 for 0x50); the next line sets the single
    // one after 39 bits.
    EXPECT_EQ(expand_guarded({0xE2, 0x53}, 1), bytes{0x00});
    EXPECT_EQ(expand_guarded({0x3E, 0x20, 0xB6, 0x01, 0x29}, 3), (bytes{0x61, 0x62, 0x63}));
}

TEST(Compress, LengthZeroOrBelowReadsNothing) {
    guarded_buffer no_input(0); // points at the guard page: any read faults
    // The smallest int32_t is included because negating it or taking one from it would overflow.
    for (const int32_t len : {0, -1, -1000, std::numeric_limits<int32_t>::min()}) {
        // The header's size macro must cover the 2 bytes of the end code.
        ASSERT_EQ(TAVRINEL_MAX_COMPRESSED_SIZE(len), 2u) << len;
        guarded_buffer out(static_cast<std::size_t>(TAVRINEL_MAX_COMPRESSED_SIZE(len)));
        EXPECT_EQ(compress_buffer(no_input.data(), len, out.data()), 11) << len;
        EXPECT_EQ(out.data()[0], 0x12);
        EXPECT_EQ(out.data()[1], 0x80);
    }
    uint8_t out[2];
    // With no length to read, a null input is fine too, but out still receives the end code and
    // needs its 2 bytes.
    EXPECT_EQ(compress_buffer(nullptr, -7, out), 11);
}

struct round_trip_case {
    data_kind kind;
    std::size_t size;
};

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, AgreesWithModelAndComesBackUnchanged) {
    const auto [kind, size] = GetParam();
    const bytes input = make_data(kind, size, size + 7);
    const compressed c = compress_guarded(input);
    const auto model = tavrinel::testing::bit_model().compress(input);
    ASSERT_EQ(c.bits, model.bits);
    // Compares only as many bytes as the model has: when the bits fill the last byte, c.written is
    // one byte longer.
    ASSERT_TRUE(std::equal(model.bytes.begin(), model.bytes.end(), c.written.begin()));
    // Cut to the model's length, so that expanding sees the stream alone.
    const bytes stream(c.written.begin(),
                       c.written.begin() + static_cast<std::ptrdiff_t>(model.bytes.size()));
    EXPECT_EQ(expand_guarded(stream, input.size()), input);
}

std::vector<round_trip_case> round_trip_cases() {
    std::vector<round_trip_case> cases;
    const data_kind kinds[] = {data_kind::weights, data_kind::uniform, data_kind::zeros,
                               data_kind::runs,    data_kind::text,    data_kind::every_byte};
    // Mostly sizes at and next to powers of two, up to 3 MiB. Zero is left to the other tests.
    const std::size_t sizes[] = {1,   2,   3,    5,    7,    8,     9,       15,
                                 16,  17,  31,   33,   63,   64,    65,      255,
                                 256, 257, 1000, 4095, 4096, 65537, 1 << 20, 3 << 20};
    for (data_kind k : kinds)
        for (std::size_t n : sizes)
            cases.push_back({k, n});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto &test) {
                             // Kind and size together name the case, so a size listed twice would
                             // give two tests the same name.
                             return std::string(tavrinel::testing::name_of(test.param.kind)) + "_" +
                                    std::to_string(test.param.size);
                         });

TEST(RoundTrip, EveryEndCodePositionAndEveryByteValue) {
    // Short inputs put the end code at each of the 8 bit offsets within a byte,
    // and the padding after it at every length from 0 to 7.
    std::set<int32_t> residues;
    for (std::size_t n = 0; n < 48; ++n) {
        const bytes input = make_data(data_kind::weights, n, 100 + n);
        const compressed c = compress_guarded(input);
        residues.insert(c.bits % 8);
        // Rounds up to whole bytes: 39 bits give 46 / 8 = 5, and 16 give 23 / 8 = 2.
        const bytes stream(c.written.begin(), c.written.begin() + (c.bits + 7) / 8);
        EXPECT_EQ(expand_guarded(stream, n), input);
    }
    // This rests on the generated data: another seed or a smaller range of n may miss a remainder
    // though the coding is right.
    EXPECT_EQ(residues.size(), 8u);
    // v is an int because a uint8_t would wrap to 0 after 255 and the loop would not end.
    for (int v = 0; v < 256; ++v) {
        const bytes input(1, static_cast<uint8_t>(v));
        const compressed c = compress_guarded(input);
        const bytes stream(c.written.begin(), c.written.begin() + (c.bits + 7) / 8);
        EXPECT_EQ(expand_guarded(stream, 1), input) << v;
    }
}

} // namespace
