// One stream on several threads: parts of a stream encoded at any bit
// offset, and the threaded calls against the one-thread calls, in small
// chunks so that inputs of a few hundred KiB run many waves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bit_model.h"
#include "data_gen.h"
#include "encoder.h"
#include "guarded.h"
#include "isa.h"
#include "isa_paths.h"
#include "parallel.h"
#include "shift_part.h"
#include "tavrinel.hpp"

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;

// Bytes whose codes are the longest (11 bits) or the shortest (3 bits, zeros):
// the first fill the accumulator most, the second give the store bound least room.
bytes longest_codes(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = 0xF7 - static_cast<uint8_t>(i % 3);
    return b;
}

// The count of a stream's bits is the sum of the model's code lengths, on
// each instruction set's loops: at every length around the steps (8 and 128
// bytes) and their masked rests, from any alignment, reading nothing past
// the data (which ends at a guard page).
TEST(CodeBits, SumsTheCodeLengthsOfEveryByte) {
    const bit_model model;
    for (const data_kind kind : {data_kind::uniform, data_kind::every_byte, data_kind::text}) {
        const bytes data = make_data(kind, 700);
        for_each_isa([&] {
            for (std::size_t start : {0, 1, 7, 63})
                for (std::size_t len = 0; start + len <= data.size(); ++len) {
                    if (len > 300 && len % 61 != 0) continue;
                    const auto part = std::span(data).subspan(start, len);
                    guarded_buffer at_end(part);
                    uint64_t want = 0;
                    for (const uint8_t b : part)
                        want += model.code_of(b).size();
                    ASSERT_EQ(tavrinel::detail::code_bits(at_end.data(), len), want)
                        << name_of(kind) << " from " << start << ", " << len << " bytes";
                }
        });
    }
}

// A part stores exactly its whole bytes, between guard pages, and they hold
// the stream's bits shifted by lead; its partial byte holds the rest. A part
// encoded while fetching other bytes (a line a VBMI block, from 82 bytes on),
// and one encoded at lead 0 and shifted to lead, are the same.
TEST(EncodePart, StoresExactlyItsWholeBytesAtAnyLead) {
    for (const bytes &data : {make_data(data_kind::zeros, 120), make_data(data_kind::weights, 120),
                              longest_codes(120)}) {
        const bytes stream = tavrinel::compress(data);
        for (std::size_t len : {0, 1, 3, 12, 21, 22, 23, 25, 60, 81, 82, 83, 119})
            for (uint32_t lead = 0; lead < 8; ++lead)
                for (bool with_end : {false, true}) {
                    SCOPED_TRACE("len " + std::to_string(len) + " lead " + std::to_string(lead) +
                                 (with_end ? " with end" : ""));
                    const auto part = std::span(data).first(len);
                    const uint64_t bits =
                        tavrinel::detail::code_bits(part.data(), len) + (with_end ? 11 : 0);
                    guarded_buffer out(static_cast<std::size_t>((lead + bits) / 8));
                    const tavrinel::detail::encoded_part p =
                        tavrinel::detail::encode_part(part.data(), len, lead, with_end, out.data());
                    ASSERT_EQ(p.bits, bits);
                    ASSERT_EQ(p.whole, out.size());
                    // The part's bits are the stream's first bits (the end code
                    // comes from a stream of exactly this part).
                    const bytes reference = with_end ? tavrinel::compress(part) : stream;
                    for (uint64_t i = 0; i < lead + bits; ++i) {
                        const bool got = i / 8 < p.whole ? stream_bit(out.span(), i)
                                                         : (p.partial >> (7 - i % 8)) & 1;
                        const bool want = i < lead ? false : stream_bit(reference, i - lead);
                        ASSERT_EQ(got, want) << "bit " << i;
                    }
                    // Zero below the partial bits.
                    const uint32_t used = (lead + bits) % 8;
                    ASSERT_EQ(used == 0 ? p.partial : p.partial & (0xFF >> used), 0);
                    // Encoded while fetching: the same.
                    guarded_buffer fetched(out.size());
                    const tavrinel::detail::encoded_part f = tavrinel::detail::encode_part_fetching(
                        part.data(), len, lead, with_end, fetched.data(), stream.data(),
                        stream.size());
                    ASSERT_EQ(f.bits, p.bits);
                    ASSERT_EQ(f.whole, p.whole);
                    ASSERT_EQ(f.partial, p.partial);
                    ASSERT_TRUE(std::equal(out.data(), out.data() + out.size(), fetched.data()));
                    // The part encoded at lead 0 and shifted to lead: the same.
                    bytes scratch(tavrinel::max_compressed_size(len) + 2);
                    const tavrinel::detail::encoded_part at0 = tavrinel::detail::encode_part(
                        part.data(), len, 0, with_end, scratch.data());
                    guarded_buffer shifted(p.whole);
                    const tavrinel::detail::encoded_part s =
                        tavrinel::detail::shift_part(scratch.data(), at0, lead, shifted.data());
                    ASSERT_EQ(s.bits, p.bits);
                    ASSERT_EQ(s.whole, p.whole);
                    ASSERT_EQ(s.partial, p.partial);
                    ASSERT_TRUE(std::equal(out.data(), out.data() + out.size(), shifted.data()));
                }
    }
}

// The bits of data's codes (and the end code's if with_end) after lead zero
// bits, from the model one bit at a time: the whole bytes, then the partial
// byte's bits, top-aligned.
struct model_part {
    bytes whole;
    uint8_t partial = 0;
    uint64_t bits = 0;
};
model_part model_part_of(const bit_model &model, std::span<const uint8_t> data, uint32_t lead,
                         bool with_end) {
    std::string bits(lead, '0');
    for (const uint8_t b : data)
        bits += model.code_of(b);
    if (with_end) bits += model.code_of(256);
    model_part p;
    p.bits = bits.size() - lead;
    p.whole.assign(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const auto bit = static_cast<uint8_t>((bits[i] == '1') << (7 - i % 8));
        if (i / 8 < p.whole.size())
            p.whole[i / 8] |= bit;
        else
            p.partial |= bit;
    }
    return p;
}

// Each of the encoder's loops of groups on this processor (portable, BMI2,
// and BMI2 with AVX-512 VBMI, whose blocks of 64 bytes start from 82) against
// the model: every length to twelve blocks, every lead, input and output
// ending at guard pages; codes that fill the groups most (the longest), least
// (zeros: the stores' bound has the least room), and mixed. Encoded while
// fetching (the input's first half: blocks with and without a line asked
// for), the same.
TEST(EncodePart, EachLoopAgreesWithTheModel) {
    const bit_model model;
    for (const bytes &data :
         {longest_codes(800), make_data(data_kind::zeros, 800),
          make_data(data_kind::weights, 800, 3), make_data(data_kind::uniform, 800, 4)})
        for_each_isa([&] {
            // vbmi_state 1: as without VBMI; 0: asked of the processor again.
            for (const unsigned vbmi_state : {1u, 0u}) {
                tavrinel::detail::vbmi_state = vbmi_state;
                if (vbmi_state == 0 && !tavrinel::detail::encode_with_vbmi()) continue;
                SCOPED_TRACE(tavrinel::detail::encode_with_vbmi() ? "VBMI" : "no VBMI");
                for (std::size_t len = 0; len <= data.size(); ++len)
                    for (uint32_t lead = 0; lead < 8; ++lead) {
                        // Every lead up to three blocks, two beyond.
                        if (len > 3 * 64 + 18 && lead != len % 8 && lead != 7 - len % 8) continue;
                        const bool with_end = (len + lead) % 3 == 0;
                        const auto part = std::span(data).first(len);
                        const model_part want = model_part_of(model, part, lead, with_end);
                        guarded_buffer in(part);
                        guarded_buffer out(want.whole.size());
                        const tavrinel::detail::encoded_part p = tavrinel::detail::encode_part(
                            in.data(), len, lead, with_end, out.data());
                        ASSERT_EQ(p.bits, want.bits) << len << " bytes, lead " << lead;
                        ASSERT_EQ(p.whole, want.whole.size()) << len << " bytes, lead " << lead;
                        ASSERT_TRUE(std::equal(want.whole.begin(), want.whole.end(), out.data()))
                            << len << " bytes, lead " << lead;
                        ASSERT_EQ(p.partial, want.partial) << len << " bytes, lead " << lead;
                        guarded_buffer fetched(want.whole.size());
                        const tavrinel::detail::encoded_part f =
                            tavrinel::detail::encode_part_fetching(
                                in.data(), len, lead, with_end, fetched.data(), in.data(), len / 2);
                        ASSERT_EQ(f.bits, want.bits) << len << " bytes, lead " << lead;
                        ASSERT_EQ(f.whole, want.whole.size()) << len << " bytes, lead " << lead;
                        ASSERT_TRUE(
                            std::equal(want.whole.begin(), want.whole.end(), fetched.data()))
                            << len << " bytes, lead " << lead;
                        ASSERT_EQ(f.partial, want.partial) << len << " bytes, lead " << lead;
                    }
            }
        });
    tavrinel::detail::vbmi_state = 0;
}

// The processor's answers against the compiler's own feature test, which
// reads CPUID and XCR0 itself: a wrong bit would only drop the loops to the
// ones without AVX-512 or AVX2, with the same bytes, which no other test sees.
TEST(EncodePart, AsksForTheInstructionsTheCompilerFinds) {
#if !TAVRINEL_VBMI_PATH && !TAVRINEL_AVX2_PATH
    GTEST_SKIP() << "this build asks the processor for neither";
#endif
#if TAVRINEL_VBMI_PATH
    EXPECT_EQ(tavrinel::detail::cpu_has_avx512_vbmi(), __builtin_cpu_supports("avx512f") &&
                                                           __builtin_cpu_supports("avx512bw") &&
                                                           __builtin_cpu_supports("avx512vbmi"));
#endif
#if TAVRINEL_AVX2_PATH
    EXPECT_EQ(tavrinel::detail::cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
#endif
}

// Long parts (the path that stores past the caches): at every lead and
// alignment of the output (its 16- and 32-byte steps), the bytes
// encode_part would write, with the SSE2 loop and (where the processor has
// it) the AVX2 one.
TEST(EncodePart, LongPartsShiftToEncodePartsBytes) {
    const bytes data = make_data(data_kind::text, 150000, 7);
    bytes scratch(tavrinel::max_compressed_size(data.size()) + 2);
    // avx2_state 1: as without AVX2; 0: asked of the processor again.
    for (const unsigned avx2_state : {1u, 0u})
        for (uint32_t lead = 0; lead < 8; ++lead)
            for (std::size_t align = 0; align < 32; align += 5) {
                tavrinel::detail::avx2_state = avx2_state;
                SCOPED_TRACE("lead " + std::to_string(lead) + " alignment " +
                             std::to_string(align) +
                             (tavrinel::detail::shift_with_avx2() ? ", AVX2" : ", SSE2"));
                bytes want(scratch.size() + 32), got(scratch.size() + 32);
                const auto p = tavrinel::detail::encode_part(data.data(), data.size(), lead, false,
                                                             want.data() + align);
                const auto at0 = tavrinel::detail::encode_part(data.data(), data.size(), 0, false,
                                                               scratch.data());
                const auto s =
                    tavrinel::detail::shift_part(scratch.data(), at0, lead, got.data() + align);
                ASSERT_EQ(s.whole, p.whole);
                ASSERT_EQ(s.partial, p.partial);
                ASSERT_EQ(got, want);
            }
}

struct parallel_case {
    data_kind kind;
    std::size_t size;
    unsigned threads;
    std::size_t chunk;
};

std::string name_of(const parallel_case &c) {
    return std::string(name_of(c.kind)) + " " + std::to_string(c.size) + " on " +
           std::to_string(c.threads) + " threads, chunks of " + std::to_string(c.chunk);
}

const parallel_case CASES[] = {
    {data_kind::weights, 300000, 2, 4096},    {data_kind::weights, 300001, 3, 1000},
    {data_kind::text, 250000, 8, 4096},       {data_kind::uniform, 200000, 4, 7777},
    {data_kind::zeros, 200000, 4, 4096},      {data_kind::runs, 200000, 5, 3000},
    {data_kind::weights, 8192, 4, 4096},      {data_kind::weights, 5, 2, 4096},
    {data_kind::every_byte, 100000, 3, 2048},
};

TEST(CompressOnThreads, GivesTheOneThreadStreamAndWritesNoFurther) {
    for (const parallel_case &c : CASES) {
        SCOPED_TRACE(name_of(c));
        const bytes data = make_data(c.kind, c.size, 3);
        const bytes stream = tavrinel::compress(data);
        bytes out(tavrinel::max_compressed_size(data.size()) + 16, 0xA5);
        const auto r = tavrinel::detail::compress_on_threads(
            data, std::span(out).first(out.size() - 16), c.threads, c.chunk);
        ASSERT_TRUE(r);
        ASSERT_EQ(r.bytes(), stream.size());
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(stream.size()), out.end(),
                                [](uint8_t b) { return b == 0xA5; }));
    }
}

// Chunks that start at every bit offset of a byte, and chunks of a byte or
// two whose bits do not fill one (weights: their frequent bytes have 3- and
// 4-bit codes), so that a partial byte takes the bits of several chunks,
// into an output that ends at a guard page: the bytes chunks share are
// joined as the one-thread stream has them, on each instruction set's loops.
TEST(CompressOnThreads, JoinsChunksAtEveryBitOffset) {
    for (const data_kind kind : {data_kind::weights, data_kind::text}) {
        const bytes data = make_data(kind, 2000, 11);
        const bytes stream = tavrinel::compress(data);
        for_each_isa([&] {
            for (const std::size_t chunk : {1, 2, 3, 7, 23, 97})
                for (const unsigned threads : {2u, 8u}) {
                    SCOPED_TRACE(std::string(name_of(kind)) + " in chunks of " +
                                 std::to_string(chunk) + " on " + std::to_string(threads) +
                                 " threads");
                    bool leads[8] = {};
                    uint64_t bits = 0;
                    for (std::size_t at = 0; at < data.size(); at += chunk) {
                        leads[bits % 8] = true;
                        bits += tavrinel::detail::code_bits(data.data() + at,
                                                            std::min(chunk, data.size() - at));
                    }
                    ASSERT_TRUE(
                        std::all_of(std::begin(leads), std::end(leads), [](bool b) { return b; }));
                    guarded_buffer out(tavrinel::max_compressed_size(data.size()));
                    std::memset(out.data(), 0xA5, out.size());
                    const auto r =
                        tavrinel::detail::compress_on_threads(data, out.span(), threads, chunk);
                    ASSERT_TRUE(r);
                    ASSERT_EQ(r.bytes(), stream.size());
                    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.data()));
                    EXPECT_TRUE(std::all_of(out.data() + stream.size(), out.data() + out.size(),
                                            [](uint8_t b) { return b == 0xA5; }));
                }
        });
    }
}

TEST(CompressParallel, AgreesWithCompressIncludingTooSmallOutputs) {
    const bytes data = make_data(data_kind::text, 600000, 5);
    const bytes stream = tavrinel::compress(data);
    for (unsigned threads : {0u, 1u, 2u, 7u}) {
        bytes out(tavrinel::max_compressed_size(data.size()));
        const auto r = tavrinel::compress_parallel(data, out, threads);
        ASSERT_TRUE(r);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin()));
    }
    // A too-small output is refused with the size, nothing written.
    guarded_buffer small(stream.size() - 1);
    std::memset(small.data(), 0x5A, small.size());
    const auto r = tavrinel::compress_parallel(data, small.span(), 4);
    EXPECT_EQ(r.status, tavrinel::error::output_too_small);
    EXPECT_EQ(r.bytes(), stream.size());
    EXPECT_TRUE(std::all_of(small.data(), small.data() + small.size(),
                            [](uint8_t b) { return b == 0x5A; }));
}

// expand on threads: the same status, counts and bytes as expand, for
// streams that parts join on and streams where they never do (zeros, runs).
TEST(ExpandOnThreads, GivesTheOneThreadResult) {
    for (const parallel_case &c : CASES) {
        SCOPED_TRACE(name_of(c));
        const bytes data = make_data(c.kind, c.size, 4);
        // The stream, then other bytes, which must not change the result.
        bytes joined = tavrinel::compress(data);
        const std::size_t stream_size = joined.size();
        const bytes junk = make_data(data_kind::uniform, 5000, 9);
        joined.insert(joined.end(), junk.begin(), junk.end());
        for (std::size_t in_size : {stream_size, joined.size()}) {
            guarded_buffer in{std::span<const uint8_t>(joined).first(in_size)};
            guarded_buffer out(data.size());
            tavrinel::expand_result r;
            ASSERT_TRUE(tavrinel::detail::expand_on_threads(
                std::span<const uint8_t>(in.data(), in.size()), out.span(), c.threads, c.chunk, r));
            ASSERT_TRUE(r);
            EXPECT_EQ(r.written, data.size());
            EXPECT_EQ(r.consumed, stream_size);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data()));
        }
    }
}

// Where the one-thread call must give the result (no end code in the input,
// no room in the output), the threaded one says so; expand_parallel then
// gives exactly expand's result.
TEST(ExpandOnThreads, LeavesTruncatedAndOverfullStreamsToOneThread) {
    const bytes data = make_data(data_kind::weights, 300000, 6);
    const bytes stream = tavrinel::compress(data);
    struct {
        std::size_t in_size, out_size;
    } cases[] = {
        {stream.size() - 1, data.size()}, // cut inside the end code
        {stream.size() / 2, data.size()}, // cut in the middle
        {stream.size(), data.size() - 1}, // one byte too many
        {stream.size(), data.size() / 3}, // far too many
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.in_size) + " stream bytes, room " +
                     std::to_string(c.out_size));
        const auto in = std::span(stream).first(c.in_size);
        guarded_buffer out(c.out_size);
        tavrinel::expand_result r;
        EXPECT_FALSE(tavrinel::detail::expand_on_threads(in, out.span(), 4, 4096, r));
        bytes expected_out(c.out_size);
        const auto expected = tavrinel::expand(in, expected_out);
        const auto got = tavrinel::expand_parallel(in, out.span(), 4);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.written, expected.written);
        EXPECT_EQ(got.consumed, expected.consumed);
        EXPECT_TRUE(std::equal(expected_out.begin(),
                               expected_out.begin() + static_cast<std::ptrdiff_t>(got.written),
                               out.data()));
    }
}

// A walk from one chunk to the next stores its bytes after the chunk before;
// where they pass the end of the output and the parses then miss (a periodic
// run: 0x51 repeated), nothing may be copied past it. Found by fuzzing: 98
// stream bytes, 100 bytes of room, chunks of 37.
TEST(ExpandOnThreads, NeverCopiesAWalkPastTheOutput) {
    bytes stream(12, 0xFF);
    for (uint8_t b : {uint8_t{0x21}, uint8_t{0xFF}, uint8_t{0xFD}})
        stream.push_back(b);
    stream.insert(stream.end(), 77, 0x51);
    stream.push_back(0xDF);
    stream.insert(stream.end(), 5, 0xFF);
    guarded_buffer in{std::span<const uint8_t>(stream)};
    guarded_buffer out(100);
    tavrinel::expand_result r;
    const bool done = tavrinel::detail::expand_on_threads(
        std::span<const uint8_t>(in.data(), in.size()), out.span(), 3, 37, r);
    bytes expected_out(100);
    const auto expected = tavrinel::expand(stream, expected_out);
    EXPECT_EQ(done, static_cast<bool>(expected));
    EXPECT_EQ(expected.status, tavrinel::error::output_full);
}

TEST(ExpandParallel, AgreesWithExpandOnLongStreams) {
    for (data_kind kind : {data_kind::weights, data_kind::zeros}) {
        const bytes data = make_data(kind, 3 << 20, 8);
        const bytes stream = tavrinel::compress(data);
        bytes out(data.size() + 3);
        const auto r = tavrinel::expand_parallel(stream, out, 4);
        ASSERT_TRUE(r);
        EXPECT_EQ(r.written, data.size());
        EXPECT_EQ(r.consumed, stream.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
}

} // namespace
