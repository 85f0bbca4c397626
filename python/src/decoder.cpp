// Table-driven decoder: one engine of fast passes and lanes over a window
// that each entry point works out, and entry-by-entry loops for what lies outside.
//
// A fast pass is one word refill and PASS_LOOKUPS table lookups, each storing
// its bytes as one 4-byte word at the output count; the surplus bytes past the
// count are overwritten by the bytes that follow. Before each round of passes
// the decoder works out a window, the input bytes, the end-code-free bit
// positions and the output bytes the round may touch, so that the hot loop
// only compares the reader and the count with its limits (the limits a kind
// of stream does not have are constants that fold away).
//
// Bounded (decode_bounded): the window is the two spans. Passes look for the
// end code and stop before it; the surplus of a pass's last store lands
// inside the output span, as the interface allows.
//
// Unbounded (decode_stream): no length is known, and no byte past the one
// holding the end code's last bit may be read. The end-code scanner
// (end_scanner.h) proves how far no end code can start; the window is what it
// has proven, so passes need no end check, and it covers the symbols after a
// pass that overwrite its surplus. The scanner steps beside the passes, ahead
// for the next round. Where it meets a bit pattern like the end code (about
// once per 256 bytes of random bits, and at the real end), decode_past_block
// goes entry by entry past the block and the scanner restarts behind it.
//
// Where the window holds two lanes, the decoder runs them (decode_lanes): a
// second lane started mid-stream, joined where the parses meet.
#include "decoder.h"

#include <algorithm>
#include <cstring>

#include "bit_reader.h"
#include "debug_assert.h"
#include "end_scanner.h"
#include "resync.h"

namespace tavrinel::detail {

namespace {

// ---- A fast pass and its limits -----------------------------------------

constexpr int32_t PASS_LOOKUPS = 4;
// Bits a pass consumes, at most DECODE_BITS a lookup: no more than its
// refill loads.
constexpr uint64_t PASS_BITS = PASS_LOOKUPS * DECODE_BITS;
static_assert(PASS_BITS <= REFILL_BITS);
// Input bytes a pass loads from ptr (its word refill), and how far it may
// move ptr (a refill keeps at most 7 whole bytes).
constexpr std::size_t PASS_LOAD = 8;
constexpr std::size_t PASS_ADVANCE = 7;
// Bytes a pass adds to the output count, and bytes from the count it starts
// at that it may store: its last 4-byte store starts at most
// DECODE_MAX_SYMBOLS * (PASS_LOOKUPS - 1) bytes on.
constexpr std::size_t PASS_OUTPUT = PASS_LOOKUPS * DECODE_MAX_SYMBOLS;
constexpr std::size_t PASS_STORE = DECODE_MAX_SYMBOLS * (PASS_LOOKUPS - 1) + 4;
// Bits from a pass's start in which a pass that does not look for the end
// code needs it absent: its lookups, and the symbols after it whose bytes
// overwrite the surplus of its last store. A last lookup of k bytes leaves
// 4 - k of them. It holds at most DECODE_BITS bits, and only MAX_CODE_LENGTH
// when k = 1 (one symbol), so with 3 surplus bytes the pass ends by
// (PASS_LOOKUPS - 1) * DECODE_BITS + MAX_CODE_LENGTH = 47 bits on and the last
// of the three symbols starts by 2 * MAX_CODE_LENGTH bits later, bit 69;
// with fewer, earlier.
constexpr uint64_t PASS_SPAN = (PASS_LOOKUPS - 1) * DECODE_BITS + MAX_CODE_LENGTH +
                               (DECODE_MAX_SYMBOLS - 1) * MAX_CODE_LENGTH + 1;
static_assert(PASS_SPAN == 70);

// One refill and PASS_LOOKUPS lookups, each stored as a 4-byte word at
// out + count. With CHECK_END it stops before an end code, returning false;
// without, the caller knows there is none. Before each lookup it tells
// on_entry the reader's position and the count. Hot loops keep their reader
// and count in locals: the byte stores could alias any member.
template <bool CHECK_END, typename on_entry_fn>
inline bool decode_pass(bit_reader &r, const uint8_t *in, uint8_t *out, std::size_t &count,
                        on_entry_fn on_entry) {
    r.refill_word(in);
    for (int32_t i = 0; i < PASS_LOOKUPS; ++i) {
        on_entry(r.position(), count);
        const decode_entry e = r.look_up();
        if (CHECK_END && is_end(e)) return false;
        TAVRINEL_ASSERT(!is_end(e));
        store_le32(out + count, bytes_of(e));
        count += count_of(e);
        r.take(e);
    }
    return true;
}

template <bool CHECK_END>
inline bool decode_pass(bit_reader &r, const uint8_t *in, uint8_t *out, std::size_t &count) {
    return decode_pass<CHECK_END>(r, in, out, count, [](uint64_t, std::size_t) {});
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
// Lane A is the decoder itself, from position p. Lane B starts at
// q = p + lane_bits as if a symbol started there, writes into scratch, and
// records where its first LANE_MARKS entries start. A prefix code
// resynchronises within a few symbols, so once A, going on symbol by symbol
// past q, stands where one of B's entries starts, the parses agree from
// there: B's bytes from that entry on are A's, and A jumps to where B
// stopped, near p + 2 * lane_bits. One lane's lookups wait on each other; two
// lanes' do not. More lanes would each start lane_bits after the last and be
// joined in turn the same way.

constexpr int32_t LANE_MARKS = 32;
static_assert(LANE_MARKS % PASS_LOOKUPS == 0);
// Lanes per round: A and B.
constexpr uint64_t LANE_COUNT = 2;

// The limits of a round of LANE_COUNT lanes of lane_bits from p, stated for
// any count. The last lane's passes start below p + LANE_COUNT * lane_bits,
// so every lookup of every lane starts below p + lane_span; each lane's walk
// to the next one's marks stays far below.
constexpr uint64_t lane_span(uint64_t lane_bits) {
    return LANE_COUNT * lane_bits + PASS_BITS;
}
// The last lane's last refill, at a position below p + LANE_COUNT *
// lane_bits, loads PASS_LOAD bytes from a ptr of at most (position +
// MAX_HELD_BITS) / 8,
// and p <= 8 * ptr.
constexpr std::size_t lane_load(uint64_t lane_bits) {
    return static_cast<std::size_t>((LANE_COUNT * lane_bits + MAX_HELD_BITS) / 8) + PASS_LOAD;
}
// Every byte the round counts out comes from a symbol of at least
// MIN_CODE_LENGTH bits in [p, p + lane_span); A's last 4-byte store may leave
// 3 surplus bytes past them.
constexpr std::size_t lane_store(uint64_t lane_bits) {
    return static_cast<std::size_t>(lane_span(lane_bits) / MIN_CODE_LENGTH) + 3;
}
// A later lane's own bytes, from symbols in [q, q + lane_bits + PASS_BITS),
// in its scratch.
constexpr std::size_t lane_scratch(uint64_t lane_bits) {
    return static_cast<std::size_t>((lane_bits + PASS_BITS) / MIN_CODE_LENGTH) + 3;
}
// A lane's marks and A's first passes lie within one lane.
constexpr bool lane_length_fits(uint64_t lane_bits) {
    return lane_bits % 8 == 0 && LANE_MARKS / PASS_LOOKUPS * PASS_BITS < lane_bits;
}

bool lanes_fit(uint64_t lane_bits, const window &w, const bit_reader &r, std::size_t count) {
    return r.ptr + lane_load(lane_bits) <= w.in_limit &&
           r.position() + lane_span(lane_bits) <= w.bit_limit &&
           count + lane_store(lane_bits) <= w.out_limit;
}

enum class lanes_outcome {
    met,      // B joined: the decoder stands where B stopped
    missed,   // A passed all of B's marks: B's work is dropped
    end_code, // A stopped before an end code, or where the tail is to decide (bounded only)
};

// Where two lanes ended: the reader and the count to go on from.
struct lanes_result {
    lanes_outcome outcome;
    bit_reader r;
    std::size_t count;
};

// Two lanes over the 2 * LANE_BITS bits from r, which must fit the window
// (lanes_fit). beside() runs once per pair of passes, in the lanes' shadow.
// The reader and count are taken and given back by value, so that the
// caller's stay in registers.
template <bool CHECK_END, uint64_t LANE_BITS, typename beside_fn>
lanes_result decode_lanes(const uint8_t *in, uint8_t *out, const window &w, const bit_reader r,
                          const std::size_t count, beside_fn beside) {
    static_assert(lane_length_fits(LANE_BITS));
    bit_reader a = r;
    std::size_t a_count = count;
    const uint64_t q = a.position() + LANE_BITS;
    const uint64_t b_stop = q + LANE_BITS;
    static_assert(LANE_COUNT == 2, "the rounds below run lanes A and B");
    uint8_t scratch[lane_scratch(LANE_BITS)];
    uint64_t marks[LANE_MARKS];          // where B's first entries start
    std::size_t mark_counts[LANE_MARKS]; // and B's count there
    int32_t nmarks = 0;
    auto leave = [](const bit_reader &at, std::size_t at_count, lanes_outcome outcome) {
        return lanes_result{outcome, at, at_count};
    };

    // B's reader, started mid-byte at q: the 56 - q % 8 bits of the word at
    // byte q / 8 from q on, the bits below them cleared.
    const auto skip = static_cast<uint32_t>(q % 8);
    bit_reader b{(load_be64(in + q / 8) << skip) & (~uint64_t{0} << (8 + skip)), REFILL_BITS - skip,
                 static_cast<std::size_t>(q / 8) + 7};
    std::size_t b_count = 0;
    bool b_end = false;
    // B's first passes record where each entry starts; then plain passes.
    while (nmarks < LANE_MARKS && !b_end) {
        b_end = !decode_pass<CHECK_END>(b, in, scratch, b_count,
                                        [&](uint64_t position, std::size_t at) {
                                            marks[nmarks] = position;
                                            mark_counts[nmarks++] = at;
                                        });
        if (!decode_pass<CHECK_END>(a, in, out, a_count))
            return leave(a, a_count, lanes_outcome::end_code);
    }
    while (a.position() < q && b.position() < b_stop && !b_end) {
        if (!decode_pass<CHECK_END>(a, in, out, a_count))
            return leave(a, a_count, lanes_outcome::end_code);
        b_end = !decode_pass<CHECK_END>(b, in, scratch, b_count);
        beside();
    }
    while (a.position() < q)
        if (!decode_pass<CHECK_END>(a, in, out, a_count))
            return leave(a, a_count, lanes_outcome::end_code);
    while (b.position() < b_stop && !b_end)
        b_end = !decode_pass<CHECK_END>(b, in, scratch, b_count);
    TAVRINEL_ASSERT(b_count + 3 <= lane_scratch(LANE_BITS));

    // A walks symbol by symbol to B's marks, within the window.
    const walk_result j = walk_reader(a, in, w.in_limit, marks, static_cast<std::size_t>(nmarks),
                                      out + a_count, w.out_limit - a_count);
    a_count += j.written;
    if (j.status == walk_status::missed) return leave(a, a_count, lanes_outcome::missed);
    // Unbounded, the window holds no end code and the walk stays within it.
    TAVRINEL_ASSERT(CHECK_END || j.status == walk_status::met);
    if (j.status != walk_status::met) return leave(a, a_count, lanes_outcome::end_code);
    // Joined: B's bytes from the mark on follow A's, and A goes on from where
    // B stopped. More lanes would be joined in turn the same way.
    const std::size_t n = b_count - mark_counts[j.mark];
    std::memcpy(out + a_count, scratch + mark_counts[j.mark], n);
    TAVRINEL_ASSERT(a_count + n + 3 <= count + lane_store(LANE_BITS));
    TAVRINEL_ASSERT(b.position() < r.position() + lane_span(LANE_BITS));
    return leave(b, a_count + n, lanes_outcome::met);
}

// When to try lanes: whenever they fit, except after a miss (B's work
// dropped), when LANE_WAIT input bytes are decoded in one lane first, and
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

// A bounded stream: the window is the two spans; passes look for the end code.
struct bounded_stream {
    static constexpr bool CHECK_END = true;
    static constexpr uint64_t LANE_BITS = 8192;

    std::size_t in_len;
    std::size_t out_cap;

    window current(const bit_reader &) { return {in_len, UINT64_MAX, out_cap}; }
    void beside_pass() {}
    void beside_lanes() {}
};

// An unbounded stream: the window is what the scanner has proven. The
// scanner runs SCAN_STEPS steps beside each pass and LANE_SCAN_STEPS beside
// each pair of lane passes, more than the passes consume, so it moves ahead;
// it is blocked every few hundred bytes, so lanes are shorter than bounded.
struct unbounded_stream {
    static constexpr bool CHECK_END = false;
    static constexpr uint64_t LANE_BITS = 2048;
    static constexpr int32_t SCAN_STEPS = 12;
    static_assert(SCAN_STEPS * 8 > PASS_BITS);
    static constexpr int32_t LANE_SCAN_STEPS = 16;
    static_assert(LANE_SCAN_STEPS * 8 > 2 * PASS_BITS);
    // How far ahead of the decoder an unblocked scanner is sent at each round:
    // enough for one pass. Its bits, PASS_SPAN; its bytes, up to ptr +
    // PASS_LOAD with ptr <= (p + MAX_HELD_BITS) / 8, while an unblocked scanner knows the
    // bytes below (frontier + 2) / 8 + 2.
    static constexpr uint64_t SCAN_LEAD = 2 * PASS_SPAN;
    static_assert(SCAN_LEAD >= PASS_SPAN && SCAN_LEAD + 18 >= MAX_HELD_BITS + 8 * PASS_LOAD);

    end_scanner scan;

    // Unbounded streams stay below 2^31 bits, so positions fit a size_t.
    window current(const bit_reader &r) {
        scan.run_to(static_cast<std::size_t>(r.position() + SCAN_LEAD));
        return {scan.known(), scan.frontier(), SIZE_MAX};
    }
    void beside_pass() { scan.steps(SCAN_STEPS); }
    void beside_lanes() { scan.steps(LANE_SCAN_STEPS); }
};

// ---- The engine ----------------------------------------------------------

struct decoder_state {
    bit_reader r;
    std::size_t count = 0;
    lane_schedule lanes;
};

// Fast passes and lanes while the window holds them. Bounded, it also stops
// when a pass or a lane stands before an end code, left to decode_tail.
template <typename stream>
[[gnu::always_inline]] inline void decode_fast(stream &s, const uint8_t *in, uint8_t *out,
                                               decoder_state &d) {
    bit_reader r = d.r;
    std::size_t count = d.count;
    for (;;) {
        const window w = s.current(r);
        if (!pass_fits(w, r, count)) break;
        if (d.lanes.due() && lanes_fit(stream::LANE_BITS, w, r, count)) {
            const lanes_result l = decode_lanes<stream::CHECK_END, stream::LANE_BITS>(
                in, out, w, r, count, [&s] { s.beside_lanes(); });
            r = l.r;
            count = l.count;
            if (l.outcome == lanes_outcome::end_code) break;
            d.lanes.record(l.outcome);
            continue;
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
            s.beside_pass();
        }
        if (end) break;
        d.lanes.passed(r.ptr - start);
    }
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

// The bounded tail: entry by entry until decoding stops, reading only
// in[0, in_len) and storing exactly the bytes decoded within out_cap: all of an
// entry's bytes if its bits are loaded and they fit, else its first one.
[[gnu::always_inline]] inline decode_status decode_tail(const uint8_t *in, std::size_t in_len,
                                                        uint8_t *out, std::size_t out_cap,
                                                        decoder_state &d) {
    bit_reader r = d.r;
    std::size_t count = d.count;
    decode_status status;
    for (;;) {
        r.refill_below(in, in_len);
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

// Unbounded: entry by entry from a position at or before the scanner's block
// at s, with the bytes below known loaded, until past s or through the end
// code (returning false). Every entry is whole and its bytes are stored: one
// starting before s takes at most DECODE_BITS bits, which end by s + 11, and
// the known bytes, (s + 10) / 8 + 1 of them, hold at least s + 11 bits. At
// s itself the end code's bits stand, so a symbol starting there is the end
// code: no other code is a prefix of it.
[[gnu::always_inline]] inline bool decode_past_block(const uint8_t *in, const end_scanner &scan,
                                                     uint8_t *out, decoder_state &d) {
    bit_reader r = d.r;
    std::size_t count = d.count;
    bool more = true;
    do {
        r.refill_below(in, scan.known());
        const decode_entry e = r.look_up();
        TAVRINEL_ASSERT(bits_of(e) <= r.count());
        if (is_end(e)) {
            r.take(e);
            more = false;
            break;
        }
        TAVRINEL_ASSERT(r.position() < scan.block_at());
        store_entry(out, count, e);
        count += count_of(e);
        r.take(e);
    } while (r.position() <= scan.block_at());
    d.r = r;
    d.count = count;
    return more;
}

} // namespace

int32_t decode_stream(const uint8_t *in, uint8_t *out) {
    unbounded_stream s{end_scanner(in)};
    decoder_state d;
    s.scan.restart(0);
    for (;;) {
        decode_fast(s, in, out, d);
        // The fast loop stops only at a block: an unblocked scanner is sent
        // SCAN_LEAD ahead each round, enough for a pass. The decoder stands at
        // or before the block; past it, the scanner starts again.
        TAVRINEL_ASSERT(s.scan.blocked() && d.r.position() <= s.scan.block_at());
        if (!decode_past_block(in, s.scan, out, d)) break;
        s.scan.restart(static_cast<std::size_t>(d.r.position()));
    }
    return static_cast<int32_t>(d.count);
}

namespace {

// Bounded decoding with the reader of d: fast passes, then the tail.
[[gnu::always_inline]] inline decode_result decode_bounded_with(decoder_state &d, const uint8_t *in,
                                                                std::size_t in_len, uint8_t *out,
                                                                std::size_t out_cap) {
    bounded_stream s{in_len, out_cap};
    decode_fast(s, in, out, d);
    const decode_status status = decode_tail(in, in_len, out, out_cap, d);
    return {status, d.count, d.r.position()};
}

} // namespace

decode_result decode_bounded(const uint8_t *in, std::size_t in_len, uint8_t *out,
                             std::size_t out_cap) {
    decoder_state d;
    return decode_bounded_with(d, in, in_len, out, out_cap);
}

decode_result decode_bounded_from(const uint8_t *in, std::size_t in_len, uint64_t start,
                                  uint8_t *out, std::size_t out_cap) {
    decoder_state d;
    d.r = reader_at(in, in_len, start);
    return decode_bounded_with(d, in, in_len, out, out_cap);
}

} // namespace tavrinel::detail
