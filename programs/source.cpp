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

void source::read_part(std::size_t part, std::size_t from, std::size_t to) {
    part_read &p = parts_[part];
    p = {to - from, 0, false};
    while (p.got < p.size && !p.eof) {
        uint8_t *const dst = spare_.data() + from + p.got;
        const std::size_t r = by_offset_
                                  ? read_at(fd_, dst, p.size - p.got, offset_ + from + p.got, name_)
                                  : read_some(fd_, dst, p.size - p.got, name_);
        p.eof = r == 0;
        p.got += r;
    }
}

void source::wait_ahead() {
    std::exception_ptr failed;
    for (std::size_t k = 0; k < ahead_parts_; ++k) {
        try {
            ahead_[k]->wait();
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) {
        ahead_parts_ = 0;
        std::rethrow_exception(failed);
    }
}

void source::land() {
    if (ahead_parts_ == 0) return;
    wait_ahead();
    // Every byte buffered was handed out before the read ahead began. The
    // piece is the parts up to the first short one, at the file's end (bytes
    // after it, of a file that grew meanwhile, are left out).
    std::swap(buf_, spare_);
    start_ = end_ = 0;
    for (std::size_t k = 0; k < ahead_parts_ && !eof_; ++k) {
        end_ += parts_[k].got;
        eof_ = parts_[k].eof;
    }
    offset_ += end_;
    ahead_parts_ = 0;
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

void source::read_ahead(std::size_t n) {
    if (spare_.size() < n) spare_.resize(n);
    const std::size_t parts =
        by_offset_ ? std::clamp<std::size_t>(n / READ_PART, 1, READ_THREADS) : 1;
    // Where a thread cannot be had, the parts after the last posted are read
    // when wanted (fill).
    for (std::size_t k = 0; k < parts; ++k) {
        if (!ahead_[k]) ahead_[k] = std::make_unique<io_thread>();
        const std::size_t from = n / parts * k, to = k + 1 == parts ? n : from + n / parts;
        if (!ahead_[k]->post([this, k, from, to] { read_part(k, from, to); })) break;
        ahead_parts_ = k + 1;
    }
}

std::span<const uint8_t> source::next(std::size_t n) {
    leave_last_piece();
    land();
    // A first piece of several parts is read in parallel too.
    if (end_ == start_ && !eof_ && by_offset_ && n / READ_PART > 1) {
        read_ahead(n);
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
