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
// and at the real end), the decoder goes symbol by symbol past it.
//
// The bounded decoder is told the stream's length, so it reads whole words
// up to 8 bytes before the end without a scanner, and finds the end code in
// its lookups; long streams it decodes in two lanes (decode_two_lanes). Its
// 4-byte stores may leave up to 3 bytes past the decoded ones changed, inside
// the output span, as its interface says.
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
// Scanner steps per fast pass: more bits than the pass can consume.
constexpr int32_t SCAN_STEPS = 8;
static_assert(SCAN_STEPS * 8 > FAST_LOOKUPS * DECODE_BITS);
// Two-lane decoding: each lane covers LANE_BITS; lane B records where its
// first LANE_MARKS entries start, to meet lane A there.
constexpr uint64_t LANE_BITS = 8192;
constexpr int32_t LANE_MARKS = 64;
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
// How far ahead of the decoder the scanner runs before fast decoding starts.
constexpr std::size_t SCAN_LEAD = 160;

// Bit reader: bits holds nbits stream bits at its top; ptr is the next byte
// to load, so the reader stands at bit 8 * ptr - nbits.
struct bit_reader {
    uint64_t bits = 0;
    uint32_t nbits = 0;
    std::size_t ptr = 0;

    // In 64 bits: a bounded input on a 32-bit target may hold 2^32 bits or more.
    uint64_t position() const { return 8 * uint64_t{ptr} - nbits; }

    // Fills bits to 56 or more with one word load at ptr.
    void refill_word(const uint8_t *in) {
        bits |= load_be64(in + ptr) >> nbits;
        ptr += (63 - nbits) >> 3;
        nbits |= 56;
    }

    // The table entry for the next bits.
    decode_entry look_up() const {
        return DECODE_TABLE[static_cast<std::size_t>(bits >> (64 - DECODE_BITS))];
    }

    void consume(uint32_t n) {
        // n is at most 12: the shift stays below 64.
        bits <<= n;
        nbits -= n;
    }
};

// Length of the code of an entry's first byte.
uint32_t first_code_length(decode_entry e) {
    return static_cast<uint32_t>(CODE_TABLES.code_table[first_byte_of(e)].length);
}

template <bool BOUNDED> class stream_decoder {
  public:
    stream_decoder(const uint8_t *in, std::size_t in_len, uint8_t *out, std::size_t out_cap)
        : in_(in), in_len_(in_len), out_(out), out_cap_(out_cap) {}

    decode_result run() {
        if constexpr (BOUNDED) {
            do
                decode_fast_bounded();
            while (decode_one());
        } else {
            restart_scan();
            for (;;) {
                scan_ahead(SCAN_LEAD);
                decode_fast();
                // Past the fast loop the scanner is blocked (or, rarely, just
                // not far enough ahead): go symbol by symbol past the block.
                bool more;
                do
                    more = decode_one();
                while (more && blocked_ && position() <= block_at_);
                if (!more) break;
                if (blocked_) restart_scan();
            }
        }
        return {status_, count_, position()};
    }

  private:
    // Runs the scanner, unless it is blocked, until it has proven bits up to
    // lead past the decoder's position.
    void scan_ahead(uint64_t lead) {
        if (blocked_) return;
        const auto lead_byte = static_cast<std::size_t>((position() + lead) / 8);
        while (scan_byte_ < lead_byte && scan_step()) {
        }
    }

    uint64_t position() const { return r_.position(); }

    // ---- scanner ----------------------------------------------------------

    // While the scanner runs, steps up to scan_byte_ - 1 have passed: no end
    // code starts before 8 * scan_byte_ - 2, and bytes up to scan_byte_ + 1
    // exist. A blocked scanner keeps its limits in frontier_ and known_.
    std::size_t frontier() const { return blocked_ ? frontier_ : 8 * scan_byte_ - 2; }
    std::size_t known() const { return blocked_ ? known_ : scan_byte_ + 2; }

    // Stops the frontier at bit s: positions before it are proven free of
    // the end code, position s itself is not.
    void block(std::size_t s) {
        blocked_ = true;
        block_at_ = s;
        frontier_ = s;
        known_ = (s + 10) / 8 + 1;
    }

    // Starts proving again from the decoder's position p, a symbol start.
    // Bytes up to (p + 10) / 8 are known; the first step covers positions
    // 8k - 2 .. 8k + 5 with k = (p + 2) / 8, of which those before p are
    // skipped.
    void restart_scan() {
        const auto p =
            static_cast<std::size_t>(position()); // unbounded streams stay below 2^31 bits
        blocked_ = false;
        scan_byte_ = (p + 2) / 8; // bytes up to (p + 10) / 8 = scan_byte_ + 1 are known
        // Before the stream there is no byte; positions -2 and -1 are masked off.
        const uint32_t before = scan_byte_ > 0 ? END_SCAN_TABLE[in_[scan_byte_ - 1]] : ~0u;
        scan_cur_ = END_SCAN_TABLE[in_[scan_byte_]];
        scan_pair_ = before & (scan_cur_ >> 8) & (0xFFu << (p + 2 - 8 * scan_byte_));
        scan_step();
    }

    // Checks positions 8k - 2 .. 8k + 5 (k = scan_byte_), which need bytes
    // k - 1 to k + 1; those are known, and passing proves byte k + 2.
    // scan_pair_ holds the masks of bytes k - 1 and k already combined.
    bool scan_step() {
        const std::size_t k = scan_byte_;
        const uint32_t next = END_SCAN_TABLE[in_[k + 1]];
        const uint32_t hits = scan_pair_ & (next >> 16);
        if (hits != 0) {
            block(8 * k - 2 + static_cast<std::size_t>(std::countr_zero(hits)));
            return false;
        }
        scan_pair_ = scan_cur_ & (next >> 8);
        scan_cur_ = next;
        scan_byte_ = k + 1;
        return true;
    }

    // ---- decoder ----------------------------------------------------------

    void refill_word() { r_.refill_word(in_); }

    void decode_fast() {
        while (position() + FAST_SPAN <= frontier() && r_.ptr + 8 <= known()) {
            refill_word();
            for (int32_t i = 0; i < FAST_LOOKUPS; ++i) {
                const decode_entry e = r_.look_up();
                store_le32(out_ + count_, e >> 8);
                count_ += count_of(e);
                consume(bits_of(e));
            }
            if (!blocked_) {
                for (int32_t i = 0; i < SCAN_STEPS && scan_step(); ++i) {
                }
            }
        }
    }

    // While 8 input bytes remain a refill leaves at least 56 stream bits in
    // r_.bits, enough for the pass. Leaves the end code to decode_one.
    void decode_fast_bounded() {
        while (r_.ptr + 8 <= in_len_ && out_cap_ - count_ >= FAST_OUTPUT) {
            if (lane_wait_ == 0 && in_len_ - r_.ptr >= lane_input(LANE_BITS) &&
                out_cap_ - count_ >= LANE_OUTPUT) {
                if (!decode_two_lanes(LANE_BITS)) return;
                continue;
            }
            if (lane_wait_ > 0) --lane_wait_;
            if (!bounded_pass()) return;
        }
    }

    // One refill and FAST_LOOKUPS lookups, stopping before an end code
    // (returns false then). Needs 8 input bytes and FAST_OUTPUT of room.
    bool bounded_pass() {
        refill_word();
        for (int32_t i = 0; i < FAST_LOOKUPS; ++i) {
            const decode_entry e = r_.look_up();
            if (is_end(e)) return false;
            store_le32(out_ + count_, e >> 8);
            count_ += count_of(e);
            consume(bits_of(e));
        }
        return true;
    }

    // Two-lane decoding of the next 2 * LANE_BITS bits, for throughput: one
    // lane's table lookups wait on each other, two lanes' do not. Lane A is
    // the decoder itself, from position p. Lane B starts at q = p + LANE_BITS
    // as if a symbol started there, writes into scratch, and records where its
    // first entries start. A prefix code resynchronises within a few symbols,
    // so once A, going on symbol by symbol past q, stands where one of B's
    // entries starts, the two parses agree from there: B's bytes from that
    // entry on are A's, and A jumps to where B stopped. If they never meet,
    // B's work is dropped and A goes on alone. Returns false when A met the
    // end code (left to decode_one).
    bool decode_two_lanes(uint64_t lane_bits) {
        const uint64_t q = position() + lane_bits;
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
        auto b_pass = [&] {
            b.refill_word(in_);
            for (int32_t i = 0; i < FAST_LOOKUPS; ++i) {
                const decode_entry e = b.look_up();
                if (nmarks < LANE_MARKS) marks[nmarks++] = {b.position(), b_count};
                if (is_end(e)) {
                    b_end = true;
                    return;
                }
                store_le32(scratch + b_count, e >> 8);
                b_count += count_of(e);
                b.consume(bits_of(e));
            }
        };
        while (position() < q && b.position() < b_stop && !b_end) {
            if (!bounded_pass()) return false;
            b_pass();
        }
        while (position() < q)
            if (!bounded_pass()) return false;
        while (b.position() < b_stop && !b_end)
            b_pass();

        // A goes symbol by symbol until it stands on one of B's entry starts.
        int32_t j = 0;
        for (;;) {
            while (j < nmarks && marks[j].position < position())
                ++j;
            if (j == nmarks) {
                // Never met: B's work is dropped. Some streams never let a
                // lane started mid-stream fall into step (a run of one byte
                // value, say), so wait longer after each miss.
                lane_backoff_ = std::min<uint32_t>(2 * lane_backoff_ + LANE_WAIT, LANE_WAIT_MAX);
                lane_wait_ = lane_backoff_;
                return true;
            }
            if (marks[j].position == position()) break;
            if (r_.nbits < MAX_CODE_LENGTH) refill_word();
            const decode_entry e = r_.look_up();
            if (is_end(e)) return false;
            out_[count_++] = first_byte_of(e);
            consume(first_code_length(e));
        }
        lane_backoff_ = 0;
        std::memcpy(out_ + count_, scratch + marks[j].count, b_count - marks[j].count);
        count_ += b_count - marks[j].count;
        r_ = b;
        return true;
    }

    // Decodes one table entry reading only known bytes: all of its bytes if
    // its bits are loaded (and, bounded, fit the output), else its first one.
    // Stores exactly the bytes decoded. Returns false when decoding stops,
    // with status_ set.
    bool decode_one() {
        // Unbounded, the decoder never stands past the frontier here (run
        // restarts the scanner as soon as it passes a blocked one), so the
        // scanner's known() covers bits up to position() + 10.
        const std::size_t limit = BOUNDED ? in_len_ : known();
        if (r_.ptr + 8 <= limit) {
            refill_word();
        } else {
            while (r_.nbits <= 56 && r_.ptr < limit) {
                r_.bits |= uint64_t{in_[r_.ptr++]} << (56 - r_.nbits);
                r_.nbits += 8;
            }
        }
        const decode_entry e = r_.look_up();
        if (is_end(e)) {
            if (BOUNDED && bits_of(e) > r_.nbits) {
                status_ = decode_status::truncated;
                return false;
            }
            consume(bits_of(e));
            status_ = decode_status::end;
            return false;
        }
        // The whole entry, when its bits are all loaded and (bounded) its
        // bytes fit: the usual case, which needs no code length lookup.
        const uint32_t n = count_of(e);
        if (bits_of(e) <= r_.nbits && (!BOUNDED || out_cap_ - count_ >= n)) {
            out_[count_] = first_byte_of(e);
            if (n > 1) out_[count_ + 1] = static_cast<uint8_t>(e >> 16);
            if (n > 2) out_[count_ + 2] = static_cast<uint8_t>(e >> 24);
            count_ += n;
            consume(bits_of(e));
            return true;
        }
        // Only the first byte: its code is whole within the loaded bits or,
        // bounded, the input ends inside it.
        const auto length = first_code_length(e);
        if (BOUNDED && length > r_.nbits) {
            status_ = decode_status::truncated;
            return false;
        }
        if (BOUNDED && count_ == out_cap_) {
            status_ = decode_status::output_full;
            return false;
        }
        out_[count_++] = first_byte_of(e);
        consume(length);
        return true;
    }

    void consume(uint32_t n) { r_.consume(n); }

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

    // Scanner: scan_byte_ is the k of the next step, scan_cur_ the scan masks
    // of byte k, scan_pair_ the candidates bytes k - 1 and k allow; when
    // blocked, no end code starts in [position(), frontier_) and bytes below
    // known_ exist.
    std::size_t frontier_ = 0;
    std::size_t known_ = 0;
    std::size_t scan_byte_ = 0;
    std::size_t block_at_ = 0;
    bool blocked_ = false;
    uint32_t scan_pair_ = 0;
    uint32_t scan_cur_ = 0;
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
