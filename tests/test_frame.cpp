// The frame format: round trips, the documented bytes, and every kind of
// damage a file can suffer (each single-bit flip, each cut, foreign bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "data_gen.h"
#include "guarded.h"
#include "tavrinel.hpp"

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;
using tavrinel::error;
using tavrinel::frame_options;

// A frame expanded from an input that ends at a guard page, into an output
// of exactly the expected size ending at one.
tavrinel::frame_result expand_guarded_frame(const bytes &frame, std::size_t out_size,
                                            bytes *out = nullptr) {
    guarded_buffer in(frame);
    guarded_buffer room(out_size);
    const auto r = tavrinel::expand_frame(in.span(), room.span());
    if (out) out->assign(room.data(), room.data() + r.written);
    return r;
}

std::string hex(const bytes &b) {
    std::string s;
    char buf[3];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02x", x);
        s += buf;
    }
    return s;
}

// The blocks of a small frame, shorter than the block size (writers may end a
// block anywhere): a coded one ending on a byte boundary, a coded one of 26
// bits (6 padding bits), and one stored.
std::vector<bytes> small_blocks() {
    return {make_data(data_kind::text, 120, 1), bytes(5, 0x00),
            make_data(data_kind::uniform, 40, 2)};
}

bytes small_frame(frame_options o) {
    bytes f(tavrinel::FRAME_HEADER_SIZE + 3 * tavrinel::encoded_block_bound(120) +
            tavrinel::END_MARK_SIZE);
    std::size_t w = tavrinel::write_frame_header(o, f);
    tavrinel::content_hasher h;
    for (const bytes &b : small_blocks()) {
        w += tavrinel::encode_block(o, b, std::span(f).subspan(w));
        h.update(b);
    }
    w += tavrinel::write_end_mark(h.digest(), std::span(f).subspan(w));
    f.resize(w);
    return f;
}

bytes small_content() {
    bytes all;
    for (const bytes &b : small_blocks())
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST(Frame, RoundTripsEveryKindAcrossBlockBoundaries) {
    for (const bool sums : {true, false}) {
        const frame_options o{16, sums};
        for (data_kind k : {data_kind::weights, data_kind::uniform, data_kind::zeros,
                            data_kind::text, data_kind::every_byte}) {
            for (std::size_t n : {std::size_t{0}, std::size_t{1}, o.block_size() - 1,
                                  o.block_size(), o.block_size() + 1, 3 * o.block_size() + 77}) {
                const bytes input = make_data(k, n, n + 3);
                const bytes frame = tavrinel::compress_frame(input, o);
                ASSERT_LE(frame.size(), tavrinel::max_frame_size(n, o));
                bytes back;
                const auto r = expand_guarded_frame(frame, n, &back);
                ASSERT_TRUE(r) << tavrinel::message(r.status) << " " << name_of(k) << " " << n;
                EXPECT_EQ(r.consumed, frame.size());
                EXPECT_EQ(back, input) << name_of(k) << " " << n;
                EXPECT_EQ(tavrinel::frame_content_size(frame).size, n);
            }
        }
    }
}

TEST(Frame, DataThatWouldGrowIsStoredWithAFewBytesPerBlock) {
    const frame_options o{};
    const std::size_t n = 4 * o.block_size();
    const bytes frame = tavrinel::compress_frame(make_data(data_kind::uniform, n, 9), o);
    // Header, four stored blocks of 8 header bytes, end mark.
    EXPECT_EQ(frame.size(), tavrinel::FRAME_HEADER_SIZE + n + 4 * 8 + tavrinel::END_MARK_SIZE);
    const bytes zeros = tavrinel::compress_frame(bytes(n), o);
    EXPECT_LT(zeros.size(), n * 3 / 8 + 100); // coded: 3 bits per zero byte
}

// The worked examples of docs/format.md, byte for byte.
TEST(Frame, DocumentedExamples) {
    // Header (block log 20, block checksums), end mark with XXH64("").
    EXPECT_EQ(hex(tavrinel::compress_frame(bytes{})), "8f54761a411411"
                                                      "0099e9d85137db46ef");
    // abc: its stream (5 bytes) is longer than abc, so the block is stored.
    EXPECT_EQ(hex(tavrinel::compress_frame(bytes{'a', 'b', 'c'})), "8f54761a411411"
                                                                   "02020000"
                                                                   "990977ad"
                                                                   "616263"
                                                                   "00990977adf52cbc44");
    // 16 zero bytes: a coded block of 8 stream bytes.
    EXPECT_EQ(hex(tavrinel::compress_frame(bytes(16))), "8f54761a411411"
                                                        "010f0000070000"
                                                        "327c2416"
                                                        "ffffffffffff1280"
                                                        "00327c241615f709af");
}

TEST(Frame, ConcatenatedAndSkippableFramesReadAsOne) {
    const bytes a = make_data(data_kind::text, 5000, 1), b = make_data(data_kind::weights, 300, 2);
    bytes file = tavrinel::compress_frame(a);
    const bytes skip = {0x8F, 0x54, 0x76, 0x5A, 3, 0, 0, 0, 'x', 'y', 'z'};
    file.insert(file.end(), skip.begin(), skip.end());
    const bytes fb = tavrinel::compress_frame(b, frame_options{16, false});
    file.insert(file.end(), fb.begin(), fb.end());
    bytes back;
    const auto r = expand_guarded_frame(file, a.size() + b.size(), &back);
    ASSERT_TRUE(r) << tavrinel::message(r.status);
    bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(back, expected);
    EXPECT_EQ(tavrinel::frame_content_size(file).size, expected.size());
}

TEST(Frame, EverySingleBitFlipIsRefused) {
    for (const bool sums : {true, false}) {
        const bytes frame = small_frame(frame_options{16, sums});
        const bytes content = small_content();
        ASSERT_TRUE(expand_guarded_frame(frame, content.size()));
        for (std::size_t bit = 0; bit < 8 * frame.size(); ++bit) {
            bytes damaged = frame;
            damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> bit % 8);
            bytes back;
            const auto r = expand_guarded_frame(damaged, content.size() + 64, &back);
            EXPECT_FALSE(r) << "flip of bit " << bit % 8 << " in byte " << bit / 8
                            << (sums ? "" : " (no block checksums)");
            // With block checksums, written counts only blocks that match theirs.
            if (sums) {
                EXPECT_TRUE(back.size() <= content.size() &&
                            std::equal(back.begin(), back.end(), content.begin()))
                    << "bit " << bit << ": " << tavrinel::message(r.status);
            }
        }
    }
}

TEST(Frame, EveryCutIsRefused) {
    const bytes frame = small_frame(frame_options{});
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        const bytes part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto r = expand_guarded_frame(part, 200);
        EXPECT_EQ(r.status, cut == 0 ? error::empty_input : error::frame_truncated)
            << "cut at " << cut;
    }
}

TEST(Frame, EveryHeaderFlipOfEveryValidHeaderIsRefused) {
    for (unsigned log = tavrinel::MIN_BLOCK_LOG; log <= tavrinel::MAX_BLOCK_LOG; ++log) {
        for (const bool sums : {true, false}) {
            bytes header(tavrinel::FRAME_HEADER_SIZE);
            ASSERT_EQ(tavrinel::write_frame_header({log, sums}, header), header.size());
            const auto f = tavrinel::read_frame_start(header);
            ASSERT_EQ(f.status, error::ok);
            EXPECT_EQ(f.options.block_log, log);
            EXPECT_EQ(f.options.block_checksums, sums);
            for (std::size_t bit = 4 * 8; bit < 8 * header.size(); ++bit) {
                bytes damaged = header;
                damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> bit % 8);
                EXPECT_NE(tavrinel::read_frame_start(damaged).status, error::ok)
                    << "log " << log << " bit " << bit;
            }
        }
    }
}

// A frame header for block_log 16 with block checksums, then custom bytes.
bytes with_header(const bytes &rest) {
    bytes f(tavrinel::FRAME_HEADER_SIZE);
    tavrinel::write_frame_header({16, true}, f);
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

TEST(Frame, MalformedFramesGetTheirOwnErrors) {
    const bytes good = tavrinel::compress_frame(bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    bytes version = good, reserved = good, bd_reserved = good;
    version[4] = 0x81;      // version 2
    reserved[4] |= 0x04;    // a reserved FLG bit
    bd_reserved[5] |= 0x80; // a reserved BD bit
    bytes too_big_log = with_header({});
    too_big_log[5] = 25;
    too_big_log[6] = 0; // whatever the check byte, the version and bits come first
    bytes trailing = good;
    trailing.push_back(0);
    bytes trailing_stream = good;
    trailing_stream.insert(trailing_stream.end(), {0x12, 0x80});

    // A coded block whose padding bits are not zero: 0x00 and the end code in
    // 14 bits, then two 1 bits.
    const bytes padded = with_header({0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE2, 0x53});
    // A coded block with one byte more than its stream.
    const bytes long_stored = with_header({0x01, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0xE2, 0x50, 0x00});
    // A block of 64 KiB + 1 bytes in a frame of 64 KiB blocks.
    const bytes oversized = with_header({0x02, 0x00, 0x00, 0x01, 0, 0, 0, 0});
    // 16 MiB claimed from a 2-byte payload.
    const bytes bomb = with_header({0x01, 0xFF, 0xFF, 0x00, 1, 0, 0, 0, 0, 0, 0, 0xE2, 0x50});

    const struct {
        const char *name;
        bytes frame;
        error expected;
    } cases[] = {
        {"empty input", {}, error::empty_input},
        {"foreign bytes", {'\x7f', 'E', 'L', 'F', 2, 1, 1, 0}, error::not_a_frame},
        {"unknown version", version, error::unsupported_version},
        {"reserved FLG bit", reserved, error::reserved_bits},
        {"reserved BD bit", bd_reserved, error::reserved_bits},
        {"block log out of range", too_big_log, error::header_checksum},
        {"unknown block type", with_header({0x03}), error::bad_block_type},
        {"block larger than the block size", oversized, error::bad_block_size},
        {"padding bits set", padded, error::corrupt_block},
        {"stored size past the stream", long_stored, error::corrupt_block},
        {"payload too short for its size", bomb, error::corrupt_block},
        {"no end mark", with_header({}), error::frame_truncated},
        {"a zero byte after the frame", trailing, error::not_a_frame},
        {"a bare stream after the frame", trailing_stream, error::not_a_frame},
        {"skippable frame cut short",
         {0x8F, 0x54, 0x76, 0x50, 9, 0, 0, 0, 1},
         error::frame_truncated},
    };
    for (const auto &c : cases) {
        const auto r = expand_guarded_frame(c.frame, 64);
        EXPECT_EQ(r.status, c.expected) << c.name << ": " << tavrinel::message(r.status);
    }
}

// With its check byte right, a header's block log outside 16 to 24 is out of
// range: of the 256 check bytes, the one that passes the check gives
// bad_block_size.
TEST(Frame, HeaderWithAValidCheckByteAndABlockLogOutOfRange) {
    for (uint8_t log = 0; log <= 31; ++log) {
        if (log >= tavrinel::MIN_BLOCK_LOG && log <= tavrinel::MAX_BLOCK_LOG) continue;
        bytes header = with_header({});
        header[5] = log;
        int checked = 0;
        for (unsigned check = 0; check < 256; ++check) {
            header[6] = static_cast<uint8_t>(check);
            const error status = tavrinel::read_frame_start(header).status;
            if (status == error::header_checksum) continue;
            ++checked;
            EXPECT_EQ(status, error::bad_block_size) << "log " << int{log};
        }
        EXPECT_EQ(checked, 1) << "log " << int{log};
    }
}

// Options out of range, however far (a shift by block_log must never
// happen), are refused by every call that takes them.
TEST(Frame, OptionsOutOfRangeAreRefusedByEveryCall) {
    const bytes data = {1, 2, 3, 4};
    // A stored block of 2^24 bytes: too large for every valid frame but 2^24's.
    const bytes stored_max = {0x02, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    for (unsigned log : {0u, 15u, 25u, 31u, 32u, 63u, 64u, 100u, 0xFFFFFFFFu}) {
        const frame_options o{log, true};
        EXPECT_FALSE(o.valid()) << log;
        EXPECT_EQ(o.block_size(), 0u) << log;
        bytes out(64);
        EXPECT_EQ(tavrinel::write_frame_header(o, out), 0u) << log;
        EXPECT_EQ(tavrinel::encode_block(o, data, out), 0u) << log;
        EXPECT_EQ(tavrinel::max_frame_size(100, o), SIZE_MAX) << log;
        EXPECT_EQ(tavrinel::compress_frame(data, out, o).status, error::bad_block_size) << log;
        EXPECT_EQ(tavrinel::read_block_header(o, stored_max).status, error::bad_block_size) << log;
        tavrinel::block_header b;
        b.type = tavrinel::block_type::stored;
        b.decoded_size = b.stored_size = data.size();
        EXPECT_EQ(tavrinel::decode_block(o, b, data, out), error::bad_block_size) << log;
    }
    EXPECT_EQ(tavrinel::read_block_header({24, true}, stored_max).status, error::ok);
    EXPECT_EQ(tavrinel::read_block_header({23, true}, stored_max).status, error::bad_block_size);
}

// decode_block takes headers built by hand: sizes beyond the block size, or a
// stored block claiming more than its payload, are refused without reading
// past the payload.
TEST(Frame, DecodeBlockChecksAHeaderBuiltByHand) {
    const bytes ten(10, 0x61);
    guarded_buffer payload(ten);
    bytes out(1 << 17);
    tavrinel::block_header b;
    b.type = tavrinel::block_type::stored;
    b.stored_size = 10;
    b.decoded_size = 100;
    EXPECT_EQ(tavrinel::decode_block({16, false}, b, payload.span(), out), error::corrupt_block);
    // Whatever the room: the header contradicts itself.
    EXPECT_EQ(tavrinel::decode_block({16, false}, b, payload.span(), std::span(out).first(50)),
              error::corrupt_block);
    b.decoded_size = b.stored_size = (1u << 16) + 1;
    EXPECT_EQ(tavrinel::decode_block({16, false}, b, out, out), error::bad_block_size);
    b.type = tavrinel::block_type::coded;
    EXPECT_EQ(tavrinel::decode_block({16, false}, b, out, out), error::bad_block_size);
}

// A sound block and an output too small for it: output_full, as expand_frame
// says of a frame that does not fit, with nothing written; the block is not
// called corrupt.
TEST(Frame, DecodeBlockIntoTooSmallAnOutputIsOutputFull) {
    for (data_kind k : {data_kind::weights, data_kind::uniform}) { // coded, stored
        const bytes data = make_data(k, 3000, 8);
        bytes block(tavrinel::encoded_block_bound(data.size()));
        block.resize(tavrinel::encode_block({16, true}, data, block));
        const tavrinel::block_header b = tavrinel::read_block_header({16, true}, block);
        ASSERT_EQ(b.status, error::ok);
        EXPECT_EQ(b.type, k == data_kind::weights ? tavrinel::block_type::coded
                                                  : tavrinel::block_type::stored);
        const auto payload = std::span(block).subspan(b.header_size);
        for (std::size_t cap : {std::size_t{0}, std::size_t{1}, data.size() - 1}) {
            guarded_buffer out(cap);
            out.protect(true); // read-only: a write faults
            EXPECT_EQ(tavrinel::decode_block({16, true}, b, payload, out.span()),
                      error::output_full)
                << name_of(k) << " into " << cap;
        }
        bytes out(data.size());
        EXPECT_EQ(tavrinel::decode_block({16, true}, b, payload, out), error::ok);
        EXPECT_EQ(out, data);
    }
}

TEST(Frame, ContentChecksumCoversBlocksWithoutTheirOwn) {
    bytes frame = tavrinel::compress_frame(bytes(1000, 0x61), frame_options{16, false});
    frame[frame.size() - 1] ^= 1;
    EXPECT_EQ(expand_guarded_frame(frame, 1000).status, error::content_checksum);
}

TEST(Frame, OutputFullAndTooSmallOutputs) {
    const bytes input = make_data(data_kind::text, 70000, 4);
    const bytes frame = tavrinel::compress_frame(input, frame_options{16, true});
    bytes back;
    const auto r = expand_guarded_frame(frame, 69999, &back);
    EXPECT_EQ(r.status, error::output_full);
    EXPECT_EQ(r.written, 65536u); // the whole first block, checked
    EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin()));

    bytes small(tavrinel::max_frame_size(input.size()) - 1);
    EXPECT_EQ(tavrinel::compress_frame(input, small).status, error::output_too_small);
    EXPECT_EQ(tavrinel::compress_frame(input, small, frame_options{15, true}).status,
              error::bad_block_size);
}

// Whatever room out has past them, encode_block and compress_frame change
// only the bytes they return: a block that coding would not shrink is stored
// without leaving bytes of the stream tried after it. Each output is filled
// with two different bytes in turn, so that a byte written is seen in one.
TEST(Frame, EncodeBlockAndCompressFrameWriteOnlyWhatTheyReturn) {
    const auto untouched_after = [](const bytes &out, std::size_t from, uint8_t fill) {
        return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                           [&](uint8_t b) { return b == fill; });
    };
    for (const bool sums : {true, false}) {
        for (data_kind k : {data_kind::weights, data_kind::uniform, data_kind::zeros,
                            data_kind::text, data_kind::every_byte}) {
            for (std::size_t n : {1, 2, 3, 7, 32, 100, 5000, 1 << 16, 1 << 20}) {
                const frame_options o{n > (1 << 16) ? 20u : 16u, sums};
                const bytes data = make_data(k, n, n);
                for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
                    bytes block(tavrinel::encoded_block_bound(n) + 32, fill);
                    const std::size_t size = tavrinel::encode_block(o, data, block);
                    ASSERT_GT(size, 0u);
                    EXPECT_TRUE(untouched_after(block, size, fill))
                        << "encode_block " << name_of(k) << " " << n << (sums ? "" : " no sums");
                    bytes frame(tavrinel::max_frame_size(n, o) + 32, fill);
                    const auto r = tavrinel::compress_frame(data, frame, o);
                    ASSERT_TRUE(r);
                    EXPECT_TRUE(untouched_after(frame, r.written, fill))
                        << "compress_frame " << name_of(k) << " " << n << (sums ? "" : " no sums");
                }
            }
        }
    }
}

// Around the size where a block is stored instead of coded: streams of n - 4
// to n + 2 bytes for n bytes, made of 0x96 (an 11-bit code) and 0x00 (3
// bits), are coded below n bytes and stored from n on, and the room past the
// block returned is never written, whatever the order of the bytes.
TEST(Frame, BlocksWhoseStreamIsAboutAsLongAsTheirBytes) {
    for (std::size_t n : {40, 1000, 65536}) {
        // s stream bytes for a bytes of 0x96: 8a + 3n + 11 bits, so s = a + base.
        const std::size_t base = (3 * n + 11 + 7) / 8;
        for (std::size_t s = n - 4; s <= n + 2; ++s) {
            for (const bool heavy_first : {true, false}) {
                const std::size_t a = s - base;
                bytes data(n, 0x00);
                if (heavy_first)
                    std::fill_n(data.begin(), a, 0x96);
                else
                    std::fill_n(data.end() - static_cast<std::ptrdiff_t>(a), a, 0x96);
                ASSERT_EQ(tavrinel::compress(data).size(), s);
                for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
                    bytes out(tavrinel::encoded_block_bound(n), fill);
                    const std::size_t size = tavrinel::encode_block({16, true}, data, out);
                    const bool coded = s < n;
                    EXPECT_EQ(size, coded ? 11 + s : 8 + n) << n << " " << s;
                    EXPECT_EQ(out[0], coded ? 1 : 2) << n << " " << s;
                    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(size),
                                            out.end(), [&](uint8_t b) { return b == fill; }))
                        << n << " " << s << (heavy_first ? " heavy first" : " heavy last");
                    const bytes frame = tavrinel::compress_frame(data, {16, true});
                    EXPECT_EQ(tavrinel::expand_frame(frame).data, data);
                }
            }
        }
    }
}

// A block as coding it and comparing would write it: coded (its stream from
// compress) when the stream is shorter than the bytes, else stored.
bytes block_by_coding(const bytes &data, bool sums) {
    const std::size_t n = data.size();
    const bytes stream = tavrinel::compress(data);
    const bool coded = stream.size() < n;
    bytes b{static_cast<uint8_t>(coded ? 1 : 2)};
    const auto put_le = [&](uint64_t v, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i, v >>= 8)
            b.push_back(static_cast<uint8_t>(v));
    };
    put_le(n - 1, 3);
    if (coded) put_le(stream.size() - 1, 3);
    if (sums) {
        tavrinel::content_hasher h;
        h.update(data);
        put_le(h.digest() & 0xFFFFFFFF, 4);
    }
    const bytes &payload = coded ? stream : data;
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// encode_block decides from the stream's size counted, not coded: its
// blocks are those of coding and comparing, byte for byte, on every kind of
// data, and where the first bytes look unlike the rest (0x96, an 11-bit
// code, and 0x00, 3 bits, in either order, streams of n - 2 to n + 2 bytes:
// the boundary is S = n - 1 coded, S = n stored).
TEST(Frame, EncodeBlockStoresExactlyWhatCodingWouldNotShrink) {
    std::vector<std::pair<std::string, bytes>> cases;
    for (data_kind k : {data_kind::weights, data_kind::uniform, data_kind::zeros, data_kind::runs,
                        data_kind::text, data_kind::every_byte})
        for (std::size_t n : {1, 5, 4095, 4096, 4097, 100000, 1 << 20})
            cases.emplace_back(std::string(name_of(k)) + " " + std::to_string(n),
                               make_data(k, n, n));
    for (std::size_t n : {100, 4096, 12288, 1 << 20}) {
        const std::size_t base = (3 * n + 11 + 7) / 8; // s = a + base, as above
        for (std::size_t s = n - 2; s <= n + 2; ++s)
            for (const bool heavy_first : {true, false}) {
                bytes data(n, 0x00);
                const std::size_t a = s - base;
                if (heavy_first)
                    std::fill_n(data.begin(), a, 0x96);
                else
                    std::fill_n(data.end() - static_cast<std::ptrdiff_t>(a), a, 0x96);
                cases.emplace_back(std::to_string(n) + " bytes, stream " + std::to_string(s) +
                                       (heavy_first ? ", 11-bit codes first" : ", 3-bit first"),
                                   data);
            }
    }
    for (const auto &[name, data] : cases)
        for (const bool sums : {true, false}) {
            bytes out(tavrinel::encoded_block_bound(data.size()));
            out.resize(tavrinel::encode_block({20, sums}, data, out));
            EXPECT_EQ(out, block_by_coding(data, sums)) << name << (sums ? "" : ", no sums");
        }
}

TEST(Frame, EncodeBlockNeedsOnlyTheBlockAndItsOverheadInRoom) {
    for (data_kind k : {data_kind::weights, data_kind::uniform}) {
        const bytes data = make_data(k, 5000, 6);
        bytes ample(tavrinel::encoded_block_bound(data.size()));
        const std::size_t n = tavrinel::encode_block({}, data, ample);
        guarded_buffer tight(data.size() + tavrinel::MAX_BLOCK_OVERHEAD);
        ASSERT_EQ(tavrinel::encode_block({}, data, tight.span()), n) << name_of(k);
        EXPECT_TRUE(std::equal(ample.begin(), ample.begin() + static_cast<std::ptrdiff_t>(n),
                               tight.data()));
        bytes too_small(data.size() + tavrinel::MAX_BLOCK_OVERHEAD - 1);
        EXPECT_EQ(tavrinel::encode_block({}, data, too_small), 0u);
    }
}

} // namespace
