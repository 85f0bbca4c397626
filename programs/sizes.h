// Sizes as the tool shows them, in KiB below 1 MiB and in MiB from there.
#ifndef TAVRINEL_TOOL_SIZES_H
#define TAVRINEL_TOOL_SIZES_H

#include <cstdint>
#include <string>

namespace tavrinel::tool {

enum class size_rounding : uint8_t {
    // Two decimals, to the nearest (the -l listing).
    hundredths,
    // A whole number of MiB where the size is one, else tenths of a MiB
    // (whole KiB below 1 MiB), up for a need and down for a limit, so that a
    // need above a limit never looks equal to it (the memory refusal).
    tenths_up,
    tenths_down,
};

// n bytes as "<number> KiB" or "<number> MiB".
std::string size_text(uint64_t n, size_rounding rounding);

// n bytes as zstd shows them in its progress and summary lines: "<n> B"
// below 1 KiB, else three significant digits of KiB, MiB, GiB or TiB
// ("2.86 MiB", "28.6 MiB", "286 MiB").
std::string short_size_text(uint64_t n);

} // namespace tavrinel::tool

#endif
