// frame_scanner, the public header scanner: every item of a file of frames
// and skippable frames at its offset from any split of the input, and each
// way the input can be cut or its headers damaged, with its status and the
// item at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_gen.h"
#include "tavrinel.hpp"

namespace {

using namespace tavrinel::testing;
using tavrinel::error;
using tavrinel::frame_scanner;
using item = frame_scanner::item;
using bytes = std::vector<std::uint8_t>;

// A skippable frame of n data bytes (docs/format.md, section 2).
bytes skippable_frame(const bytes &data) {
    // The length goes out as four bytes, lowest first, so 100 data bytes give 0x64, 0, 0, 0. Data
    // of 4 GiB or more would lose its high bits here and no longer match its header.
    const auto n = static_cast<std::uint32_t>(data.size());
    bytes f = {0x8f,
               0x54,
               0x76,
               0x5a,
               static_cast<std::uint8_t>(n),
               static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 24)};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The two vectors must be different objects, since a vector may not insert a range of its own
// elements.
void append(bytes &to, const bytes &more) {
    to.insert(to.end(), more.begin(), more.end());
}

// What the scanner told of one item, and where.
struct told {
    frame_scanner::step step;
    tavrinel::stream_position at;
};

// When an item fails it is also the last entry of items, so a failed scan holds one entry more
// than the items told before the fault.
struct scan_result {
    std::vector<told> items;
    error status = error::ok;     // of the failed item, else end()'s
    tavrinel::stream_position at; // the failed item, else where the input ended
};

// Scans input given in pieces of `piece` bytes.
scan_result scan(const bytes &input, std::size_t piece) {
    // One scanner serves all pieces, so a header begun in one piece can be finished in the next. A
    // piece of 0 would never advance through a non-empty input; an empty input skips the loop and
    // leaves the verdict to end().
    frame_scanner scanner;
    scan_result r;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        // The last piece is trimmed to what is left, as subspan may not reach past the input: 10
        // bytes in pieces of 7 give 7 and 3.
        tavrinel::in_buffer in{std::span(input).subspan(at, std::min(piece, input.size() - at))};
        for (frame_scanner::step s; (s = scanner.next(in)).what != item::more;) {
            // The position is taken before next() is called again, while it still names the start
            // of this item.
            r.items.push_back({s, scanner.position()});
            // A failure ends the scan without calling end(), so the status and position are those
            // of the failed item.
            if (s.what == item::failed) return r.status = s.status, r.at = scanner.position(), r;
        }
        // The next piece starts a new buffer, so bytes left unread in this one would be skipped.
        EXPECT_EQ(in.pos, in.data.size()) << "more before the piece is used up";
    }
    // Only end() can tell a complete input from one that stops inside an item, because next() asks
    // for more in both cases.
    r.status = scanner.end();
    r.at = scanner.position();
    return r;
}

std::string where(const tavrinel::stream_position &p) {
    return "offset " + std::to_string(p.offset) + ", frame " + std::to_string(p.frame) +
           ", block " + std::to_string(p.block);
}

TEST(FrameScan, TellsEveryItemAtItsOffsetFromAnySplit) {
    // With 64 KiB blocks, 150000 bytes make blocks of 65536, 65536 and 18928, and the 70000 bytes
    // below make 65536 and 4464.
    const bytes weights = make_data(data_kind::weights, 150000, 1);
    const bytes uniform = make_data(data_kind::uniform, 70000, 2);
    const bytes a = tavrinel::compress_frame(weights, {16, true});
    const bytes b = tavrinel::compress_frame(uniform, {16, false});
    // A skippable frame whose data is a whole frame: passed over, not read.
    bytes file = a;
    // If the scanner looked inside this data, the items of the inner frame would turn up in the
    // list and break the expected kinds.
    append(file, skippable_frame(tavrinel::compress_frame(weights, {20})));
    append(file, tavrinel::compress_frame(bytes{}, tavrinel::frame_options{}));
    append(file, b);

    const scan_result whole = scan(file, file.size());
    ASSERT_EQ(whole.status, error::ok);
    // 3 coded blocks of 64 KiB at most, the skippable frame, an empty frame,
    // then 2 stored blocks without checksums.
    const std::vector<item> kinds = {item::frame,    item::block,     item::block, item::block,
                                     item::end_mark, item::skippable, item::frame, item::end_mark,
                                     item::frame,    item::block,     item::block, item::end_mark};
    // This must stop the test on a mismatch, because the code below indexes items up to 11.
    ASSERT_EQ(whole.items.size(), kinds.size());
    std::uint64_t offset = 0, frame = 0, decoded = 0;
    std::vector<std::uint64_t> checksums;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const told &t = whole.items[i];
        EXPECT_EQ(t.step.what, kinds[i]) << i;
        // Checked before this item's sizes are added, so each item must start exactly where the
        // previous one's header and data ended, with no gap or overlap.
        EXPECT_EQ(t.at.offset, offset) << i;
        offset += t.step.header_size + t.step.data_size;
        if (t.step.what == item::frame) ++frame;
        // A skippable frame takes no number of its own but reports that of the frame to come: item
        // 5 reports 2, and so does the empty frame after it, while the last frame is 3.
        EXPECT_EQ(t.at.frame, t.step.what == item::skippable ? frame + 1 : frame) << i;
        if (t.step.what == item::block) {
            decoded += t.step.block.decoded_size;
            EXPECT_EQ(t.step.data_size, t.step.block.stored_size) << i;
        }
        if (t.step.what == item::end_mark) checksums.push_back(t.step.block.content_checksum);
    }
    EXPECT_EQ(offset, file.size());
    EXPECT_EQ(decoded, weights.size() + uniform.size());
    const std::size_t empty_frame = tavrinel::FRAME_HEADER_SIZE + tavrinel::END_MARK_SIZE;
    EXPECT_EQ(whole.items[5].step.header_size, 8u); // magic number and length
    // The skippable data is what remains of the file once the three real frames and its own 8-byte
    // header are taken away.
    EXPECT_EQ(whole.items[5].step.data_size,
              file.size() - a.size() - b.size() - empty_frame - whole.items[5].step.header_size);
    EXPECT_EQ(whole.items[3].step.block.decoded_size, 150000u - 2 * 65536u);
    // Blocks count from 1 within their frame, so the third block is 3.
    EXPECT_EQ(whole.items[3].at.block, 3u);
    EXPECT_EQ(whole.items[1].step.block.type, tavrinel::block_type::coded);
    EXPECT_EQ(whole.items[9].step.block.type, tavrinel::block_type::stored);
    EXPECT_EQ(whole.items[8].step.options.block_checksums, false);
    EXPECT_EQ(whole.items[1].step.header_size, tavrinel::MAX_BLOCK_OVERHEAD); // coded, checksum
    EXPECT_EQ(whole.items[9].step.header_size, 4u); // stored, no checksum: type and size
    // Hashes the original data afresh, to compare with the checksums read from the end marks. The
    // empty frame has one too, that of no bytes, while the skipped inner frame adds none.
    const auto digest = [](const bytes &data) {
        tavrinel::content_hasher h;
        h.update(data);
        return h.digest();
    };
    EXPECT_EQ(checksums,
              (std::vector<std::uint64_t>{digest(weights), digest({}), digest(uniform)}));

    // Pieces of 1, 2 and 7 bytes are shorter than the 8-byte skippable header, so it has to be
    // gathered over several calls.
    for (std::size_t piece : {1, 2, 7, 11, 4096}) {
        const scan_result split = scan(file, piece);
        EXPECT_EQ(split.status, error::ok) << piece;
        ASSERT_EQ(split.items.size(), whole.items.size()) << piece;
        for (std::size_t i = 0; i < whole.items.size(); ++i) {
            const told &s = split.items[i], &w = whole.items[i];
            EXPECT_TRUE(s.step.what == w.step.what && s.step.header_size == w.step.header_size &&
                        s.step.data_size == w.step.data_size && s.at.offset == w.at.offset &&
                        s.at.block == w.at.block)
                << "piece " << piece << ", item " << i;
        }
    }
}

TEST(FrameScan, TellsWhereAndWhyTheInputIsCutOrItsHeadersDamaged) {
    // 1000 bytes fit one block, so the intact frame gives exactly three items: header, block 1 and
    // end mark.
    const bytes frame = tavrinel::compress_frame(make_data(data_kind::text, 1000, 3), {16});
    const std::size_t block = tavrinel::FRAME_HEADER_SIZE; // the first block's header
    const std::size_t end_mark = frame.size() - tavrinel::END_MARK_SIZE;
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        bytes b = frame;
        b[at] = value;
        return b;
    };
    // n must not exceed the size of b.
    const auto cut = [](const bytes &b, std::size_t n) { return bytes(b.begin(), b.begin() + n); };
    bytes garbage = frame;
    append(garbage, {'x', 'y', 'z', 'w'});
    bytes two = frame;
    append(two, frame);
    const bytes skip = skippable_frame(bytes(100, 7));

    struct bad_case {
        const char *name;
        bytes input;
        error status;
        std::uint64_t offset, frame, block; // the item at fault, or being read at the end
        // A block or skippable frame counts as told once its header is complete, even if its data
        // is cut: the cut payload expects 2, the frame header and the block.
        std::size_t told;                   // items told before it
    };
    // An end mark is numbered after the last block, hence block 2 when it is cut. The rows
    // changing byte 4 leave the check byte as it was, yet expect their own status and not
    // header_checksum.
    const bad_case cases[] = {
        {"empty input", {}, error::empty_input, 0, 0, 0, 0},
        {"cut in the frame header", cut(frame, 5), error::frame_truncated, 0, 1, 0, 0},
        {"cut in a block header", cut(frame, block + 3), error::frame_truncated, block, 1, 1, 1},
        {"cut in a payload", cut(frame, block + 20), error::frame_truncated, block, 1, 1, 2},
        {"cut in the end mark", cut(frame, end_mark + 4), error::frame_truncated, end_mark, 1, 2,
         2},
        {"cut in the second frame", cut(two, frame.size() + 3), error::frame_truncated,
         frame.size(), 2, 0, 3},
        {"cut in a skippable frame's data", cut(skip, 50), error::frame_truncated, 0, 1, 0, 1},
        {"garbage after a frame", garbage, error::not_a_frame, frame.size(), 2, 0, 3},
        {"not a frame", {'n', 'o', 't', ' ', 'a', ' ', 'f'}, error::not_a_frame, 0, 1, 0, 0},
        {"header check byte", changed(6, frame[6] ^ 1), error::header_checksum, 0, 1, 0, 0},
        {"reserved bits", changed(4, 0x45), error::reserved_bits, 0, 1, 0, 0},
        {"unknown version", changed(4, 0x81), error::unsupported_version, 0, 1, 0, 0},
        {"unknown block type", changed(block, 7), error::bad_block_type, block, 1, 1, 1},
        {"a block larger than the block size", changed(block + 3, 0xff), error::bad_block_size,
         block, 1, 1, 1},
    };
    for (const bad_case &c : cases) {
        // The last size exceeds the input, so everything arrives in one piece; the small ones
        // split the headers.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.input.size() + 1}) {
            const scan_result r = scan(c.input, piece);
            const std::string t = std::string(c.name) + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(r.status, c.status) << t;
            // A cut input is told by end(), a damaged item as an item that failed.
            const bool failed =
                c.status != error::frame_truncated && c.status != error::empty_input;
            // Garbage after a frame, for example, gives the frame's 3 items and the failed one, 4
            // in all, while a cut in the second frame gives just 3.
            ASSERT_EQ(r.items.size(), c.told + (failed ? 1 : 0)) << t;
            EXPECT_TRUE(r.at.offset == c.offset && r.at.frame == c.frame && r.at.block == c.block)
                << t << ": " << where(r.at);
        }
    }
}

TEST(FrameScan, KeepsAFailureUntilReset) {
    const bytes frame =
        tavrinel::compress_frame(make_data(data_kind::text, 1000, 4), tavrinel::frame_options{});
    bytes damaged = frame;
    // Byte 6 is the header's check byte, so flipping a bit of it makes an otherwise good header
    // fail.
    damaged[6] ^= 1;
    frame_scanner scanner;
    tavrinel::in_buffer in{damaged};
    const frame_scanner::step s = scanner.next(in);
    ASSERT_EQ(s.what, item::failed);
    EXPECT_EQ(s.status, error::header_checksum);
    // A good frame after it changes nothing, and nothing of it is read.
    tavrinel::in_buffer good{frame};
    EXPECT_EQ(scanner.next(good).status, error::header_checksum);
    EXPECT_EQ(good.pos, 0u);
    // The kept failure wins over whatever end() would say about where the input stopped.
    EXPECT_EQ(scanner.end(), error::header_checksum);
    scanner.reset();
    // The same buffer serves again because the refused call left it at 0, and offset 0 below shows
    // that reset() also forgot the damaged input's position.
    EXPECT_EQ(scanner.next(good).what, item::frame);
    EXPECT_EQ(scanner.position().offset, 0u);
}

TEST(ChooseThreads, TakesTheRequestOrOnePerCoreWithinTheWorkAndTheMaximum) {
    EXPECT_EQ(tavrinel::choose_threads(4, 100), 4u);
    EXPECT_EQ(tavrinel::choose_threads(4, 3), 3u);
    // No work still gets one thread, never zero.
    EXPECT_EQ(tavrinel::choose_threads(4, 0), 1u);
    EXPECT_EQ(tavrinel::choose_threads(1000), tavrinel::MAX_THREADS);
    // The core count varies by machine, but one unit of work caps the result at 1 everywhere.
    EXPECT_EQ(tavrinel::choose_threads(0, 1), 1u);
}

} // namespace
