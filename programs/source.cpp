// A source's reading: the buffer, the pieces handed out, and the read ahead.
// Opening, checking and removing the file are the platform's
// (posix/source_file.cpp).
#include "source.h"

#include <algorithm>
#include <cstring>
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
        const std::size_t r = read_some(fd_, buf_.data() + end_, upto - end_, name_);
        eof_ = r == 0;
        end_ += r;
    }
}

void source::land() {
    if (!ahead_pending_) return;
    ahead_pending_ = false;
    ahead_->wait();
    // Every byte buffered was handed out before the read ahead began.
    std::swap(buf_, spare_);
    start_ = 0;
    end_ = ahead_got_;
    eof_ = ahead_eof_;
}

std::span<const uint8_t> source::next(std::size_t n) {
    land();
    fill(n, n);
    const std::size_t got = std::min(n, end_ - start_);
    const std::span<const uint8_t> piece(buf_.data() + start_, got);
    start_ += got;
    if (start_ == end_) start_ = end_ = 0;
    total_ += got;
    if (end_ == 0 && !eof_ && is_regular()) {
        // The next piece, into the other buffer, while this one is used.
        if (!ahead_) ahead_ = std::make_unique<io_thread>();
        if (spare_.size() < n) spare_.resize(n);
        ahead_pending_ = ahead_->post([this, n] {
            ahead_got_ = 0;
            ahead_eof_ = false;
            while (ahead_got_ < n && !ahead_eof_) {
                const std::size_t r =
                    read_some(fd_, spare_.data() + ahead_got_, n - ahead_got_, name_);
                ahead_eof_ = r == 0;
                ahead_got_ += r;
            }
        });
    }
    return piece;
}

std::span<const uint8_t> source::peek(std::size_t n) {
    land();
    fill(n, std::max(n, SOURCE_BUFFER));
    return {buf_.data() + start_, std::min(n, end_ - start_)};
}

bool source::at_end() {
    return peek(1).empty();
}

} // namespace tavrinel::tool
