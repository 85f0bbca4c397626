// Table-driven decoder: one engine of fast passes and lanes over a window
// that each entry point works out, and entry-by-entry loops for what lies outside.
//
// A fast pass is one word refill and PASS_LOOKUPS table lookups, each storing
// its bytes as one STORE_BYTES word at the output count; the surplus bytes
// past the count are overwritten by the bytes that follow. Every bound a pass
// or a round of lanes relies on is named and derived in decoder_bounds.h.
// Before each round of passes the decoder works out a window, the input
// bytes, the end-code-free bit positions and the output bytes the round may
// touch, so that the hot loop only compares the reader and the count with
// its limits (the limits a kind of stream does not have are constants that
// fold away).
//
// Bounded (decode_bounded): the window is the two spans. Passes look for the
// end code and stop before it; the surplus of a pass's last store lands
// inside the output span, as the interface allows. Inputs too short for a
// round of lanes but long enough for packet lanes (decoder_bounds.h) run
// one round of those (decode_packet) in place of the fast loop.
//
// Unbounded (decode_stream): no length is known, and no byte past the one
// holding the end code's last bit may be read. The end-code scanner
// (end_scanner.h) proves how far no end code can start; the window is what it
// has proven, so passes need no end check, and it covers the symbols after a
// pass that overwrite its surplus. Before each round the scanner runs ahead
// as far as the longest round of lanes needs. Where it meets a bit pattern
// like the end code (about once per 256 bytes of random bits, and at the real
// end), decode_past_block goes entry by entry past the block and the scanner
// restarts behind it.
//
// Where the window holds a round of lanes of at least MIN_LANE_BITS
// (unbounded, UNBOUNDED_MIN_LANE_BITS), the decoder runs one (decode_lanes):
// the later lanes start mid-stream and are joined where the parses meet. The
// lanes, their two kinds and their bounds are described in decoder_bounds.h.
//
// On x86 every loop is compiled for any processor and with BMI2 and MOVBE
// (isa.h: run_compiled_for); the entry points choose once per call.
#include "decoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "bit_readers.h"
#include "debug_assert.h"
#include "decoder_bounds.h"
#include "end_scanner.h"
#include "isa.h"
#include "resync.h"

namespace tavrinel::detail {

namespace {

// One refill and PASS_LOOKUPS lookups, each stored as a 4-byte word at
// out + count. With CHECK_END it stops before an end code, returning false;
// without, the caller knows there is none. Hot loops keep their reader and
// count in locals: the byte stores could alias any member.
template <bool CHECK_END>
inline bool decode_lookups(bit_reader &r, uint8_t *out, std::size_t &count) {
    for (int32_t i = 0; i < PASS_LOOKUPS; ++i) {
        const decode_entry e = r.look_up();
        if (CHECK_END && is_end(e)) return false;
        TAVRINEL_ASSERT(!is_end(e));
        store_entry_word(out + count, e);
        count += count_of(e);
        r.take(e);
    }
    return true;
}
template <bool CHECK_END>
inline bool decode_pass(bit_reader &r, const uint8_t *in, uint8_t *out, std::size_t &count) {
    r.refill_word(in);
    return decode_lookups<CHECK_END>(r, out, count);
}

// ---- The window ---------------------------------------------------------

// What the fast loop may touch until the window is worked out again: bytes of
// in below in_limit, bit positions below bit_limit (at none of them does an
// end code start; bounded, there is no such limit and passes look for the end
// code themselves), bytes of out below out_limit.
struct window {
    std::size_t in_limit;
    uint64_t bit_limit;
    std::size_t out_limit;
};

bool pass_fits(const window &w, const bit_reader &r, std::size_t count) {
    return r.ptr + PASS_LOAD <= w.in_limit && r.position() + PASS_SPAN <= w.bit_limit &&
           count + PASS_STORE <= w.out_limit;
}

void assert_pass_within(const window &w, const bit_reader &r, std::size_t count) {
    TAVRINEL_ASSERT(pass_fits(w, r, count));
    static_cast<void>(w), static_cast<void>(r), static_cast<void>(count);
}

// ---- Lanes --------------------------------------------------------------
//
// A round of lanes (the lanes and their two kinds are described in
// decoder_bounds.h, with their bounds): the lanes start, run in lockstep,
// finish alone where one is short of its stop, and are joined in order by
// the resync walk (resync.h). Each lane keeps its state in a lane_reader
// (bit_readers.h) and an output pointer.

template <typename kind>
bool lanes_fit(uint64_t lane_bits, const window &w, const bit_reader &r, std::size_t count) {
    const uint64_t p = r.position();
    return static_cast<std::size_t>(p / BYTE_BITS) + lane_load<kind>(lane_bits) <= w.in_limit &&
           p + lane_span<kind>(lane_bits) <= w.bit_limit &&
           count + lane_store<kind>(lane_bits) <= w.out_limit;
}

// The longest lanes, a multiple of LANE_STEP_BITS up to max_bits, whose round
// fits the window; 0 where none of MIN_BITS or more does. A binary
// search on lanes_fit, which grows with the length, so that the bounds stay
// defined once.
template <typename kind, uint64_t MIN_BITS = MIN_LANE_BITS>
inline uint64_t longest_lanes(uint64_t max_bits, const window &w, const bit_reader &r,
                              std::size_t count) {
    if (lanes_fit<kind>(max_bits, w, r, count)) return max_bits;
    uint64_t lo = MIN_BITS / LANE_STEP_BITS;
    uint64_t hi = max_bits / LANE_STEP_BITS - 1;
    if (!lanes_fit<kind>(lo * LANE_STEP_BITS, w, r, count)) return 0;
    while (lo < hi) {
        const uint64_t mid = (lo + hi + 1) / 2;
        if (lanes_fit<kind>(mid * LANE_STEP_BITS, w, r, count))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo * LANE_STEP_BITS;
}

enum class lanes_outcome {
    met,      // every lane joined: the decoder stands where the last stopped
    missed,   // the true parse did not meet a lane within JOIN_WALK_SYMBOLS symbols, or
              // passed all of its symbols: the later lanes are dropped
    end_code, // the true parse stands before an end code, or where the tail is to decide
              // (bounded only)
};

// Where the lanes ended: the reader and the count to go on from.
struct lanes_result {
    lanes_outcome outcome;
    bit_reader r;
    std::size_t count;
};

// Calls f(std::integral_constant<std::size_t, k>) for k = 0 to n - 1, unrolled,
// so that each lane's state is a set of locals of its own.
template <std::size_t... K, typename lane_fn>
TAVRINEL_ALWAYS_INLINE inline void for_lanes(std::index_sequence<K...>, lane_fn f) {
    (f(std::integral_constant<std::size_t, K>{}), ...);
}
template <typename kind, typename lane_fn>
TAVRINEL_ALWAYS_INLINE inline void for_each_lane(lane_fn f) {
    for_lanes(std::make_index_sequence<kind::COUNT>{}, f);
}
// Calls f(k) for k = 0 to n - 1, unrolled, while it returns true; returns
// the k at which it returned false, or n.
template <std::size_t... K, typename lane_fn>
TAVRINEL_ALWAYS_INLINE inline std::size_t until_lanes(std::index_sequence<K...>, lane_fn f) {
    std::size_t stopped = sizeof...(K);
    static_cast<void>(
        ((f(std::integral_constant<std::size_t, K>{}) || (stopped = K, false)) && ...));
    return stopped;
}
template <typename kind, typename lane_fn>
TAVRINEL_ALWAYS_INLINE inline std::size_t each_lane_until(lane_fn f) {
    return until_lanes(std::make_index_sequence<kind::COUNT>{}, f);
}

// One lookup of a lane, its bytes stored at op: an entry lane's as one
// STORE_BYTES word, a symbol lane's byte. With CHECK_END it stops before an
// end code, returning false; without, an entry lane stores nothing for it
// and a symbol lane stalls there.
template <typename kind, bool CHECK_END>
TAVRINEL_ALWAYS_INLINE inline bool lane_lookup(lane_reader &r, uint8_t *&op) {
    if constexpr (std::is_same_v<kind, entry_lanes>) {
        const decode_entry e = r.look_up();
        if (CHECK_END && is_end(e)) return false;
        store_entry_word(op, e);
        op += count_of(e);
        r.take(e);
    } else {
        const symbol_entry e = r.look_up_symbol();
        if (CHECK_END && e == END_SYMBOL_ENTRY) return false;
        *op++ = byte_of_symbol(e);
        r.take_symbol(e);
    }
    return true;
}

// One lane pass: a refill and kind::PASS_LOOKUPS lookups.
template <typename kind, bool CHECK_END>
TAVRINEL_ALWAYS_INLINE inline bool lane_pass(lane_reader &r, uint8_t *&op) {
    r.refill();
    for (int32_t i = 0; i < kind::PASS_LOOKUPS; ++i)
        if (!lane_lookup<kind, CHECK_END>(r, op)) return false;
    return true;
}

// The lanes' state: a reader and an output pointer each.
template <typename kind> struct lane_set {
    lane_reader r[kind::COUNT];
    uint8_t *op[kind::COUNT];
};

// passes (at least 1) lockstep passes of every entry lane. Returns the lane
// count, or the first lane that stands before an end code (the lanes after it
// have not taken that pass): whatever the stream, since a lane that passed
// one would leave bytes the join cannot place. Works on a copy of the state
// in locals, so that nothing of it is kept in memory. Run out of line
// (run_compiled_for), so that its registers are its own.
struct entry_lockstep {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE std::size_t operator()(isa_t, lane_set<entry_lanes> *lanes,
                                                  uint64_t passes) const {
        lane_set<entry_lanes> l = *lanes;
        // Where to give the state back, kept in memory: the loop needs every
        // register it has.
        lane_set<entry_lanes> *volatile back = lanes;
        std::size_t live = entry_lanes::COUNT;
        do {
            // Lookup i of every lane, then lookup i + 1: the lanes' independent
            // lookups stand side by side, for the processor to overlap.
            for_each_lane<entry_lanes>([&](auto k) { l.r[k].refill(); });
            TAVRINEL_UNROLL(4)
            for (int32_t i = 0; i < entry_lanes::PASS_LOOKUPS; ++i) {
                live = each_lane_until<entry_lanes>(
                    [&](auto k) { return lane_lookup<entry_lanes, true>(l.r[k], l.op[k]); });
                if (live < entry_lanes::COUNT) [[unlikely]]
                    break;
            }
            if (live < entry_lanes::COUNT) [[unlikely]]
                break;
        } while (--passes > 0);
        *back = l;
        return live;
    }
};

// passes (at least 1) lockstep passes of every symbol lane, from at, the
// same offset into each row, rows ROW bytes apart: the one pointer, its
// displacements and the readers fill the registers. No end check: a lane
// that meets an end code stalls there (the caller finds it). Returns the
// offset reached. Beside, it asks for the lines of out from ahead on, as
// many bytes a pass as the lanes store, where their bytes are copied after
// the round (a hint: it reads nothing and cannot fault); the copy then finds
// them in the cache, which takes a tenth of the round otherwise. Run out of
// line (run_compiled_for), so that its registers are its own.
//
// A lane's refill waits on its last lookup; here it waits on the one before:
// after PASS_LOOKUPS - 1 lookups the next word is loaded from the byte the
// lane stands in, while the last lookup goes on with the bits held, and the
// word is then shifted past that lookup's code as well. The load leaves the
// chain of lookups, which is what bounds a lane.
template <std::size_t ROW> struct symbol_lockstep {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE uint8_t *operator()(isa_t, lane_reader *readers, uint8_t *at,
                                               uint64_t passes, uint8_t *ahead) const {
        constexpr int32_t LAST = symbol_lanes::PASS_LOOKUPS - 1;
        lane_reader r[symbol_lanes::COUNT];
        for_each_lane<symbol_lanes>([&](auto k) {
            r[k] = readers[k];
            r[k].refill();
        });
        uint8_t *const end = at + passes * symbol_lanes::PASS_LOOKUPS;
        // The table's address in a register of its own: left a constant, it is
        // worked out again at every lookup.
        const symbol_entry *table = SYMBOL_TABLE.data();
        TAVRINEL_KEEP_IN_REGISTER(table);
        // One lookup of lane k: its byte stored at offset i of its row.
        auto look_up = [&](auto k, int32_t i) {
            const uint64_t e = r[k].look_up_symbol_q(table);
            at[k * ROW + static_cast<std::size_t>(i)] =
                byte_of_symbol(static_cast<symbol_entry>(e));
            return e;
        };
        do {
            TAVRINEL_UNROLL(4)
            for (int32_t i = 0; i < LAST; ++i)
                for_each_lane<symbol_lanes>([&](auto k) { r[k].take_symbol(look_up(k, i)); });
            for_each_lane<symbol_lanes>([&](auto k) {
                const uint32_t u = r[k].used();
                const uint8_t *const ptr = r[k].ptr + u / BYTE_BITS;
                const uint64_t word = load_be64(ptr) | 1;
                const uint64_t e = look_up(k, LAST);
                r[k].ptr = ptr;
                // The shift takes the count's low bits, and the entry's byte
                // starts at bit SYMBOL_BYTE_SHIFT: it needs no mask.
                static_assert(SYMBOL_BYTE_SHIFT >= std::bit_width(SHIFT_COUNT_MASK));
                r[k].bits = word << ((u % BYTE_BITS + e) & SHIFT_COUNT_MASK);
            });
            at += symbol_lanes::PASS_LOOKUPS;
            prefetch_for_write(ahead);
            ahead += symbol_lanes::COUNT * symbol_lanes::PASS_LOOKUPS;
        } while (at != end);
        for_each_lane<symbol_lanes>([&](auto k) { readers[k] = r[k]; });
        return at;
    }
};

// One round of kind::COUNT lanes of lane_bits (at most MAX_LANE_BITS) from
// the decoder's reader and count, in the window w, compiled for isa_t: the
// lanes' state and rows, and the steps of the round (decode_lanes takes
// them in order).
template <typename kind, bool CHECK_END, uint64_t MAX_LANE_BITS, typename isa_t> struct lane_round {
    static constexpr bool SYMBOLS = std::is_same_v<kind, symbol_lanes>;
    static constexpr std::size_t COUNT = kind::COUNT;
    // Rows: an entry lane's for lanes 1 and up (lane 0 stores into out), a
    // symbol lane's for every lane.
    static constexpr std::size_t ROW =
        SYMBOLS ? symbol_lane_row(MAX_LANE_BITS) : entry_lane_row(MAX_LANE_BITS);
    static constexpr std::size_t ROWS = SYMBOLS ? COUNT : COUNT - 1;
    static constexpr std::size_t FIRST_ROW = COUNT - ROWS; // the lane of rows[0]

    const uint8_t *in;
    uint8_t *out;
    const window &w;
    const std::size_t count; // the decoder's count, where lane 0's bytes go
    const uint64_t lane_bits;
    const uint64_t p; // the decoder's position, where lane 0 starts
    lane_set<kind> lanes;
    // Where lane k started last (see start_again) and its first byte of that
    // start in its row.
    uint64_t begin[COUNT];
    std::size_t first[COUNT];
    // Lanes from `live` on are not run further: lane `live` stands before an
    // end code (if live < COUNT), the later ones are dropped with it.
    std::size_t live = COUNT;
    // Lockstep passes taken so far.
    uint64_t taken = 0;
    uint8_t rows[ROWS][ROW];

    // Every lane at its start, lane 0 storing into out at count.
    TAVRINEL_ALWAYS_INLINE lane_round(const uint8_t *in_, uint8_t *out_, const window &w_,
                                      const bit_reader &r, std::size_t count_, uint64_t lane_bits_)
        : in(in_), out(out_), w(w_), count(count_), lane_bits(lane_bits_), p(r.position()) {
        TAVRINEL_ASSERT(lane_bits <= MAX_LANE_BITS && lane_bits % BYTE_BITS == 0);
        for_each_lane<kind>([&](auto k) {
            begin[k] = start(k);
            first[k] = 0;
            lanes.r[k] = lane_reader::at(in, begin[k]);
            if constexpr (!SYMBOLS && decltype(k)::value == 0)
                lanes.op[k] = out + count;
            else
                lanes.op[k] = row(k);
        });
    }

    uint8_t *row(std::size_t k) { return rows[k - FIRST_ROW]; }
    const uint8_t *row(std::size_t k) const { return rows[k - FIRST_ROW]; }
    uint64_t position(std::size_t k) const { return lanes.r[k].position(in); }
    uint64_t start(std::size_t k) const { return p + k * lane_bits; }
    uint64_t stop(std::size_t k) const { return start(k) + lane_bits + LANE_OVERLAP_BITS; }
    uint64_t reach(std::size_t k) const { return start(k) + lane_reach(lane_bits); }
    // Whether lane k's row holds another pass (an entry lane's always does).
    bool row_room(std::size_t k) const {
        return !SYMBOLS || row(k) + ROW - lanes.op[k] >= kind::PASS_LOOKUPS;
    }

    // A later lane that meets an end code where the lane before it will run
    // (below that one's stop) met a false one, before falling into step: it
    // starts again past it, its bytes so far dropped. Returns whether lane k
    // did (and the lanes run on).
    bool start_again(std::size_t k) {
        const uint64_t at = position(k);
        if (k == 0 || at >= stop(k - 1)) return false;
        begin[k] = at + END_CODE_LENGTH;
        first[k] = static_cast<std::size_t>(lanes.op[k] - row(k));
        lanes.r[k] = lane_reader::at(in, begin[k]);
        return true;
    }

    // The passes of the next lockstep run: as many as every lane can take
    // below its reach (and symbol lanes, in their rows), and as the lanes
    // short of their stops need by the pace the slowest kept (in the first
    // run: the last round's, pace; none yet, the most no lane can pass its
    // stop in). The last lane has no stop: no lane is joined after it.
    uint64_t next_run(uint64_t pace) const {
        uint64_t fit = UINT64_MAX;
        uint64_t need = 0;
        if constexpr (SYMBOLS)
            fit = (ROW - static_cast<std::size_t>(lanes.op[0] - row(0))) / kind::PASS_LOOKUPS;
        for_each_lane<kind>([&](auto k) {
            const uint64_t at = position(k);
            fit = std::min(fit, at < reach(k) ? (reach(k) - at) / kind::PASS_BITS : 0);
            if (k + 1 == COUNT || at >= stop(k)) return;
            const uint64_t short_by = stop(k) - at;
            const uint64_t used = at - begin[k];
            uint64_t passes = short_by / kind::PASS_BITS;
            if (taken > 0 && used > 0)
                passes = (short_by * taken + used - 1) / used;
            else if (pace > 0)
                passes = (short_by * PACE_ONE + pace - 1) / pace;
            need = std::max(need, std::max<uint64_t>(passes, 1));
        });
        return std::min(fit, need);
    }

    // One lockstep run of symbol lanes. A lane that stands at an end code
    // after it may have stalled there (or got there with the run's last
    // lookup): the first that does not start again takes the run again,
    // checked, to stop where it met it.
    void run_symbol_lanes(uint64_t passes) {
        // A symbol lane stalls at a false end code until the run ends: while
        // a lane may still meet one where it would start again, runs are
        // kept short.
        bool may_start_again = false;
        for_each_lane<kind>([&](auto k) { may_start_again |= k > 0 && position(k) < stop(k - 1); });
        if (may_start_again) passes = std::min(passes, OVERLAP_PASSES);
        // Every row is filled to the same offset here.
        const lane_set<kind> before = lanes;
        const auto offset = static_cast<std::size_t>(lanes.op[0] - row(0));
        uint8_t *const at = run_compiled_for(isa_t{}, symbol_lockstep<ROW>{}, lanes.r, lanes.op[0],
                                             passes, out + count + COUNT * offset);
        for_each_lane<kind>([&](auto k) { lanes.op[k] = at + k * ROW; });
        live =
            each_lane_until<kind>([&](auto k) { return !stalled(lanes.r[k]) || start_again(k); });
        if (live < COUNT) {
            const std::size_t k = live;
            lanes.r[k] = before.r[k];
            lanes.op[k] = before.op[k];
            for (uint64_t again = 0; again < passes; ++again)
                if (!lane_pass<kind, true>(lanes.r[k], lanes.op[k])) break;
        }
        taken += passes;
    }

    // One lockstep run of entry lanes.
    void run_entry_lanes(uint64_t passes) {
        live = run_compiled_for(isa_t{}, entry_lockstep{}, &lanes, passes);
        if (live < COUNT && start_again(live)) live = COUNT;
        taken += passes;
    }

    // Lockstep runs until one finds no pass to take or a lane stands before
    // an end code; then sets pace to the bits per pass (in 1/PACE_ONE bits)
    // the slowest lane kept, for the next round of this kind.
    void run_in_lockstep(uint64_t &pace) {
        while (live == COUNT) {
            const uint64_t passes = next_run(pace);
            if (passes == 0) break;
            if constexpr (SYMBOLS)
                run_symbol_lanes(passes);
            else
                run_entry_lanes(passes);
        }
        if (taken == 0) return;
        uint64_t slowest = UINT64_MAX;
        for_each_lane<kind>([&](auto k) {
            if (k + 1 < COUNT) slowest = std::min(slowest, position(k) - begin[k]);
        });
        pace = slowest * PACE_ONE / taken;
    }

    // A lane still short of its stop (the others' reach held no more passes)
    // goes on alone while its row holds a pass, and no lane before it stands
    // before an end code.
    void finish_alone() {
        for_each_lane<kind>([&](auto k) {
            if (k >= live || k + 1 == COUNT) return;
            while (position(k) < stop(k) && row_room(k))
                if (!lane_pass<kind, true>(lanes.r[k], lanes.op[k])) {
                    live = k;
                    return;
                }
        });
    }

    // The joins, in order: from where lane 0 stopped, the true parse walks
    // until it stands where one of lane k's symbols starts (worked out from
    // lane k's bytes); lane k's bytes from there are the true ones, and the
    // true parse goes on from where lane k stopped. Where a lane stopped
    // before an end code, it is joined and decoding stops there.
    lanes_result join() {
        bit_reader t = reader_at(in, w.in_limit, position(0));
        std::size_t t_count;
        if constexpr (SYMBOLS) {
            const auto n = static_cast<std::size_t>(lanes.op[0] - row(0));
            std::memcpy(out + count, row(0), n);
            t_count = count + n;
        } else {
            t_count = static_cast<std::size_t>(lanes.op[0] - out);
        }
        auto leave = [&](lanes_outcome outcome) { return lanes_result{outcome, t, t_count}; };
        if (live == 0) return leave(lanes_outcome::end_code);
        const std::size_t joined = std::min(live + 1, COUNT);
        for (std::size_t k = 1; k < joined; ++k) {
            const auto stored = static_cast<std::size_t>(lanes.op[k] - row(k));
            TAVRINEL_ASSERT(stored + (SYMBOLS ? 0 : STORE_SURPLUS) <= ROW);
            const std::size_t decoded = stored - first[k];
            const uint8_t *const bytes = row(k) + first[k];
            const walk_result j =
                walk_to(t, in, w.in_limit, decoded_symbols{begin[k], bytes, decoded}, out + t_count,
                        w.out_limit - t_count, JOIN_WALK_SYMBOLS);
            t_count += j.written;
            if (j.status == walk_status::missed) return leave(lanes_outcome::missed);
            // Unbounded, the window holds no end code and the walk stays within it.
            TAVRINEL_ASSERT(CHECK_END || j.status == walk_status::met);
            if (j.status != walk_status::met) return leave(lanes_outcome::end_code);
            const std::size_t n = decoded - j.mark;
            std::memcpy(out + t_count, bytes + j.mark, n);
            t_count += n;
            t = reader_at(in, w.in_limit, position(k));
            // Unbounded, no lane stops at an end code: the true parse meets none.
            TAVRINEL_ASSERT(CHECK_END || k != live);
            if (k == live) return leave(lanes_outcome::end_code);
        }
        TAVRINEL_ASSERT(t_count + kind::OUT_SURPLUS <= count + lane_store<kind>(lane_bits));
        TAVRINEL_ASSERT(t.position() <= p + lane_span<kind>(lane_bits));
        return leave(lanes_outcome::met);
    }
};

// A round of kind::COUNT lanes of lane_bits (at most MAX_LANE_BITS) from r,
// which must fit the window (lanes_fit), run out of line (run_compiled_for)
// so that the caller's passes keep their registers. *pace is the
// bits per pass the slowest lane of the last round of this kind kept, in
// 1/PACE_ONE bits (0: none yet); it is set to this round's.
template <typename kind, bool CHECK_END, uint64_t MAX_LANE_BITS> struct decode_lanes {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE lanes_result operator()(isa_t, const uint8_t *in, uint8_t *out,
                                                   const window *w, bit_reader r, std::size_t count,
                                                   uint64_t lane_bits, uint64_t *pace) const {
        lane_round<kind, CHECK_END, MAX_LANE_BITS, isa_t> round(in, out, *w, r, count, lane_bits);
        round.run_in_lockstep(*pace);
        round.finish_alone();
        return round.join();
    }
};

// When to try lanes: whenever they fit, except after a miss (the later lanes'
// work dropped), when LANE_WAIT input bytes are decoded in one lane first, and
// twice as many after each further miss in a row, up to LANE_WAIT_MAX. Some
// streams never let a lane started mid-stream fall into step (a run of one
// byte value, say). While lanes are due but do not fit, they are tried again
// every LANE_RETRY bytes (unbounded, the scanner may have moved on).
class lane_schedule {
  public:
    static constexpr std::size_t LANE_WAIT = 512;
    static constexpr std::size_t LANE_WAIT_MAX = std::size_t{1} << 19;
    static constexpr std::size_t LANE_RETRY = 64;

    bool due() const { return wait_ == 0; }
    // The window w of a round of single-lane passes from r: it ends where
    // lanes are next to be tried.
    window until_due(window w, const bit_reader &r) const {
        const std::size_t bytes = wait_ == 0 ? LANE_RETRY : wait_;
        w.in_limit = std::min(w.in_limit, r.ptr + PASS_LOAD + bytes);
        return w;
    }
    void passed(std::size_t bytes) { wait_ -= std::min(wait_, bytes); }
    void record(lanes_outcome outcome) {
        if (outcome == lanes_outcome::met) backoff_ = 0;
        if (outcome == lanes_outcome::missed) {
            backoff_ = std::min(2 * backoff_ + LANE_WAIT, LANE_WAIT_MAX);
            wait_ = backoff_;
        }
    }

  private:
    std::size_t wait_ = 0;
    std::size_t backoff_ = 0;
};

// ---- The two kinds of stream ---------------------------------------------

// A bounded stream: the window is the two spans; passes look for the end
// code. Its rounds are of entry lanes or symbol lanes.
struct bounded_stream {
    static constexpr bool CHECK_END = true;
    static constexpr bool SYMBOL_LANES = true;
    template <typename kind>
    static constexpr uint64_t LANE_BITS =
        std::is_same_v<kind, symbol_lanes> ? SYMBOL_LANE_BITS : BOUNDED_LANE_BITS;

    std::size_t in_len;
    std::size_t out_cap;

    window current(const bit_reader &) { return {in_len, UINT64_MAX, out_cap}; }
    // The longest lanes that fit, up to LANE_BITS; 0 below MIN_LANE_BITS.
    template <typename kind>
    uint64_t lane_bits(const window &w, const bit_reader &r, std::size_t count) const {
        return longest_lanes<kind>(LANE_BITS<kind>, w, r, count);
    }
};

// An unbounded stream: the window is what the scanner has proven. AHEAD, at
// each round the scanner is sent ahead, in one run of its own, as far as the
// longest round of lanes needs; it stops at the next bit pattern like the end
// code. (Steps taken beside the passes and the lanes would hide in their
// shadow, but leave the window too short for lanes most of the time.) Not
// AHEAD, for the first AHEAD_FROM bits (decode_start), the scanner is kept
// SCAN_LEAD ahead or more by chained steps after each pass, in its shadow:
// packets too short for lanes pay no run of the scanner on its own.
template <bool AHEAD> struct unbounded_stream {
    static constexpr bool CHECK_END = false;
    static constexpr bool SYMBOL_LANES = false;
    template <typename kind> static constexpr uint64_t LANE_BITS = UNBOUNDED_LANE_BITS;
    // How far ahead of the decoder an unblocked scanner is sent at each
    // round: the span of the longest round of lanes from p, and its bytes, up
    // to p / 8 + lane_load, while an unblocked scanner knows the bytes below
    // bit frontier + KNOWN_PAST_FRONTIER. That is more than a pass needs: its
    // bits, PASS_SPAN; its bytes, up to ptr + PASS_LOAD with ptr <= (p +
    // MAX_HELD_BITS) / 8.
    static constexpr uint64_t SCAN_AHEAD = std::max(
        lane_span<entry_lanes>(UNBOUNDED_LANE_BITS),
        BYTE_BITS *uint64_t{lane_load<entry_lanes>(UNBOUNDED_LANE_BITS)} - KNOWN_PAST_FRONTIER);
    static_assert(SCAN_AHEAD >= PASS_SPAN &&
                  SCAN_AHEAD + KNOWN_PAST_FRONTIER >= MAX_HELD_BITS + BYTE_BITS * PASS_LOAD);
    // Not AHEAD: how far the scanner is sent, enough for a pass for the same
    // reasons, and the steps after each pass that keep it so far ahead: as
    // many bits as a pass consumes at most.
    static constexpr uint64_t SCAN_LEAD = 2 * PASS_SPAN;
    static_assert(SCAN_LEAD >= PASS_SPAN &&
                  SCAN_LEAD + KNOWN_PAST_FRONTIER >= MAX_HELD_BITS + BYTE_BITS * PASS_LOAD);
    static constexpr int32_t SCAN_STEPS = static_cast<int32_t>(PASS_BITS / SCAN_STEP_BITS);
    static_assert(SCAN_STEPS * SCAN_STEP_BITS >= PASS_BITS);
    // Not AHEAD, the window ends at AHEAD_FROM: one longest round into the
    // stream, about a kilobyte.
    static constexpr uint64_t AHEAD_FROM = SCAN_AHEAD;

    end_scanner scan;

    // The longest lanes that fit, up to UNBOUNDED_LANE_BITS; 0 below
    // UNBOUNDED_MIN_LANE_BITS.
    template <typename kind>
    uint64_t lane_bits(const window &w, const bit_reader &r, std::size_t count) const {
        return longest_lanes<kind, UNBOUNDED_MIN_LANE_BITS>(LANE_BITS<kind>, w, r, count);
    }

    // Unbounded streams stay below 2^31 bits, so positions fit a size_t.
    window current(const bit_reader &r) {
        scan.template run_to<AHEAD>(
            static_cast<std::size_t>(r.position() + (AHEAD ? SCAN_AHEAD : SCAN_LEAD)));
        return proven();
    }
    // The window as far as the scanner has gone.
    window proven() const {
        if constexpr (AHEAD) return {scan.known(), scan.frontier(), SIZE_MAX};
        return {scan.known(), std::min<std::size_t>(scan.frontier(), AHEAD_FROM), SIZE_MAX};
    }
};

// ---- The engine ----------------------------------------------------------

std::atomic<lane_choice> &lanes_chosen() {
    static std::atomic<lane_choice> choice{lane_choice::by_code_length};
    return choice;
}

// Entry lanes pay over symbol lanes where codes average fewer than
// ENTRY_LANE_CODE_BITS bits: there an entry holds two or three symbols.
inline constexpr uint64_t ENTRY_LANE_CODE_BITS = 6;

struct decoder_state {
    bit_reader r;
    std::size_t count = 0;
    lane_schedule lanes;
    lane_choice choice = lanes_chosen().load(std::memory_order_relaxed);
    // Whether the next round is of entry lanes (by_code_length: its codes,
    // judged by the round before, are short).
    bool use_entry_lanes = choice == lane_choice::entry;
    // The pace of the last round of each kind (lane_round::run_in_lockstep).
    uint64_t entry_pace = 0;
    uint64_t symbol_pace = 0;
};

// A round of kind lanes from r and count where one of MIN_LANE_BITS or more
// fits the window w: returns whether it ran, its result in l.
template <typename isa_t, typename kind, typename stream>
TAVRINEL_ALWAYS_INLINE inline bool run_lanes(stream &s, const uint8_t *in, uint8_t *out,
                                             const window &w, const bit_reader &r,
                                             std::size_t count, decoder_state &d, lanes_result &l) {
    const uint64_t lane_bits = s.template lane_bits<kind>(w, r, count);
    if (lane_bits == 0) return false;
    TAVRINEL_ASSERT(lanes_fit<kind>(lane_bits, w, r, count));
    uint64_t &pace = std::is_same_v<kind, symbol_lanes> ? d.symbol_pace : d.entry_pace;
    l = run_compiled_for(isa_t{},
                         decode_lanes<kind, stream::CHECK_END, stream::template LANE_BITS<kind>>{},
                         in, out, &w, r, count, lane_bits, &pace);
    return true;
}

// Fast passes and lanes while the window holds them, compiled for isa_t.
// Bounded, it also stops when a pass or a lane stands before an end code,
// left to decode_tail.
template <typename isa_t, typename stream>
TAVRINEL_ALWAYS_INLINE inline void decode_fast(stream &s, const uint8_t *in, uint8_t *out,
                                               decoder_state &d) {
    bit_reader r = d.r;
    std::size_t count = d.count;
    for (;;) {
        const window w = s.current(r);
        if (!pass_fits(w, r, count)) break;
        if (d.lanes.due()) {
            const uint64_t from = r.position();
            const std::size_t from_count = count;
            lanes_result l{};
            bool ran;
            if constexpr (stream::SYMBOL_LANES)
                ran = d.use_entry_lanes
                          ? run_lanes<isa_t, entry_lanes>(s, in, out, w, r, count, d, l)
                          : run_lanes<isa_t, symbol_lanes>(s, in, out, w, r, count, d, l);
            else
                ran = run_lanes<isa_t, entry_lanes>(s, in, out, w, r, count, d, l);
            if (ran) {
                r = l.r;
                count = l.count;
                if (l.outcome == lanes_outcome::end_code) break;
                d.lanes.record(l.outcome);
                if (d.choice == lane_choice::by_code_length)
                    d.use_entry_lanes =
                        r.position() - from < ENTRY_LANE_CODE_BITS * (count - from_count);
                continue;
            }
        }
        // One lane until lanes are due again (at least one pass: round holds one).
        const window round = d.lanes.until_due(w, r);
        const std::size_t start = r.ptr;
        bool end = false;
        while (pass_fits(round, r, count)) {
            assert_pass_within(w, r, count);
            if (!decode_pass<stream::CHECK_END>(r, in, out, count)) {
                end = true;
                break;
            }
        }
        if (end) break;
        d.lanes.passed(r.ptr - start);
    }
    d.r = r;
    d.count = count;
}

// The first AHEAD_FROM bits of an unbounded stream: fast passes while the
// window holds one. The scanner, sent SCAN_LEAD ahead first, takes
// SCAN_STEPS chained steps after each pass, in its shadow, and so stays as
// far ahead while it runs: only AHEAD_FROM is left to check. Once it is
// blocked, the window is fixed. No round of lanes is tried: rounds start
// past AHEAD_FROM (decode_fast).
TAVRINEL_ALWAYS_INLINE inline void decode_start(unbounded_stream<false> &s, const uint8_t *in,
                                                uint8_t *out, decoder_state &d) {
    using stream = unbounded_stream<false>;
    bit_reader r = d.r;
    std::size_t count = d.count;
    s.scan.run_to<false>(static_cast<std::size_t>(r.position() + stream::SCAN_LEAD));
    while (!s.scan.blocked() && r.position() + PASS_SPAN <= stream::AHEAD_FROM) {
        assert_pass_within(s.proven(), r, count);
        TAVRINEL_ASSERT(s.scan.frontier() >= r.position() + stream::SCAN_LEAD);
        decode_pass<false>(r, in, out, count);
        s.scan.steps<false>(stream::SCAN_STEPS);
    }
    const window w = s.proven();
    while (pass_fits(w, r, count))
        decode_pass<false>(r, in, out, count);
    d.r = r;
    d.count = count;
}

// Stores the bytes of entry e at out + count, exactly.
inline void store_entry(uint8_t *out, std::size_t count, decode_entry e) {
    const uint32_t n = count_of(e);
    out[count] = first_byte_of(e);
    if (n > 1) out[count + 1] = byte_of(e, 1);
    if (n > 2) out[count + 2] = byte_of(e, 2);
}

// The bounded tail (the whole decoding of inputs of at most PACKET_MAX_IN
// bytes): snapshot passes, then entry by entry until decoding stops,
// reading only in[0, in_len) and storing the bytes decoded within out_cap:
// all of an entry's bytes if its bits are loaded and they fit, else its
// first one. An entry is stored as one word while out has STORE_BYTES of
// room (its surplus stays inside out, as the interface allows), exactly
// near the end.
TAVRINEL_ALWAYS_INLINE inline decode_status decode_tail(const uint8_t *in, std::size_t in_len,
                                                        uint8_t *out, std::size_t out_cap,
                                                        decoder_state &d) {
    bit_reader r = d.r;
    std::size_t count = d.count;
    // Snapshot passes (decoder_bounds.h) while SNAPSHOT_PASS_BITS are
    // loaded, stored in out where it has PASS_STORE bytes of room, else in
    // a buffer and kept if their bytes fit; they stop before an end code.
    for (;;) {
        r.refill_below(in, in_len);
        if (r.count() < SNAPSHOT_PASS_BITS) break;
        if (out_cap - count >= PASS_STORE) {
            if (!decode_lookups<true>(r, out, count)) break;
            continue;
        }
        const bit_reader before = r;
        uint8_t buffer[PASS_STORE];
        std::size_t held = 0;
        const bool more = decode_lookups<true>(r, buffer, held);
        if (held > out_cap - count) {
            r = before;
            break;
        }
        copy_short(out + count, buffer, held);
        count += held;
        if (!more) break;
    }
    // Entry by entry to where decoding stops.
    decode_status status;
    for (;;) {
        // A lookup takes at most DECODE_BITS bits: with that many held, no
        // refill is needed yet.
        if (r.count() < DECODE_BITS) r.refill_below(in, in_len);
        const decode_entry e = r.look_up();
        if (is_end(e)) {
            if (bits_of(e) > r.count()) {
                status = decode_status::truncated;
            } else {
                r.take(e);
                status = decode_status::end;
            }
            break;
        }
        // The whole entry, the usual case, which needs no code length lookup.
        if (bits_of(e) <= r.count() && out_cap - count >= count_of(e)) {
            // One word where out has room for it (no branch on the byte
            // count), else the bytes exactly.
            if (out_cap - count >= STORE_BYTES)
                store_entry_word(out + count, e);
            else
                store_entry(out, count, e);
            count += count_of(e);
            r.take(e);
            continue;
        }
        // Only the first byte: its code is whole within the loaded bits, or the
        // input ends inside it.
        const auto length = first_code_length(e);
        if (length > r.count()) {
            status = decode_status::truncated;
            break;
        }
        if (count == out_cap) {
            status = decode_status::output_full;
            break;
        }
        out[count++] = first_byte_of(e);
        r.consume(length);
    }
    d.r = r;
    d.count = count;
    return status;
}

// ---- Packet lanes ---------------------------------------------------------
//
// One round of entry lanes over a packet (decoder_bounds.h). A packet lane
// keeps its bits with a marker, as a lane_reader does, and the index of the
// byte they were loaded from; its refills load from inside the input only
// (packet_word), so every lane runs to any bit of it. A lane that meets an
// end code stalls there: its lookups then take and store nothing.
struct packet_lane {
    uint64_t bits;
    std::size_t at;
    uint8_t *op;

    uint64_t position() const {
        return BYTE_BITS * uint64_t{at} + count_trailing_zeros_nonzero(bits);
    }
};

// The word of in[0, in_len) at byte at, zeros past in_len (in_len >= 8).
TAVRINEL_ALWAYS_INLINE inline uint64_t packet_word(const uint8_t *in, std::size_t in_len,
                                                   std::size_t at) {
    if (at + LANE_LOAD <= in_len) [[likely]]
        return load_be64(in + at);
    if (at >= in_len) return 0;
    return load_be64(in + in_len - LANE_LOAD) << (BYTE_BITS * (at + LANE_LOAD - in_len));
}

TAVRINEL_ALWAYS_INLINE inline packet_lane packet_lane_at(const uint8_t *in, std::size_t in_len,
                                                         uint64_t position, uint8_t *op) {
    const auto at = static_cast<std::size_t>(position / BYTE_BITS);
    return {(packet_word(in, in_len, at) | 1) << (position % BYTE_BITS), at, op};
}

// A round of packet lanes from *state, where out has room for a pass of
// lane 0 and the input for one of PASS_BITS: returns whether it ran, the
// state left where the joins got to. Run out of line (run_compiled_for), so
// that the shorter inputs' loops keep their registers and stack.
struct decode_packet {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE bool operator()(isa_t, const uint8_t *in, std::size_t in_len,
                                           uint8_t *out, std::size_t out_cap,
                                           decoder_state *state) const {
        decoder_state &d = *state;
        constexpr std::size_t COUNT = entry_lanes::COUNT;
        constexpr std::size_t LAST = COUNT - 1;
        const uint64_t p = d.r.position();
        const uint64_t in_bits = BYTE_BITS * uint64_t{in_len};
        const uint64_t lane_bits = packet_lane_bits(in_bits - p);
        const std::size_t count = d.count;
        const uint64_t max_passes =
            std::min({passes_in_room(out_cap - count), passes_in_room(PACKET_ROW),
                      passes_in_bits(in_bits - p)});
        if (lane_bits == 0 || max_passes == 0) return false;
        uint8_t rows[COUNT - 1][PACKET_ROW];
        packet_lane l[COUNT];
        uint64_t stop[COUNT];
        for_each_lane<entry_lanes>([&](auto k) {
            uint8_t *const op = k == 0 ? out + count : rows[k - 1];
            l[k] = packet_lane_at(in, in_len, p + k * lane_bits, op);
            stop[k] = k == LAST ? in_bits : p + (k + 1) * lane_bits + PACKET_OVERLAP_BITS;
        });
        // Where each of the first PACKET_MARKS lookups of lanes 1 and up
        // started, and their output there: symbol starts of the lane's parse, in
        // order (UINT64_MAX where a lane took fewer).
        uint64_t mark_at[COUNT][PACKET_MARKS];
        uint8_t *mark_op[COUNT][PACKET_MARKS];
        unsigned stalled = 0;
        uint64_t passes = 0;
        auto pass = [&](auto marking, uint64_t at_pass) {
            for_each_lane<entry_lanes>([&](auto k) {
                l[k].at += count_trailing_zeros_nonzero(l[k].bits) / BYTE_BITS;
                l[k].bits = (packet_word(in, in_len, l[k].at) | 1)
                            << (count_trailing_zeros_nonzero(l[k].bits) % BYTE_BITS);
            });
            for (int32_t i = 0; i < PASS_LOOKUPS; ++i)
                for_each_lane<entry_lanes>([&](auto k) {
                    if constexpr (std::remove_reference_t<decltype(marking)>::value && k > 0) {
                        const auto m = static_cast<std::size_t>(at_pass) * PASS_LOOKUPS +
                                       static_cast<std::size_t>(i);
                        mark_at[k][m] = l[k].position();
                        mark_op[k][m] = l[k].op;
                    }
                    const decode_entry e = DECODE_TABLE[static_cast<std::size_t>(
                        l[k].bits >> (WORD_BITS - DECODE_BITS))];
                    if (is_end(e)) [[unlikely]] {
                        stalled |= 1u << k;
                        return;
                    }
                    store_entry_word(l[k].op, e);
                    l[k].op += count_of(e);
                    l[k].bits <<= bits_of(e);
                });
        };
        auto finished = [&] {
            bool all = true;
            for_each_lane<entry_lanes>(
                [&](auto k) { all &= l[k].position() >= stop[k] || (stalled >> k & 1) != 0; });
            return all || passes == max_passes;
        };
        bool more = true;
        while (more && passes < PACKET_MARK_PASSES) {
            pass(std::true_type{}, passes);
            ++passes;
            more = !finished();
        }
        for (std::size_t k = 1; k < COUNT; ++k)
            for (std::size_t m = static_cast<std::size_t>(passes) * PASS_LOOKUPS; m < PACKET_MARKS;
                 ++m)
                mark_at[k][m] = UINT64_MAX;
        while (more) {
            pass(std::false_type{}, 0);
            ++passes;
            more = !finished();
        }
        // The joins, in order: from where lane k - 1 stopped (x), the true parse
        // walks symbol by symbol until it stands where one of lane k's marked
        // lookups started; from there lane k's bytes are the true ones, and the
        // parse goes on from where lane k stopped. Past lane k's marks, the resync
        // walk goes on from the last of them. A lane that passed the input's end
        // decoded bits past it, and is not joined.
        uint64_t x = l[0].position();
        std::size_t t_count = static_cast<std::size_t>(l[0].op - out);
        for (std::size_t k = 1; k < COUNT && (stalled & ((1u << k) - 1)) == 0; ++k) {
            const uint64_t end = l[k].position();
            if (end > in_bits) break;
            const uint64_t *const marks = mark_at[k];
            std::size_t j = 0;
            for (std::size_t m = 0; m < PACKET_MARKS; ++m)
                j += marks[m] < x;
            std::size_t walked = 0;
            while (j < PACKET_MARKS && marks[j] != x && walked < JOIN_WALK_SYMBOLS) {
                // One symbol of the true parse at x, its bits inside the input.
                const uint64_t word =
                    packet_word(in, in_len, static_cast<std::size_t>(x / BYTE_BITS))
                    << (x % BYTE_BITS);
                const decode_entry e =
                    DECODE_TABLE[static_cast<std::size_t>(word >> (WORD_BITS - DECODE_BITS))];
                const uint32_t length = first_code_length(e);
                if (is_end(e) || x + length > in_bits || t_count == out_cap) break;
                out[t_count++] = first_byte_of(e);
                x += length;
                ++walked;
                while (j < PACKET_MARKS && marks[j] < x)
                    ++j;
            }
            if (j < PACKET_MARKS && marks[j] != x) break;
            const uint8_t *from;
            if (j < PACKET_MARKS) {
                from = mark_op[k][j];
            } else {
                const std::size_t last = PACKET_MARKS - 1;
                const uint8_t *const bytes = mark_op[k][last];
                const auto decoded = static_cast<std::size_t>(l[k].op - bytes);
                bit_reader t = reader_at(in, in_len, x);
                const walk_result w =
                    walk_to(t, in, in_len, decoded_symbols{marks[last], bytes, decoded},
                            out + t_count, out_cap - t_count, JOIN_WALK_SYMBOLS);
                t_count += w.written;
                x = t.position();
                if (w.status != walk_status::met) break;
                from = bytes + w.mark;
            }
            const auto n = static_cast<std::size_t>(l[k].op - from);
            if (n > out_cap - t_count) break;
            if (n <= COPY_SHORT_MAX)
                copy_short(out + t_count, from, n);
            else
                std::memcpy(out + t_count, from, n);
            t_count += n;
            x = end;
        }
        d.r = reader_at(in, in_len, x);
        d.count = t_count;
        return true;
    }
};

// Unbounded: entry by entry from a position at or before the scanner's block
// at s, with the bytes below known loaded, until past s or through the end
// code (returning false). Every entry is whole and its bytes are stored: one
// starting before s takes at most DECODE_BITS bits, which end by s + 11, and
// the known bytes, (s + 10) / 8 + 1 of them, hold at least s + 11 bits. At
// s itself the end code's bits stand, so a symbol starting there is the end
// code: no other code is a prefix of it.
TAVRINEL_ALWAYS_INLINE inline bool decode_past_block(const uint8_t *in, const end_scanner &scan,
                                                     uint8_t *out, decoder_state &d) {
    bit_reader r = d.r;
    std::size_t count = d.count;
    // Entries go to a buffer of PAST_BLOCK_BUFFER bytes as whole words and
    // out exactly, by copy_short: no branch on each entry's byte count. It
    // is emptied before a store could pass its end.
    constexpr std::size_t PAST_BLOCK_BUFFER = COPY_SHORT_MAX;
    uint8_t buffer[PAST_BLOCK_BUFFER];
    std::size_t held = 0;
    bool more = true;
    do {
        // A lookup takes at most DECODE_BITS bits: with that many held, no
        // refill is needed yet.
        if (r.count() < DECODE_BITS) r.refill_below(in, scan.known());
        const decode_entry e = r.look_up();
        TAVRINEL_ASSERT(bits_of(e) <= r.count());
        if (is_end(e)) {
            r.take(e);
            more = false;
            break;
        }
        TAVRINEL_ASSERT(r.position() < scan.block_at());
        if (held + STORE_BYTES > PAST_BLOCK_BUFFER) {
            copy_short(out + count, buffer, held);
            count += held;
            held = 0;
        }
        store_entry_word(buffer + held, e);
        held += count_of(e);
        r.take(e);
    } while (r.position() <= scan.block_at());
    copy_short(out + count, buffer, held);
    d.r = r;
    d.count = count + held;
    return more;
}

// decode_stream, compiled for each instruction set (isa.h): fast passes and
// lanes up to each block of the scanner, entry by entry past it.
struct decode_stream_body {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE int32_t operator()(isa_t, const uint8_t *in, uint8_t *out) const {
        decoder_state d;
        // decode_start and the fast loop stop only at a block or, for
        // decode_start, within a pass of AHEAD_FROM: an unblocked scanner
        // stands far enough ahead for a pass. The decoder stands at or
        // before the block; past it, the scanner starts again.
        unbounded_stream<false> start{end_scanner(in)};
        start.scan.restart(0);
        for (;;) {
            decode_start(start, in, out, d);
            if (!start.scan.blocked()) break;
            TAVRINEL_ASSERT(d.r.position() <= start.scan.block_at());
            if (!decode_past_block(in, start.scan, out, d)) return static_cast<int32_t>(d.count);
            start.scan.restart(static_cast<std::size_t>(d.r.position()));
        }
        TAVRINEL_ASSERT(d.r.position() + PASS_SPAN > start.AHEAD_FROM);
        unbounded_stream<true> s{start.scan};
        for (;;) {
            decode_fast<isa_t>(s, in, out, d);
            TAVRINEL_ASSERT(s.scan.blocked() && d.r.position() <= s.scan.block_at());
            if (!decode_past_block(in, s.scan, out, d)) break;
            s.scan.restart(static_cast<std::size_t>(d.r.position()));
        }
        return static_cast<int32_t>(d.count);
    }
};

// decode_bounded_from, compiled for each instruction set (isa.h): fast
// passes, then the tail. The state stays in this function's registers.
struct decode_bounded_body {
    template <typename isa_t>
    TAVRINEL_ALWAYS_INLINE decode_result operator()(isa_t, const uint8_t *in, std::size_t in_len,
                                                    uint64_t start, uint8_t *out,
                                                    std::size_t out_cap) const {
        decoder_state d;
        if (start != 0) d.r = reader_at(in, in_len, start);
        if (in_len > PACKET_MAX_IN) {
            if (in_len < PACKET_LANES_MIN_IN || in_len > PACKET_LANES_MAX_IN ||
                !run_compiled_for(isa_t{}, decode_packet{}, in, in_len, out, out_cap, &d)) {
                bounded_stream s{in_len, out_cap};
                decode_fast<isa_t>(s, in, out, d);
            }
        }
        const decode_status status = decode_tail(in, in_len, out, out_cap, d);
        return {status, d.count, d.r.position()};
    }
};

} // namespace

void select_lanes(lane_choice choice) {
    lanes_chosen().store(choice, std::memory_order_relaxed);
}

int32_t decode_stream(const uint8_t *in, uint8_t *out) {
    return run_on_selected_isa(decode_stream_body{}, in, out);
}

decode_result decode_bounded(const uint8_t *in, std::size_t in_len, uint8_t *out,
                             std::size_t out_cap) {
    return run_on_selected_isa(decode_bounded_body{}, in, in_len, uint64_t{0}, out, out_cap);
}

decode_result decode_bounded_from(const uint8_t *in, std::size_t in_len, uint64_t start,
                                  uint8_t *out, std::size_t out_cap) {
    return run_on_selected_isa(decode_bounded_body{}, in, in_len, start, out, out_cap);
}

} // namespace tavrinel::detail
