// The end-code scanner of the unbounded decoder, and its table.
//
// The unbounded decoder is told no length and may not read past the byte that
// holds the end code's last bit. At a symbol start p the stream is known to
// hold bits p to p + 10, no more. The scanner proves more: if no end code can
// start at any bit position in [p, q), every symbol starting there is a byte,
// its successor exists, and so the stream holds at least the bits up to
// q + 10. It decides that for eight positions at a time with one table lookup
// per byte, never reading a byte before it is proven to exist. It is
// conservative: it stops (blocks) at the first position where the bytes
// around it could hold an end code, whether or not a symbol starts there.
#ifndef TAVRINEL_END_SCANNER_H
#define TAVRINEL_END_SCANNER_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "code_tables.h"

namespace tavrinel::detail {

// Positions one step decides: one byte's worth.
inline constexpr uint32_t SCAN_STEP_BITS = 8;
// Step k decides the positions from SCAN_BACK_BITS before byte k's first bit
// on: the last of them, SCAN_STEP_BITS - 1 - SCAN_BACK_BITS bits into byte
// k, is the last at which an end code still ends within byte k + 1.
inline constexpr uint32_t SCAN_BACK_BITS =
    SCAN_STEP_BITS - 1 - (2 * SCAN_STEP_BITS - static_cast<uint32_t>(MAX_CODE_LENGTH));
static_assert(SCAN_BACK_BITS == 2);
// Bits a symbol starting before a position may reach past it: a symbol
// starting before s ends by s + SYMBOL_REACH.
inline constexpr uint32_t SYMBOL_REACH = static_cast<uint32_t>(MAX_CODE_LENGTH) - 1;
// Scan table. Step k decides "could an end code start at one of the positions
// 8k - 2 to 8k + 5?", from bytes k - 1, k and k + 1 (an 11-bit code starting
// there lies within them). For each byte value, three masks (bit i standing
// for position 8k - 2 + i) say at which of those positions an end code could
// start given that byte in that role: bits 16-23 as byte k - 1, bits 8-15 as
// byte k, bits 0-7 as byte k + 1. A position is a candidate only if all
// three bytes allow it. Bits 24-31 are all set, so that the scanner's state,
// shifted right arithmetically by a byte and masked with the next byte's
// entry, carries each role down one byte.
using end_scan_table_t = std::array<uint32_t, 256>;

// Whether byte b agrees with the end code starting at bit offset o (which may
// be negative, or past the byte) relative to the byte's most significant bit.
constexpr bool byte_fits_end_code(uint32_t end, uint32_t b, int32_t o) {
    for (int32_t bit = 0; bit < 8; ++bit) {
        const int32_t i = bit - o; // index into the end code, 0 = its first bit
        if (i < 0 || i >= MAX_CODE_LENGTH) continue;
        if (((b >> (7 - bit)) & 1) != ((end >> (MAX_CODE_LENGTH - 1 - i)) & 1)) return false;
    }
    return true;
}

constexpr end_scan_table_t make_end_scan_table(const code_tables &t) {
    const uint32_t end = t.code_table[END_SYMBOL].code;
    end_scan_table_t table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t masks = 0;
        for (int32_t i = 0; i < 8; ++i) {
            // Relative to the first bit of byte k.
            const int32_t position = i - static_cast<int32_t>(SCAN_BACK_BITS);
            for (int32_t role = 0; role < 3; ++role) {
                // The role's byte starts at bit 8 * (role - 1) relative to byte k.
                if (byte_fits_end_code(end, b, position - 8 * (role - 1)))
                    masks |= 1u << (8 * (2 - role) + i);
            }
        }
        table[b] = masks | 0xFF000000u;
    }
    return table;
}

inline constexpr end_scan_table_t END_SCAN_TABLE = make_end_scan_table(CODE_TABLES);

// An unblocked scanner's frontier stands SCAN_BACK_BITS before the start of
// byte byte_, and it knows bytes byte_ and byte_ + 1: the bytes below bit
// frontier() + KNOWN_PAST_FRONTIER.
inline constexpr uint32_t KNOWN_PAST_FRONTIER = SCAN_BACK_BITS + 2 * SCAN_STEP_BITS;

// While it runs, steps up to byte_ - 1 have passed: no end code starts in
// [p, 8 * byte_ - 2), and bytes up to byte_ + 1 exist. A blocked scanner
// keeps its limits in frontier_ and known_ until it is restarted past the
// block. Both limits only grow until a restart.
class end_scanner {
  public:
    explicit end_scanner(const uint8_t *in) : in_(in) {}

    bool blocked() const { return blocked_; }
    std::size_t block_at() const { return frontier_; }
    // No end code starts in [p, frontier()), p the position it started from.
    std::size_t frontier() const {
        return blocked_ ? frontier_ : SCAN_STEP_BITS * byte_ - SCAN_BACK_BITS;
    }
    // Bytes below known() exist.
    std::size_t known() const { return blocked_ ? known_ : byte_ + 2; }

    // Starts proving from p, a symbol start. Bytes up to (p + 10) / 8 are
    // known; the first step covers positions 8k - 2 .. 8k + 5 with
    // k = (p + 2) / 8, of which those before p are masked off.
    void restart(std::size_t p) {
        blocked_ = false;
        // Bytes up to (p + SYMBOL_REACH) / 8 = byte_ + 1 are known.
        byte_ = (p + SCAN_BACK_BITS) / SCAN_STEP_BITS;
        // Before the stream there is no byte: all its roles pass.
        const int32_t before = byte_ > 0 ? entry(byte_ - 1) : -1;
        const uint32_t first = (0xFFu << (p + SCAN_BACK_BITS - SCAN_STEP_BITS * byte_)) & 0xFFu;
        state_ = (before >> 8) & entry(byte_) & static_cast<int32_t>(0xFFFF0000u | first << 8);
        steps(1);
    }

    // Takes up to n steps, unless blocked. Before step k, state_ holds byte
    // k's role-(k - 1) mask in bits 16-23 and what bytes k - 1 and k allow
    // together in bits 8-15, with bits 24-31 set; the arithmetic shift moves
    // both down a byte and keeps bits 24-31 set, so one mask with byte k + 1's
    // entry leaves the step's candidates in bits 0-7. Step k reads byte
    // k + 1, which is known; passing proves byte k + 2.
    //
    // Steps APART work out the state of step k + 1 from the entries of bytes
    // k and k + 1 alone, combined the same way (restart's mask concerns only
    // the first step): no step waits on the one before, so a run of its own
    // goes at the pace of its loads and branches, not of a chain of two
    // instructions a byte. Beside other work, where the chain hides, the
    // chained steps cost fewer instructions.
    template <bool APART = false> void steps(int32_t n) {
        if (blocked_) return;
        std::size_t k = byte_;
        int32_t state = state_;
        int32_t last = APART ? entry(k) : 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t e = entry(k + 1);
            const int32_t next = (state >> 8) & e;
            if (static_cast<uint8_t>(next) != 0) [[unlikely]] {
                block(SCAN_STEP_BITS * k - SCAN_BACK_BITS +
                      static_cast<std::size_t>(
                          std::countr_zero(static_cast<uint32_t>(static_cast<uint8_t>(next)))));
                return;
            }
            if constexpr (APART) {
                state = (last >> 8) & e;
                last = e;
            } else {
                state = next;
            }
            ++k;
        }
        byte_ = k;
        state_ = state;
    }

    // Steps (apart, unless APART is false), unless blocked, until the
    // frontier reaches bit; may pass it by 63 bits.
    template <bool APART = true> void run_to(std::size_t bit) {
        while (!blocked_ && frontier() < bit)
            steps<APART>(8);
    }

  private:
    int32_t entry(std::size_t k) const { return static_cast<int32_t>(END_SCAN_TABLE[in_[k]]); }

    // Stops the frontier at bit s: positions before it are proven free of
    // the end code, position s itself is not. A symbol starting before s
    // ends by s + 10, and so does the end code if it starts at s.
    void block(std::size_t s) {
        blocked_ = true;
        frontier_ = s;
        known_ = (s + SYMBOL_REACH) / SCAN_STEP_BITS + 1;
    }

    const uint8_t *in_;
    std::size_t byte_ = 0;
    int32_t state_ = 0;
    bool blocked_ = false;
    std::size_t frontier_ = 0;
    std::size_t known_ = 0;
};

} // namespace tavrinel::detail

#endif
