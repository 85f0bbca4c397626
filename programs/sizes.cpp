/*
 * Turns byte counts into short text, either in KiB and MiB with a chosen rounding or with the unit
 * that keeps the number to about three digits.
 */
#include "sizes.h"

#include <cstdio>
#include <iterator>

namespace tavrinel::tool {

std::string size_text(uint64_t n, size_rounding rounding) {
    constexpr uint64_t KIB = uint64_t{1} << 10, MIB = uint64_t{1} << 20;
    if (rounding == size_rounding::hundredths) {
        char text[32];
        const bool kib = n < MIB;
        std::snprintf(text, sizeof text, "%.2f %s",
                      static_cast<double>(n) / static_cast<double>(kib ? KIB : MIB),
                      kib ? "KiB" : "MiB");
        return text;
    }
    const bool up = rounding == size_rounding::tenths_up;
    const auto rounded = [&](uint64_t unit) { return n / unit + (up && n % unit != 0 ? 1 : 0); };
    // Zero is a multiple too and gives "0 MiB".
    if (n % MIB == 0) return std::to_string(n / MIB) + " MiB";
    if (n < MIB) return std::to_string(rounded(KIB)) + " KiB";
    // 1600000 bytes are 15 whole tenths and a rest: "1.6 MiB" up, "1.5 MiB" down.
    const uint64_t tenths = rounded(MIB / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::string short_size_text(uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    constexpr const char *UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n) / 1024;
    std::size_t unit = 0;
    // Past 999.5 the number would print as 1000.
    while (v >= 999.5 && unit + 1 < std::size(UNITS)) {
        v /= 1024;
        ++unit;
    }
    char text[32];
    // The limits sit where rounding would add a digit: 9.995 would print as 10.00. 3000000 bytes
    // become 2929.7 KiB, then "2.86 MiB".
    std::snprintf(text, sizeof text, "%.*f %s", v < 9.995 ? 2 : v < 99.95 ? 1 : 0, v, UNITS[unit]);
    return text;
}

} // namespace tavrinel::tool
