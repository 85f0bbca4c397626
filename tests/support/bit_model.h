// A deliberately simple model of the stream format: the code is derived
// from the weights with plain containers, and streams are built and read one
// bit at a time. Slow on purpose; the library is checked against it.
#ifndef TAVRINEL_TESTS_BIT_MODEL_H
#define TAVRINEL_TESTS_BIT_MODEL_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavrinel.hpp"

namespace tavrinel::testing {

// Bit i of a stream, most significant bit of each byte first.
inline bool stream_bit(std::span<const uint8_t> s, uint64_t i) {
    return (s[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
}

struct model_stream {
    std::vector<uint8_t> bytes; // (bits + 7) / 8 bytes, fill bits 0
    int64_t bits = 0;
};

class bit_model {
  public:
    bit_model();

    // Code of symbol s (0-255, 256 = end) as a string of '0' and '1'.
    const std::string &code_of(int symbol) const {
        return codes_[static_cast<std::size_t>(symbol)];
    }

    model_stream compress(std::span<const uint8_t> data) const;

    // Decodes until the end code or until the bytes run out; returns false
    // in the latter case.
    bool expand(std::span<const uint8_t> stream, std::vector<uint8_t> &out,
                std::size_t *bytes_used = nullptr) const;

    // What the bounded expand gives: symbols from bit start until the end
    // code (ok), a byte with cap bytes out (output_full, before it), or no
    // whole code before the stream's end (truncated); bits is where it
    // stopped, consumed the bytes up to there.
    struct bounded_result {
        error status = error::ok;
        std::vector<uint8_t> out;
        std::size_t consumed = 0;
        uint64_t bits = 0;
    };
    bounded_result expand_bounded(std::span<const uint8_t> stream, std::size_t cap,
                                  uint64_t start = 0) const;

  private:
    struct node {
        int left = -1, right = -1; // -1 on leaves
    };
    std::vector<node> nodes_;
    int root_ = -1;
    std::vector<std::string> codes_;
};

} // namespace tavrinel::testing

#endif
