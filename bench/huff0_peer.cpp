/*
 * Wraps huff0's table calls in a codec whose one code is fixed at construction. The constructor
 * turns the weights into a compression table, serializes it to a temporary header, and parses that
 * header into both decoding tables. The coding methods after it only read those tables, so no
 * compressed output carries one. Long inputs go through compress_4x, which packs independent
 * blocks back to back and records where each ends; decompress_4x walks those end offsets to undo
 * it.
 */
#include "huff0_peer.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
// huff0 returns sizes and error codes through the same size_t, so each result has to pass this
// test before it is used as a size.
unsigned HUF_isError(std::size_t code);
std::size_t HUF_buildCTable_wksp(std::size_t *tree, const unsigned *count, uint32_t max_symbol,
                                 uint32_t max_bits, void *wksp, std::size_t wksp_size);
std::size_t HUF_writeCTable_wksp(void *dst, std::size_t cap, const std::size_t *ctable,
                                 unsigned max_symbol, unsigned huff_log, void *wksp,
                                 std::size_t wksp_size);
std::size_t HUF_compress1X_usingCTable(void *dst, std::size_t cap, const void *src, std::size_t n,
                                       const std::size_t *ctable, int flags);
std::size_t HUF_compress4X_usingCTable(void *dst, std::size_t cap, const void *src, std::size_t n,
                                       const std::size_t *ctable, int flags);
std::size_t HUF_readDTableX1_wksp(uint32_t *dtable, const void *src, std::size_t n, void *wksp,
                                  std::size_t wksp_size, int flags);
std::size_t HUF_readDTableX2_wksp(uint32_t *dtable, const void *src, std::size_t n, void *wksp,
                                  std::size_t wksp_size, int flags);
std::size_t HUF_decompress1X_usingDTable(void *dst, std::size_t dst_size, const void *src,
                                         std::size_t n, const uint32_t *dtable, int flags);
std::size_t HUF_decompress4X_usingDTable(void *dst, std::size_t dst_size, const void *src,
                                         std::size_t n, const uint32_t *dtable, int flags);
}

namespace huff0 {

namespace {

constexpr unsigned MAX_SYMBOL = 255;
constexpr unsigned MAX_BITS = 11;
// Flags: BMI2 selects the fast (asm) loops on CPUs that have it, as zstd does.
constexpr int FLAG_BMI2 = 1;

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "huff0: %s failed\n", what);
    std::abort();
}

// Runs once per codec; the result is kept in flags_ and handed to both the coding and the decoding
// calls. Other processors than x86 get 0.
int detect_flags() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("bmi2") ? FLAG_BMI2 : 0;
#else
    return 0;
#endif
}

} // namespace

// The compression table takes 257 elements, one ahead of the 256 symbol entries. Each decoding
// table takes 2049: the descriptor in element 0, then 2^11 cells.
codec::codec(const uint32_t *weights)
    : flags_(detect_flags()), ctable_(MAX_SYMBOL + 2), dtable_x1_(1 + (1u << MAX_BITS)),
      dtable_x2_(1 + (1u << MAX_BITS)) {
    // One scratch buffer serves the four table calls in turn. Being static, it is shared by all
    // codec objects, so constructions must not overlap in time.
    alignas(8) static unsigned char wksp[16 << 10];
    unsigned count[MAX_SYMBOL + 1];
    for (unsigned s = 0; s <= MAX_SYMBOL; ++s)
        count[s] = weights[s];
    // On success the result is the table log actually used, at most MAX_BITS, which the header
    // writer below needs.
    const std::size_t log =
        HUF_buildCTable_wksp(ctable_.data(), count, MAX_SYMBOL, MAX_BITS, wksp, sizeof wksp);
    if (HUF_isError(log)) die("HUF_buildCTable_wksp");
    unsigned char header[512];
    const std::size_t header_size =
        HUF_writeCTable_wksp(header, sizeof header, ctable_.data(), MAX_SYMBOL,
                             static_cast<unsigned>(log), wksp, sizeof wksp);
    if (HUF_isError(header_size)) die("HUF_writeCTable_wksp");
    // Element 0 tells the reader the largest table log the array holds.
    dtable_x1_[0] = (MAX_BITS - 1) * 0x01000001u;
    // The x1 value is one lower because its entries are half as wide, two to a uint32_t: 2^10
    // elements hold 2^11 entries. The descriptors come to 0x0A00000A and 0x0B00000B, and must be
    // set before the readers run.
    dtable_x2_[0] = MAX_BITS * 0x01000001u;
    if (HUF_isError(HUF_readDTableX1_wksp(dtable_x1_.data(), header, header_size, wksp, sizeof wksp,
                                          flags_)))
        die("HUF_readDTableX1_wksp");
    if (HUF_isError(HUF_readDTableX2_wksp(dtable_x2_.data(), header, header_size, wksp, sizeof wksp,
                                          flags_)))
        die("HUF_readDTableX2_wksp");
}

std::size_t codec::compress_1x(const uint8_t *src, std::size_t n, uint8_t *dst,
                               std::size_t cap) const {
    const std::size_t r = HUF_compress1X_usingCTable(dst, cap, src, n, ctable_.data(), flags_);
    // An error becomes 0, and a 0 from huff0 itself passes through, so callers test one failure
    // value.
    return HUF_isError(r) ? 0 : r;
}

std::size_t codec::compress_4x_block(const uint8_t *src, std::size_t n, uint8_t *dst,
                                     std::size_t cap) const {
    const std::size_t r = HUF_compress4X_usingCTable(dst, cap, src, n, ctable_.data(), flags_);
    return HUF_isError(r) ? 0 : r;
}

void codec::compress_4x(const uint8_t *src, std::size_t n, blocks &out) const {
    // Room for every block, each with its best case.
    const std::size_t room =
        n / MAX_4X_BLOCK * compress_room(MAX_4X_BLOCK) + compress_room(n % MAX_4X_BLOCK);
    // For n = 300000 the room is 2 * 262208 + 75776 = 600192 bytes.
    if (out.data.size() < room) out.data.resize(room);
    out.compressed_end.clear();
    out.decoded_end.clear();
    std::size_t at = 0;
    // Blocks of 131072, 131072 and 37856 bytes for n = 300000 give decoded_end 131072, 262144,
    // 300000. With n = 0 both lists stay empty.
    for (std::size_t i = 0; i < n; i += MAX_4X_BLOCK) {
        const std::size_t len = n - i < MAX_4X_BLOCK ? n - i : MAX_4X_BLOCK;
        const std::size_t r =
            compress_4x_block(src + i, len, out.data.data() + at, compress_room(len));
        if (r == 0) die("HUF_compress4X_usingCTable");
        at += r;
        out.compressed_end.push_back(at);
        out.decoded_end.push_back(i + len);
    }
}

bool codec::decompress_1x(bool x2, const uint8_t *src, std::size_t n, uint8_t *dst,
                          std::size_t dst_size) const {
    const uint32_t *table = x2 ? dtable_x2_.data() : dtable_x1_.data();
    const std::size_t r = HUF_decompress1X_usingDTable(dst, dst_size, src, n, table, flags_);
    // A decode that succeeds with another length counts as failure too.
    return !HUF_isError(r) && r == dst_size;
}

bool codec::decompress_4x_block(bool x2, const uint8_t *src, std::size_t n, uint8_t *dst,
                                std::size_t dst_size) const {
    const uint32_t *table = x2 ? dtable_x2_.data() : dtable_x1_.data();
    const std::size_t r = HUF_decompress4X_usingDTable(dst, dst_size, src, n, table, flags_);
    return !HUF_isError(r) && r == dst_size;
}

bool codec::decompress_4x(bool x2, const blocks &in, uint8_t *dst) const {
    // Both offsets start at 0 and then hold the previous block's ends, so each size is a
    // difference of neighbouring ends. A failure stops at that block, with earlier ones already in
    // dst.
    std::size_t from = 0, to = 0;
    for (std::size_t b = 0; b < in.compressed_end.size(); ++b) {
        if (!decompress_4x_block(x2, in.data.data() + from, in.compressed_end[b] - from, dst + to,
                                 in.decoded_end[b] - to))
            return false;
        from = in.compressed_end[b];
        to = in.decoded_end[b];
    }
    return true;
}

} // namespace huff0
