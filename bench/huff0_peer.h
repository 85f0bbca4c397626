// huff0 (from libzstd.a) with one fixed table built from the same byte
// weights: the same job as this codec, a static code and no per-stream
// header. libzstd installs no header for these functions, so they are
// declared here as zstd 1.5.4 defines them.
#ifndef TAVRINEL_BENCH_HUFF0_PEER_H
#define TAVRINEL_BENCH_HUFF0_PEER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace huff0 {

using bytes = std::vector<uint8_t>;

// Compressed data as huff0 stores it: 4-stream calls take at most
// MAX_4X_BLOCK bytes, so longer inputs are split into blocks.
// data keeps the room the calls were given (it only grows, so that a call
// does not clear it again); size() is what they wrote.
struct blocks {
    bytes data;
    std::vector<std::size_t> compressed_end; // end offset of each block in data
    std::vector<std::size_t> decoded_end;    // end offset of each block's bytes

    std::size_t size() const { return compressed_end.empty() ? 0 : compressed_end.back(); }
};

class codec {
  public:
    static constexpr std::size_t MAX_4X_BLOCK = 128 << 10;

    // Destination room that gives huff0 its best case for n input bytes: its
    // compress loops run unchecked only with at least HUF_compressBound(n)
    // (= n + n / 256 + 137 in zstd 1.5.4) bytes, and 2n + 64 is room to spare.
    static constexpr std::size_t compress_room(std::size_t n) {
        const std::size_t bound = n + (n >> 8) + 129 + 8;
        return 2 * n + 64 > bound ? 2 * n + 64 : bound;
    }

    // Builds the table from weights (256 counts), longest code 11 bits, and
    // reads it back as both kinds of decoding table. Aborts if huff0 refuses.
    explicit codec(const uint32_t *weights);

    // One stream over all of src; returns the compressed size, 0 on failure.
    std::size_t compress_1x(const uint8_t *src, std::size_t n, uint8_t *dst, std::size_t cap) const;
    // Four streams per block of at most MAX_4X_BLOCK bytes.
    void compress_4x(const uint8_t *src, std::size_t n, blocks &out) const;

    // Decode with the single-symbol (x1) or double-symbol (x2) table; dst_size
    // is the exact decoded size. Return false on any error.
    bool decompress_1x(bool x2, const uint8_t *src, std::size_t n, uint8_t *dst,
                       std::size_t dst_size) const;
    bool decompress_4x(bool x2, const blocks &in, uint8_t *dst) const;
    // One 4-stream block (a packet).
    bool decompress_4x_block(bool x2, const uint8_t *src, std::size_t n, uint8_t *dst,
                             std::size_t dst_size) const;
    std::size_t compress_4x_block(const uint8_t *src, std::size_t n, uint8_t *dst,
                                  std::size_t cap) const;

  private:
    int flags_;
    std::vector<std::size_t> ctable_;
    std::vector<uint32_t> dtable_x1_;
    std::vector<uint32_t> dtable_x2_;
};

} // namespace huff0

#endif
