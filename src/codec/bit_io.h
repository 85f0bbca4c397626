// Big-endian word access: streams are packed most significant bit first.
#ifndef TAVRINEL_BIT_IO_H
#define TAVRINEL_BIT_IO_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compiler.h"

namespace tavrinel::detail {

inline uint64_t load_be64(const uint8_t *p) {
    if constexpr (std::endian::native == std::endian::little) return load_byte_swapped64(p);
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_be64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = byte_swap64(v);
    std::memcpy(p, &v, sizeof v);
}

inline void store_be32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = byte_swap32(v);
    std::memcpy(p, &v, sizeof v);
}

// Copies n bytes, at most COPY_SHORT_MAX, with overlapping word moves
// instead of a call: a few branches on n's size class, none per byte.
inline constexpr std::size_t COPY_SHORT_MAX = 48;
TAVRINEL_ALWAYS_INLINE inline void copy_short(uint8_t *to, const uint8_t *from, std::size_t n) {
    if (n >= 16) {
        std::memcpy(to, from, 16);
        if (n > 32) std::memcpy(to + 16, from + 16, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

} // namespace tavrinel::detail

#endif
