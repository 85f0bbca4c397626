// The bounded C++ API: exact spans, every kind of bad stream, vector forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "bit_model.h"
#include "data_gen.h"
#include "guarded.h"
#include "tavrinel.h"
#include "tavrinel.hpp"
#include "tavrinel_c.h"

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;

// The expected stream, from the bit model rather than from the library, so that an error shared by
// compress and expand can't hide.
bytes model_stream_of(const bytes &input) {
    return bit_model().compress(input).bytes;
}

TEST(CppCompress, ExactOutputSpanIsEnough) {
    // Zero symbols still give a stream, that of the end code alone, so the empty input needs
    // output room too.
    for (std::size_t n : {0u, 1u, 3u, 100u, 4096u, 65537u}) {
        const bytes input = make_data(data_kind::text, n, n);
        const bytes expected = model_stream_of(input);
        guarded_buffer in(input);
        guarded_buffer out(expected.size()); // also covers streams ending on a byte boundary
        const auto r = tavrinel::compress(in.span(), out.span());
        ASSERT_TRUE(r) << tavrinel::message(r.status);
        EXPECT_EQ(r.bytes(), expected.size());
        EXPECT_EQ(bytes(out.data(), out.data() + out.size()), expected);
    }
}

TEST(CppCompress, TooSmallOutputIsRefusedWithoutWriting) {
    bytes ff(5, 0xFF); // 5 x 5 bits + 11 = 36 bits: 5 bytes
    // 4 is one byte short of the 5 needed, the closest refusal; 0 also covers an empty span.
    for (std::size_t cap : {0u, 1u, 4u}) {
        guarded_buffer out(cap);
        out.protect(true); // any write faults
        const auto r = tavrinel::compress(ff, out.span());
        EXPECT_EQ(r.status, tavrinel::error::output_too_small) << cap;
        // The size needed is reported with the refusal, so a caller can allocate from it and try
        // again.
        EXPECT_EQ(r.bits, 36u);
    }
    // 36 bits round up to 5 bytes, the last one half used, so this size must be accepted.
    bytes fits(5);
    EXPECT_EQ(tavrinel::compress(ff, fits).bits, 36u);
}

TEST(CppExpand, WholeStreamWithExactSpans) {
    const bytes input = make_data(data_kind::weights, 100000, 5);
    const bytes stream = model_stream_of(input);
    guarded_buffer in(stream);
    // Output room is exactly the decoded size: the decoder has to finish without the few spare
    // bytes it may write to when they exist.
    guarded_buffer out(input.size());
    const auto r = tavrinel::expand(in.span(), out.span());
    ASSERT_TRUE(r) << tavrinel::message(r.status);
    EXPECT_EQ(r.written, input.size());
    EXPECT_EQ(r.consumed, stream.size());
    EXPECT_EQ(bytes(out.data(), out.data() + out.size()), input);
}

TEST(CppExpand, RoomToSpareIsChangedAtMostThreeBytesPastTheOutput) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 20u, 21u, 22u, 23u, 100u, 1000u, 1001u, 1002u}) {
        for (data_kind k : {data_kind::weights, data_kind::zeros, data_kind::uniform}) {
            const bytes input = make_data(k, n, n + 1);
            const bytes stream = model_stream_of(input);
            // The 64 spare bytes hold a marker value, so a stray write shows as a changed byte.
            // The three bytes right after the output are left unchecked, since the decoder may
            // change them.
            bytes out(n + 64, 0xA5);
            const auto r = tavrinel::expand(stream, out);
            ASSERT_TRUE(r) << n;
            ASSERT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), input) << n;
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n + 3), out.end(),
                                    [](uint8_t b) { return b == 0xA5; }))
                << "wrote more than 3 bytes past the output, n = " << n;
        }
    }
}

TEST(CppExpand, EveryCutOfAStreamIsTruncated) {
    const bytes input = make_data(data_kind::text, 300, 8);
    const bytes stream = model_stream_of(input);
    // Even the longest cut, one byte short, loses part of the end code, because the last byte of a
    // stream holds at least one of its bits. Cut 0 is the empty input.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        guarded_buffer in(bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        guarded_buffer out(input.size());
        const auto r = tavrinel::expand(in.span(), out.span());
        ASSERT_EQ(r.status, tavrinel::error::truncated) << "cut at " << cut;
        ASSERT_LE(r.consumed, cut);
        ASSERT_LE(r.written, input.size());
        // What was decoded before the cut must be a true prefix of the input, not just a plausible
        // count.
        ASSERT_TRUE(std::equal(out.data(), out.data() + r.written, input.begin()))
            << "cut at " << cut;
        // Fewer than 11 bits can be left undecoded before the cut.
        ASSERT_GE(r.consumed + 1, cut) << "cut at " << cut;
    }
}

// Streams long enough for the decoder to split them in two lanes, ending at
// every kind of place relative to the lanes, cut short, or followed by more.
TEST(CppExpand, LongStreamsEndWhereverTheyEnd) {
    for (data_kind k : {data_kind::weights, data_kind::text, data_kind::runs}) {
        for (std::size_t n = 2000; n < 9000; n += 331) {
            const bytes input = make_data(k, n, n);
            const bytes stream = model_stream_of(input);
            // The stream is followed by a second copy of itself, so valid codes go on after the
            // first end code. A decoder that runs past it would find more symbols to write and
            // report too many bytes consumed.
            bytes joined = stream;
            joined.insert(joined.end(), stream.begin(), stream.end());
            guarded_buffer in(joined);
            guarded_buffer out(n);
            const auto r = tavrinel::expand(in.span(), out.span());
            ASSERT_TRUE(r) << name_of(k) << " " << n;
            EXPECT_EQ(r.consumed, stream.size());
            EXPECT_EQ(bytes(out.data(), out.data() + n), input) << name_of(k) << " " << n;

            // The cuts fall early, in the middle, late and one byte before the end, so that the
            // input may run out in different parts of a split decode.
            for (std::size_t cut :
                 {stream.size() / 3, stream.size() / 2, stream.size() * 3 / 4, stream.size() - 1}) {
                guarded_buffer part(
                    bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
                guarded_buffer room(n);
                const auto t = tavrinel::expand(part.span(), room.span());
                ASSERT_EQ(t.status, tavrinel::error::truncated) << n << " cut at " << cut;
                // At most 10 bits can stay undecoded, as 11 bits complete any code. With a cut at
                // 20 bytes, at least 150 of 160 bits are used; they reach into byte 19, so
                // consumed is 19 or 20.
                ASSERT_GE(t.consumed + 1, cut);
                ASSERT_TRUE(std::equal(room.data(), room.data() + t.written, input.begin()));
            }
            // Here the stream is whole and the room is short, by half or by one byte. The room
            // must be filled completely before output_full is reported.
            for (std::size_t cap : {n / 2, n - 1}) {
                guarded_buffer whole(stream);
                guarded_buffer small(cap);
                const auto f = tavrinel::expand(whole.span(), small.span());
                ASSERT_EQ(f.status, tavrinel::error::output_full) << n << " cap " << cap;
                ASSERT_EQ(f.written, cap);
                ASSERT_TRUE(std::equal(small.data(), small.data() + cap, input.begin()));
            }
        }
    }
}

TEST(CppExpand, OutputFullStopsAtTheSpan) {
    const bytes input = make_data(data_kind::runs, 5000, 2);
    const bytes stream = model_stream_of(input);
    // From no room at all to one byte less than the 5000 needed; each span ends at a guard page,
    // so a write past it faults.
    for (std::size_t cap : {0u, 1u, 17u, 4999u}) {
        guarded_buffer in(stream);
        guarded_buffer out(cap);
        const auto r = tavrinel::expand(in.span(), out.span());
        EXPECT_EQ(r.status, tavrinel::error::output_full) << cap;
        EXPECT_EQ(r.written, cap);
        EXPECT_TRUE(std::equal(out.data(), out.data() + cap, input.begin()));
    }
}

TEST(CppExpand, ConcatenatedStreamsComeApartAtConsumed) {
    const bytes a = make_data(data_kind::text, 777, 1), b = make_data(data_kind::uniform, 333, 2);
    // The vector form returns whole bytes, padding included, so the second stream starts on a byte
    // boundary and consumed is the exact offset to continue from.
    bytes joined = tavrinel::compress(a);
    const std::size_t first_len = joined.size();
    const bytes sb = tavrinel::compress(b);
    joined.insert(joined.end(), sb.begin(), sb.end());
    const auto first = tavrinel::expand(joined);
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.data, a);
    EXPECT_EQ(first.result.consumed, first_len);
    const auto second = tavrinel::expand(std::span(joined).subspan(first.result.consumed));
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.data, b);
}

TEST(CppExpand, ArbitraryBytesNeverFaultAndReportConsistentCounts) {
    rng r(77);
    for (int i = 0; i < 2000; ++i) {
        // Every tenth input is long, 2000 bytes or more, and the others are below 200, so both
        // long and short decodes meet bad data.
        bytes junk(i % 10 == 0 ? 2000 + r.below(20000) : r.below(200));
        // A third of the inputs mix 0xFF, which is the 3-bit code 111 repeated, with 0x12, whose
        // bits 00010010 begin both 11-bit codes. The rest are evenly random bytes.
        for (auto &x : junk)
            x = static_cast<uint8_t>(i % 3 == 0 ? (r.below(4) == 0 ? 0x12 : 0xFF) : r.next());
        // The room is drawn to fall on either side of what the input can hold. Below 200 bytes
        // carry at most 530 symbols against room below 300; below 22000 bytes carry at most 58664
        // against room below 80000.
        const std::size_t cap = junk.size() > 1000 ? r.below(80000) : r.below(300);
        guarded_buffer in(junk);
        guarded_buffer out(cap);
        const auto res = tavrinel::expand(in.span(), out.span());
        ASSERT_LE(res.written, cap);
        ASSERT_LE(res.consumed, junk.size());
        if (res) {
            // A decoded stream re-encodes to the bytes it was read from, up to its padding.
            const bytes again =
                tavrinel::compress(std::span<const uint8_t>(out.data(), res.written));
            // The last byte is left out below because junk may have any bits where the encoder
            // pads. Taking one from end() is valid: even an empty output encodes to the 11-bit end
            // code, two bytes.
            ASSERT_EQ(again.size(), res.consumed);
            ASSERT_TRUE(std::equal(again.begin(), again.end() - 1, junk.begin()));
        }
    }
}

TEST(CppExpand, VectorFormReportsUnterminatedInputAsTruncated) {
    // Streams without an end code: all 3-bit codes (the densest output), all
    // 1 bits, and zeros. The vector's room must hold every symbol they carry.
    for (const uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}}) {
        // 0xFF packs 8 symbols into 3 bytes, so 64 bytes carry 170 of them; 0x00 reads as the
        // 4-bit code 0000, two symbols a byte. Length 0 must be reported as truncated as well.
        for (std::size_t n = 0; n <= 64; ++n) {
            const bytes in(n, fill);
            const auto e = tavrinel::expand(in);
            EXPECT_EQ(e.result.status, tavrinel::error::truncated) << int{fill} << " x " << n;
            // The returned vector is cut to the symbols decoded, not left at the size allocated
            // for the worst case.
            EXPECT_EQ(e.data.size(), e.result.written);
        }
    }
    // 16 bits hold five 3-bit codes and leave one bit over, which completes no code.
    const auto e = tavrinel::expand(bytes{0xFF, 0xFF}); // five 0x00 symbols, then cut
    EXPECT_EQ(e.result.status, tavrinel::error::truncated);
    EXPECT_EQ(e.data, bytes(5, 0x00));
}

TEST(CppApi, AgreesWithTheCFunctionsOnEveryKind) {
    for (data_kind k : {data_kind::weights, data_kind::uniform, data_kind::zeros, data_kind::runs,
                        data_kind::text, data_kind::every_byte}) {
        const bytes input = make_data(k, 200000, 3);
        const bytes stream = tavrinel::compress(input);
        // Checking against the model first matters: the round trip below would also pass if
        // compress and expand shared the same mistake.
        EXPECT_EQ(stream, model_stream_of(input)) << name_of(k);
        const auto back = tavrinel::expand(stream);
        ASSERT_TRUE(back.result) << name_of(k);
        EXPECT_EQ(back.data, input) << name_of(k);
    }
}

// Buffers as callers hold them: any contiguous run of byte-sized elements, for
// input and for output, with the same bytes as the uint8_t spans.
static_assert(std::is_convertible_v<const std::string &, tavrinel::input_bytes>);
// These are checked while compiling, so a lost or an unwanted conversion stops the build instead
// of failing a test.
static_assert(std::is_convertible_v<std::string_view, tavrinel::input_bytes>);
static_assert(std::is_convertible_v<std::span<const std::byte>, tavrinel::input_bytes>);
static_assert(std::is_convertible_v<const char (&)[4], tavrinel::input_bytes>);
static_assert(std::is_convertible_v<std::string &, tavrinel::output_bytes>);
static_assert(std::is_convertible_v<std::span<std::byte>, tavrinel::output_bytes>);
static_assert(std::is_convertible_v<std::vector<signed char> &, tavrinel::output_bytes>);
// Read-only bytes are no output, a temporary container holds nothing
// afterwards, and wider or bool elements are not bytes.
static_assert(!std::is_convertible_v<const std::string &, tavrinel::output_bytes>);
static_assert(!std::is_convertible_v<std::string_view, tavrinel::output_bytes>);
static_assert(!std::is_convertible_v<std::span<const std::byte>, tavrinel::output_bytes>);
static_assert(!std::is_convertible_v<std::vector<std::uint8_t> &&, tavrinel::output_bytes>);
static_assert(!std::is_convertible_v<const std::vector<std::uint16_t> &, tavrinel::input_bytes>);
static_assert(!std::is_convertible_v<const std::array<bool, 4> &, tavrinel::input_bytes>);

TEST(CppApi, TakesBuffersOfAnyByteType) {
    const bytes input = make_data(data_kind::text, 3000, 5);
    // The uint8_t results serve as the reference for the other element types below.
    const bytes stream = tavrinel::compress(input);
    const bytes frame = tavrinel::compress_frame(input);
    const std::string text(input.begin(), input.end());
    const std::vector<char> chars(input.begin(), input.end());
    // std::byte has no implicit conversion from uint8_t, so the bytes are viewed through a cast
    // pointer instead of being copied from the iterators of stream.
    const std::vector<std::byte> stream_bytes(reinterpret_cast<const std::byte *>(stream.data()),
                                              reinterpret_cast<const std::byte *>(stream.data()) +
                                                  stream.size());

    // Inputs: std::string, std::vector<char>, std::span<const std::byte>, a pointer and length.
    EXPECT_EQ(tavrinel::compress(text), stream);
    EXPECT_EQ(tavrinel::compress(chars), stream);
    EXPECT_EQ(tavrinel::compress_frame(std::as_bytes(std::span(input))), frame);
    EXPECT_EQ(tavrinel::compress({text.data(), text.size()}), stream);
    EXPECT_EQ(tavrinel::expand(stream_bytes).data, input);
    EXPECT_EQ(tavrinel::frame_content_size(std::string(frame.begin(), frame.end())).size,
              input.size());

    // Outputs: std::string, std::vector<std::byte>, a C array of char.
    std::string out(tavrinel::max_compressed_size(text.size()), '\0');
    // The room is the worst-case bound, so the stream fills just the first c.bytes() bytes of the
    // string; the comparison stops there.
    const auto c = tavrinel::compress(text, out);
    ASSERT_TRUE(c);
    EXPECT_EQ(bytes(out.begin(), out.begin() + c.bytes()), stream);
    std::vector<std::byte> back(input.size());
    // The whole string is passed, with the unused zeros after the stream, which works because
    // decoding stops at the end code.
    const auto e = tavrinel::expand(out, back);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::memcmp(back.data(), input.data(), input.size()), 0);
    // 3000 decoded bytes can't fit in 16, so output_full is the expected result; the point is that
    // a plain char array is accepted as output.
    char small[16];
    const auto f = tavrinel::expand_frame(frame, small);
    EXPECT_EQ(f.status, tavrinel::error::output_full);

    // Today's calls: uint8_t spans, vectors and {pointer, length}.
    bytes room(tavrinel::max_compressed_size(input.size()));
    EXPECT_EQ(tavrinel::compress(std::span<const std::uint8_t>(input), std::span(room)).bytes(),
              stream.size());
    EXPECT_EQ(tavrinel::compress({input.data(), input.size()}, room).bytes(), stream.size());
    // The digest must depend on the bytes alone, not on how they are divided: one update of 3000
    // against updates of 100 and 2900 of other element types.
    tavrinel::content_hasher whole, pieces;
    whole.update(input);
    pieces.update(std::string_view(text).substr(0, 100));
    pieces.update({chars.data() + 100, chars.size() - 100});
    EXPECT_EQ(whole.digest(), pieces.digest());
}

// The version CMake was configured with (PROJECT_VERSION), as the library
// reports it and as the headers give it: a library or header of another
// build, or a version header generated wrong, differs from it.
TEST(CppApi, VersionIsTheOneTheBuildWasConfiguredWith) {
    const std::string_view configured = TAVRINEL_PROJECT_VERSION;
    unsigned major = 0, minor = 0, patch = 0;
    char rest = 0;
    ASSERT_EQ(std::sscanf(TAVRINEL_PROJECT_VERSION, "%u.%u.%u%c", &major, &minor, &patch, &rest), 3)
        << configured;
    const unsigned number = major * 10000 + minor * 100 + patch;
    EXPECT_EQ(tavrinel::version_string(), configured);
    EXPECT_EQ(tavrinel::version_number(), number);
    EXPECT_EQ(std::string_view(TAVRINEL_VERSION_STRING), configured);
    EXPECT_EQ(unsigned{TAVRINEL_VERSION_NUMBER}, number);
    EXPECT_EQ((std::array<unsigned, 3>{TAVRINEL_VERSION_MAJOR, TAVRINEL_VERSION_MINOR,
                                       TAVRINEL_VERSION_PATCH}),
              (std::array<unsigned, 3>{major, minor, patch}));
}

// Every status, in C++ and in C, has a message of its own; the C API gives
// the C++ API's (one table), but for bad_argument, where C names the NULL
// pointers it refuses too. Values past the last all get one message, which
// is none of these: a status added without a message, or beyond this walk,
// shows.
TEST(Messages, EveryStatusHasItsOwnInCppAndInC) {
    constexpr int LAST = static_cast<int>(tavrinel::error::empty_input);
    static_assert(LAST == TAVRINEL_EMPTY_INPUT);
    const auto cpp = [](int e) { return tavrinel::message(static_cast<tavrinel::error>(e)); };
    const auto c = [](int e) {
        const char *m = tavrinel_status_message(static_cast<tavrinel_status>(e));
        return m ? std::string_view(m) : std::string_view();
    };
    const std::string_view unknown = cpp(LAST + 1);
    EXPECT_FALSE(unknown.empty());
    for (int e : {LAST + 2, 31}) { // 31: the largest value a tavrinel_status holds
        EXPECT_EQ(cpp(e), unknown) << e;
        EXPECT_EQ(c(e), unknown) << e;
    }
    std::set<std::string_view> cpp_seen, c_seen;
    for (int e = 0; e <= LAST; ++e) {
        EXPECT_FALSE(cpp(e).empty()) << e;
        EXPECT_FALSE(c(e).empty()) << e;
        EXPECT_NE(cpp(e), unknown) << e;
        EXPECT_NE(c(e), unknown) << e;
        EXPECT_TRUE(cpp_seen.insert(cpp(e)).second) << e << ": " << cpp(e);
        EXPECT_TRUE(c_seen.insert(c(e)).second) << e << ": " << c(e);
        if (e != TAVRINEL_BAD_ARGUMENT) {
            EXPECT_EQ(c(e), cpp(e)) << e;
        }
    }
}

// 8n / 3 rounded down, or SIZE_MAX where that is larger, around the point
// where it stops fitting.
TEST(CppApi, MaxExpandedSizeSaturates) {
    // With a 64-bit size_t, top is 3 x 2^61 - 3 and gives 2^64 - 8. top + 2 still fits, with 2^64
    // - 3; top + 3 would be 2^64 and must saturate.
    const std::size_t top = SIZE_MAX / 8 * 3;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                          std::size_t{1000}, top - 7, top - 3, top - 1, top, top + 1, top + 2,
                          top + 3, top + 4, SIZE_MAX / 3 * 2, SIZE_MAX - 1, SIZE_MAX}) {
        // The exact value in two parts: 8n / 3 = 8 (n / 3) + 8 (n % 3) / 3.
        const std::size_t whole = n / 3, rest = n % 3 * 8 / 3;
        // Tested by division, since whole * 8 + rest could wrap around before any comparison saw
        // it. For n = 2, whole is 0 and rest is 16 / 3 = 5.
        const bool fits = whole <= (SIZE_MAX - rest) / 8;
        EXPECT_EQ(tavrinel::max_expanded_size(n), fits ? whole * 8 + rest : SIZE_MAX) << n;
    }
}

// Bytes after the end code change nothing, whatever they are and however
// many lie within the span; the span ends at a guard page.
TEST(CppExpand, BytesAfterTheEndCodeChangeNothing) {
    const bytes input = make_data(data_kind::text, 50, 9);
    const bytes stream = tavrinel::compress(input);
    for (const uint8_t fill : std::initializer_list<uint8_t>{0x00, 0xFF, 0x12, 0x80}) {
        for (std::size_t after : {1u, 7u, 14u, 4096u}) {
            bytes span = stream;
            // resize fills just the added bytes, so the stream itself stays as it was and the last
            // filler byte is the last one readable.
            span.resize(stream.size() + after, fill);
            guarded_buffer in(span);
            bytes out(input.size() + 8);
            const auto r = tavrinel::expand(in.span(), out);
            ASSERT_TRUE(r) << int{fill} << " " << after;
            EXPECT_EQ(r.written, input.size());
            EXPECT_EQ(r.consumed, stream.size());
            EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
        }
    }
}

} // namespace

namespace {

TEST(CppApi, MaxCompressedSizeIsTheFormulaWithoutOverflow) {
    for (uint64_t n : {0ull, 1ull, 7ull, 8ull, 9ull, 100ull, 195225785ull, 4294967295ull}) {
        if (n > SIZE_MAX) continue;
        // At most 11 bits for each symbol and for the end code, rounded down to bytes, plus one: n
        // = 7 gives 88 / 8 + 1 = 12 and n = 8 gives 99 / 8 + 1 = 13. The 64-bit type keeps the
        // product from wrapping for the values listed.
        const uint64_t formula = (11 * (n + 1)) / 8 + 1;
        EXPECT_EQ(tavrinel::max_compressed_size(static_cast<std::size_t>(n)),
                  std::min<uint64_t>(formula, SIZE_MAX))
            << n;
        EXPECT_EQ(TAVRINEL_MAX_COMPRESSED_SIZE(n), (11 * (n + 1)) / 8 + 1) << n;
    }
    // A negative length counts as empty: 11 / 8 + 1 = 2.
    for (int32_t len : {-1, -1000, INT32_MIN})
        EXPECT_EQ(TAVRINEL_MAX_COMPRESSED_SIZE(len), 2u) << len;
    // The expected value is computed with ull, as INT32_MAX + 1 would overflow int; the result,
    // 2952790017, is itself beyond INT32_MAX.
    EXPECT_EQ(TAVRINEL_MAX_COMPRESSED_SIZE(INT32_MAX), (11ull * (INT32_MAX + 1ull)) / 8 + 1);
    // 11 x 2^63 would wrap in 64 bits, so the expected value divides first. That is exact because
    // 2^63 is a multiple of 8.
    EXPECT_EQ(TAVRINEL_MAX_COMPRESSED_SIZE(UINT64_MAX / 2), (UINT64_MAX / 2 + 1) / 8 * 11 + 1);
    EXPECT_EQ(tavrinel::max_compressed_size(SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(tavrinel::encoded_block_bound(SIZE_MAX), SIZE_MAX);
    // The compressed bound is already saturated here, so adding the block overhead to it must not
    // wrap to a small number.
    EXPECT_EQ(tavrinel::encoded_block_bound(SIZE_MAX - 1000), SIZE_MAX);
    EXPECT_EQ(tavrinel::encoded_block_bound(100),
              tavrinel::max_compressed_size(100) + tavrinel::MAX_BLOCK_OVERHEAD);
    // Close to the largest size whose bound fits. With n = 8m the bound is 11m + 2, written here
    // as n + 3m + 2 so that no step overflows; for m = SIZE_MAX / 11 it stays just below SIZE_MAX
    // and must not saturate.
    EXPECT_EQ(tavrinel::max_compressed_size(SIZE_MAX / 11 * 8),
              SIZE_MAX / 11 * 8 + (SIZE_MAX / 11 * 8) / 8 * 3 + 2);
}

} // namespace
