#include "file_sink.h"

#include <algorithm>
#include <memory>

#include "messages.h"
#include "platform.h"
#include "signals.h"

namespace tavrinel::tool {

namespace {
constexpr std::size_t COPY_BUFFER = std::size_t{1} << 20;
} // namespace

file_sink::file_sink(file_mode kind, const std::string &target, bool fsync)
    : kind_(kind), name_(display_name(target)), fsync_(fsync) {}

void file_sink::stop_writing() noexcept {
    try {
        writes_.finish();
    } catch (const failure &) {
        // The file is being abandoned: what failed does not matter.
    }
}

void file_sink::fail_with_last_error() const {
    const std::string text = last_error(); // before the message's allocations
    throw failure{name_ + ": " + text};
}

void file_sink::fail_keeping_new_content(const std::string &what) {
    keep_temp_ = true;
    keep_temp_file();
    forget_temp();
    throw failure{what + " (writing in place; the complete new content is in " + temp_ + ")"};
}

void file_sink::write(const uint8_t *data, std::size_t n) {
    writes_.finish();
    write_all(fd_, data, n, name_);
    total_ += n;
}

void file_sink::put(io_buffer &buffer, std::size_t n) {
    if (kind_ == file_mode::direct) return write(buffer.data(), n);
    writes_.put(fd_, name_, buffer, n);
    total_ += n;
}

void file_sink::commit() {
    writes_.finish();
    switch (kind_) {
    case file_mode::direct:
        close_file();
        return;
    case file_mode::create:
    case file_mode::replace:
        finish_temp();
        place();
        return;
    case file_mode::in_place:
        copy_in_place();
        return;
    }
}

// Copies the temporary file's bytes [from, to) to the same place in the
// target.
void file_sink::copy_range(uint64_t from, uint64_t to) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[COPY_BUFFER]);
    for (uint64_t at = from; at < to;) {
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(COPY_BUFFER, to - at));
        const std::size_t got = read_temp(buf.get(), want, at);
        if (got == 0) throw failure{name_ + ": reading back the new content failed"};
        for (std::size_t done = 0; done < got;) {
            const std::size_t wrote = write_target(buf.get() + done, got - done, at + done);
            if (wrote == 0) fail_with_last_error();
            done += wrote;
        }
        at += got;
    }
}

// The complete new content is in the temporary file; it is copied over the
// target's with signals blocked, so that it is not cut short. A full disk
// must fail before a byte of the old content changes: room is reserved
// where the file system can, and the part past the old end is written first
// (and cut off again if it fails), so that overwriting the old bytes needs
// no new room.
void file_sink::copy_in_place() {
    flush_temp();
    lock_target();
    blocked_signals blocked;
    const uint64_t size = total_;
    const uint64_t old_size = checked_target_size();
    reserve_target(old_size, size);
    if (size > old_size) {
        try {
            copy_range(old_size, size);
        } catch (const failure &) {
            if (set_target_end(old_size)) throw; // the old content is whole
            const std::string text = last_error();
            fail_keeping_new_content(name_ + ": " + text);
        }
    }
    try {
        copy_range(0, std::min(size, old_size));
        if (!set_target_end(size) || (fsync_ && !flush_target())) fail_with_last_error();
    } catch (const failure &f) {
        // The target is partly overwritten: the new content stays.
        fail_keeping_new_content(f.what);
    }
    close_target_and_temp();
}

} // namespace tavrinel::tool
