// Table-driven decoder.
//
// The unbounded decoder knows neither the stream's length nor the output's
// size, and must not read a byte past the one that holds the end code's last
// bit. Decoding alone proves little: at a symbol start p the stream is known
// to hold bits p to p + 10, no more. So a scanner runs ahead of the decoder
// and proves more. If no end code can start at any bit position in [p, q) (p
// a symbol start), every symbol starting there is a byte, its successor
// exists, and so the stream holds at least bits up to q + 10. Checking the
// positions of one byte at a time against the end code's bit pattern moves q
// ahead with one table lookup per byte, never reading a byte before it is
// proven to exist.
//
// Behind that frontier the decoder reads whole 64-bit words, decodes up to
// three bytes per table lookup and needs no end-code check. It also stores
// each lookup's bytes as one 4-byte word: the bytes past the lookup's count
// are overwritten by the bytes that follow, which exist because at least three
// more byte symbols start before the frontier. Where the scanner meets a bit
// pattern like the end code (about once per 256 bytes of random bits,
// and at the real end), the decoder goes entry by entry past it
// (decode_careful). Where the frontier is far enough ahead it decodes in two
// lanes (decode_two_lanes), the scanner stepping on beside them.
//
// The bounded decoder is told the stream's length, so it reads whole words
// up to 8 bytes before the end without a scanner, and finds the end code in
// its lookups; long streams it decodes in two lanes too. Its 4-byte stores
// may leave up to 3 bytes past the decoded ones changed, inside the output
// span, as its interface says.
#include "decoder.h"

#include <algorithm>

#include "bit_io.h"
#include "codec_state.h"

namespace tavrinel::detail {

namespace {

// Lookups per pass of the fast loop: 4 * 12 bits fit the 56 bits a refill
// guarantees.
constexpr int32_t FAST_LOOKUPS = 4;
static_assert(FAST_LOOKUPS * DECODE_BITS <= 56);
// A fast pass starts at p and ends at most FAST_LOOKUPS * DECODE_BITS bits
// later. Its lookups start before the frontier, so none meets the end code,
// and so do the three symbols after it, which overwrite the surplus bytes of
// the pass's last 4-byte store: they start by 2 * MAX_CODE_LENGTH bits past
// its end.
constexpr std::size_t FAST_SPAN = FAST_LOOKUPS * DECODE_BITS + 2 * MAX_CODE_LENGTH + 1;
// Output room a fast pass needs: 3 bytes a lookup plus the surplus byte of the
// last 4-byte store, and room for the bytes that overwrite it.
constexpr std::size_t FAST_OUTPUT = FAST_LOOKUPS * DECODE_MAX_SYMBOLS + 1 + 3;
// Two-lane decoding: each lane covers LANE_BITS; lane B records where its
// first LANE_MARKS entries start, to meet lane A there.
constexpr uint64_t LANE_BITS = 8192;
constexpr int32_t LANE_MARKS = 32;
// Lane B writes at most a byte per 3 bits, plus a pass's overshoot.
constexpr std::size_t LANE_SCRATCH = LANE_BITS / 3 + 64;
// After a two-lane attempt whose lanes never met, this many single-lane
// passes (doubling with each miss, up to the maximum) before the next.
constexpr uint32_t LANE_WAIT = 64;
constexpr uint32_t LANE_WAIT_MAX = 1 << 16;
// Input two lanes of lane_bits may read, with their passes' overshoot, lane
// A's walk through lane B's marks, and word loads.
constexpr std::size_t lane_input(uint64_t lane_bits) {
    return static_cast<std::size_t>((2 * lane_bits + LANE_MARKS * DECODE_BITS) / 8) + 32;
}

// Output lane A and the copy may need: A runs past q by up to its marks.
constexpr std::size_t LANE_OUTPUT =
    (2 * LANE_BITS + LANE_MARKS * MAX_CODE_LENGTH) / MIN_CODE_LENGTH + 64;
// Unbounded streams are decoded in two lanes where the scanner has proven
// enough of the stream; it is stopped by end-code-like patterns every few
// hundred bytes, so these lanes are shorter. Between single-lane passes and
// beside each pair of lane passes the scanner takes more steps than the
// passes consume bytes, so it moves ahead.
constexpr uint64_t UNBOUNDED_LANE_BITS = 2048;
static_assert(UNBOUNDED_LANE_BITS <= LANE_BITS);
// Lane B's first passes record an entry start each lookup, within its lane.
static_assert(LANE_MARKS % FAST_LOOKUPS == 0);
static_assert(LANE_MARKS * DECODE_BITS < UNBOUNDED_LANE_BITS);
constexpr int32_t SCAN_STEPS = 12;
static_assert(SCAN_STEPS * 8 > FAST_LOOKUPS * DECODE_BITS);
constexpr int32_t LANE_SCAN_STEPS = 16;
static_assert(LANE_SCAN_STEPS * 8 > 2 * FAST_LOOKUPS * DECODE_BITS);
// How far ahead of the decoder the scanner runs before fast decoding starts.
constexpr std::size_t SCAN_LEAD = 160;

// Bit reader: bits holds count() stream bits at its top; ptr is the next byte
// to load, so the reader stands at bit 8 * ptr - count(). The count is the
// low 6 bits of left (it never exceeds 63): taking a table entry subtracts
// the whole entry, whose bits 0-5 are the bits it consumes, which saves
// masking it on every lookup; the bits above 5 are left meaningless.
struct bit_reader {
    uint64_t bits = 0;
    uint32_t left = 0;
    std::size_t ptr = 0;

    uint32_t count() const { return left & 63u; }

    // In 64 bits: a bounded input on a 32-bit target may hold 2^32 bits or more.
    uint64_t position() const { return 8 * uint64_t{ptr} - count(); }

    // Fills bits to 56 or more with one word load at ptr.
    void refill_word(const uint8_t *in) {
        const uint32_t n = count();
        bits |= load_be64(in + ptr) >> n;
        ptr += (63 - n) >> 3;
        left = n | 56;
    }

    // Fills bits with the bytes below limit that fit: a word load at ptr or,
    // within 8 bytes of limit, the word that ends at limit, shifted past the
    // bytes before ptr (those exist too). Needs limit >= 8.
    void refill_within(const uint8_t *in, std::size_t limit) {
        if (ptr + 8 <= limit) {
            refill_word(in);
            return;
        }
        if (ptr >= limit) return;
        const uint32_t n = count();
        const auto before = static_cast<uint32_t>(ptr + 8 - limit); // 1 to 7
        bits |= (load_be64(in + limit - 8) << (8 * before)) >> n;
        const std::size_t taken = std::min<std::size_t>((63 - n) >> 3, limit - ptr);
        ptr += taken;
        left = n + 8 * static_cast<uint32_t>(taken);
    }

    // Appends one byte; needs count() < 56, so that the count stays below 64.
    void refill_byte(uint8_t b) {
        const uint32_t n = count();
        bits |= uint64_t{b} << (56 - n);
        left = n + 8;
        ++ptr;
    }

    // The table entry for the next bits.
    decode_entry look_up() const {
        return DECODE_TABLE[static_cast<std::size_t>(bits >> (64 - DECODE_BITS))];
    }

    // Consumes the bits of entry e.
    void take(decode_entry e) {
        bits <<= bits_of(e);
        left -= e;
    }

    void consume(uint32_t n) {
        // n is at most 12: the shift stays below 64.
        bits <<= n;
        left -= n;
    }
};

// Length of the code of an entry's first byte.
uint32_t first_code_length(decode_entry e) {
    return static_cast<uint32_t>(CODE_TABLES.code_table[first_byte_of(e)].length);
}

// One refill and FAST_LOOKUPS lookups, each stored as a 4-byte word at
// out + count. With CHECK_END it stops before an end code (returning false);
// without, the caller knows there is none among them. Before each lookup it
// tells on_entry the reader's position and the count. Needs 8 input bytes at
// r.ptr. Hot loops keep their reader and count in locals: the byte stores
// could alias any member.
template <bool CHECK_END, typename on_entry_fn>
inline bool decode_pass(bit_reader &r, const uint8_t *in, uint8_t *out, std::size_t &count,
                        on_entry_fn on_entry) {
    r.refill_word(in);
    for (int32_t i = 0; i < FAST_LOOKUPS; ++i) {
        on_entry(r.position(), count);
        const decode_entry e = r.look_up();
        if (CHECK_END && is_end(e)) return false;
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

// The end-code scanner of the unbounded decoder. While it runs, steps up to
// byte_ - 1 have passed: no end code starts before 8 * byte_ - 2, and bytes
// up to byte_ + 1 exist. A blocked scanner keeps its limits in frontier_ and
// known_ until it is restarted past the block.
class end_scanner {
  public:
    explicit end_scanner(const uint8_t *in) : in_(in) {}

    bool blocked() const { return blocked_; }
    std::size_t block_at() const { return frontier_; }
    // No end code starts in [p, frontier()), p the position it started from.
    std::size_t frontier() const { return blocked_ ? frontier_ : 8 * byte_ - 2; }
    // Bytes below known() exist.
    std::size_t known() const { return blocked_ ? known_ : byte_ + 2; }

    // Starts proving from p, a symbol start. Bytes up to (p + 10) / 8 are
    // known; the first step covers positions 8k - 2 .. 8k + 5 with
    // k = (p + 2) / 8, of which those before p are masked off.
    void restart(std::size_t p) {
        blocked_ = false;
        byte_ = (p + 2) / 8; // bytes up to (p + 10) / 8 = byte_ + 1 are known
        // Before the stream there is no byte: all its roles pass.
        const int32_t before = byte_ > 0 ? entry(byte_ - 1) : -1;
        const uint32_t first = (0xFFu << (p + 2 - 8 * byte_)) & 0xFFu;
        state_ = (before >> 8) & entry(byte_) & static_cast<int32_t>(0xFFFF0000u | first << 8);
        steps(1);
    }

    // Step k checks positions 8k - 2 .. 8k + 5, which need bytes k - 1 to
    // k + 1; those are known, and passing proves byte k + 2. Before step k,
    // state_ holds byte k's first-byte mask in bits 16-23 and what bytes
    // k - 1 and k allow together in bits 8-15, with bits 24-31 set; the
    // arithmetic shift moves both down a byte and keeps bits 24-31 set, so one
    // mask with byte k + 1's entry leaves the step's candidates in bits 0-7.
    // Takes up to n steps, unless blocked.
    void steps(int32_t n) {
        if (blocked_) return;
        std::size_t k = byte_;
        int32_t state = state_;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t next = (state >> 8) & entry(k + 1);
            if (static_cast<uint8_t>(next) != 0) [[unlikely]] {
                block(8 * k - 2 +
                      static_cast<std::size_t>(
                          std::countr_zero(static_cast<uint32_t>(static_cast<uint8_t>(next)))));
                return;
            }
            state = next;
            ++k;
        }
        byte_ = k;
        state_ = state;
    }

    // Steps, unless blocked, until bytes below byte are known; may pass it
    // by seven bytes.
    void run_to(std::size_t byte) {
        while (!blocked_ && byte_ + 2 < byte)
            steps(8);
    }

  private:
    int32_t entry(std::size_t k) const { return static_cast<int32_t>(END_SCAN_TABLE[in_[k]]); }

    // Stops the frontier at bit s: positions before it are proven free of
    // the end code, position s itself is not.
    void block(std::size_t s) {
        blocked_ = true;
        frontier_ = s;
        known_ = (s + 10) / 8 + 1;
    }

    const uint8_t *in_;
    std::size_t byte_ = 0;
    int32_t state_ = 0;
    bool blocked_ = false;
    std::size_t frontier_ = 0;
    std::size_t known_ = 0;
};

template <bool BOUNDED> class stream_decoder {
  public:
    stream_decoder(const uint8_t *in, std::size_t in_len, uint8_t *out, std::size_t out_cap)
        : in_(in), in_len_(in_len), out_(out), out_cap_(out_cap), scan_(in) {}

    decode_result run() {
        if constexpr (BOUNDED) {
            decode_fast();
            decode_careful();
        } else {
            restart_scan();
            for (;;) {
                decode_fast();
                // Past the fast loop the scanner is blocked (or, rarely, just
                // not far enough ahead): go entry by entry past the block.
                if (!decode_careful()) break;
                if (scan_.blocked()) restart_scan();
            }
        }
        return {status_, count_, position()};
    }

  private:
    uint64_t position() const { return r_.position(); }

    // Unbounded streams stay below 2^31 bits.
    void restart_scan() { scan_.restart(static_cast<std::size_t>(position())); }

    // Fast passes, and two-lane rounds where they fit. Unbounded, the passes
    // stay behind the scanner's frontier, with scanner steps between them, and
    // it returns near a block. Bounded, it goes on while 8 input bytes remain
    // (a refill then leaves at least 56 stream bits in r.bits, enough for a
    // pass) and leaves the end code to decode_careful.
    void decode_fast() {
        if constexpr (!BOUNDED)
            scan_.run_to(static_cast<std::size_t>((position() + SCAN_LEAD) / 8));
        for (;;) {
            bit_reader r = r_;
            std::size_t count = count_;
            uint32_t wait = lane_wait_;
            end_scanner scan = scan_;
            bool lanes = false;
            bool more = true;
            while (pass_fits(r, count, scan)) {
                if (wait == 0 && lanes_fit(r, count, scan)) {
                    lanes = true;
                    break;
                }
                if (wait > 0) --wait;
                if (!decode_pass<BOUNDED>(r, in_, out_, count)) {
                    more = false;
                    break;
                }
                if constexpr (!BOUNDED) scan.steps(SCAN_STEPS);
            }
            r_ = r;
            count_ = count;
            lane_wait_ = wait;
            scan_ = scan;
            if (!more || !lanes || !decode_two_lanes(LANE_LENGTH)) return;
        }
    }

    static constexpr uint64_t LANE_LENGTH = BOUNDED ? LANE_BITS : UNBOUNDED_LANE_BITS;

    // Whether a fast pass from r may run: its input and output are there
    // (bounded), or it stays behind the frontier (unbounded).
    bool pass_fits(const bit_reader &r, std::size_t count, const end_scanner &scan) const {
        if constexpr (BOUNDED)
            return r.ptr + 8 <= in_len_ && out_cap_ - count >= FAST_OUTPUT;
        else
            return r.position() + FAST_SPAN <= scan.frontier() && r.ptr + 8 <= scan.known();
    }

    // The same for a two-lane round. Unbounded, the scanner must have proven
    // everything the two lanes may look at: their lookups, the three symbols
    // after each lane's last store, and the bytes their word loads read.
    bool lanes_fit(const bit_reader &r, std::size_t count, const end_scanner &scan) const {
        if constexpr (BOUNDED)
            return in_len_ - r.ptr >= lane_input(LANE_BITS) && out_cap_ - count >= LANE_OUTPUT;
        else
            return r.position() + 2 * UNBOUNDED_LANE_BITS + LANE_MARKS * DECODE_BITS + FAST_SPAN <=
                       scan.frontier() &&
                   r.ptr + lane_input(UNBOUNDED_LANE_BITS) <= scan.known();
    }

    // Two-lane decoding of the next 2 * lane_bits bits, for throughput: one
    // lane's table lookups wait on each other, two lanes' do not. Lane A is
    // the decoder itself, from position p. Lane B starts at q = p + lane_bits
    // as if a symbol started there, writes into scratch, and records where its
    // first entries start. A prefix code resynchronises within a few symbols,
    // so once A, going on symbol by symbol past q, stands where one of B's
    // entries starts, the two parses agree from there: B's bytes from that
    // entry on are A's, and A jumps to where B stopped. If they never meet,
    // B's work is dropped and A goes on alone. Unbounded, the scanner takes
    // steps beside the lanes, for the next round. Returns false when A met the
    // end code (left to decode_careful).
    bool decode_two_lanes(uint64_t lane_bits) {
        bit_reader a = r_;
        std::size_t a_count = count_;
        end_scanner scan = scan_;
        const uint64_t q = a.position() + lane_bits;
        const uint64_t b_stop = q + lane_bits;
        uint8_t scratch[LANE_SCRATCH];
        struct mark {
            uint64_t position;
            std::size_t count;
        } marks[LANE_MARKS];
        int32_t nmarks = 0;

        // Lane B's bit reader, started mid-byte at q: 56 bits from byte q / 8,
        // less the q % 8 before q.
        const auto skip = static_cast<uint32_t>(q % 8);
        bit_reader b{load_be64(in_ + q / 8) << skip, 56 - skip,
                     static_cast<std::size_t>(q / 8) + 7};
        std::size_t b_count = 0;
        bool b_end = false;
        // B's first passes record where each entry starts; then plain passes.
        while (nmarks < LANE_MARKS && !b_end) {
            b_end = !decode_pass<true>(b, in_, scratch, b_count,
                                       [&](uint64_t position, std::size_t count) {
                                           marks[nmarks++] = {position, count};
                                       });
            if (!decode_pass<BOUNDED>(a, in_, out_, a_count)) return stop_lanes(a, a_count, scan);
        }
        while (a.position() < q && b.position() < b_stop && !b_end) {
            if (!decode_pass<BOUNDED>(a, in_, out_, a_count)) return stop_lanes(a, a_count, scan);
            b_end = !decode_pass<BOUNDED>(b, in_, scratch, b_count);
            // The scanner's steps do not wait on the lanes' lookups, so they
            // run in the lanes' shadow, ahead for the next round.
            if constexpr (!BOUNDED) scan.steps(LANE_SCAN_STEPS);
        }
        while (a.position() < q)
            if (!decode_pass<BOUNDED>(a, in_, out_, a_count)) return stop_lanes(a, a_count, scan);
        while (b.position() < b_stop && !b_end)
            b_end = !decode_pass<BOUNDED>(b, in_, scratch, b_count);

        // A goes symbol by symbol until it stands on one of B's entry starts.
        int32_t j = 0;
        for (;;) {
            while (j < nmarks && marks[j].position < a.position())
                ++j;
            if (j == nmarks) {
                // Never met: B's work is dropped. Some streams never let a
                // lane started mid-stream fall into step (a run of one byte
                // value, say), so wait longer after each miss.
                lane_backoff_ = std::min<uint32_t>(2 * lane_backoff_ + LANE_WAIT, LANE_WAIT_MAX);
                lane_wait_ = lane_backoff_;
                stop_lanes(a, a_count, scan);
                return true;
            }
            if (marks[j].position == a.position()) break;
            if (a.count() < MAX_CODE_LENGTH) a.refill_word(in_);
            const decode_entry e = a.look_up();
            if (is_end(e)) return stop_lanes(a, a_count, scan);
            out_[a_count++] = first_byte_of(e);
            a.consume(first_code_length(e));
        }
        lane_backoff_ = 0;
        std::memcpy(out_ + a_count, scratch + marks[j].count, b_count - marks[j].count);
        a_count += b_count - marks[j].count;
        stop_lanes(b, a_count, scan);
        return true;
    }

    // Leaves two-lane decoding with the decoder at r; returns false, for
    // callers that stop at an end code.
    bool stop_lanes(const bit_reader &r, std::size_t count, const end_scanner &scan) {
        r_ = r;
        count_ = count;
        scan_ = scan;
        return false;
    }

    // Decodes entry by entry, reading only bytes below the limit (the input's
    // end, or the bytes the scanner knows), and stores exactly the bytes
    // decoded: all of an entry's bytes if its bits are loaded (and, bounded,
    // fit the output), else its first one. Bounded, it goes on until
    // decoding stops; unbounded, past the scanner's block (one entry if the
    // scanner is not blocked). Returns false when decoding stops, with
    // status_ set.
    bool decode_careful() {
        // Unbounded, the decoder never stands past the frontier here (run
        // restarts the scanner as soon as it passes a blocked one), so the
        // known bytes cover bits up to position() + 10.
        const std::size_t limit = BOUNDED ? in_len_ : scan_.known();
        const uint64_t stop = BOUNDED ? UINT64_MAX : scan_.blocked() ? scan_.block_at() : 0;
        bit_reader r = r_;
        std::size_t count = count_;
        bool more = true;
        do {
            if (limit >= 8) {
                r.refill_within(in_, limit);
            } else {
                while (r.count() < 56 && r.ptr < limit)
                    r.refill_byte(in_[r.ptr]);
            }
            const decode_entry e = r.look_up();
            if (is_end(e)) {
                if (BOUNDED && bits_of(e) > r.count()) {
                    status_ = decode_status::truncated;
                } else {
                    r.take(e);
                    status_ = decode_status::end;
                }
                more = false;
                break;
            }
            // The whole entry, when its bits are all loaded and (bounded) its
            // bytes fit: the usual case, which needs no code length lookup.
            const uint32_t n = count_of(e);
            if (bits_of(e) <= r.count() && (!BOUNDED || out_cap_ - count >= n)) {
                out_[count] = first_byte_of(e);
                if (n > 1) out_[count + 1] = byte_of(e, 1);
                if (n > 2) out_[count + 2] = byte_of(e, 2);
                count += n;
                r.take(e);
                continue;
            }
            // Only the first byte: its code is whole within the loaded bits
            // or, bounded, the input ends inside it.
            const auto length = first_code_length(e);
            if (BOUNDED && length > r.count()) {
                status_ = decode_status::truncated;
                more = false;
                break;
            }
            if (BOUNDED && count == out_cap_) {
                status_ = decode_status::output_full;
                more = false;
                break;
            }
            out_[count++] = first_byte_of(e);
            r.consume(length);
        } while (r.position() <= stop);
        r_ = r;
        count_ = count;
        return more;
    }

    // Single-lane passes left before the next two-lane attempt, and the wait
    // after the next miss.
    uint32_t lane_wait_ = 0;
    uint32_t lane_backoff_ = 0;

    const uint8_t *in_;
    std::size_t in_len_;
    uint8_t *out_;
    std::size_t out_cap_;
    std::size_t count_ = 0;
    decode_status status_ = decode_status::end;

    bit_reader r_;
    end_scanner scan_; // unbounded only
};

} // namespace

int32_t decode_stream(const uint8_t *in, uint8_t *out) {
    const decode_result r = stream_decoder<false>(in, SIZE_MAX, out, SIZE_MAX).run();
    return static_cast<int32_t>(r.written);
}

decode_result decode_bounded(const uint8_t *in, std::size_t in_len, uint8_t *out,
                             std::size_t out_cap) {
    return stream_decoder<true>(in, in_len, out, out_cap).run();
}

} // namespace tavrinel::detail
