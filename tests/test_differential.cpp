// The library against the bit-at-a-time model on many generated inputs:
// every data kind, small alphabets (which make end-code-like bit patterns
// frequent), lengths from 0 to about 1 MB spread evenly on a log scale.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "bit_model.h"
#include "data_gen.h"
#include "guarded_calls.h"

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;

bytes make_input(rng &r, std::size_t n, uint64_t seed) {
    const uint32_t pick = r.below(8);
    if (pick < 6) return make_data(static_cast<data_kind>(pick), n, seed);
    // A few byte values, among them often the longest codes (0x96 shares all
    // but its last bit with the end code).
    std::vector<uint8_t> alphabet(1 + r.below(4));
    for (auto &a : alphabet)
        a = r.below(3) == 0 ? 0x96 : static_cast<uint8_t>(r.below(256));
    bytes out(n);
    for (auto &b : out)
        b = alphabet[r.below(static_cast<uint32_t>(alphabet.size()))];
    return out;
}

TEST(Differential, LibraryAgreesWithBitModel) {
    const bit_model model;
    rng r(2026);
    std::set<int32_t> end_offsets;
    for (int i = 0; i < 400; ++i) {
        const double exponent = 20.0 * static_cast<double>(r.below(10001)) / 10000.0; // 2^0 .. 2^20
        const std::size_t n = static_cast<std::size_t>(std::pow(2.0, exponent)) - 1 + r.below(2);
        const bytes input = make_input(r, n, static_cast<uint64_t>(i));
        const model_stream expected = model.compress(input);
        const compressed c = compress_guarded(input);
        ASSERT_EQ(c.bits, expected.bits) << "case " << i << ", " << n << " bytes";
        ASSERT_EQ(c.stream(), expected.bytes) << "case " << i;
        ASSERT_EQ(expand_guarded(expected.bytes, n), input) << "case " << i;
        end_offsets.insert((c.bits - 11) % 8);
    }
    EXPECT_EQ(end_offsets.size(), 8u) << "the end code should start at every bit offset";
}

} // namespace
