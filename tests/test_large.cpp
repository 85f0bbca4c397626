// Inputs at the 2^31-bit bound of the returned bit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "code_tables.h"
#include "guarded.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace {

using tavrinel::detail::CODE_TABLES;

// The byte value whose code is the longest (longest = true) or the shortest.
constexpr uint8_t byte_coded_longest(bool longest) {
    int best = 0;
    for (int b = 1; b < 256; ++b) {
        const int32_t length = CODE_TABLES.code_table[b].length;
        const int32_t best_length = CODE_TABLES.code_table[best].length;
        if (longest ? length > best_length : length < best_length) best = b;
    }
    return static_cast<uint8_t>(best);
}
constexpr uint8_t LONGEST = byte_coded_longest(true), SHORTEST = byte_coded_longest(false);
constexpr int64_t bits_of(uint8_t b) {
    return CODE_TABLES.code_table[b].length;
}
constexpr int64_t END_BITS = CODE_TABLES.code_table[tavrinel::detail::END_SYMBOL].length;

// The longest input whose stream is below 2^31 bits whatever its bytes: n
// bytes of the longest code and the end code.
constexpr int32_t LONGEST_FITTING = (INT32_MAX - END_BITS) / bits_of(LONGEST);

// A byte value whose code is length bits long.
uint8_t byte_of_length(int64_t length) {
    for (int b = 0; b < 256; ++b)
        if (bits_of(static_cast<uint8_t>(b)) == length) return static_cast<uint8_t>(b);
    ADD_FAILURE() << "no code of " << length << " bits";
    return LONGEST;
}

// Holds malloc memory rather than a vector: a failed allocation leaves get() null, which the tests
// turn into a skip, and the bytes stay uninitialised until a test fills them.
struct block {
    std::unique_ptr<uint8_t, decltype(&std::free)> p{nullptr, &std::free};
    explicit block(std::size_t n) : p(static_cast<uint8_t *>(std::malloc(n)), &std::free) {}
    uint8_t *get() const { return p.get(); }
};

TEST(LargeInput, LongestInputBelowTheBoundWorks) {
    block input(LONGEST_FITTING);
    block out(static_cast<std::size_t>(TAVRINEL_MAX_COMPRESSED_SIZE(LONGEST_FITTING)));
    block back(LONGEST_FITTING);
    if (!input.get() || !out.get() || !back.get()) GTEST_SKIP() << "not enough address space";
    std::fill_n(input.get(), LONGEST_FITTING, LONGEST);
    const int32_t bits = compress_buffer(input.get(), LONGEST_FITTING, out.get());
    ASSERT_EQ(bits, bits_of(LONGEST) * LONGEST_FITTING + END_BITS);
    ASSERT_EQ(expand_buffer(out.get(), back.get()), LONGEST_FITTING);
    EXPECT_TRUE(std::all_of(back.get(), back.get() + LONGEST_FITTING,
                            [](uint8_t b) { return b == LONGEST; }));
}

// The shortest inputs whose streams can reach 2^31 bits, one byte longer than
// LONGEST_FITTING: of the longest code throughout but for a few shorter codes
// at their start, for streams of 2^31 - 1 bits (the longest there can be),
// 2^31, and the most these inputs can take.
TEST(LargeInput, OnlyStreamsOfTwoToThe31BitsOrMoreAreRefused) {
    constexpr std::size_t n = std::size_t{LONGEST_FITTING} + 1;
    constexpr int64_t most = bits_of(LONGEST) * int64_t{n} + END_BITS;
    block input(n);
    block out(static_cast<std::size_t>(TAVRINEL_MAX_COMPRESSED_SIZE(n)));
    block back(n);
    if (!input.get() || !out.get() || !back.get()) GTEST_SKIP() << "not enough address space";
    std::fill_n(input.get(), n, LONGEST);
    for (const int64_t bits : {int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, most}) {
        SCOPED_TRACE(bits);
        std::size_t i = 0;
        for (int64_t fewer = most - bits; fewer > 0; ++i) {
            const int64_t step = std::min(fewer, bits_of(LONGEST) - bits_of(SHORTEST));
            input.get()[i] = byte_of_length(bits_of(LONGEST) - step);
            fewer -= step;
        }
        if (bits <= INT32_MAX) {
            ASSERT_EQ(compress_buffer(input.get(), LONGEST_FITTING + 1, out.get()), bits);
            ASSERT_EQ(expand_buffer(out.get(), back.get()), LONGEST_FITTING + 1);
            EXPECT_TRUE(std::equal(input.get(), input.get() + n, back.get()));
        } else {
            tavrinel::testing::guarded_buffer none(4096);
            none.protect(false); // any write faults
            EXPECT_EQ(compress_buffer(input.get(), LONGEST_FITTING + 1, none.data()), -1);
        }
        std::fill_n(input.get(), i, LONGEST);
    }
}

TEST(LargeInput, LongInputWithShortCodesIsNotRefused) {
    constexpr int32_t n = 200000000; // above the length bound, in bytes of the shortest code
    static_assert(n > LONGEST_FITTING && bits_of(SHORTEST) * n + END_BITS <= INT32_MAX);
    block input(n);
    block out(static_cast<std::size_t>((bits_of(SHORTEST) * n + END_BITS) / 8 + 1));
    if (!input.get() || !out.get()) GTEST_SKIP() << "not enough address space";
    std::fill_n(input.get(), n, SHORTEST);
    EXPECT_EQ(compress_buffer(input.get(), n, out.get()), bits_of(SHORTEST) * n + END_BITS);
}

} // namespace
