// File outputs on Windows: a temporary file beside the target, moved into
// place or copied into a linked file, and devices and pipes written into.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <io.h>

#include "io_thread.h"
#include "messages.h"
#include "platform.h"
#include "signals.h"
#include "sinks.h"
#include "windows_files.h"

namespace tavrinel::tool {

namespace {

constexpr std::size_t COPY_BUFFER = std::size_t{1} << 20;
// Names tried for a temporary file before giving up.
constexpr int TEMP_TRIES = 100;

// The directory part of path with its separator ("" for the current
// directory), and the directory as messages name it.
std::string directory_prefix(const std::string &path) {
    const std::size_t end = path.find_last_of("/\\:");
    return end == std::string::npos ? "" : path.substr(0, end + 1);
}

std::string directory_name(const std::string &prefix) {
    if (prefix.empty()) return ".";
    if (prefix.size() == 1 || prefix.back() == ':') return prefix;
    return prefix.substr(0, prefix.size() - 1);
}

// Marks an open file to be removed when its last handle closes (so that a
// temporary file goes with the process, however it ends), or unmarks it.
bool set_delete_on_close(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = remove;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

bool set_end(HANDLE h, uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

OVERLAPPED at_offset(uint64_t at) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    return o;
}

FILETIME file_time(uint64_t ticks) {
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Creates a temporary file in the directory of prefix, registered for the
// console handler and marked to go when it is closed; -1 with err set where
// it cannot.
int make_temp(const std::string &prefix, std::string &temp, DWORD &err) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    uint64_t seed = static_cast<uint64_t>(now.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 40);
    for (int i = 0; i < TEMP_TRIES; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string suffix;
        for (int c = 0; c < 6; ++c)
            suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> (16 + 5 * c)) % 36];
        // A short name, so that targets of any length the system allows work.
        temp = prefix + ".tavrinel-" + suffix;
        blocked_signals blocked;
        const HANDLE h = CreateFileW(to_wide(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err = GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        register_temp(temp.c_str());
        set_delete_on_close(h, true);
        const int fd = descriptor_of(h);
        if (fd >= 0) return fd;
        CloseHandle(h); // marked: it goes
        forget_temp();
        err = ERROR_TOO_MANY_OPEN_FILES;
        break;
    }
    temp.clear(); // no file of ours, none to remove
    return -1;
}

// How a file sink reaches its target.
enum class file_mode {
    create,   // a temporary file beside the target, moved into place only if none is there
    replace,  // the same, replacing the existing target (-f)
    in_place, // a temporary file, copied into the existing target (-f, other hard links)
    direct,   // a device or pipe, written into
};

class file_sink : public sink {
  public:
    file_sink(file_mode kind, std::string target, const output_rules &rules)
        : kind_(kind), target_path_(std::move(target)), name_(display_name(target_path_)),
          fsync_(rules.fsync) {}
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;

    ~file_sink() override {
        try {
            writes_.finish();
        } catch (const failure &) {
            // The file is being abandoned: what failed does not matter.
        }
        if (target_ != INVALID_HANDLE_VALUE) CloseHandle(target_);
        if (keep_temp_ && fd_ >= 0) set_delete_on_close(handle_of(fd_), false);
        if (fd_ >= 0) _close(fd_); // a temporary file marked so goes now
        if (!temp_.empty() && !keep_temp_) {
            DeleteFileW(to_wide(temp_).c_str()); // one unmarked to be moved
            forget_temp();
        }
    }

    // The times the new file gets at commit (create and replace).
    void set_times(const file_status *times_of) {
        if (times_of == nullptr) return;
        access_ = times_of->access_time;
        write_ = times_of->write_time;
        copy_times_ = true;
    }

    void open_temp(const std::string &prefix) {
        DWORD err = NO_ERROR;
        fd_ = make_temp(prefix, temp_, err);
        if (fd_ < 0)
            throw failure{name_ + ": cannot create a file in " + directory_name(prefix) + ": " +
                          system_error_text(err)};
    }
    void open_direct(int fd) { fd_ = fd; }
    void open_target(HANDLE h) { target_ = h; }

    void write(const uint8_t *data, std::size_t n) override {
        writes_.finish();
        write_all(fd_, data, n, name_);
        total_ += n;
    }

    // A temporary file is written behind; a device or pipe as it comes.
    void put(io_buffer &buffer, std::size_t n) override {
        if (kind_ == file_mode::direct) return write(buffer.data(), n);
        writes_.put(fd_, name_, buffer, n);
        total_ += n;
    }

    void commit() override {
        writes_.finish();
        switch (kind_) {
        case file_mode::direct:
            break;
        case file_mode::create:
        case file_mode::replace:
            finish_temp();
            place();
            return;
        case file_mode::in_place:
            copy_in_place();
            break;
        }
        close_file();
    }

  private:
    [[noreturn]] void fail(DWORD err) { throw failure{name_ + ": " + system_error_text(err)}; }

    void close_file() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && _close(fd) != 0) fail(GetLastError());
    }

    void finish_temp() {
        const HANDLE h = handle_of(fd_);
        if (copy_times_) {
            const FILETIME access = file_time(access_), write = file_time(write_);
            SetFileTime(h, nullptr, &access, &write);
        }
        if (fsync_ && !FlushFileBuffers(h)) fail(GetLastError());
    }

    // Unmarks the temporary file, closes it and moves it to the target,
    // with the console handler held off so that it finds the file either
    // still registered or in place.
    void place() {
        blocked_signals blocked;
        if (!set_delete_on_close(handle_of(fd_), false)) fail(GetLastError());
        close_file();
        const DWORD flags = kind_ == file_mode::replace ? MOVEFILE_REPLACE_EXISTING : 0;
        if (!MoveFileExW(to_wide(temp_).c_str(), to_wide(target_path_).c_str(), flags)) {
            const DWORD err = GetLastError();
            if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
                throw failure{name_ + ": appeared while being written -- not replaced (use -f to "
                                      "overwrite)"};
            fail(err);
        }
        forget_temp();
        temp_.clear();
    }

    // Copies the temporary file's bytes [from, to) to the same place in the
    // target.
    void copy_range(uint64_t from, uint64_t to) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[COPY_BUFFER]);
        const HANDLE temp = handle_of(fd_);
        for (uint64_t at = from; at < to;) {
            const auto want = static_cast<DWORD>(std::min<uint64_t>(COPY_BUFFER, to - at));
            OVERLAPPED r = at_offset(at);
            DWORD got = 0;
            if (!ReadFile(temp, buf.get(), want, &got, &r) || got == 0)
                throw failure{name_ + ": reading back the new content failed"};
            for (DWORD done = 0; done < got;) {
                OVERLAPPED w = at_offset(at + done);
                DWORD wrote = 0;
                if (!WriteFile(target_, buf.get() + done, got - done, &wrote, &w))
                    fail(GetLastError());
                done += wrote;
            }
            at += got;
        }
    }

    // The complete new content is in the temporary file; it is copied over
    // the target's with the console handler held off, so that it is not cut
    // short. A full disk must fail before a byte of the old content
    // changes: room is reserved where the file system can, and the part
    // past the old end is written first (and cut off again if it fails), so
    // that overwriting the old bytes needs no new room. The target is open
    // without FILE_SHARE_DELETE, so that its name leads to it throughout.
    void copy_in_place() {
        if (fsync_ && !FlushFileBuffers(handle_of(fd_))) fail(GetLastError());
        // One run at a time copies into a file (two runs onto it would mix
        // their bytes), waited for before the handler is held off, so that
        // a waiting run can still be stopped.
        OVERLAPPED whole{};
        if (!LockFileEx(target_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
            throw failure{name_ + ": cannot lock: " + system_error_text(GetLastError())};
        blocked_signals blocked;
        const uint64_t size = total_;
        LARGE_INTEGER old{};
        if (!GetFileSizeEx(target_, &old)) fail(GetLastError());
        const auto old_size = static_cast<uint64_t>(old.QuadPart);
        if (size > old_size) {
            FILE_ALLOCATION_INFO room{};
            room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
            if (!SetFileInformationByHandle(target_, FileAllocationInfo, &room, sizeof room) &&
                (GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL))
                fail(GetLastError());
            try {
                copy_range(old_size, size);
            } catch (const failure &) {
                if (set_end(target_, old_size)) throw; // the old content is whole
                keep_new_content();
                throw failure{name_ + ": " + system_error_text(GetLastError()) +
                              " (writing in place; the complete new content is in " + temp_ + ")"};
            }
        }
        try {
            copy_range(0, std::min(size, old_size));
            if (!set_end(target_, size) || (fsync_ && !FlushFileBuffers(target_)))
                fail(GetLastError());
        } catch (const failure &f) {
            // The target is partly overwritten: the new content stays.
            keep_new_content();
            throw failure{f.what + " (writing in place; the complete new content is in " + temp_ +
                          ")"};
        }
        UnlockFileEx(target_, 0, MAXDWORD, MAXDWORD, &whole);
        const HANDLE h = target_;
        target_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h)) fail(GetLastError());
        close_file(); // the temporary file goes with its handle
        forget_temp();
        temp_.clear();
    }

    void keep_new_content() {
        keep_temp_ = true;
        forget_temp();
    }

    file_mode kind_;
    std::string target_path_, name_, temp_;
    int fd_ = -1;
    HANDLE target_ = INVALID_HANDLE_VALUE; // in_place: the file copied into
    bool fsync_;
    bool keep_temp_ = false;
    bool copy_times_ = false;
    uint64_t access_ = 0, write_ = 0;
    write_behind writes_;
};

} // namespace

std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules) {
    using kind = file_status::kind;
    const std::string name = display_name(path);
    const std::wstring wide = to_wide(path);
    file_status st;
    DWORD err = NO_ERROR;
    const bool exists = status_of_name(path, st, err);
    if (!exists && !is_missing(err)) throw failure{name + ": " + system_error_text(err)};
    // A link is replaced itself under -f (or a yes), as gzip and zstd do:
    // what it points to is not written.
    const bool link = exists && st.type == kind::link;
    if (exists && rules.from != nullptr && same_file(st, rules.from->status()))
        throw failure{name + ": is the input file"};
    if (exists && st.type == kind::directory) throw failure{name + ": is a directory"};
    if (exists && (st.type == kind::character || st.type == kind::pipe)) {
        // NUL, a console, a named pipe: written into.
        const HANDLE h =
            CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw failure{name + ": " + system_error_text(GetLastError())};
        auto s = std::make_unique<file_sink>(file_mode::direct, path, rules);
        s->open_direct(descriptor_of(h));
        return s;
    }
    if (exists && !rules.force) {
        if (!rules.ask) throw failure{name + ": already exists (use -f to overwrite)"};
        if (!ask_to_overwrite(name)) throw failure{name + ": not overwritten"};
    }

    const bool replacing_file = exists && !link;
    if (replacing_file && st.links > 1) {
        // The target itself is opened now, so that a refusal comes first.
        const HANDLE h =
            CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw failure{name + ": " + system_error_text(GetLastError())};
        auto s = std::make_unique<file_sink>(file_mode::in_place, path, rules);
        s->open_target(h);
        try {
            s->open_temp(directory_prefix(path));
        } catch (const failure &) {
            // A writable file in a directory we may not write: the new
            // content waits in the temporary directory instead.
            wchar_t dir[MAX_PATH + 1];
            const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
            if (n == 0 || n > MAX_PATH) throw;
            s->open_temp(to_utf8(dir));
        }
        return s;
    }
    const bool from_file =
        rules.from != nullptr && !rules.from->is_stdin() && rules.from->is_regular();
    auto s =
        std::make_unique<file_sink>(exists ? file_mode::replace : file_mode::create, path, rules);
    s->set_times(from_file ? &rules.from->status() : nullptr);
    s->open_temp(directory_prefix(path));
    return s;
}

} // namespace tavrinel::tool
