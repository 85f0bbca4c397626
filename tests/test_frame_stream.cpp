// frame_writer and frame_reader: any split of the input and any output sizes
// give the whole-buffer calls' bytes and statuses, damaged frames fed in
// pieces, frames embedded in other data, memory, and misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data_gen.h"
#include "frame_reader.h"
#include "frame_walk.h"
#include "frame_writer.h"
#include "guarded.h"
#include "replaced_new.h"
#include "tavrinel.hpp"

// Allocations made on a thread while it counts them, and the most bytes of
// them held at once (of the first LIVE_SLOTS held, a stream's buffers).
namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0, allocated_bytes = 0, held_bytes = 0, peak_bytes = 0;
constexpr std::size_t LIVE_SLOTS = 1024;
struct live_allocation {
    void *p;
    std::size_t n;
};
thread_local live_allocation live[LIVE_SLOTS];
} // namespace

// Every allocation, counted on a thread while it counts.
void *tavrinel::testing::replaced_new_allocate(std::size_t n) noexcept {
    void *p = std::malloc(n == 0 ? 1 : n);
    if (!counting || p == nullptr) return p;
    ++allocations, allocated_bytes += n;
    for (live_allocation &a : live)
        if (a.p == nullptr) {
            a = {p, n};
            held_bytes += n;
            peak_bytes = std::max(peak_bytes, held_bytes);
            break;
        }
    return p;
}

void tavrinel::testing::replaced_new_release(void *p) noexcept {
    if (!counting) return;
    for (live_allocation &a : live)
        if (a.p == p) {
            held_bytes -= a.n;
            a = {nullptr, 0};
            break;
        }
}

namespace {

using namespace tavrinel::testing;
using bytes = std::vector<uint8_t>;
using tavrinel::error;
using tavrinel::frame_options;
using tavrinel::in_buffer;
using tavrinel::out_buffer;

struct allocation_count {
    allocation_count() {
        counting = true, allocations = allocated_bytes = held_bytes = peak_bytes = 0;
        std::fill(std::begin(live), std::end(live), live_allocation{nullptr, 0});
    }
    ~allocation_count() { counting = false; }
};

// A call may fill just part of its output, so the bytes up to out.pos are taken and the rest of
// the room is ignored.
void append(bytes &to, const out_buffer &out) {
    to.insert(to.end(), out.data.begin(), out.data.begin() + static_cast<long>(out.pos));
}

// Ends w's frame into room, call after call until nothing is pending,
// appending what each call gives to got.
void end_into(tavrinel::frame_writer &w, std::span<uint8_t> room, bytes &got) {
    for (;;) {
        out_buffer out{room};
        const auto r = w.end(out);
        ASSERT_TRUE(r);
        append(got, out);
        if (r.pending == 0) return;
    }
}

// What a stream object's calls allocated (its construction not counted).
struct counted {
    std::size_t allocations = 0, bytes = 0;
    std::size_t peak = 0; // the most bytes held at once
};

// data through w in pieces of `piece` bytes into outputs of `room` bytes,
// to the frame's end; the frame written, and what the calls allocated.
bytes write_counted(tavrinel::frame_writer &w, tavrinel::writer_options o, const bytes &data,
                    std::size_t piece, std::size_t room, counted &c) {
    bytes frame, space(room);
    frame.reserve(tavrinel::max_frame_size(data.size(), o.frame));
    allocation_count count;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        in_buffer in{std::span(data).subspan(at, std::min(piece, data.size() - at))};
        do {
            out_buffer out{space};
            const auto r = w.write(in, out);
            append(frame, out);
            if (!r) return ADD_FAILURE() << tavrinel::message(r.status), frame;
        } while (in.pos < in.data.size());
    }
    for (;;) {
        out_buffer out{space};
        const auto r = w.end(out);
        append(frame, out);
        if (!r) ADD_FAILURE() << tavrinel::message(r.status);
        if (!r || r.pending == 0) break;
    }
    c = {allocations, allocated_bytes, peak_bytes};
    return frame;
}

// frame, holding `content` bytes, through r in pieces of `piece` bytes into
// outputs of `room` bytes; the bytes read, and what the calls allocated.
bytes read_counted(tavrinel::frame_reader &r, const bytes &frame, std::size_t content,
                   std::size_t piece, std::size_t room, counted &c) {
    bytes back, space(room);
    back.reserve(content);
    allocation_count count;
    for (std::size_t at = 0; at < frame.size(); at += piece) {
        in_buffer in{std::span(frame).subspan(at, std::min(piece, frame.size() - at))};
        tavrinel::stream_result res;
        do {
            out_buffer out{space};
            res = r.read(in, out);
            append(back, out);
            if (!res) return ADD_FAILURE() << tavrinel::message(res.status), back;
        } while (in.pos < in.data.size() || res.pending > 0);
    }
    for (;;) {
        out_buffer out{space};
        const auto res = r.end(out);
        append(back, out);
        if (!res) ADD_FAILURE() << tavrinel::message(res.status);
        if (!res || res.pending == 0) break;
    }
    c = {allocations, allocated_bytes, peak_bytes};
    return back;
}

// Sizes of pieces: up to max, and now and then 0.
std::size_t piece_size(rng &r, std::size_t max) {
    // The added 1 means that an empty piece comes from the first draw alone. With max 1 a piece is
    // thus 0 or 1 byte long. max must not be 0 and must fit in 32 bits.
    return r.below(16) == 0 ? 0 : 1 + r.below(static_cast<uint32_t>(max));
}

// A frame written through a frame_writer in random pieces into outputs of
// random sizes; flush_every > 0 flushes after every so many pieces.
bytes write_in_pieces(const bytes &data, tavrinel::writer_options o, rng &r, std::size_t max_in,
                      std::size_t max_out, unsigned flush_every = 0) {
    tavrinel::frame_writer w(o);
    bytes frame, room;
    // Resizing room may move it, so an out_buffer made here holds good until the next call. The
    // loops below append its bytes to the frame before they ask for another.
    const auto next_out = [&] {
        room.resize(piece_size(r, max_out));
        return out_buffer{room};
    };
    std::size_t at = 0;
    // piece also counts empty pieces, which leave at where it was. With flush_every 3 the flushes
    // follow pieces 3, 6, 9 and so on, whatever their sizes.
    for (unsigned piece = 1; at < data.size(); ++piece) {
        in_buffer in{
            std::span(data).subspan(at, std::min(piece_size(r, max_in), data.size() - at))};
        tavrinel::stream_result res;
        // The body runs at least once, so an empty piece is passed to write too. When write stops
        // for lack of room, the same input goes on from in.pos with a fresh output; an output of 0
        // bytes just costs another round.
        do {
            out_buffer out = next_out();
            res = w.write(in, out);
            append(frame, out);
            EXPECT_TRUE(res) << tavrinel::message(res.status);
            // Gives up with what was written so far; the caller's comparison then fails as well.
            if (!res) return frame;
        } while (in.pos < in.data.size());
        at += in.data.size();
        // One flush may need several outputs. It is repeated until nothing is pending, so that the
        // next write starts with everything before it delivered.
        while (flush_every > 0 && piece % flush_every == 0) {
            out_buffer out = next_out();
            res = w.flush(out);
            append(frame, out);
            if (!res || res.pending == 0) break;
        }
    }
    // end is repeated in the same way until nothing is pending. For empty data the loop above does
    // not run, and these calls alone write the whole frame.
    for (;;) {
        out_buffer out = next_out();
        const auto res = w.end(out);
        append(frame, out);
        EXPECT_TRUE(res) << tavrinel::message(res.status);
        if (!res || res.pending == 0) return frame;
    }
}

// What a reader gave for one input: the status of the last call made, with all the bytes delivered
// up to then, including those that came before an error.
struct streamed {
    error status = error::ok;
    bytes data;
    std::vector<std::size_t> frame_ends; // input positions where frames ended
    tavrinel::stream_position at;        // the reader's position at the last call
    unsigned threads = 0;                // the reader's threads at the last call
};

// input through a frame_reader in random pieces into outputs of random
// sizes, up to the end of the input. Every byte delivered at any moment
// must be the start of checked (the content a sound reader may deliver).
streamed read_in_pieces(const bytes &input, rng &r, std::size_t max_in, std::size_t max_out,
                        tavrinel::reader_options o = {}, const bytes *checked = nullptr) {
    tavrinel::frame_reader reader(o);
    streamed s;
    bytes room;
    // Every call to the reader, read or end, goes through here. Output is appended before the
    // status is looked at, because bytes delivered along with or before an error are part of what
    // the tests compare.
    const auto call = [&](auto op) {
        room.resize(piece_size(r, max_out));
        out_buffer out{room};
        const tavrinel::stream_result res = op(out);
        // Earlier bytes were compared when they arrived, so just the part from before onwards is
        // compared now. The size test comes first and keeps std::equal from reading past the end
        // of checked.
        const std::size_t before = s.data.size();
        append(s.data, out);
        s.at = reader.position();
        s.threads = reader.threads();
        if (checked && (s.data.size() > checked->size() ||
                        !std::equal(s.data.begin() + static_cast<long>(before), s.data.end(),
                                    checked->begin() + static_cast<long>(before))))
            ADD_FAILURE() << "unchecked bytes delivered at " << before;
        s.status = res.status;
        return res;
    };
    std::size_t at = 0;
    while (at < input.size()) {
        in_buffer in{
            std::span(input).subspan(at, std::min(piece_size(r, max_in), input.size() - at))};
        // Stays on one piece until its input is used up and no output is pending. A call may stop
        // early because room ran out or because a frame ended.
        for (;;) {
            const std::size_t before = in.pos;
            const auto res = call([&](out_buffer &out) { return reader.read(in, out); });
            // An error ends the run at once. end is not called, so the status stays the one read
            // gave.
            if (!res) return s;
            // at moves on only after the whole piece, so at + in.pos is a position in the full
            // input. This comes before the break below, since a frame can end on the last byte of
            // a piece.
            if (res.frame_end) s.frame_ends.push_back(at + in.pos);
            if (in.pos == in.data.size() && res.pending == 0) break;
            // Without output room a call can do nothing; otherwise it moves.
            if (in.pos == before && res.pending == 0 && !res.frame_end) {
                ADD_FAILURE() << "no progress at " << at + in.pos;
                return s;
            }
        }
        at += in.data.size();
    }
    // end may still have bytes to deliver, so it is called until nothing is pending. Its last
    // status becomes s.status, which is how input that stops inside a frame shows up as
    // frame_truncated.
    while (call([&](out_buffer &out) { return reader.end(out); }).pending > 0) {
    }
    return s;
}

// The seed goes into the message because it fixes the random pieces, so a failing split can be run
// again.
std::string where(std::size_t seed, std::size_t max_in, std::size_t max_out) {
    return "seed " + std::to_string(seed) + ", pieces <= " + std::to_string(max_in) +
           ", outputs <= " + std::to_string(max_out);
}

// Piece and output sizes: single bytes, a few header lengths, sizes around
// a 64 KiB block, and large.
constexpr std::size_t SPLITS[][2] = {{1, 1},          {1, 70000},     {3, 9},
                                     {13, 200000},    {4096, 17},     {65535, 65537},
                                     {70000, 300000}, {300000, 4096}, {1 << 20, 1 << 20}};

TEST(FrameWriter, AnySplitGivesCompressFramesBytes) {
    for (const bool sums : {true, false})
        for (data_kind k : {data_kind::text, data_kind::uniform, data_kind::zeros}) {
            const frame_options o{16, sums};
            // The sizes are chosen around the block boundary: no data, one byte, exactly one block
            // of 65536 with nothing left over, and 3 * 65536 + 5 = 196613, which leaves a last
            // block of 5 bytes.
            for (std::size_t n :
                 {std::size_t{0}, std::size_t{1}, o.block_size(), 3 * o.block_size() + 5}) {
                const bytes data = make_data(k, n, n + 1);
                const bytes expected = tavrinel::compress_frame(data, o);
                for (std::size_t i = 0; i < std::size(SPLITS); ++i) {
                    if (SPLITS[i][0] == 1 && n > o.block_size()) continue; // slow, nothing new
                    // Each split has its own generator, so a failure does not depend on how many
                    // draws earlier splits made.
                    rng r(i + n);
                    EXPECT_EQ(write_in_pieces(data, {o}, r, SPLITS[i][0], SPLITS[i][1]), expected)
                        << name_of(k) << " " << n << " "
                        << where(i + n, SPLITS[i][0], SPLITS[i][1]);
                }
            }
        }
}

TEST(FrameWriter, FlushDeliversEverythingWrittenSoFar) {
    const bytes data = make_data(data_kind::text, 200000, 4);
    tavrinel::frame_writer w(tavrinel::writer_options{{16, true}});
    // 200000 bytes make four blocks when not flushed, but flushing after each of the 67 pieces
    // cuts many more. The overhead of 64 further blocks is added to the bound so that the one
    // output never runs out of room.
    bytes frame(tavrinel::max_frame_size(data.size(), {16}) + 64 * tavrinel::MAX_BLOCK_OVERHEAD);
    // One output serves the whole test. out.pos keeps growing, so the first out.pos bytes are all
    // that has been delivered up to that moment.
    out_buffer out{frame};
    for (std::size_t at = 0; at < data.size(); at += 3001) {
        in_buffer in{std::span(data).subspan(at, std::min<std::size_t>(3001, data.size() - at))};
        ASSERT_TRUE(w.write(in, out));
        const auto res = w.flush(out);
        ASSERT_TRUE(res && res.pending == 0);
        // A peer reading what was delivered has every byte written so far.
        tavrinel::frame_reader reader;
        // Sized for exactly the bytes written so far, at + in.data.size(). A fresh reader starts
        // again from the first byte of the frame on each round.
        bytes back(at + in.data.size());
        in_buffer delivered{std::span(frame).first(out.pos)};
        out_buffer into{back};
        const auto r = reader.read(delivered, into);
        // end has not been called yet, so the reader must take all the delivered bytes without an
        // error and without seeing the end of the frame.
        ASSERT_TRUE(r && !r.frame_end && delivered.pos == out.pos);
        ASSERT_EQ(into.pos, back.size());
        ASSERT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    }
    ASSERT_TRUE(w.end(out));
    EXPECT_EQ(tavrinel::expand_frame(std::span(frame).first(out.pos)).data, data);
    // Flushed or not, random pieces give a frame of the same content.
    rng r(5);
    // Flushes fall at random places and cut the blocks differently, so the content is compared
    // here and not the bytes of the frame.
    EXPECT_EQ(tavrinel::expand_frame(write_in_pieces(data, {{16}}, r, 5000, 700, 3)).data, data);
}

// Frames of several kinds one after another: small and large blocks, with
// and without block checksums, an empty frame and skippable frames.
struct frames {
    // content holds what a reader must deliver for file, and ends the input position after each
    // item. Skippable frames add to file and ends but not to content.
    bytes file, content;
    std::vector<std::size_t> ends;

    void add(const bytes &data, frame_options o) {
        const bytes f = tavrinel::compress_frame(data, o);
        file.insert(file.end(), f.begin(), f.end());
        content.insert(content.end(), data.begin(), data.end());
        ends.push_back(file.size());
    }
    void skip(std::size_t n) {
        // The length is stored in the byte after the first four, followed by three zeros, so n
        // must be below 256 to agree with the n filler bytes that are inserted.
        const bytes s = {0x8F, 0x54, 0x76, 0x5C, static_cast<uint8_t>(n), 0, 0, 0};
        file.insert(file.end(), s.begin(), s.end());
        file.insert(file.end(), n, 0xAB);
        ends.push_back(file.size());
    }
};

// Seven items, five of them frames with content of their own and two skippable. The block sizes
// differ between frames, so a reader has to adapt midway: 150000 bytes make three blocks of up to
// 2^16, and 300000 bytes two of up to 2^18.
frames mixed_frames() {
    frames f;
    f.add(make_data(data_kind::text, 150000, 1), {16, true});
    f.skip(3);
    f.add({}, {});
    f.add(make_data(data_kind::uniform, 70000, 2), {16, false});
    f.add(make_data(data_kind::weights, 300000, 3), {18, true});
    f.skip(0);
    f.add(make_data(data_kind::zeros, 5, 4), {});
    return f;
}

TEST(FrameReader, AnySplitGivesExpandFramesBytesAndEachFramesEnd) {
    const frames f = mixed_frames();
    // Establishes that the whole-buffer call reads the file before any split is measured against
    // the same content.
    ASSERT_EQ(tavrinel::expand_frame(f.file).data, f.content);
    for (std::size_t i = 0; i < std::size(SPLITS); ++i) {
        rng r(i);
        // Passing the content makes read_in_pieces compare the bytes call by call, so a wrong byte
        // is reported where it came out and not just at the end.
        const streamed s = read_in_pieces(f.file, r, SPLITS[i][0], SPLITS[i][1], {}, &f.content);
        EXPECT_EQ(s.status, error::ok) << where(i, SPLITS[i][0], SPLITS[i][1]);
        EXPECT_EQ(s.data, f.content) << where(i, SPLITS[i][0], SPLITS[i][1]);
        EXPECT_EQ(s.frame_ends, f.ends) << where(i, SPLITS[i][0], SPLITS[i][1]);
    }
}

TEST(FrameReader, StopsAtTheEndOfAFrameEmbeddedInOtherData) {
    const bytes data = make_data(data_kind::text, 100000, 6);
    const bytes frame = tavrinel::compress_frame(data, {16});
    bytes message = frame;
    const bytes trailer = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e'};
    message.insert(message.end(), trailer.begin(), trailer.end());
    for (std::size_t piece : {std::size_t{1}, std::size_t{777}, message.size()}) {
        tavrinel::frame_reader reader;
        bytes back(data.size());
        out_buffer out{back};
        // The input is a prefix of message that grows by piece bytes while in.pos is carried over.
        // in.pos is therefore a position in the whole message and can be compared with
        // frame.size() at the end.
        in_buffer in{std::span(message).first(std::min(piece, message.size()))};
        tavrinel::stream_result r;
        // A failed call has no frame_end, so the body runs and its first assertion stops the test
        // instead of looping.
        while (!(r = reader.read(in, out)).frame_end) {
            ASSERT_TRUE(r) << tavrinel::message(r.status);
            // The output has room for the whole content, so a call that does not end the frame has
            // no reason to leave input behind.
            ASSERT_EQ(in.pos, in.data.size());
            in = {std::span(message).first(std::min(in.data.size() + piece, message.size())),
                  in.pos};
        }
        EXPECT_FALSE(r.skippable);
        EXPECT_EQ(in.pos, frame.size()) << piece; // not a byte of the trailer taken
        EXPECT_EQ(out.pos, data.size());
        EXPECT_EQ(back, data);
        EXPECT_TRUE(reader.end(out)); // the input may end there
    }
}

// A frame of small blocks made with flush, so that every bit can be flipped
// cheaply: coded blocks ending on a byte boundary and with padding bits, a
// stored block; then a skippable frame and a frame without block checksums.
struct small_file {
    // first_frame is the length of the first frame. The flip test uses it to tell bytes under
    // block checksums from those that follow.
    bytes file, content;
    std::size_t first_frame = 0;
};

small_file small_damageable_file() {
    small_file s;
    // Each of these becomes a block of its own, because a flush follows each write. Together they
    // are 120 + 5 + 40 + 90 = 255 bytes, which keeps the number of bits to flip small.
    const std::vector<bytes> blocks = {make_data(data_kind::text, 120, 1), bytes(5, 0x00),
                                       make_data(data_kind::uniform, 40, 2),
                                       make_data(data_kind::weights, 90, 3)};
    tavrinel::frame_writer w(tavrinel::writer_options{{16, true}});
    // Generous room for the first frame. out points into this vector, so it must not be resized
    // until end has written the last byte.
    s.file.resize(4096);
    out_buffer out{s.file};
    for (const bytes &b : blocks) {
        in_buffer in{b};
        EXPECT_TRUE(w.write(in, out) && w.flush(out));
        s.content.insert(s.content.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(w.end(out));
    s.first_frame = out.pos;
    const bytes skip = {0x8F, 0x54, 0x76, 0x50, 2, 0, 0, 0, 'h', 'i'};
    const bytes second = make_data(data_kind::text, 60, 5);
    const bytes f2 = tavrinel::compress_frame(second, {16, false});
    // Cuts off the unused room before anything is appended, so that the skippable frame starts
    // right where the first frame ends.
    s.file.resize(out.pos);
    s.file.insert(s.file.end(), skip.begin(), skip.end());
    s.file.insert(s.file.end(), f2.begin(), f2.end());
    s.content.insert(s.content.end(), second.begin(), second.end());
    return s;
}

TEST(FrameReader, EveryFlipAndCutInPiecesGetsExpandFramesStatusAndBytes) {
    const small_file s = small_damageable_file();
    ASSERT_EQ(tavrinel::expand_frame(s.file).data, s.content);
    rng r(7);
    // Damage in the first frame, whose blocks are checked, cannot let a
    // wrong byte out, nor can a cut; in the second frame only the content
    // checksum guards the bytes, and they go out before its end mark.
    const auto check = [&](const bytes &damaged, bool guarded, const std::string &what) {
        // The whole-buffer call on the same damaged bytes sets the expected status and bytes, so
        // no list of statuses for each kind of damage is needed.
        const auto whole = tavrinel::expand_frame(damaged);
        // One shape feeds small pieces into larger outputs and the other large pieces into outputs
        // of at most 3 bytes, so both input and output run out in the middle of items.
        for (auto [max_in, max_out] : {std::pair{7, 50}, std::pair{200, 3}}) {
            const streamed got =
                read_in_pieces(damaged, r, max_in, max_out, {}, guarded ? &s.content : nullptr);
            ASSERT_EQ(got.status, whole.result.status) << what;
            ASSERT_EQ(got.data, whole.data) << what;
        }
    };
    for (std::size_t bit = 0; bit < 8 * s.file.size(); ++bit) {
        bytes damaged = s.file;
        // Bits are numbered from the high end of each byte: bit 0 is 0x80 of byte 0, and bit 9 is
        // 0x40 of byte 1.
        damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> bit % 8);
        check(damaged, bit / 8 < s.first_frame, "bit " + std::to_string(bit));
    }
    // A cut changes no byte, so what comes out must be a start of the content even in the second
    // frame; hence guarded is true for all of them. Cut 0 is the empty input.
    for (std::size_t cut = 0; cut < s.file.size(); ++cut)
        check(bytes(s.file.begin(), s.file.begin() + static_cast<long>(cut)), true,
              "cut at " + std::to_string(cut));
}

// The frame names blocks of 2^20 bytes and the reader is limited to 2^18. The header alone settles
// it, so the refusal must come before any buffer exists.
TEST(FrameReader, BlockSizeLimitRefusesBeforeAllocating) {
    const bytes frame = tavrinel::compress_frame(make_data(data_kind::text, 300000, 8), {20});
    tavrinel::frame_reader reader({1, 18});
    bytes room(1000);
    out_buffer out{room};
    in_buffer in{frame};
    {
        allocation_count count;
        EXPECT_EQ(reader.read(in, out).status, error::block_size_limit);
        // Read inside the scope, while the totals belong to this one call. room and frame were
        // allocated before it.
        EXPECT_EQ(allocations, 0u);
    }
    EXPECT_EQ(reader.read(in, out).status, error::block_size_limit); // kept
    EXPECT_EQ(reader.end(out).status, error::block_size_limit);
    // At the limit it is read.
    rng r(1);
    EXPECT_EQ(read_in_pieces(frame, r, 5000, 5000, {1, 20}).status, error::ok);
    // 15 and 25 lie just outside the limits from 16 to 24 that are accepted, 0 and 64 far outside.
    // The constructor takes such a value without complaint and the first read reports it.
    for (unsigned bad : {0u, 15u, 25u, 64u}) {
        tavrinel::frame_reader refused({1, bad});
        in = {frame};
        EXPECT_EQ(refused.read(in, out).status, error::bad_argument) << bad;
    }
}

// On one thread, a block's buffers are allocated once, whatever the number
// of blocks: as many allocations for a frame of 20 blocks as for one of one
// block, and no more bytes than reader_memory and writer_memory say.
TEST(FrameStream, MemoryIsACoupleOfBlocksAllocatedOnce) {
    const frame_options o{17, true};
    const tavrinel::writer_options wo{o};
    const bytes data = make_data(data_kind::weights, 20 * o.block_size() + 3, 9);
    const bytes block(data.begin(), data.begin() + static_cast<long>(o.block_size()));
    const bytes frame = tavrinel::compress_frame(data, o);
    const bytes one_block = tavrinel::compress_frame(block, o);
    // Reader: 64 KiB pieces into 4 KiB outputs, so that every block is
    // gathered into the reader's buffer and delivered from another.
    counted one, all;
    tavrinel::frame_reader first, reader;
    EXPECT_EQ(read_counted(first, one_block, block.size(), 65536, 4096, one), block);
    EXPECT_EQ(read_counted(reader, frame, data.size(), 65536, 4096, all), data);
    EXPECT_GT(one.allocations, 0u);
    EXPECT_EQ(all.allocations, one.allocations);
    EXPECT_LE(all.bytes, tavrinel::reader_memory(o.block_log, 1));
    // Writer: 1000-byte pieces into 4 KiB outputs.
    tavrinel::frame_writer first_writer(wo), writer(wo);
    EXPECT_EQ(write_counted(first_writer, wo, block, 1000, 4096, one), one_block);
    EXPECT_EQ(write_counted(writer, wo, data, 1000, 4096, all), frame);
    EXPECT_GT(one.allocations, 0u);
    EXPECT_EQ(all.allocations, one.allocations);
    EXPECT_LE(all.bytes, tavrinel::writer_memory(o.block_log, 1));
}

// On threads: the bytes and statuses of one thread, whatever the splits,
// in memory bounded by two slots a thread.
TEST(FrameStreamThreads, SameBytesAndStatusesAsOneThread) {
    const frame_options o{16, true};
    const bytes data = make_data(data_kind::weights, 40 * o.block_size() + 999, 13);
    const bytes frame = tavrinel::compress_frame(data, o);
    const frames mixed = mixed_frames();
    for (unsigned threads : {2u, 4u, 0u}) {
        const std::string t = "threads " + std::to_string(threads);
        rng r(threads);
        EXPECT_EQ(write_in_pieces(data, {o, threads}, r, 100000, 70000), frame) << t;
        EXPECT_EQ(
            tavrinel::expand_frame(write_in_pieces(data, {o, threads}, r, 30000, 9000, 7)).data,
            data)
            << t << " with flushes";
        // Small pieces go through the slots; large ones mostly straight
        // from the input into the output.
        for (auto [max_in, max_out] :
             {std::pair<std::size_t, std::size_t>{70000, 100000}, {1 << 20, 3 << 20}}) {
            const streamed s =
                read_in_pieces(mixed.file, r, max_in, max_out, {threads}, &mixed.content);
            EXPECT_EQ(s.status, error::ok) << t;
            EXPECT_EQ(s.data, mixed.content) << t;
            EXPECT_EQ(s.frame_ends, mixed.ends) << t;
        }
        // Damage anywhere among the blocks in flight: the status of one
        // thread, after the same checked blocks.
        for (std::size_t at : {std::size_t{3}, std::size_t{20}, frame.size() / 3, frame.size() / 2,
                               frame.size() - 40000, frame.size() - 5}) {
            bytes damaged = frame;
            damaged[at] ^= 0x10;
            const auto whole = tavrinel::expand_frame(damaged);
            const streamed got = read_in_pieces(damaged, r, 50000, 80000, {threads}, &data);
            EXPECT_EQ(got.status, whole.result.status) << t << " flip at " << at;
            EXPECT_EQ(got.data, whole.data) << t << " flip at " << at;
            const streamed large = read_in_pieces(damaged, r, 1 << 20, 3 << 20, {threads}, &data);
            EXPECT_EQ(large.status, whole.result.status) << t << " flip at " << at << ", large";
            EXPECT_EQ(large.data, whole.data) << t << " flip at " << at << ", large";
            const bytes cut(frame.begin(), frame.begin() + static_cast<long>(at));
            const streamed short_read = read_in_pieces(cut, r, 50000, 80000, {threads}, &data);
            EXPECT_EQ(short_read.status, error::frame_truncated) << t << " cut at " << at;
            EXPECT_EQ(short_read.data, tavrinel::expand_frame(cut).data) << t << " cut at " << at;
        }
    }
    // Memory, read and written in pieces smaller than a block into small
    // outputs, so that blocks go through the buffers: within what
    // reader_memory and writer_memory say.
    const unsigned threads = 3;
    const tavrinel::writer_options wo{o, threads};
    tavrinel::frame_reader reader({threads});
    tavrinel::frame_writer writer(wo);
    counted read, written;
    EXPECT_EQ(read_counted(reader, frame, data.size(), 30000, 5000, read), data);
    EXPECT_LE(read.bytes, tavrinel::reader_memory(o.block_log, threads));
    EXPECT_GT(read.bytes, tavrinel::reader_memory(o.block_log, threads - 1)) << "not on threads";
    EXPECT_EQ(write_counted(writer, wo, data, 65535, 5000, written), frame);
    EXPECT_LE(written.bytes, tavrinel::writer_memory(o.block_log, threads));
    EXPECT_GT(written.bytes, tavrinel::writer_memory(o.block_log, threads - 1)) << "not on threads";
}

// On threads, whole blocks of the input are coded where they are, and done
// with before write() returns: the caller may overwrite its input then. Each
// piece (some blocks, and a part of one to gather) is a copy that is
// scrambled after the call, and the frame is still that of the data.
TEST(FrameStreamThreads, InputIsFreeOnceWriteReturns) {
    const frame_options o{16, true};
    const bytes data = make_data(data_kind::weights, 37 * o.block_size() + 12345, 21);
    const bytes frame = tavrinel::compress_frame(data, o);
    for (unsigned threads : {2u, 4u, 8u}) {
        tavrinel::frame_writer w({o, threads});
        bytes got, room(tavrinel::max_frame_size(data.size(), o));
        for (std::size_t at = 0, piece = 5 * o.block_size() + 777; at < data.size(); at += piece) {
            bytes copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() +
                           static_cast<std::ptrdiff_t>(std::min(at + piece, data.size())));
            in_buffer in{copy};
            while (in.pos < in.data.size()) {
                out_buffer out{room};
                ASSERT_TRUE(w.write(in, out));
                append(got, out);
            }
            std::fill(copy.begin(), copy.end(), uint8_t{0xA5});
        }
        end_into(w, room, got);
        EXPECT_EQ(got, frame) << threads << " threads";
    }
}

// With stable_input, the blocks of a write() may still be coded from its
// input after it returns, until the next call returns: each piece is a copy
// scrambled only once the next call (a write, flush or end) has returned,
// and the frame is still that of the data. Pieces of whole blocks and of
// blocks and a part (gathered), rooms that take everything or fill (calls
// again with the same input), a flush now and then, and one thread (where
// the option changes nothing).
TEST(FrameStreamThreads, StableInputIsFreeOnceTheNextCallReturns) {
    const frame_options o{16, true};
    const bytes data = make_data(data_kind::weights, 40 * o.block_size(), 22);
    const bytes frame = tavrinel::compress_frame(data, o);
    const std::size_t whole = tavrinel::max_frame_size(data.size(), o);
    struct case_ {
        unsigned threads;
        std::size_t piece, room;
        bool flushes;
    };
    for (const case_ c :
         {case_{2, 4 * o.block_size(), whole, false},
          case_{4, 5 * o.block_size() + 777, whole, false},
          case_{8, 8 * o.block_size(), whole, false},
          case_{8, 16 * o.block_size(), 3 * o.block_size(), false},
          case_{4, 3 * o.block_size() + 100, 40000, false},
          case_{4, 6 * o.block_size(), whole, true}, case_{8, 12 * o.block_size(), 40000, true},
          case_{1, 3 * o.block_size(), whole, false}}) {
        const std::string what = std::to_string(c.threads) + " threads, pieces of " +
                                 std::to_string(c.piece) + ", room " + std::to_string(c.room) +
                                 (c.flushes ? ", flushes" : "");
        tavrinel::frame_writer w({o, c.threads, true});
        bytes got, room(c.room), previous;
        const auto scramble = [&] { std::fill(previous.begin(), previous.end(), uint8_t{0xA5}); };
        std::size_t pieces = 0;
        for (std::size_t at = 0; at < data.size(); at += c.piece) {
            bytes copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() +
                           static_cast<std::ptrdiff_t>(std::min(at + c.piece, data.size())));
            in_buffer in{copy};
            do {
                out_buffer out{room};
                ASSERT_TRUE(w.write(in, out)) << what;
                append(got, out);
                scramble();
            } while (in.pos < in.data.size());
            previous.swap(copy);
            if (c.flushes && ++pieces % 2 == 0) {
                tavrinel::stream_result r;
                do {
                    out_buffer out{room};
                    ASSERT_TRUE(r = w.flush(out)) << what;
                    append(got, out);
                    scramble();
                } while (r.pending > 0);
            }
        }
        bytes ended;
        end_into(w, room, ended);
        scramble();
        got.insert(got.end(), ended.begin(), ended.end());
        if (c.flushes)
            EXPECT_EQ(tavrinel::expand_frame(got).data, data) << what;
        else
            EXPECT_EQ(got, frame) << what;
    }
}

// On threads, the blocks done together are copied out at once, each to its
// place after the ones before: coded and stored blocks of 256 KiB mixed, so
// that their sizes differ, in pieces of a few blocks and a part of one, into
// rooms that take them all, all but the last few bytes, or about half.
TEST(FrameStreamThreads, BlocksCopiedOutTogetherKeepTheirPlaces) {
    const frame_options o{18, true};
    bytes data;
    for (int i = 0; i < 24; ++i) {
        const bytes part = make_data(i % 3 == 1 ? data_kind::uniform : data_kind::weights,
                                     o.block_size() - (i % 4 == 0 ? 1000 : 0), 40 + i);
        data.insert(data.end(), part.begin(), part.end());
    }
    const bytes frame = tavrinel::compress_frame(data, o);
    const std::size_t bound = tavrinel::encoded_block_bound(o.block_size());
    for (unsigned threads : {2u, 4u})
        for (const std::size_t piece : {4 * o.block_size() + 5000, 8 * o.block_size()})
            for (const std::size_t room_size : {8 * bound, piece - 7, piece / 2}) {
                tavrinel::frame_writer w({o, threads});
                bytes got, room(room_size);
                for (std::size_t at = 0; at < data.size(); at += piece) {
                    in_buffer in{std::span(data).subspan(at, std::min(piece, data.size() - at))};
                    do {
                        out_buffer out{room};
                        ASSERT_TRUE(w.write(in, out));
                        append(got, out);
                    } while (in.pos < in.data.size());
                }
                end_into(w, room, got);
                EXPECT_EQ(got, frame)
                    << threads << " threads, pieces of " << piece << ", room " << room_size;
            }
}

// On threads, read() leaves blocks in flight in its slots when it returns,
// and decodes the blocks of a call with many ahead straight from its input
// into its output, waiting for them: either way the caller may overwrite
// its input and its output room once the call returns. Each piece is a
// copy scrambled after its calls and each room a fresh buffer filled after
// its call and checked at the end; a damaged block among those in flight
// still gives expand_frame's bytes and status.
TEST(FrameStreamThreads, InputAndOutputAreFreeOnceReadReturns) {
    const frame_options o{16, true};
    const bytes data = make_data(data_kind::weights, 130 * o.block_size() + 999, 23);
    const bytes frame = tavrinel::compress_frame(data, o);
    bytes damaged = frame;
    damaged[frame.size() / 2] ^= 0x10;
    const auto whole = tavrinel::expand_frame(damaged);
    ASSERT_NE(whole.result.status, error::ok);
    constexpr uint8_t SCRAMBLED = 0xA5;
    struct piece_case {
        std::size_t piece, room; // 0: the whole input, room for all of the content
    };
    for (unsigned threads : {1u, 2u, 3u, 8u, 0u})
        for (const piece_case c : {piece_case{7 * o.block_size() / 2, 3 * o.block_size()},
                                   piece_case{0, 0}, piece_case{0, o.block_size() / 3}})
            for (const bytes *input : {&frame, static_cast<const bytes *>(&damaged)}) {
                const std::string t = std::to_string(threads) + " threads, pieces of " +
                                      std::to_string(c.piece) + ", room " + std::to_string(c.room) +
                                      (input == &damaged ? ", damaged" : "");
                tavrinel::frame_reader reader({threads});
                bytes got;
                std::vector<bytes> rooms; // every room given, scrambled after its call
                tavrinel::stream_result res;
                const auto call = [&](auto op) {
                    rooms.emplace_back(c.room != 0 ? c.room : data.size() + 1);
                    out_buffer out{rooms.back()};
                    res = op(out);
                    append(got, out);
                    std::fill(rooms.back().begin(), rooms.back().end(), SCRAMBLED);
                    return res;
                };
                const std::size_t piece = c.piece != 0 ? c.piece : input->size();
                for (std::size_t at = 0; at < input->size() && res; at += piece) {
                    bytes copy(input->begin() + static_cast<std::ptrdiff_t>(at),
                               input->begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(at + piece, input->size())));
                    in_buffer in{copy};
                    while (call([&](out_buffer &out) { return reader.read(in, out); }) &&
                           (in.pos < in.data.size() || res.pending > 0)) {
                    }
                    std::fill(copy.begin(), copy.end(), SCRAMBLED);
                }
                while (res && call([&](out_buffer &out) { return reader.end(out); }).pending > 0) {
                }
                const bool intact = input == &frame;
                EXPECT_EQ(res.status, intact ? error::ok : whole.result.status) << t;
                EXPECT_EQ(got, intact ? data : whole.data) << t;
                std::size_t written_after = 0;
                for (const bytes &room : rooms)
                    written_after +=
                        room.size() -
                        static_cast<std::size_t>(std::count(room.begin(), room.end(), SCRAMBLED));
                EXPECT_EQ(written_after, 0u) << t << ": rooms written after their call";
            }
}

// Destroying or resetting a reader with blocks in flight on its threads
// drops them: it returns, frees their buffers, and a reset reader reads a
// new stream from its start at once, through the same slots (small pieces
// and rooms), while the dropped blocks' jobs would still be running.
TEST(FrameStreamThreads, DestroyOrResetWithBlocksInFlight) {
    const frame_options o{18, true};
    const bytes data = make_data(data_kind::weights, 40 * o.block_size(), 24);
    const bytes frame = tavrinel::compress_frame(data, o);
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        for (const bool reset : {false, true}) {
            tavrinel::frame_reader reader({threads});
            // Room for no byte: every block read stays in its slot.
            bytes none;
            in_buffer in{frame};
            out_buffer out{none};
            ASSERT_TRUE(reader.read(in, out)) << threads;
            EXPECT_EQ(reader.position().block, 2 * reader.threads())
                << threads << ": slots not filled";
            if (!reset) continue; // destroyed with the ring full
            reader.reset();
            counted c;
            EXPECT_EQ(read_counted(reader, frame, data.size(), 50000, 70000, c), data)
                << threads << " threads, after reset";
        }
    }
}

// pending is what a call given room for it delivers: on threads, a block
// coded in place may be done behind a gathered one still being coded, and is
// not counted until that one is. Pieces of one and a half blocks mix the
// two; each call after the first gets room for exactly what was pending.
TEST(FrameStreamThreads, PendingIsWhatTheNextCallDelivers) {
    const frame_options o{16, true};
    const bytes data = make_data(data_kind::uniform, 40 * o.block_size(), 22);
    const bytes frame = tavrinel::compress_frame(data, o);
    for (unsigned threads : {2u, 4u}) {
        tavrinel::frame_writer w({o, threads});
        bytes got, room;
        for (std::size_t at = 0, piece = 3 * o.block_size() / 2; at < data.size(); at += piece) {
            in_buffer in{std::span(data).subspan(at, std::min(piece, data.size() - at))};
            std::size_t pending = 0;
            do {
                room.assign(pending, 0);
                out_buffer out{room};
                const auto r = w.write(in, out);
                ASSERT_TRUE(r);
                EXPECT_EQ(out.pos, pending) << threads << " threads, at " << at;
                append(got, out);
                pending = r.pending;
            } while (in.pos < in.data.size() || pending > 0);
        }
        room.assign(tavrinel::max_frame_size(0, o) + 2 * o.block_size(), 0);
        end_into(w, room, got);
        EXPECT_EQ(got, frame) << threads << " threads";
    }
}

TEST(FrameStream, ErrorsAreKeptUntilResetAndMisuseIsAStatus) {
    const bytes data = make_data(data_kind::text, 1000, 10);
    const bytes frame = tavrinel::compress_frame(data);
    bytes room(tavrinel::max_frame_size(data.size()));

    tavrinel::frame_writer w;
    out_buffer out{room};
    in_buffer in{data};
    ASSERT_TRUE(w.write(in, out) && w.end(out));
    EXPECT_EQ(bytes(room.begin(), room.begin() + static_cast<long>(out.pos)), frame);
    EXPECT_TRUE(w.end(out)); // ending again is harmless
    in = {data};
    EXPECT_EQ(w.write(in, out).status, error::bad_state); // data after the end
    EXPECT_EQ(w.flush(out).status, error::bad_state);
    EXPECT_EQ(w.end(out).status, error::bad_state); // kept
    w.reset();
    out = {room};
    in = {data};
    ASSERT_TRUE(w.write(in, out) && w.end(out));
    EXPECT_EQ(bytes(room.begin(), room.begin() + static_cast<long>(out.pos)), frame);

    // Positions past the buffers change nothing.
    w.reset();
    in = {data, data.size() + 1};
    EXPECT_EQ(w.write(in, out).status, error::bad_argument);
    in = {data};
    out = {room, room.size() + 1};
    EXPECT_EQ(w.write(in, out).status, error::bad_argument);
    out = {room};
    EXPECT_TRUE(w.write(in, out) && w.end(out));

    for (unsigned bad : {0u, 15u, 25u}) {
        tavrinel::frame_writer invalid(tavrinel::writer_options{{bad}});
        in = {data};
        EXPECT_EQ(invalid.write(in, out).status, error::bad_block_size);
        EXPECT_EQ(invalid.end(out).status, error::bad_block_size);
        EXPECT_EQ(in.pos, 0u);
    }

    tavrinel::frame_reader reader;
    bytes back(data.size());
    out_buffer into{back};
    EXPECT_EQ(reader.end(into).status, error::empty_input); // no byte at all
    in = {frame};
    EXPECT_EQ(reader.read(in, into).status, error::empty_input); // kept
    reader.reset();
    in = {frame};
    const auto read = reader.read(in, into);
    ASSERT_TRUE(read.frame_end && reader.end(into));
    EXPECT_EQ(back, data);
    in = {frame};
    EXPECT_EQ(reader.read(in, into).status, error::bad_state); // input after the end
    // A moved-from object refuses, never crashes.
    tavrinel::frame_reader moved = std::move(reader);
    in = {frame};
    EXPECT_EQ(reader.read(in, into).status, error::bad_state); // NOLINT(bugprone-use-after-move)
}

TEST(FrameStream, PiecesAgainstGuardPages) {
    // Each piece of input and output ends at an inaccessible page, so a
    // read or write a byte outside them faults.
    const bytes data = make_data(data_kind::text, 3 * 65536 + 100, 11);
    const bytes frame = tavrinel::compress_frame(data, {16});
    tavrinel::frame_writer w(tavrinel::writer_options{{16}});
    tavrinel::frame_reader reader;
    bytes written, back;
    rng r(12);
    for (std::size_t at = 0; at < data.size();) {
        // The added 1 makes each piece at least one byte, so the loop advances; min stops at the
        // end of the data.
        const std::size_t n = std::min<std::size_t>(1 + r.below(40000), data.size() - at);
        guarded_buffer in_piece{std::span(data).subspan(at, n)};
        in_buffer in{in_piece.span()};
        while (in.pos < n) {
            // Each call gets a new buffer, so its end sits at a guard page whatever size was
            // drawn, and the written bytes are copied out before the buffer goes.
            guarded_buffer room(1 + r.below(30000));
            out_buffer out{room.span()};
            ASSERT_TRUE(w.write(in, out));
            append(written, out);
        }
        at += n;
    }
    for (;;) {
        // At most 30 bytes at a time, so that what is left of the frame is drained over many calls
        // to end, each stopping against a guard page.
        guarded_buffer room(1 + r.below(30));
        out_buffer out{room.span()};
        const auto res = w.end(out);
        append(written, out);
        if (res.pending == 0) break;
    }
    ASSERT_EQ(written, frame);
    for (std::size_t at = 0; at < frame.size();) {
        const std::size_t n = std::min<std::size_t>(1 + r.below(30000), frame.size() - at);
        guarded_buffer in_piece{std::span(frame).subspan(at, n)};
        in_buffer in{in_piece.span()};
        // Goes on after the piece is used up while output is pending, so the next piece does not
        // start with bytes of this one still waiting.
        for (tavrinel::stream_result res; in.pos < n || res.pending > 0;) {
            guarded_buffer room(1 + r.below(40000));
            out_buffer out{room.span()};
            res = reader.read(in, out);
            ASSERT_TRUE(res);
            append(back, out);
        }
        at += n;
    }
    // All the content is out by now, so end needs no room at all and must not touch even the first
    // byte of the buffer.
    guarded_buffer none(0);
    out_buffer out{none.span()};
    EXPECT_TRUE(reader.end(out));
    EXPECT_EQ(back, data);
}

// ---- Positions, the memory limit, the header scanner ------------------------

using tavrinel::stream_position;

// Of the options just the block size is compared. Where a case gives {} for the options, it
// expects the default block_log, as no header was accepted there.
bool same_place(const stream_position &a, const stream_position &b) {
    return a.offset == b.offset && a.frame == b.frame && a.block == b.block &&
           a.options.block_log == b.options.block_log;
}

std::string place(const stream_position &p) {
    return "offset " + std::to_string(p.offset) + ", frame " + std::to_string(p.frame) +
           ", block " + std::to_string(p.block) + ", block_log " +
           std::to_string(p.options.block_log);
}

// Frames made block by block with the library's pieces, each item's place
// noted as it is written.
struct laid_out {
    // Builds the file and at the same time notes where the items start, so that a test can damage
    // a chosen item and knows the position the reader has to name.
    bytes file, content;
    std::vector<stream_position> items; // every frame header, block and end mark
    std::uint64_t frames = 0;

    void put(std::span<const uint8_t> b) { file.insert(file.end(), b.begin(), b.end()); }
    void frame(const std::vector<bytes> &blocks, frame_options o) {
        // Frames are numbered from 1, and within one the header is block 0, the blocks follow from
        // 1 and the end mark is one past the last. For three blocks that gives 0, 1, 2, 3 and 4.
        const std::uint64_t n = ++frames;
        // Noted before the bytes are put, while file.size() is still the offset at which the item
        // starts.
        items.push_back({file.size(), n, 0, o});
        // Shared by the header and the end mark, so a header must fit into END_MARK_SIZE bytes as
        // well.
        uint8_t small[tavrinel::END_MARK_SIZE];
        put(std::span(small).first(tavrinel::write_frame_header(o, small)));
        tavrinel::content_hasher hash;
        std::uint64_t at = 1;
        for (const bytes &b : blocks) {
            items.push_back({file.size(), n, at++, o});
            bytes coded(tavrinel::encoded_block_bound(b.size()));
            put(std::span(coded).first(tavrinel::encode_block(o, b, coded)));
            // The content checksum runs over the blocks as they were before encoding, in their
            // order; the end mark needs the digest after the last of them.
            hash.update(b);
            content.insert(content.end(), b.begin(), b.end());
        }
        items.push_back({file.size(), n, at, o});
        put(std::span(small).first(tavrinel::write_end_mark(hash.digest(), small)));
    }
    // Adds bytes but neither an item nor a frame number, so the next frame is numbered as if this
    // were not there.
    void skippable(std::size_t n) {
        put(bytes{0x8F, 0x54, 0x76, 0x55, static_cast<uint8_t>(n), 0, 0, 0});
        file.insert(file.end(), n, 'x');
    }
};

TEST(FrameReader, PositionNamesTheItemAtFaultWhateverWasReadPastIt) {
    laid_out f;
    const frame_options o{16, true};
    f.frame({make_data(data_kind::text, 65536, 1), make_data(data_kind::text, 65536, 2),
             make_data(data_kind::text, 1000, 3)},
            o);
    f.skippable(5);
    f.frame({make_data(data_kind::weights, 65536, 4), make_data(data_kind::weights, 500, 5)}, o);
    ASSERT_EQ(tavrinel::expand_frame(f.file).data, f.content);
    // Items: 0 A's header, 1-3 its blocks, 4 its end mark; 5 B's header, 6-7
    // its blocks, 8 its end mark.
    const auto &items = f.items;
    const auto flip = [&](std::size_t at) {
        bytes d = f.file;
        d[at] ^= 0x04;
        return d;
    };
    const auto cut = [&](std::uint64_t at) {
        return bytes(f.file.begin(), f.file.begin() + static_cast<long>(at));
    };
    bytes garbage = f.file;
    garbage.insert(garbage.end(), {'x', 'y', 'z'});
    bytes b15 = f.file; // B's header naming 2^15-byte blocks, with its check byte
    const uint8_t header15[] = {0x8F, 0x54, 0x76, 0x1A, 0x41, 0x0F, 0xDF};
    // The replacement header is as long as the one it covers, so the offsets of the items behind
    // it stay right.
    std::memcpy(&b15[items[5].offset], header15, sizeof header15);
    frame_options log15{15, true};
    // Expected positions differ by how far the header was believed. With a wrong check byte the
    // options stay default; with a right one and a bad size, block_log is the 15 it names. The
    // bytes after the last frame belong to frame 3, since A and B are 1 and 2.
    const struct {
        const char *what;
        bytes input;
        error status;
        stream_position at;
    } cases[] = {
        {"a payload byte of B's block 2", flip(items[7].offset + 20), error::block_checksum,
         items[7]},
        {"the type of A's block 2", flip(items[2].offset), error::bad_block_type, items[2]},
        {"A's content checksum", flip(items[4].offset + 3), error::content_checksum, items[4]},
        {"B's header check byte",
         flip(items[5].offset + 6),
         error::header_checksum,
         {items[5].offset, 2, 0, {}}},
        {"B's header naming 2^15-byte blocks",
         b15,
         error::bad_block_size,
         {items[5].offset, 2, 0, log15}},
        {"bytes after the last frame", garbage, error::not_a_frame, {f.file.size(), 3, 0, {}}},
        {"a cut in B's block 1", cut(items[6].offset + 100), error::frame_truncated, items[6]},
        {"a cut before B's block 2", cut(items[7].offset), error::frame_truncated, items[7]},
        {"a cut inside B's header",
         cut(items[5].offset + 3),
         error::frame_truncated,
         {items[5].offset, 2, 0, {}}},
    };
    for (const auto &c : cases) {
        // Makes sure that the damage has the status meant for the case before the pieces are
        // tried.
        ASSERT_EQ(tavrinel::expand_frame(c.input).result.status, c.status) << c.what;
        for (unsigned threads : {1u, 4u})
            for (auto [max_in, max_out] :
                 {std::pair<std::size_t, std::size_t>{7, 50}, {5000, 70000}, {1 << 20, 1 << 20}}) {
                rng r(max_in + threads);
                const streamed s = read_in_pieces(c.input, r, max_in, max_out, {threads});
                const std::string t = std::string(c.what) + ", threads " + std::to_string(threads) +
                                      ", pieces <= " + std::to_string(max_in);
                EXPECT_EQ(s.status, c.status) << t;
                EXPECT_TRUE(same_place(s.at, c.at)) << t << ": " << place(s.at);
            }
    }
    // Without an error, the item being read.
    tavrinel::frame_reader reader;
    bytes room(f.content.size());
    // The input stops 3 bytes into B's block 2. Block 1 is finished and block 2 is not, so the
    // position must name block 2.
    in_buffer in{std::span(f.file).first(items[7].offset + 3)};
    out_buffer out{room};
    while (in.pos < in.data.size())
        ASSERT_TRUE(reader.read(in, out));
    EXPECT_TRUE(same_place(reader.position(), items[7])) << place(reader.position());
}

// A reader's calls over input: each given the rest of it and rooms[i] bytes
// of output (the last room for the calls after), then end() until nothing
// is pending; what each returned and delivered.
struct reader_call {
    error status;
    std::size_t pending, delivered;
    bool operator==(const reader_call &) const = default;
};
std::vector<reader_call> reader_calls(const bytes &input, tavrinel::reader_options o,
                                      const std::vector<std::size_t> &rooms) {
    tavrinel::frame_reader reader(o);
    in_buffer in{input};
    std::vector<reader_call> calls;
    bytes room;
    bool ending = false;
    for (std::size_t i = 0; i < 100; ++i) {
        room.assign(rooms[std::min(i, rooms.size() - 1)], 0);
        out_buffer out{room};
        const bool pending = !calls.empty() && calls.back().pending > 0;
        ending = ending || (in.pos == in.data.size() && !pending);
        const auto r = ending ? reader.end(out) : reader.read(in, out);
        calls.push_back({r.status, r.pending, out.pos});
        if (!r || (ending && r.pending == 0)) break;
    }
    return calls;
}

// pending counts only bytes a call given room for them delivers: on
// threads, behind a block partly delivered, neither a block done but failed
// nor the blocks past an end mark, whose checksum is checked only once the
// blocks before it are delivered. The one-thread reader reads nothing past
// the partly delivered block, so here, after each call, the threaded reader
// reports what it does. The first block is decoded on the pool, and the
// reader reads past it while it runs, up to the frame's end or every slot in
// use, where it waits for it; the others are decoded on the caller's thread.
TEST(FrameStreamThreads, ReaderPendingIsOneThreadsBehindAPartlyDeliveredBlock) {
    const frame_options o{18, true};
    const bytes large = make_data(data_kind::text, o.block_size(), 1);
    std::vector<bytes> small;
    for (int i = 0; i < 8; ++i)
        small.push_back(make_data(data_kind::text, 4000, 2 + i));
    // A damaged block after the first; the frame ends there.
    laid_out damaged;
    damaged.frame({large, small[0], small[1]}, o);
    damaged.file[damaged.items[2].offset + 20] ^= 0x04;
    // A bad content checksum after the first block, a frame of small blocks
    // after it, read across frames; a frame of small blocks before, so that
    // the end mark takes a slot a delivered block held.
    laid_out checksum;
    checksum.frame(small, o);
    checksum.frame({large}, o);
    checksum.frame(small, o);
    const std::size_t before = 4000 * small.size();
    checksum.file[checksum.items[small.size() + 4].offset + 3] ^= 0x04;
    const struct {
        const char *what;
        const laid_out &input;
        std::size_t before; // bytes before the first large block
        bool frame_ends;
        error status;
    } cases[] = {{"a damaged block", damaged, 0, true, error::block_checksum},
                 {"a bad content checksum", checksum, before, false, error::content_checksum}};
    for (const auto &c : cases) {
        ASSERT_EQ(tavrinel::expand_frame(c.input.file).result.status, c.status) << c.what;
        for (const std::vector<std::size_t> &rooms :
             {std::vector<std::size_t>{c.before + large.size() / 2, large.size()},
              std::vector<std::size_t>{c.before + 1000, 3000, 100000}}) {
            tavrinel::reader_options one{1};
            one.frame_ends = c.frame_ends;
            const std::vector<reader_call> want = reader_calls(c.input.file, one, rooms);
            ASSERT_EQ(want.back().status, c.status) << c.what;
            for (unsigned threads : {2u, 4u}) {
                tavrinel::reader_options t{threads};
                t.frame_ends = c.frame_ends;
                const std::vector<reader_call> got = reader_calls(c.input.file, t, rooms);
                ASSERT_EQ(got.size(), want.size()) << c.what << ", threads " << threads;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(got[i].status, want[i].status) << c.what << ", call " << i;
                    EXPECT_EQ(got[i].pending, want[i].pending)
                        << c.what << ", threads " << threads << ", call " << i;
                    EXPECT_EQ(got[i].delivered, want[i].delivered) << c.what << ", call " << i;
                }
            }
        }
    }
}

TEST(FrameReader, ReadingOnAcrossFramesGivesTheSameBytesAndStatuses) {
    // Mixed frames, and many small frames with a damaged one among them.
    const frames mixed = mixed_frames();
    frames small;
    for (int i = 0; i < 300; ++i)
        small.add(make_data(data_kind::text, 1000 + 37 * static_cast<std::size_t>(i), 40 + i),
                  {16, i % 2 == 0});
    bytes damaged = small.file;
    // ends[150] is where the frame made with i = 151 starts, and 20 bytes on is past its header,
    // in its block.
    damaged[small.ends[150] + 20] ^= 0x08;
    const auto whole = tavrinel::expand_frame(damaged);
    ASSERT_NE(whole.result.status, error::ok);
    for (unsigned threads : {1u, 4u}) {
        tavrinel::reader_options o{threads};
        // With this off, reading goes on into the next frame instead of stopping at each end. No
        // call then reports frame_end, so the list of ends stays empty.
        o.frame_ends = false;
        for (auto [max_in, max_out] :
             {std::pair<std::size_t, std::size_t>{7, 50}, {70000, 100000}, {1 << 20, 3 << 20}}) {
            const std::string t =
                "threads " + std::to_string(threads) + ", pieces <= " + std::to_string(max_in);
            rng r(max_in + threads);
            const streamed s = read_in_pieces(mixed.file, r, max_in, max_out, o, &mixed.content);
            EXPECT_EQ(s.status, error::ok) << t;
            EXPECT_EQ(s.data, mixed.content) << t;
            EXPECT_TRUE(s.frame_ends.empty()) << t;
            EXPECT_EQ(read_in_pieces(small.file, r, max_in, max_out, o, &small.content).data,
                      small.content)
                << t;
            // No content is passed for checking: the damaged frame has an odd i and so no block
            // checksums, and wrong bytes may go out before its content checksum is reached. They
            // must still equal those of the whole-buffer call.
            const streamed bad = read_in_pieces(damaged, r, max_in, max_out, o);
            EXPECT_EQ(bad.status, whole.result.status) << t;
            EXPECT_EQ(bad.data, whole.data) << t;
        }
    }
}

TEST(FrameReader, MaxMemoryChoosesTheThreadsAndRefusesBeforeAllocating) {
    using tavrinel::reader_memory;
    const std::uint64_t slot = tavrinel::max_compressed_size(65536) + 65536;
    EXPECT_EQ(reader_memory(16, 1), slot);
    EXPECT_EQ(reader_memory(16, 3), 6 * slot);
    EXPECT_EQ(reader_memory(24, 1), tavrinel::max_compressed_size(1 << 24) + (1u << 24));
    EXPECT_EQ(reader_memory(15, 1), UINT64_MAX);
    EXPECT_EQ(reader_memory(25, 1), UINT64_MAX);

    const bytes data = make_data(data_kind::weights, 24 * 65536 + 7, 20);
    const bytes small_blocks = tavrinel::compress_frame(data, {16});
    const bytes large_blocks = tavrinel::compress_frame(make_data(data_kind::text, 3000, 21), {20});
    // The first frame's blocks set the threads, and the buffers stay within.
    const struct {
        unsigned threads;
        std::uint64_t limit;
        unsigned chosen;
    } cases[] = {{8, reader_memory(16, 3), 3},
                 {8, reader_memory(16, 3) - 1, 2},
                 {2, reader_memory(16, 8), 2},
                 {8, reader_memory(16, 1), 1},
                 {5, 0, 5}};
    // Read in pieces into small outputs, so that blocks go through the
    // buffers. Besides them, a reader allocates at most a ring of slots for
    // the threads asked for: two a thread, as reader_memory counts buffers.
    const auto ring = [](unsigned threads) {
        return reader_memory(16, threads) / reader_memory(16, 1) *
               sizeof(tavrinel::detail::reader_slot);
    };
    for (const auto &c : cases) {
        tavrinel::frame_reader reader({c.threads, tavrinel::MAX_BLOCK_LOG, c.limit});
        counted used;
        EXPECT_EQ(read_counted(reader, small_blocks, data.size(), 30000, 4096, used), data);
        EXPECT_EQ(reader.threads(), c.chosen) << c.limit;
        if (c.limit > 0) {
            EXPECT_LE(used.bytes, c.limit + ring(c.threads)) << c.limit;
        }
    }
    // A frame whose blocks do not fit one thread: refused at its header,
    // with nothing allocated.
    {
        tavrinel::frame_reader reader({4, tavrinel::MAX_BLOCK_LOG, reader_memory(20, 1) - 1});
        bytes back(100);
        in_buffer in{large_blocks};
        out_buffer out{back};
        allocation_count count;
        EXPECT_EQ(reader.read(in, out).status, error::block_size_limit);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(same_place(reader.position(), {0, 1, 0, {20}})) << place(reader.position());
    }
    // A later frame with larger blocks: read on fewer threads where they fit
    // (the buffers within the limit for the first frame's and then its),
    // refused where they do not fit one, once every byte of the frames
    // before it is out.
    const bytes large_data = make_data(data_kind::weights, 4 * (1 << 20) + 5, 23);
    bytes both = small_blocks, both_data = data;
    const bytes large_frame = tavrinel::compress_frame(large_data, {20});
    both.insert(both.end(), large_frame.begin(), large_frame.end());
    both_data.insert(both_data.end(), large_data.begin(), large_data.end());
    for (bool frame_ends : {true, false}) {
        rng r(22);
        tavrinel::reader_options o{4, tavrinel::MAX_BLOCK_LOG, reader_memory(20, 1)};
        o.frame_ends = frame_ends;
        const streamed fewer = read_in_pieces(both, r, 100000, 30000, o);
        EXPECT_EQ(fewer.status, error::ok);
        EXPECT_EQ(fewer.data, both_data);
        EXPECT_EQ(fewer.threads, 1u);
        {
            tavrinel::frame_reader reader(o);
            counted used;
            EXPECT_EQ(read_counted(reader, both, both_data.size(), 100000, 30000, used), both_data);
            EXPECT_LE(used.bytes, reader_memory(16, 4) + reader_memory(20, 1) + ring(4));
        }
        o.max_memory = reader_memory(16, 4);
        const streamed refused = read_in_pieces(both, r, 100000, 30000, o);
        EXPECT_EQ(refused.status, error::block_size_limit);
        EXPECT_EQ(refused.data, data);
        EXPECT_TRUE(same_place(refused.at, {small_blocks.size(), 2, 0, {20}})) << place(refused.at);
        o.max_memory = reader_memory(20, 4);
        const streamed as_many = read_in_pieces(both, r, 100000, 30000, o);
        EXPECT_EQ(as_many.status, error::ok);
        EXPECT_EQ(as_many.threads, 4u);
    }
}

// A later frame with larger blocks that fit as many threads: each slot's
// buffers give way to larger ones, and the buffers held at once stay within
// max_memory while they do (a slot's old buffer goes before its new one
// comes).
TEST(FrameReader, LargerBlocksOnAsManyThreadsStayWithinMaxMemory) {
    using tavrinel::reader_memory;
    const bytes small_data = make_data(data_kind::weights, 12 * 65536, 25);
    const bytes large_data = make_data(data_kind::uniform, 12 * 131072, 26);
    bytes both = tavrinel::compress_frame(small_data, {16}), both_data = small_data;
    const bytes large = tavrinel::compress_frame(large_data, {17});
    both.insert(both.end(), large.begin(), large.end());
    both_data.insert(both_data.end(), large_data.begin(), large_data.end());
    const unsigned threads = 4;
    tavrinel::frame_reader reader({threads, tavrinel::MAX_BLOCK_LOG, reader_memory(17, threads)});
    counted used;
    EXPECT_EQ(read_counted(reader, both, both_data.size(), 30000, 4096, used), both_data);
    EXPECT_EQ(reader.threads(), threads);
    EXPECT_GT(used.bytes, reader_memory(17, threads)) << "no buffer grew";
    EXPECT_LE(used.peak, reader_memory(17, threads));
}

// What the scanner tells of an item, to compare two scans.
struct told {
    tavrinel::detail::frame_walk::item what;
    std::size_t size;
    std::uint64_t data; // payload or skipped bytes
    std::size_t decoded;
    stream_position at;
    // Positions are compared by same_place, so two scans count as equal when offset, frame, block
    // and block size agree.
    bool operator==(const told &o) const {
        return what == o.what && size == o.size && data == o.data && decoded == o.decoded &&
               same_place(at, o.at);
    }
};

struct scanned {
    std::vector<told> items;
    error status = error::ok; // of a failed item, else of end()
};

scanned scan_in_pieces(const bytes &input, rng &r, std::size_t max_in) {
    using item = tavrinel::detail::frame_walk::item;
    tavrinel::detail::header_walk scan;
    scanned s;
    for (std::size_t at = 0; at < input.size();) {
        in_buffer in{
            std::span(input).subspan(at, std::min(piece_size(r, max_in), input.size() - at))};
        for (;;) {
            const auto step = scan.next(in);
            if (step.what == item::more) break;
            if (step.what == item::failed) return s.status = step.status, s;
            const std::uint64_t data = step.what == item::block       ? step.block.stored_size
                                       : step.what == item::skippable ? step.skip
                                                                      : 0;
            s.items.push_back(
                {step.what, step.size, data, step.block.decoded_size, scan.position()});
        }
        at += in.data.size();
    }
    s.status = scan.end();
    return s;
}

TEST(FrameScanner, TellsEveryHeaderFromAnyPiecesAndPassesOverTheRest) {
    using item = tavrinel::detail::frame_walk::item;
    const frames f = mixed_frames();
    rng r(30);
    const scanned whole = scan_in_pieces(f.file, r, f.file.size() + 1);
    ASSERT_EQ(whole.status, error::ok);
    // Each frame and skippable frame ends where the file says; the headers
    // and the bytes passed over make up the file, the blocks its content.
    std::vector<std::size_t> ends;
    std::uint64_t covered = 0, decoded = 0;
    for (const told &t : whole.items) {
        EXPECT_EQ(t.at.offset, covered);
        covered += t.size + t.data;
        decoded += t.decoded;
        if (t.what == item::end_mark || t.what == item::skippable) ends.push_back(covered);
    }
    EXPECT_EQ(ends, f.ends);
    EXPECT_EQ(covered, f.file.size());
    EXPECT_EQ(decoded, f.content.size());
    for (std::size_t max_in : {1, 3, 9, 4096, 70000}) {
        const scanned pieces = scan_in_pieces(f.file, r, max_in);
        EXPECT_EQ(pieces.status, error::ok) << max_in;
        EXPECT_TRUE(pieces.items == whole.items) << max_in;
    }
    // The input may end only where a frame ends (and no input is no frame);
    // what is not a frame stops it.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{5}, f.ends[0] - 1, f.ends[0] + 3, f.ends[2] + 10}) {
        const bytes part(f.file.begin(), f.file.begin() + static_cast<long>(cut));
        const error expected = cut == 0 ? error::empty_input : error::frame_truncated;
        EXPECT_EQ(scan_in_pieces(part, r, 1000).status, expected) << cut;
        EXPECT_EQ(tavrinel::frame_content_size(part).status, expected) << cut;
    }
    bytes garbage = f.file;
    garbage.push_back(0);
    tavrinel::detail::header_walk scan;
    in_buffer in{garbage};
    while (scan.next(in).what != item::failed) {
    }
    EXPECT_TRUE(same_place(scan.position(), {f.file.size(), 6, 0, {}})) << place(scan.position());
}

} // namespace
