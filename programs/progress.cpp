#include "progress.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace tavrinel::tool {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

progress::progress(bool enabled, std::string name)
    : enabled_(enabled), name_(std::move(name)), start_(now_seconds()) {}

progress::~progress() {
    finish();
}

void progress::update(uint64_t read, uint64_t written) {
    if (!enabled_) return;
    const double t = now_seconds();
    // Quick jobs show nothing; long ones are redrawn five times a second.
    if (t - start_ < 0.5 || t - last_ < 0.2) return;
    last_ = t;
    const double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "\r\033[K%s: %.1f MiB -> %.1f MiB (%.1f%%), %.0f MB/s", name_.c_str(),
                 static_cast<double>(read) / mib, static_cast<double>(written) / mib,
                 read > 0 ? 100.0 * static_cast<double>(written) / static_cast<double>(read) : 0.0,
                 static_cast<double>(read) / (t - start_) / 1e6);
    shown_ = true;
}

void progress::finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

} // namespace tavrinel::tool
