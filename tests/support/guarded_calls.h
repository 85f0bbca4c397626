// The exported functions called with buffers of exactly the contracted size,
// each ending at a guard page, so that any access past the contract faults.
#ifndef TAVRINEL_TESTS_GUARDED_CALLS_H
#define TAVRINEL_TESTS_GUARDED_CALLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrinel::testing {

struct compressed {
    int32_t bits = 0;
    std::vector<uint8_t> written; // the bits / 8 + 1 bytes the call wrote
    std::vector<uint8_t> stream() const {
        return {written.begin(), written.begin() + (bits + 7) / 8};
    }
};

// Compresses from an input ending at a guard page into an output of exactly
// bits / 8 + 1 bytes ending at one. The size comes from a first call into an
// ample buffer, which must agree and must not be written past out[bits / 8].
compressed compress_guarded(const std::vector<uint8_t> &input);

// Expands a stream whose last byte is the last readable one into an output
// of exactly expected_len bytes ending at a guard page.
std::vector<uint8_t> expand_guarded(const std::vector<uint8_t> &stream, std::size_t expected_len);

} // namespace tavrinel::testing

#endif
