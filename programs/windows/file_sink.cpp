// File outputs on Windows: the system's side of file_sink, and the choice
// of how an output reaches its target.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <io.h>

#include "file_sink.h"
#include "messages.h"
#include "platform.h"
#include "signals.h"
#include "sinks.h"
#include "windows_files.h"

namespace tavrinel::tool {

namespace {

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
        const std::wstring wide = to_wide(temp);
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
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

class system_file_sink : public file_sink {
  public:
    system_file_sink(file_mode kind, std::string target, const output_rules &rules)
        : file_sink(kind, target, rules.fsync), target_path_(std::move(target)) {}

    ~system_file_sink() override {
        stop_writing();
        if (target_ != INVALID_HANDLE_VALUE) CloseHandle(target_);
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
    // The target is open without FILE_SHARE_DELETE, so that its name leads
    // to it throughout.
    void open_target(HANDLE h) { target_ = h; }

  private:
    std::string last_error() const override { return system_error_text(GetLastError()); }

    void close_file() override {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && _close(fd) != 0) fail_with_last_error();
    }

    void finish_temp() override {
        const HANDLE h = handle_of(fd_);
        if (copy_times_) {
            const FILETIME access = file_time(access_), write = file_time(write_);
            SetFileTime(h, nullptr, &access, &write);
        }
        if (fsync_ && !FlushFileBuffers(h)) fail_with_last_error();
    }

    // Unmarks the temporary file, closes it and moves it to the target,
    // with the console handler held off so that it finds the file either
    // still registered or in place.
    void place() override {
        blocked_signals blocked;
        if (!set_delete_on_close(handle_of(fd_), false)) fail_with_last_error();
        close_file();
        const DWORD flags = kind_ == file_mode::replace ? MOVEFILE_REPLACE_EXISTING : 0;
        const std::wstring from = to_wide(temp_), to = to_wide(target_path_);
        if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
            const DWORD err = GetLastError();
            if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
                throw failure{name_ + ": appeared while being written -- not replaced (use -f to "
                                      "overwrite)"};
            throw failure{name_ + ": " + system_error_text(err)};
        }
        forget_temp();
        temp_.clear();
    }

    void flush_temp() override {
        if (fsync_ && !FlushFileBuffers(handle_of(fd_))) fail_with_last_error();
    }

    void lock_target() override {
        if (!LockFileEx(target_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_))
            fail_with_system_error(name_, "cannot lock");
    }

    uint64_t checked_target_size() override {
        LARGE_INTEGER old{};
        if (!GetFileSizeEx(target_, &old)) fail_with_last_error();
        return static_cast<uint64_t>(old.QuadPart);
    }

    void reserve_target(uint64_t old_size, uint64_t size) override {
        if (size <= old_size) return;
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFileInformationByHandle(target_, FileAllocationInfo, &room, sizeof room) &&
            (GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL))
            fail_with_last_error();
    }

    std::size_t read_temp(uint8_t *into, std::size_t n, uint64_t at) override {
        OVERLAPPED r = at_offset(at);
        DWORD got = 0;
        return ReadFile(handle_of(fd_), into, static_cast<DWORD>(n), &got, &r) ? got : 0;
    }

    std::size_t write_target(const uint8_t *from, std::size_t n, uint64_t at) override {
        OVERLAPPED w = at_offset(at);
        DWORD wrote = 0;
        return WriteFile(target_, from, static_cast<DWORD>(n), &wrote, &w) ? wrote : 0;
    }

    bool set_target_end(uint64_t size) override { return set_end(target_, size); }
    bool flush_target() override { return FlushFileBuffers(target_) != 0; }

    void close_target_and_temp() override {
        UnlockFileEx(target_, 0, MAXDWORD, MAXDWORD, &whole_);
        const HANDLE h = target_;
        target_ = INVALID_HANDLE_VALUE;
        // A late write error: the target may not hold the new content.
        if (!CloseHandle(h)) {
            const std::string text = last_error(); // before the message's allocations
            fail_keeping_new_content(name_ + ": " + text);
        }
        close_file(); // the temporary file goes with its handle
        forget_temp();
        temp_.clear();
    }

    // Unmarked at once: with the console handler let in again, its
    // TerminateProcess would close the handle, and the file go with it.
    void keep_temp_file() override { set_delete_on_close(handle_of(fd_), false); }

    std::string target_path_;
    HANDLE target_ = INVALID_HANDLE_VALUE; // in_place: the file copied into
    OVERLAPPED whole_{};                   // in_place: the lock on the whole target
    bool copy_times_ = false;
    uint64_t access_ = 0, write_ = 0;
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
        if (h == INVALID_HANDLE_VALUE) fail_with_system_error(name);
        auto s = std::make_unique<system_file_sink>(file_mode::direct, path, rules);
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
        if (h == INVALID_HANDLE_VALUE) fail_with_system_error(name);
        auto s = std::make_unique<system_file_sink>(file_mode::in_place, path, rules);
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
    auto s = std::make_unique<system_file_sink>(exists ? file_mode::replace : file_mode::create,
                                                path, rules);
    s->set_times(from_file ? &rules.from->status() : nullptr);
    s->open_temp(directory_prefix(path));
    return s;
}

} // namespace tavrinel::tool
