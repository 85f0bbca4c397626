// The decoder's bounds: what one fast pass and one round of lanes may read,
// store and span, each derived where it is defined. The decoder checks its
// window against these before each pass or round; the tests derive their
// sweeps from them.
#ifndef TAVRINEL_DECODER_BOUNDS_H
#define TAVRINEL_DECODER_BOUNDS_H

#include <cstddef>
#include <cstdint>

#include "bit_reader.h"

namespace tavrinel::detail {

// ---- A fast pass ----------------------------------------------------------
//
// A fast pass is one word refill and PASS_LOOKUPS table lookups, each storing
// its bytes as one STORE_BYTES word at the output count.

inline constexpr int32_t PASS_LOOKUPS = 4;
// Bits a pass consumes, at most DECODE_BITS a lookup: no more than its
// refill loads.
inline constexpr uint64_t PASS_BITS = PASS_LOOKUPS * DECODE_BITS;
static_assert(PASS_BITS <= REFILL_BITS && PASS_BITS <= LANE_REFILL_BITS);
// Input bytes a pass loads from ptr (its word refill).
inline constexpr std::size_t PASS_LOAD = WORD_BITS / BYTE_BITS;
// Bytes from the count a pass starts at that it may store: its last
// STORE_BYTES store starts at most DECODE_MAX_SYMBOLS * (PASS_LOOKUPS - 1)
// bytes on.
inline constexpr std::size_t PASS_STORE = DECODE_MAX_SYMBOLS * (PASS_LOOKUPS - 1) + STORE_BYTES;
// Bits from a pass's start in which a pass that does not look for the end
// code needs it absent: its lookups, and the symbols after it whose bytes
// overwrite the surplus of its last store. A last lookup of k bytes leaves
// STORE_BYTES - k of them. It holds at most DECODE_BITS bits, and only
// MAX_CODE_LENGTH when k = 1 (one symbol), so with STORE_SURPLUS (3) surplus
// bytes the pass ends by (PASS_LOOKUPS - 1) * DECODE_BITS + MAX_CODE_LENGTH
// = 47 bits on and the last of the three symbols starts by (STORE_SURPLUS -
// 1) * MAX_CODE_LENGTH bits later, bit 69; with fewer, earlier.
inline constexpr uint64_t PASS_SPAN =
    (PASS_LOOKUPS - 1) * DECODE_BITS + MAX_CODE_LENGTH + (STORE_SURPLUS - 1) * MAX_CODE_LENGTH + 1;
static_assert(PASS_SPAN == 70 && STORE_SURPLUS == DECODE_MAX_SYMBOLS);

// ---- A round of lanes ---------------------------------------------------
//
// Lane 0 is the decoder itself, from position p; lane k (k = 1 to
// LANE_COUNT - 1) starts at p + k * lane_bits as if a symbol started there
// and records where its first LANE_MARKS entries start (decoder.cpp).

inline constexpr int32_t LANE_MARKS = 48;
static_assert(LANE_MARKS % PASS_LOOKUPS == 0);
// The passes in which lanes 1 and up record their marks.
inline constexpr int32_t MARK_PASSES = LANE_MARKS / PASS_LOOKUPS;
// Mark passes for lanes of lane_bits: MARK_PASSES, or as many as take half
// a lane, for short ones.
constexpr int32_t mark_passes(uint64_t lane_bits) {
    const uint64_t half = lane_bits / (2 * PASS_BITS);
    return half < MARK_PASSES ? static_cast<int32_t>(half) : MARK_PASSES;
}
// Lanes per round. Each costs three registers in the lockstep loop, with
// the table's base and the loop's limit beside them; 32-bit targets have
// too few registers for more than one, and lanes there only keep the code
// tested.
inline constexpr std::size_t LANE_COUNT = 4;

// The limits of a round of LANE_COUNT lanes of lane_bits from p. Every lane
// stops below its stop plus PASS_BITS (it passes while it stands below its
// stop), so every lookup of every lane starts below p + lane_span; the walks
// stand below the last lane's marks, far below.
constexpr uint64_t lane_span(uint64_t lane_bits) {
    return LANE_COUNT * lane_bits + PASS_BITS;
}
// Input bytes a round reads from byte p / 8 on: a lane refills only while it
// stands below its stop, so below p + LANE_COUNT * lane_bits, with p % 8 at
// most BYTE_BITS - 1, and a refill loads LANE_LOAD bytes from the byte it
// stands in. (The walks and the join's readers read only below the window's
// in_limit.)
constexpr std::size_t lane_load(uint64_t lane_bits) {
    return static_cast<std::size_t>((BYTE_BITS - 1 + LANE_COUNT * lane_bits - 1) / BYTE_BITS) +
           LANE_LOAD;
}
// Every byte the round counts out comes from a symbol of at least
// MIN_CODE_LENGTH bits in [p, p + lane_span); lane 0's last store may leave
// STORE_SURPLUS bytes past them.
constexpr std::size_t lane_store(uint64_t lane_bits) {
    return static_cast<std::size_t>(lane_span(lane_bits) / MIN_CODE_LENGTH) + STORE_SURPLUS;
}
// A later lane's own bytes, from symbols in [q_k, q_k + lane_bits +
// PASS_BITS), in its scratch.
constexpr std::size_t lane_scratch(uint64_t lane_bits) {
    return static_cast<std::size_t>((lane_bits + PASS_BITS) / MIN_CODE_LENGTH) + STORE_SURPLUS;
}
// A lane's marks lie within its own lane: its mark passes end before the
// next lane's start.
constexpr bool lane_length_fits(uint64_t lane_bits) {
    return lane_bits % BYTE_BITS == 0 && mark_passes(lane_bits) > 0 &&
           mark_passes(lane_bits) * PASS_BITS < lane_bits;
}

// Lane lengths are multiples of LANE_STEP_BITS, 120 = 2^3 * 3 * 5: lanes
// then start a whole number of codes apart in runs of one code of 3, 4, 5, 6,
// 8 or 10 bits (all zeros, say), which a lane started elsewhere in the code
// may never fall into step with. Shorter than MIN_LANE_BITS, a round's
// marks, joins and copies cost more than its lanes gain.
inline constexpr uint64_t LANE_STEP_BITS = 120;
inline constexpr uint64_t MIN_LANE_BITS = 9 * LANE_STEP_BITS;
static_assert(LANE_STEP_BITS % BYTE_BITS == 0 && LANE_STEP_BITS % MIN_CODE_LENGTH == 0 &&
              LANE_STEP_BITS % (MIN_CODE_LENGTH + 2) == 0);

// Lane lengths: bounded streams have their whole span; unbounded ones only
// what the end-code scanner has proven, which it stops short of every few
// hundred bytes, so their lanes are shorter.
inline constexpr uint64_t BOUNDED_LANE_BITS = 204 * LANE_STEP_BITS; // 24,480
inline constexpr uint64_t UNBOUNDED_LANE_BITS = 2048;
static_assert(lane_length_fits(BOUNDED_LANE_BITS) && lane_length_fits(UNBOUNDED_LANE_BITS) &&
              lane_length_fits(MIN_LANE_BITS) && BOUNDED_LANE_BITS % LANE_STEP_BITS == 0);

} // namespace tavrinel::detail

#endif
