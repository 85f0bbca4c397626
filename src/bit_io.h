// Big-endian word access: streams are packed most significant bit first.
#ifndef TAVRINEL_BIT_IO_H
#define TAVRINEL_BIT_IO_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrinel::detail {

// Puts the byte at p in the top bits, so bytes 01 to 08 load as 0x0102030405060708; all 8 must be
// readable.
inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    // Copying lets p have any alignment.
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void store_be64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Writes exactly 4 bytes, top byte first: 0x41424308 becomes 41 42 43 08.
inline void store_be32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace tavrinel::detail

#endif
