// The bare stream piece by piece: for any split of the input and any output
// room, the same bytes, bit counts and statuses as the whole-buffer calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "data_gen.h"
#include "guarded.h"
#include "tavrinel.hpp"

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;

// Piece sizes: mostly tiny (every symbol and byte boundary gets cut), some
// large, and now and then none at all.
std::size_t piece_size(rng &r, std::size_t left) {
    std::size_t n;
    switch (r.below(4)) {
    case 0:
        n = 0;
        break;
    case 1:
    case 2:
        n = r.below(5);
        break;
    default:
        n = r.below(70000);
        break;
    }
    return std::min(n, left);
}

// The stream of input through a raw_writer in random pieces and with random
// output room; every call's output is checked to stay in its room.
bytes write_in_pieces(const bytes &input, uint64_t seed, uint64_t &bits) {
    rng r(seed);
    tavrinel::raw_writer w;
    bytes stream;
    std::size_t at = 0;
    const auto room_for = [&](std::size_t n) {
        return r.below(3) == 0 ? tavrinel::max_compressed_size(n) : r.below(40);
    };
    while (at < input.size()) {
        const std::size_t n = piece_size(r, input.size() - at);
        bytes out(room_for(n) + 8, 0xA5);
        const std::size_t room = out.size() - 8;
        const auto res = w.update(std::span(input).subspan(at, n), std::span(out).first(room));
        EXPECT_EQ(res.status, tavrinel::error::ok);
        EXPECT_LE(res.consumed, n);
        EXPECT_LE(res.written, room);
        if (room >= tavrinel::max_compressed_size(n)) {
            EXPECT_EQ(res.consumed, n);
        }
        if (room >= 3 && n > 0) {
            EXPECT_GT(res.consumed, 0u);
        }
        EXPECT_TRUE(
            std::all_of(out.begin() + room, out.end(), [](uint8_t b) { return b == 0xA5; }));
        stream.insert(stream.end(), out.begin(), out.begin() + res.written);
        at += res.consumed;
    }
    for (;;) {
        bytes out(r.below(5));
        const auto res = w.finish(out);
        if (res.status == tavrinel::error::output_too_small) {
            EXPECT_EQ(res.written, 0u);
            continue;
        }
        EXPECT_EQ(res.status, tavrinel::error::ok);
        stream.insert(stream.end(), out.begin(), out.begin() + res.written);
        break;
    }
    bits = w.bits();
    return stream;
}

TEST(RawWriter, AnySplitGivesTheWholeBufferStream) {
    for (data_kind kind : {data_kind::weights, data_kind::text, data_kind::uniform,
                           data_kind::zeros, data_kind::every_byte}) {
        for (std::size_t n : {0u, 1u, 2u, 7u, 100u, 5000u, 300000u}) {
            const bytes input = make_data(kind, n, n + 3);
            const bytes expected = tavrinel::compress(input);
            bytes room(expected.size() + 1);
            const auto whole = tavrinel::compress(input, room);
            for (uint64_t seed = 1; seed <= 6; ++seed) {
                uint64_t bits = 0;
                const bytes got = write_in_pieces(input, seed * 977 + n, bits);
                ASSERT_EQ(got, expected) << name_of(kind) << " " << n << " seed " << seed;
                ASSERT_EQ(bits, whole.bits);
            }
        }
    }
}

TEST(RawWriter, LongestCodesStayInTheRoom) {
    // 0x96 has an 11-bit code, the longest: the worst case of the room rule.
    const bytes input(200, 0x96);
    for (std::size_t room = 0; room <= 30; ++room) {
        for (std::size_t lead_bytes = 0; lead_bytes < 8; ++lead_bytes) {
            tavrinel::raw_writer w;
            bytes out(64);
            // A few bytes first, so that the part starts at another bit.
            w.update(std::span(input).first(lead_bytes), out);
            bytes guarded(room + 8, 0xA5);
            const auto res = w.update(input, std::span(guarded).first(room));
            EXPECT_LE(res.written, room);
            // As many as surely fit after up to 7 pending bits.
            if (8 * room >= 7) {
                EXPECT_GE(res.consumed, (8 * room - 7) / 11) << room;
            }
            EXPECT_TRUE(std::all_of(guarded.begin() + room, guarded.end(),
                                    [](uint8_t b) { return b == 0xA5; }))
                << "room " << room << " after " << lead_bytes;
        }
    }
}

TEST(RawWriter, KnownStreamsByteByByte) {
    // abc: 001111100 010000010 1101100000, then the end code 00010010100.
    const std::pair<bytes, bytes> cases[] = {
        {{}, {0x12, 0x80}},
        {{'a', 'b', 'c'}, {0x3E, 0x20, 0xB6, 0x01, 0x28}},
        {{0xFF}, {0xC8, 0x94}},
    };
    for (const auto &[input, expected] : cases) {
        tavrinel::raw_writer w;
        bytes stream;
        for (uint8_t b : input) {
            uint8_t out[3];
            const auto res = w.update(std::span(&b, 1), out);
            ASSERT_EQ(res.consumed, 1u);
            stream.insert(stream.end(), out, out + res.written);
        }
        uint8_t out[3];
        const auto res = w.finish(out);
        ASSERT_EQ(res.status, tavrinel::error::ok);
        stream.insert(stream.end(), out, out + res.written);
        EXPECT_EQ(stream, expected);
    }
}

TEST(RawWriter, FinishWithoutRoomWritesNothingAndAfterItANewStreamStarts) {
    tavrinel::raw_writer w;
    guarded_buffer none(1);
    none.protect(true); // a write faults
    const uint8_t a = 'a';
    uint8_t out[16];
    ASSERT_EQ(w.update(std::span(&a, 1), out).written, 1u); // 9 bits: one byte out, one bit pending
    EXPECT_EQ(w.finish(none.span()).status, tavrinel::error::output_too_small);
    const auto res = w.finish(out);
    ASSERT_EQ(res.status, tavrinel::error::ok);
    EXPECT_EQ(w.bits(), 20u);
    EXPECT_EQ(res.written, 2u);
    // The next stream is the empty one's: 12 80.
    const auto again = w.finish(out);
    EXPECT_EQ(bytes(out, out + again.written), (bytes{0x12, 0x80}));
    EXPECT_EQ(w.bits(), 11u);
}

struct read_outcome {
    bytes data;
    tavrinel::error status;
    std::size_t consumed; // input bytes taken in all
    uint64_t bits;
};

// Reads stream through a raw_reader in random pieces into random room; each
// call's writes are checked to stay in its room (a guarded buffer).
read_outcome read_in_pieces(const bytes &stream, uint64_t seed) {
    rng r(seed);
    tavrinel::raw_reader reader;
    read_outcome o{};
    std::size_t at = 0;
    bytes piece;
    std::size_t stuck = 0;
    // Until the end code, or until the input is all taken and a call with
    // room to spare gives nothing more.
    while (!reader.done()) {
        const std::size_t n = piece_size(r, stream.size() - at);
        const std::size_t room = r.below(4) == 0 ? r.below(100000) : r.below(6);
        guarded_buffer out(room);
        const auto res = reader.update(std::span(stream).subspan(at, n), out.span());
        EXPECT_LE(res.consumed, n);
        EXPECT_LE(res.written, room);
        if (!res.done && res.written < room) {
            EXPECT_EQ(res.consumed, n); // only a full out stops early
        }
        o.data.insert(o.data.end(), out.data(), out.data() + res.written);
        at += res.consumed;
        o.consumed += res.consumed;
        if (at == stream.size() && room > 0 && res.written < room) break;
        stuck = res.consumed == 0 && res.written == 0 ? stuck + 1 : 0;
        if (stuck > 1000) {
            ADD_FAILURE() << "no progress";
            break;
        }
    }
    // After the end code the reader takes nothing more.
    uint8_t spare[4];
    const auto after = reader.update(std::span(stream).subspan(at), spare);
    EXPECT_EQ(after.consumed, 0u);
    EXPECT_EQ(after.written, 0u);
    o.status = reader.finish();
    o.bits = reader.bits();
    return o;
}

void expect_same_as_whole(const bytes &stream, const std::string &what) {
    const tavrinel::expanded whole = tavrinel::expand(stream);
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        const read_outcome o = read_in_pieces(stream, seed * 131 + stream.size());
        ASSERT_EQ(o.status, whole.result.status) << what << " seed " << seed;
        ASSERT_EQ(o.data, whole.data) << what << " seed " << seed;
        ASSERT_EQ((o.bits + 7) / 8, whole.result.consumed) << what << " seed " << seed;
        if (o.status == tavrinel::error::ok) {
            ASSERT_EQ(o.consumed, whole.result.consumed) << what;
        }
    }
}

TEST(RawReader, AnySplitGivesTheWholeBufferResult) {
    for (data_kind kind : {data_kind::weights, data_kind::text, data_kind::uniform,
                           data_kind::zeros, data_kind::every_byte}) {
        for (std::size_t n : {0u, 1u, 5u, 333u, 200000u}) {
            const bytes input = make_data(kind, n, n + 11);
            bytes stream = tavrinel::compress(input);
            expect_same_as_whole(stream, std::string(name_of(kind)) + " " + std::to_string(n));
            // Bytes after the stream are not taken.
            stream.insert(stream.end(), {0xFF, 0x00, 0x12, 0x80});
            expect_same_as_whole(stream, "with bytes after it");
        }
    }
}

TEST(RawReader, CutAndDamagedStreamsGiveTheWholeBufferResult) {
    const bytes input = make_data(data_kind::text, 3000, 5);
    const bytes stream = tavrinel::compress(input);
    for (std::size_t cut = 0; cut < stream.size(); cut += 37)
        expect_same_as_whole(bytes(stream.begin(), stream.begin() + cut),
                             "cut " + std::to_string(cut));
    expect_same_as_whole(bytes(stream.begin(), stream.end() - 1), "last byte cut");
    rng r(9);
    for (int i = 0; i < 40; ++i) {
        bytes noise(r.below(300));
        for (uint8_t &b : noise)
            b = static_cast<uint8_t>(r.next());
        expect_same_as_whole(noise, "noise " + std::to_string(i));
    }
    // The end code alone, and bits after it that change nothing.
    expect_same_as_whole({0x12, 0x80}, "end code");
    expect_same_as_whole({0x12, 0x9F}, "end code and set bits");
}

TEST(RawReader, KnownStreamFedByteByByteIntoOneByteRoom) {
    const bytes stream = {0x3E, 0x20, 0xB6, 0x01, 0x28}; // abc
    tavrinel::raw_reader reader;
    bytes data;
    std::size_t at = 0;
    while (!reader.done() && at < stream.size()) {
        uint8_t out[1];
        const auto res = reader.update(std::span(stream).subspan(at, 1), out);
        data.insert(data.end(), out, out + res.written);
        at += res.consumed;
    }
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(reader.finish(), tavrinel::error::ok);
    EXPECT_EQ(reader.bits(), 39u);
    EXPECT_EQ(data, (bytes{'a', 'b', 'c'}));
}

} // namespace
