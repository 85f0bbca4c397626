// A source's reading: the buffer, the pieces handed out, and the read ahead.
// Opening, checking and removing the file are the platform's
// (posix/source_file.cpp).
#include "source.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform.h"

namespace tavrinel::tool {

void source::fill(std::size_t n, std::size_t upto) {
    const std::size_t held = end_ - start_;
    if (held >= n || eof_) return;
    drop_ahead(); // the bytes read here come before them
    if (buf_.size() < upto) {
        io_buffer larger(upto);
        if (held > 0) std::memcpy(larger.data(), buf_.data() + start_, held);
        buf_ = std::move(larger);
        start_ = 0;
        end_ = held;
    } else if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, held);
        start_ = 0;
        end_ = held;
    }
    while (end_ < n && !eof_) {
        const std::size_t r = by_offset_
                                  ? read_at(fd_, buf_.data() + end_, upto - end_, offset_, name_)
                                  : read_some(fd_, buf_.data() + end_, upto - end_, name_);
        eof_ = r == 0;
        end_ += r;
        offset_ += r;
    }
}

void source::read_part(piece_ahead &a, std::size_t part, std::size_t from, std::size_t to) {
    part_read &p = a.parts[part];
    p = {to - from, 0, false};
    while (p.got < p.size && !p.eof) {
        uint8_t *const dst = a.bytes.data() + from + p.got;
        const std::size_t r = by_offset_
                                  ? read_at(fd_, dst, p.size - p.got, a.at + from + p.got, name_)
                                  : read_some(fd_, dst, p.size - p.got, name_);
        p.eof = r == 0;
        p.got += r;
    }
}

void source::wait_piece(piece_ahead &a) {
    std::exception_ptr failed;
    for (std::size_t k = 0; k < a.posted; ++k) {
        try {
            a.threads[k]->wait();
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) {
        a.posted = 0;
        std::rethrow_exception(failed);
    }
}

source::piece_ahead &source::take_oldest() {
    piece_ahead &a = ahead_[first_ahead_];
    first_ahead_ = (first_ahead_ + 1) % READ_DEPTH;
    --pieces_ahead_;
    return a;
}

void source::drop_ahead() {
    while (pieces_ahead_ > 0) {
        piece_ahead &a = take_oldest();
        try {
            wait_piece(a);
        } catch (...) {
        }
        a.posted = 0;
    }
}

void source::stop_reading() {
    for (piece_ahead &a : ahead_)
        for (std::unique_ptr<io_thread> &t : a.threads)
            t.reset(); // waits for a read in flight
}

void source::land() {
    if (pieces_ahead_ == 0) return;
    piece_ahead &a = take_oldest();
    try {
        wait_piece(a);
    } catch (...) {
        drop_ahead();
        throw;
    }
    // Every byte buffered was handed out before the read ahead began. The
    // piece is the parts up to the first short one, at the file's end (bytes
    // after it, of a file that grew meanwhile, are left out, and so are the
    // pieces after it).
    std::swap(buf_, a.bytes);
    start_ = end_ = 0;
    for (std::size_t k = 0; k < a.posted && !eof_; ++k) {
        end_ += a.parts[k].got;
        eof_ = a.parts[k].eof;
    }
    offset_ += end_;
    a.posted = 0;
    if (eof_ || end_ < a.size) drop_ahead();
}

void source::leave_last_piece() {
    if (!keep_last_ || !handed_out_) return;
    handed_out_ = false;
    const std::size_t held = end_ - start_;
    if (kept_.size() < buf_.size()) kept_.resize(buf_.size());
    if (held > 0) std::memcpy(kept_.data(), buf_.data() + start_, held);
    std::swap(buf_, kept_);
    start_ = 0;
    end_ = held;
}

bool source::post_piece(piece_ahead &a) {
    if (a.bytes.size() < a.size) a.bytes.resize(a.size);
    const std::size_t n = a.size;
    const std::size_t parts =
        by_offset_ ? std::clamp<std::size_t>(n / READ_PART, 1, READ_THREADS) : 1;
    // Where a thread cannot be had, the parts after the last posted are read
    // when wanted (fill).
    for (std::size_t k = 0; k < parts; ++k) {
        if (!a.threads[k]) a.threads[k] = std::make_unique<io_thread>();
        const std::size_t from = n / parts * k, to = k + 1 == parts ? n : from + n / parts;
        if (!a.threads[k]->post([this, &a, k, from, to] { read_part(a, k, from, to); }))
            return false;
        a.posted = k + 1;
    }
    return true;
}

void source::read_ahead(std::size_t n) {
    const std::size_t depth = by_offset_ && n / READ_PART > 1 ? READ_DEPTH : 1;
    if (pieces_ahead_ == 0) first_ahead_ = 0; // one piece ahead: one buffer for it
    while (pieces_ahead_ < depth) {
        const piece_ahead *const last =
            pieces_ahead_ > 0 ? &ahead_[(first_ahead_ + pieces_ahead_ - 1) % READ_DEPTH] : nullptr;
        piece_ahead &a = ahead_[(first_ahead_ + pieces_ahead_) % READ_DEPTH];
        a.at = last != nullptr ? last->at + last->size : offset_;
        a.size = n;
        const bool whole = post_piece(a);
        if (a.posted > 0) ++pieces_ahead_;
        if (!whole) break;
    }
}

std::span<const uint8_t> source::next(std::size_t n) {
    leave_last_piece();
    land();
    // A first piece of several parts is read in parallel too.
    if (end_ == start_ && !eof_ && by_offset_ && n / READ_PART > 1) {
        read_ahead(n); // and the pieces after it
        land();
    }
    fill(n, n);
    const std::size_t got = std::min(n, end_ - start_);
    const std::span<const uint8_t> piece(buf_.data() + start_, got);
    start_ += got;
    if (start_ == end_) start_ = end_ = 0;
    total_ += got;
    handed_out_ = got > 0;
    if (end_ == 0 && !eof_ && is_regular()) read_ahead(n); // the next piece, while this one is used
    return piece;
}

std::span<const uint8_t> source::peek(std::size_t n) {
    leave_last_piece();
    land();
    fill(n, std::max(n, SOURCE_BUFFER));
    return {buf_.data() + start_, std::min(n, end_ - start_)};
}

bool source::at_end() {
    return peek(1).empty();
}

} // namespace tavrinel::tool
