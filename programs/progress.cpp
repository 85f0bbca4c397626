/*
 * Draws a status line on standard error and redraws it in place. update() drops calls that come
 * too early or too soon after the last drawing; finish(), which the destructor also runs, erases
 * the line if one is showing.
 */
#include "progress.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "sizes.h"

namespace tavrinel::tool {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

progress::progress(bool enabled, std::string name, std::optional<uint64_t> total)
    : enabled_(enabled), name_(std::move(name)), total_(total), start_(now_seconds()) {}

progress::~progress() {
    finish();
}

void progress::update(uint64_t read, uint64_t written) {
    if (!enabled_) return;
    const double t = now_seconds();
    // Quick jobs show nothing; long ones are redrawn five times a second.
    if (t - start_ < 0.5 || t - last_ < 0.2) return;
    last_ = t;
    // "big: 424 MiB / 954 MiB (44%) -> 182 MiB, 312 MB/s", as zstd's
    // "Read: 424 MiB / 954 MiB ==> 44%".
    std::string done = short_size_text(read);
    // 424 of 954 MiB gives 44, the fraction being cut off. A total of 0 is not shown, which also
    // avoids dividing by it.
    if (total_ && *total_ > 0)
        done += " / " + short_size_text(*total_) + " (" +
                std::to_string(read >= *total_ ? 100 : read * 100 / *total_) + "%)";
    // At least half a second has passed here, so the divisor is not zero.
    std::fprintf(stderr, "\r\033[K%s: %s -> %s, %.0f MB/s", name_.c_str(), done.c_str(),
                 short_size_text(written).c_str(), static_cast<double>(read) / (t - start_) / 1e6);
    shown_ = true;
}

void progress::finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

} // namespace tavrinel::tool
