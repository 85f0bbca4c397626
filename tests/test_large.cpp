// Inputs at the 2^31-bit bound of the returned bit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "guarded.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace {

// 0x96 has an 11-bit code, the longest: 11 * (n + 1) bits for n bytes of it.
constexpr int32_t LONGEST_FITTING = 195225785; // 11 * 195225786 = 2^31 - 2 bits

// Holds malloc memory rather than a vector: a failed allocation leaves get() null, which the tests
// turn into a skip, and the bytes stay uninitialised until a test fills them.
struct block {
    std::unique_ptr<uint8_t, decltype(&std::free)> p{nullptr, &std::free};
    explicit block(std::size_t n) : p(static_cast<uint8_t *>(std::malloc(n)), &std::free) {}
    uint8_t *get() const { return p.get(); }
};

TEST(LargeInput, LongestInputBelowTheBoundWorks) {
    block input(LONGEST_FITTING);
    block out(tavrinel::max_compressed_size(std::size_t{LONGEST_FITTING}));
    block back(LONGEST_FITTING);
    if (!input.get() || !out.get() || !back.get()) GTEST_SKIP() << "not enough address space";
    std::fill_n(input.get(), LONGEST_FITTING, uint8_t{0x96});
    const int32_t bits = compress_buffer(input.get(), LONGEST_FITTING, out.get());
    ASSERT_EQ(bits, 2147483646);
    // No sizes are passed here, so the end code in out is what stops the expansion, and back must
    // have room for every byte.
    ASSERT_EQ(expand_buffer(out.get(), back.get()), LONGEST_FITTING);
    EXPECT_TRUE(
        std::all_of(back.get(), back.get() + LONGEST_FITTING, [](uint8_t b) { return b == 0x96; }));
}

// One byte more than fits: 11 * 195225787 = 2147483657 bits, past the int32_t maximum of
// 2147483647, so the call must return -1.
TEST(LargeInput, StreamReachingTwoToThe31BitsIsRefusedWithoutWriting) {
    block input(LONGEST_FITTING + 1);
    if (!input.get()) GTEST_SKIP() << "not enough address space";
    std::fill_n(input.get(), LONGEST_FITTING + 1, uint8_t{0x96});
    tavrinel::testing::guarded_buffer out(4096);
    out.protect(false); // any write faults
    EXPECT_EQ(compress_buffer(input.get(), LONGEST_FITTING + 1, out.data()), -1);
}

// At 11 bits a byte this length would pass the bound, so a refusal based on length alone fails
// here.
TEST(LargeInput, LongInputWithShortCodesIsNotRefused) {
    constexpr int32_t n = 200000000; // above the length bound, but 3 bits a byte
    block input(n);
    // The codes fill 75000000 bytes and the 11-bit end code reaches into two more, which the extra
    // 8 cover.
    block out(std::size_t{n} * 3 / 8 + 8);
    if (!input.get() || !out.get()) GTEST_SKIP() << "not enough address space";
    std::fill_n(input.get(), n, uint8_t{0x00});
    EXPECT_EQ(compress_buffer(input.get(), n, out.get()), 3 * n + 11);
}

} // namespace
