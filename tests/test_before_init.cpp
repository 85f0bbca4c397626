// Runs in a process of its own, so that no call of init_compression precedes
// these: the library must behave as if it had been prepared.
#include <gtest/gtest.h>

#include <vector>

#include "tavrinel.h"

namespace {

TEST(BeforeInit, ExpandAndCompressWorkWithoutPreparation) {
    const std::vector<uint8_t> stream = {0x3E, 0x20, 0xB6, 0x01, 0x28};
    std::vector<uint8_t> back(3);
    EXPECT_EQ(expand_buffer(stream.data(), back.data()), 3);
    EXPECT_EQ(back, (std::vector<uint8_t>{0x61, 0x62, 0x63}));
    std::vector<uint8_t> out(5, 0xAA); // bits / 8 + 1 bytes
    EXPECT_EQ(compress_buffer(back.data(), 3, out.data()), 39);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x3E, 0x20, 0xB6, 0x01, 0x28}));
}

} // namespace
