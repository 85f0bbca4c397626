#include "stream_loops.h"

#include <algorithm>

#include "messages.h"
#include "signals.h"
#include "sizes.h"

namespace tavrinel::tool {

namespace {

// Input is handed to the library in pieces of PIECE bytes (or of a block,
// if larger), each piece one call; on threads, a block a thread. Compressing
// on threads, the whole blocks of a piece are coded in parallel where they
// are, and still being coded while the next piece is read and handed over
// (writer_options::stable_input): the call waits for them once the next
// piece's blocks are queued, so the ring of two slots a thread holds both
// (512 MB on 8 threads, medians of two sets: 0.066-0.069 s, two blocks a
// thread 0.073-0.076 s; docs/performance.md, "The tool: storing, and
// scaling on eight cores"). Expanding, the reader keeps its blocks in
// flight across calls (on 8 threads, 4 to 16 MiB alike; "The tool").
constexpr std::size_t PIECE = std::size_t{4} << 20;
constexpr std::size_t MAX_PIECE = std::size_t{16} << 20;

std::size_t threaded_piece(unsigned threads) {
    return std::clamp(std::size_t{threads} << 20, PIECE, MAX_PIECE);
}

std::size_t room_left(const out_buffer &out) {
    return out.data.size() - out.pos;
}

// The library's pool starts its workers when a streaming object first asks
// for them: with every signal blocked here, so that they inherit the mask
// and signals reach the main thread only.
template <typename object, typename options> object made_with_signals_blocked(const options &o) {
    blocked_signals blocked;
    return object(o);
}

// A failure of reading frames, named as gzip and zstd users expect: what is
// wrong, and the frame and block where.
failure reading_failure(const source &in, error e, const stream_position &at) {
    const std::string name = in.name() + ": ";
    switch (e) {
    case error::not_a_frame:
        if (at.offset == 0) return {name + std::string(reading_message(e, false))};
        return {name + std::string(reading_message(e, true)) + " (at byte " +
                std::to_string(at.offset) + ")"};
    case error::content_checksum:
        return {name + std::string(message(e)) + " (frame " + std::to_string(at.frame) + ")"};
    default:
        break;
    }
    if (at.block == 0 && e == error::bad_block_size) // a header naming a size outside the format's
        return {name + "unsupported block size 2^" + std::to_string(at.options.block_log) +
                " in the frame header (2^" + std::to_string(MIN_BLOCK_LOG) + " to 2^" +
                std::to_string(MAX_BLOCK_LOG) + " bytes)"};
    if (at.block == 0) return {name + std::string(message(e))};
    return {name + std::string(message(e)) + " (block " + std::to_string(at.block) + " of frame " +
            std::to_string(at.frame) + ")"};
}

// A frame refused by the memory limit: its blocks do not fit one thread.
failure memory_failure(const source &in, const frame_reader &reader, uint64_t limit) {
    const stream_position at = reader.position();
    return {in.name() + ": frame " + std::to_string(at.frame) + " has " +
            size_text(at.options.block_size(), size_rounding::tenths_up) +
            " blocks: expanding them takes " +
            size_text(reader_memory(at.options.block_log, 1), size_rounding::tenths_up) +
            ", above the memory limit of " + size_text(limit, size_rounding::tenths_down) +
            " (--memory=SIZE raises it)"};
}

// The threads whose buffers fit the memory limit, at least one.
unsigned writing_threads(const work_settings &s) {
    unsigned threads = s.threads;
    while (threads > 1 && writer_memory(s.options.block_log, threads) > s.memory_limit)
        --threads;
    return threads;
}

// Counts into sum the frames, blocks and skippable frames whose headers are
// in i (scan keeps a header cut across calls). Throws a failure naming in
// where the bytes are not frames.
void tally(frame_scanner &scan, in_buffer &i, file_summary &sum, const source &in) {
    using item = frame_scanner::item;
    for (frame_scanner::step s; (s = scan.next(i)).what != item::more;) {
        switch (s.what) {
        case item::failed:
            throw reading_failure(in, s.status, scan.position());
        case item::skippable:
            ++sum.skippable;
            sum.skippable_bytes += s.header_size + s.data_size;
            break;
        case item::frame:
            sum.frames.push_back({.options = s.options, .compressed = s.header_size});
            break;
        case item::block: {
            frame_summary &f = sum.frames.back();
            ++f.blocks;
            ++(s.block.type == block_type::coded ? f.coded : f.stored);
            f.decoded += s.block.decoded_size;
            f.compressed += s.header_size + s.data_size;
            break;
        }
        case item::end_mark:
            sum.frames.back().compressed += s.header_size;
            sum.frames.back().checksum = s.block.content_checksum;
            break;
        case item::more:
            break;
        }
    }
}

// The output room a frame writer or reader fills, handed whole to the sink
// by put(), which also moves the progress line, and with a summary, takes
// the headers of what it hands into it.
class output_room {
  public:
    output_room(std::size_t size, source &in, sink &out, progress &p,
                file_summary *summary = nullptr)
        : buffer_(size), to_(buffer_.span()), in_(in), out_(out), p_(p), summary_(summary) {}

    out_buffer &to() { return to_; }

    void put() {
        if (summary_ != nullptr) {
            in_buffer written{{buffer_.data(), to_.pos}};
            tally(scan_, written, *summary_, in_);
        }
        out_.put(buffer_, to_.pos);
        to_ = {buffer_.span()};
        p_.update(in_.total(), out_.total());
    }

  private:
    io_buffer buffer_;
    out_buffer to_;
    source &in_;
    sink &out_;
    progress &p_;
    file_summary *summary_;
    frame_scanner scan_;
};

} // namespace

frame_summary compress_frames(source &in, sink &out, const work_settings &s, progress &p) {
    const unsigned threads = writing_threads(s);
    // On threads, a piece's blocks are still being coded when the next piece
    // is read and handed over: the source keeps each piece until the call
    // after next (writer_options::stable_input).
    auto writer =
        made_with_signals_blocked<frame_writer>(writer_options{s.options, threads, threads > 1});
    if (threads > 1) in.keep_last_piece();
    // Room for a piece's blocks, each coded in one pass where it is.
    const std::size_t block = s.options.block_size();
    const std::size_t piece = std::max(threaded_piece(threads), block);
    file_summary written;
    output_room room(piece / block * encoded_block_bound(block) + FRAME_HEADER_SIZE + END_MARK_SIZE,
                     in, out, p, &written);
    const auto check = [&](const stream_result &r) {
        if (!r) throw failure{in.name() + ": " + std::string(message(r.status))};
    };
    while (true) {
        in_buffer i{in.next(piece)};
        if (i.data.empty()) break;
        while (i.pos < i.data.size()) {
            check(writer.write(i, room.to()));
            room.put();
        }
    }
    stream_result r;
    do {
        check(r = writer.end(room.to()));
        room.put();
    } while (r.pending > 0);
    return written.frames.empty() ? frame_summary{} : written.frames.front(); // one frame
}

void expand_frames(source &in, sink &out, const work_settings &s, progress &p) {
    // Frames one after another are one stream of bytes to the tool: the
    // reader reads on across their ends.
    // The reader takes 0 for no limit; --memory=0 is the least, which no
    // frame fits.
    const uint64_t limit = std::max<uint64_t>(s.memory_limit, 1);
    auto reader = made_with_signals_blocked<frame_reader>(
        reader_options{s.threads, MAX_BLOCK_LOG, limit, false});
    // Output room, written out whenever it has less than half left (or less
    // than a block): twice PIECE, room for a piece's blocks on one thread,
    // where they are decoded straight into it. On more threads they are
    // copied into it from the reader's slots, so a larger room would only
    // be more fresh pages for the main thread to fault in (8 MiB against 16
    // on 8 threads: 0.097 s against 0.102 s for 512 MB; docs/performance.md).
    const std::size_t piece = threaded_piece(s.threads), full_room = 2 * PIECE;
    output_room room(full_room, in, out, p);
    // Every checked byte goes out before the error is told.
    const auto check = [&](const stream_result &r) {
        if (r) return;
        room.put();
        if (r.status == error::block_size_limit) throw memory_failure(in, reader, s.memory_limit);
        throw reading_failure(in, r.status, reader.position());
    };
    while (true) {
        in_buffer i{in.next(piece)};
        if (i.data.empty()) break;
        while (i.pos < i.data.size()) {
            if (room_left(room.to()) <
                std::max(full_room / 2, reader.position().options.block_size()))
                room.put();
            check(reader.read(i, room.to()));
        }
    }
    stream_result r;
    do {
        check(r = reader.end(room.to()));
        room.put();
    } while (r.pending > 0);
}

file_summary list_frames(source &in) {
    frame_scanner scan;
    file_summary sum;
    while (true) {
        in_buffer i{in.next(PIECE)};
        if (i.data.empty()) break;
        tally(scan, i, sum, in);
    }
    if (const error e = scan.end(); e != error::ok) throw reading_failure(in, e, scan.position());
    return sum;
}

namespace {

// Pieces of the bare stream's input, and the output room for each.
constexpr std::size_t RAW_PIECE = std::size_t{1} << 20;
constexpr std::size_t RAW_ROOM = std::size_t{4} << 20;

} // namespace

void compress_raw(source &in, sink &out) {
    io_buffer room(max_compressed_size(RAW_PIECE));
    raw_writer w;
    for (std::span<const uint8_t> piece; !(piece = in.next(RAW_PIECE)).empty();) {
        const raw_write_result r = w.update(piece, room.span());
        out.write(room.data(), r.written); // room holds all of a piece's stream
    }
    const raw_write_result r = w.finish(room.span());
    out.write(room.data(), r.written);
}

void expand_raw(source &in, sink &out) {
    io_buffer room(RAW_ROOM);
    raw_reader reader;
    while (!reader.done()) {
        const std::span<const uint8_t> piece = in.next(RAW_PIECE);
        if (piece.empty()) break;
        for (std::size_t at = 0; at < piece.size() && !reader.done();) {
            const raw_read_result r = reader.update(piece.subspan(at), room.span());
            out.write(room.data(), r.written);
            at += r.consumed;
            if (r.done && at < piece.size())
                throw failure{in.name() + ": trailing data after the stream"};
        }
    }
    if (reader.done() && !in.at_end())
        throw failure{in.name() + ": trailing data after the stream"};
    if (reader.finish() != error::ok)
        throw failure{in.name() + ": " + std::string(message(reader.finish()))};
}

} // namespace tavrinel::tool
