// The decoder's bounds: what one fast pass and one round of lanes may read,
// store and span, each derived where it is defined. The decoder checks its
// window against these before each pass or round; the tests derive their
// sweeps from them.
#ifndef TAVRINEL_DECODER_BOUNDS_H
#define TAVRINEL_DECODER_BOUNDS_H

#include <cstddef>
#include <cstdint>

#include "bit_readers.h"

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
// kind::COUNT - 1) starts at q_k = p + k * lane_bits as if a symbol started
// there and writes into a row of scratch of its own. All lanes run in
// lockstep, each until it stands at or past its stop, LANE_OVERLAP_BITS past
// the next lane's start (the last lane has none: it goes as far as the
// others' runs take it, below its reach). A prefix code
// resynchronises within a few symbols, so the lanes are then joined in order
// by the one resync walk (resync.h): the true parse, standing past q_k, goes
// on symbol by symbol until it stands where one of lane k's symbols starts
// (worked out from lane k's bytes and their code lengths); from there the
// parses agree, lane k's bytes from that symbol on are the true ones, and the
// true parse goes on from where lane k stopped. One lane's lookups wait on
// each other; the lanes' do not. There are two kinds of lane:
// - entry lanes look up DECODE_BITS at a time in the decode table, whose
//   entries hold up to DECODE_MAX_SYMBOLS symbols (many bytes a lookup where
//   codes are short); lane 0 stores into out, the later lanes into rows of
//   scratch; each lane keeps three registers (its bits, input and output
//   pointers), so four of them fit x86-64's registers;
// - symbol lanes look up one symbol at a time in the symbol table: a byte
//   store and no byte count, so every lane advances its row by one byte a
//   lookup, one pointer serves every row, and six lanes fit (two of them
//   keep their input pointers on the stack, used once a pass). Every lane
//   stores into its row (a lane that stalls at an end code goes on storing
//   there), and only whole symbols reach out.
// The bounded decoder runs entry lanes where the round before met short
// codes, symbol lanes elsewhere; the unbounded decoder runs entry lanes.

// A pass of a lane is kind::PASS_LOOKUPS lookups; its refill loads a word
// from where the lane stands after kind::REFILL_AT_BITS bits at most.
struct entry_lanes {
    static constexpr std::size_t COUNT = 4;
    static constexpr int32_t PASS_LOOKUPS = tavrinel::detail::PASS_LOOKUPS;
    static constexpr uint64_t PASS_BITS = tavrinel::detail::PASS_BITS;
    // The refill comes first.
    static constexpr uint64_t REFILL_AT_BITS = 0;
    // Bytes lane 0 may store past the count it reaches, in out.
    static constexpr std::size_t OUT_SURPLUS = STORE_SURPLUS;
};
struct symbol_lanes {
    static constexpr std::size_t COUNT = 6;
    static constexpr int32_t PASS_LOOKUPS = 4;
    static constexpr uint64_t PASS_BITS = PASS_LOOKUPS * MAX_CODE_LENGTH;
    // In the lockstep loop the refill comes before the last lookup
    // (decoder.cpp), after the others' bits.
    static constexpr uint64_t REFILL_AT_BITS = (PASS_LOOKUPS - 1) * MAX_CODE_LENGTH;
    static constexpr std::size_t OUT_SURPLUS = 0;
};
// Such a refill keeps the word's bits after the 0 to BYTE_BITS - 1 used of
// its first byte and the last lookup's code, less the marker: at least
// LANE_REFILL_BITS - MAX_CODE_LENGTH, which must hold the next pass.
static_assert(LANE_REFILL_BITS - MAX_CODE_LENGTH >= symbol_lanes::PASS_BITS &&
              LANE_REFILL_BITS - MAX_CODE_LENGTH < symbol_lanes::PASS_BITS + MAX_CODE_LENGTH);

// Each lane goes on LANE_OVERLAP_BITS past the next lane's start (its stop),
// so that where the true parse stands after it, the next lane has mostly
// fallen into step (a prefix code does within a few symbols) and the join
// finds it there at once.
inline constexpr uint64_t LANE_OVERLAP_BITS = 64;
// A lane that does not stall passes LANE_OVERLAP_BITS of its own within
// OVERLAP_PASSES passes (at least MIN_CODE_LENGTH bits a lookup).
inline constexpr uint64_t OVERLAP_PASSES =
    (LANE_OVERLAP_BITS + symbol_lanes::PASS_LOOKUPS * MIN_CODE_LENGTH - 1) /
    (symbol_lanes::PASS_LOOKUPS * MIN_CODE_LENGTH);
// Lanes run in lockstep until every one stands at its stop, the ones that
// get there first going on, up to lane_slack past it (a lane consumes its
// bits at its own pace); a lane still short of its stop then runs alone.
constexpr uint64_t lane_slack(uint64_t lane_bits) {
    return lane_bits / 16;
}
// A lane's passes end at or below q_k + lane_reach: its stop (q_k +
// lane_bits + LANE_OVERLAP_BITS) plus the slack. A lockstep run takes no
// more passes than every lane's room to its reach holds at PASS_BITS each,
// and a lane takes passes alone only while it stands below its stop.
constexpr uint64_t lane_reach(uint64_t lane_bits) {
    return lane_bits + LANE_OVERLAP_BITS + lane_slack(lane_bits);
}
// Paces (bits a lane consumes a pass) are kept in 1/PACE_ONE bits.
inline constexpr uint64_t PACE_ONE = 16;
// How many symbols the true parse may walk in a join before the lane counts
// as missed: it stands within the lane's first few symbols when they meet.
inline constexpr std::size_t JOIN_WALK_SYMBOLS = 64;

// The limits of a round of kind::COUNT lanes of lane_bits from p. A lane's
// passes end at or below q_k + lane_reach (see lane_reach), so every lookup
// of every lane starts below p + lane_span; the walks stand below the later
// lanes' ends. The last lane, which has no stop, may end at p + lane_span
// itself, and the round with it: unbounded, where the window's bit limit is
// the scanner's block, the bound keeps the decoder at or before the block,
// as decode_past_block needs. The load bound alone would not: the bytes known
// at a block at s, below (s + 10) / 8 + 1, hold a round whose span passes s
// by up to p % 8 + 1 bits.
template <typename kind> constexpr uint64_t lane_span(uint64_t lane_bits) {
    return (kind::COUNT - 1) * lane_bits + lane_reach(lane_bits);
}
// Input bytes a round reads from byte p / 8 on: a lane refills at most
// kind::REFILL_AT_BITS into a pass, which starts at or below p + lane_span -
// kind::PASS_BITS, with p % 8 at most BYTE_BITS - 1, and a refill loads
// LANE_LOAD bytes from the byte it stands in. (The walks and the join's
// readers read only below the window's in_limit.)
template <typename kind> constexpr std::size_t lane_load(uint64_t lane_bits) {
    static_assert(kind::REFILL_AT_BITS < kind::PASS_BITS);
    return static_cast<std::size_t>((BYTE_BITS - 1 + lane_span<kind>(lane_bits) - kind::PASS_BITS +
                                     kind::REFILL_AT_BITS) /
                                    BYTE_BITS) +
           LANE_LOAD;
}
// Every byte the round counts out comes from a symbol of at least
// MIN_CODE_LENGTH bits in [p, p + lane_span); lane 0 may leave
// kind::OUT_SURPLUS bytes past them.
template <typename kind> constexpr std::size_t lane_store(uint64_t lane_bits) {
    return static_cast<std::size_t>(lane_span<kind>(lane_bits) / MIN_CODE_LENGTH) +
           kind::OUT_SURPLUS;
}
// The bytes a later entry lane stores in its row: its symbols in [q_k, q_k +
// lane_reach), those it decoded before it last started again (from symbols
// in [q_k, q_k + LANE_OVERLAP_BITS), decoder.cpp), and the surplus of its
// last store.
constexpr std::size_t entry_lane_row(uint64_t lane_bits) {
    return static_cast<std::size_t>((lane_reach(lane_bits) + LANE_OVERLAP_BITS) / MIN_CODE_LENGTH) +
           STORE_SURPLUS;
}
// A symbol lane's row holds symbol_lane_row bytes, one a lookup: a lane
// whose codes average SYMBOL_ROW_CODE_BITS or more fills it no further than
// its reach. Shorter codes (where entry lanes run, unless forced)
// fill it before: the lockstep runs and a lane's passes alone are limited
// to the room left, so a lane stops when its row is full, short of its stop
// (its round then likely misses). So six rows of long lanes fit the stack
// that rows for the shortest codes would need for lanes half as long.
inline constexpr uint64_t SYMBOL_ROW_CODE_BITS = 9; // in halves of a bit: 4.5 bits
constexpr std::size_t symbol_lane_row(uint64_t lane_bits) {
    return static_cast<std::size_t>(2 * lane_reach(lane_bits) / SYMBOL_ROW_CODE_BITS);
}

// Lane lengths are multiples of LANE_STEP_BITS, 120 = 2^3 * 3 * 5: lanes
// then start a whole number of codes apart in runs of one code of 3, 4, 5, 6,
// 8 or 10 bits (all zeros, say), which a lane started elsewhere in the code
// may never fall into step with. Shorter than MIN_LANE_BITS, a round's
// joins and copies cost more than its lanes gain.
inline constexpr uint64_t LANE_STEP_BITS = 120;
inline constexpr uint64_t MIN_LANE_BITS = 9 * LANE_STEP_BITS;
// A pass a lane takes alone, below its stop, ends below its reach.
static_assert(lane_slack(MIN_LANE_BITS) >= entry_lanes::PASS_BITS &&
              lane_slack(MIN_LANE_BITS) >= symbol_lanes::PASS_BITS);
static_assert(LANE_STEP_BITS % BYTE_BITS == 0 && LANE_STEP_BITS % MIN_CODE_LENGTH == 0 &&
              LANE_STEP_BITS % (MIN_CODE_LENGTH + 2) == 0);

// Lane lengths: bounded streams have their whole span; unbounded ones only
// what the end-code scanner has proven, which it stops short of every few
// hundred bytes, so their lanes are shorter.
inline constexpr uint64_t BOUNDED_LANE_BITS = 204 * LANE_STEP_BITS;  // 24,480
inline constexpr uint64_t SYMBOL_LANE_BITS = 200 * LANE_STEP_BITS;   // 24,000
inline constexpr uint64_t UNBOUNDED_LANE_BITS = 17 * LANE_STEP_BITS; // 2,040
static_assert(BOUNDED_LANE_BITS % LANE_STEP_BITS == 0 && SYMBOL_LANE_BITS % LANE_STEP_BITS == 0 &&
              UNBOUNDED_LANE_BITS % LANE_STEP_BITS == 0 && MIN_LANE_BITS <= UNBOUNDED_LANE_BITS);
// Unbounded rounds fit only between two of the scanner's blocks, so they may
// be shorter: the shortest lanes whose slack still holds a pass a lane takes
// alone (lane_slack of one step less is 45 bits, below PASS_BITS).
inline constexpr uint64_t UNBOUNDED_MIN_LANE_BITS = 7 * LANE_STEP_BITS; // 840
static_assert(lane_slack(UNBOUNDED_MIN_LANE_BITS) >= entry_lanes::PASS_BITS &&
              lane_slack(UNBOUNDED_MIN_LANE_BITS - LANE_STEP_BITS) < entry_lanes::PASS_BITS &&
              UNBOUNDED_MIN_LANE_BITS <= MIN_LANE_BITS);

// ---- Packets and the bounded tail ----------------------------------------
//
// A snapshot pass is a pass of the bounded tail: its bits come from
// refill_below, which near the input's end loads the word that ends there
// (a snapshot of the last bytes), so that passes go on to the end with
// zeros below the bits held. Its lookups take at most PASS_BITS bits, so
// with SNAPSHOT_PASS_BITS held every entry it stores is made of loaded bits
// only: none is decoded from the zeros.
inline constexpr uint32_t SNAPSHOT_PASS_BITS = static_cast<uint32_t>(PASS_BITS);
static_assert(SNAPSHOT_PASS_BITS >= PASS_LOOKUPS * DECODE_BITS &&
              SNAPSHOT_PASS_BITS <= REFILL_BITS);
// Bounded inputs of at most PACKET_MAX_IN bytes (the smallest packets) hold
// at most one fast pass: the first refill, from ptr 0 with no bits held,
// moves ptr to MAX_HELD_BITS / BYTE_BITS, and a second pass needs
// PASS_LOAD bytes from there. The fast loop's set-up (its window and the
// lanes it tries) then costs more than its one pass gains, so the decoder
// goes straight to the tail, whose snapshot passes are the same passes.
// (Longer inputs take the fast loop's passes, which cost fewer instructions
// than snapshot passes.) No round of lanes fits so few bytes.
inline constexpr std::size_t PACKET_MAX_IN = MAX_HELD_BITS / BYTE_BITS + PASS_LOAD - 1;
static_assert(PACKET_MAX_IN == 14 && PACKET_MAX_IN < lane_load<entry_lanes>(MIN_LANE_BITS) &&
              PACKET_MAX_IN < lane_load<symbol_lanes>(MIN_LANE_BITS));

// ---- Packet lanes ---------------------------------------------------------
//
// A packet's time is its one chain of dependent lookups. Bounded inputs of
// PACKET_LANES_MIN_IN to PACKET_LANES_MAX_IN bytes (too short for a round of
// MIN_LANE_BITS lanes) first run one round of entry_lanes::COUNT packet
// lanes of packet_lane_bits, whose chains are independent: lane 0 from the
// decoder's position, storing into out, lane k from k * lane_bits on into a
// row of PACKET_ROW bytes. Their refills load only bytes of the input, with
// zeros past its end (decoder.cpp), so a lane may run to any bit of it; one
// that meets an end code stalls there. They run in lockstep until each lane
// but the last stands PACKET_OVERLAP_BITS past the next one's start and the
// last has stalled or passed the input's end, for at most the passes that
// out, the rows and lane 0's input allow. Then the joins, in order: from
// where lane k - 1 stopped, the true parse walks symbol by symbol until it
// stands where one of lane k's first PACKET_MARKS lookups started (marked
// as it went), or past them by the resync walk (resync.h); the tail goes on
// from where the joins stop.
inline constexpr std::size_t PACKET_LANES_MAX_IN =
    (lane_load<entry_lanes>(MIN_LANE_BITS) < lane_load<symbol_lanes>(MIN_LANE_BITS)
         ? lane_load<entry_lanes>(MIN_LANE_BITS)
         : lane_load<symbol_lanes>(MIN_LANE_BITS)) -
    1;
// Below it, the lanes' extra lookups, joins and mispredicted exits cost more
// than their shorter chains gain, from about 130 input bytes (short codes)
// to 180 (long ones) (docs/performance.md, Packets).
inline constexpr std::size_t PACKET_LANES_MIN_IN = 176;
static_assert(PACKET_LANES_MIN_IN > PACKET_MAX_IN && PACKET_LANES_MIN_IN <= PACKET_LANES_MAX_IN);
// How far a lane goes past the next one's start: where a lane started
// mid-stream has mostly fallen into step.
inline constexpr uint64_t PACKET_OVERLAP_BITS = 32;
// The lookups of a lane's first PACKET_MARK_PASSES passes are marked: the
// true parse mostly meets a lane within them.
inline constexpr uint64_t PACKET_MARK_PASSES = 4;
inline constexpr std::size_t PACKET_MARKS = PACKET_MARK_PASSES * PASS_LOOKUPS;
// The lanes' length, whole bytes, for bits input bits from the decoder's
// position: the first COUNT - 1 lanes span lane_bits + PACKET_OVERLAP_BITS,
// as the last one does to the end.
constexpr uint64_t packet_lane_bits(uint64_t bits) {
    if (bits < PACKET_OVERLAP_BITS) return 0;
    const uint64_t lane = (bits - PACKET_OVERLAP_BITS) / entry_lanes::COUNT;
    return lane / BYTE_BITS * BYTE_BITS;
}
// A row holds the bytes of a lane's share of the longest input and a pass
// past it, at MIN_CODE_LENGTH bits a byte, with the surplus of its last
// store; the passes a round takes are limited to its room.
inline constexpr std::size_t PACKET_ROW = static_cast<std::size_t>(
    (BYTE_BITS * PACKET_LANES_MAX_IN / entry_lanes::COUNT + PACKET_OVERLAP_BITS + PASS_BITS) /
        MIN_CODE_LENGTH +
    STORE_SURPLUS);
// Passes a lane may take with room bytes left to store in: each moves its
// output on by at most PASS_LOOKUPS * DECODE_MAX_SYMBOLS bytes and stores at
// most PASS_STORE bytes from where it starts.
constexpr uint64_t passes_in_room(std::size_t room) {
    return room < PASS_STORE ? 0 : (room - PASS_STORE) / (PASS_LOOKUPS * DECODE_MAX_SYMBOLS) + 1;
}
// Passes lane 0 may take from bits input bits before the end: PASS_BITS at
// most a pass, so that every byte it stores in out is decoded from input
// bits, whatever the lanes after it take. (The round of lanes of
// packet_lane_bits ends before unless lane 0 runs at about COUNT times the
// pace of the slowest lane.)
constexpr uint64_t passes_in_bits(uint64_t bits) {
    return bits / PASS_BITS;
}

} // namespace tavrinel::detail

#endif
