// File outputs on POSIX: the system's side of file_sink, and the choice of
// how an output reaches its target.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_sink.h"
#include "messages.h"
#include "platform.h"
#include "signals.h"
#include "sinks.h"

namespace tavrinel::tool {

namespace {

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Moves temp to target unless target exists: atomically where the file
// system can (renameat2, else a hard link), else after a last look. Returns
// 0 or an errno value (EEXIST if target exists).
int place_without_replacing(const char *temp, const char *target) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
#endif
    if (link(temp, target) == 0) {
        unlink(temp);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // A file system without hard links either.
    struct stat st {};
    if (lstat(target, &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return rename(temp, target) == 0 ? 0 : errno;
}

// Creates a temporary file in dir, registered for the signal handler.
int make_temp(const std::string &dir, std::string &temp) {
    // A short name, so that targets of any length the system allows work.
    temp = dir + "/.tavrinel-XXXXXX";
    if (temp.size() > PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    blocked_signals blocked;
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) register_temp(temp.c_str());
    return fd;
}

class system_file_sink : public file_sink {
  public:
    system_file_sink(file_mode kind, std::string target, const output_rules &rules)
        : file_sink(kind, target, rules.fsync), target_(std::move(target)) {}

    ~system_file_sink() override {
        stop_writing();
        if (fd_ >= 0) close(fd_);
        if (target_fd_ >= 0) close(target_fd_);
        if (!temp_.empty() && !keep_temp_) {
            unlink(temp_.c_str());
            forget_temp();
        }
    }

    // The attributes the new file gets at commit (create and replace): the
    // mode, the owner and group of like where permitted, and the times of
    // times_of.
    void set_attributes(mode_t mode, const struct stat *like, const struct stat *times_of) {
        mode_ = mode;
        if (like != nullptr) {
            owner_ = like->st_uid;
            group_ = like->st_gid;
            chown_ = true;
        }
        if (times_of != nullptr) {
            times_[0] = times_of->st_atim;
            times_[1] = times_of->st_mtim;
            copy_times_ = true;
        }
    }

    void open_temp(const std::string &dir) {
        fd_ = make_temp(dir, temp_);
        if (fd_ < 0) {
            const int err = errno; // before the message's allocations
            throw failure{name_ + ": cannot create a file in " + dir + ": " + error_text(err)};
        }
    }
    void open_direct(int fd) { fd_ = fd; }
    void open_target(int fd) { target_fd_ = fd; }

  private:
    std::string last_error() const override { return error_text(errno); }

    void close_file() override {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && close(fd) != 0) fail_with_last_error();
    }

    void finish_temp() override {
        if (chown_ && fchown(fd_, owner_, group_) != 0 && fchown(fd_, uid_t(-1), group_) != 0) {
            // Only root may give a file away; the group where we belong to it.
        }
        if (fchmod(fd_, mode_) != 0) fail_with_last_error();
        if (copy_times_) futimens(fd_, times_);
        if (fsync_ && fsync(fd_) != 0) fail_with_last_error();
    }

    void place() override {
        close_file(); // a late write error shows here, before the file is in place
        const int err = kind_ == file_mode::replace
                            ? (rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                            : place_without_replacing(temp_.c_str(), target_.c_str());
        if (err == EEXIST)
            throw failure{name_ + ": appeared while being written -- not replaced (use -f to "
                                  "overwrite)"};
        if (err != 0) throw failure{name_ + ": " + error_text(err)};
        forget_temp();
        temp_.clear();
    }

    void flush_temp() override {
        if (fsync_ && fsync(fd_) != 0) fail_with_last_error();
    }

    void lock_target() override {
        while (flock(target_fd_, LOCK_EX) != 0)
            if (errno != EINTR) fail_with_errno(name_, "cannot lock");
    }

    // Only into the file the name still holds: one put there meanwhile is
    // not overwritten through another of the old file's links.
    uint64_t checked_target_size() override {
        struct stat st {
        }, named{};
        if (fstat(target_fd_, &st) != 0) fail_with_last_error();
        if (stat(target_.c_str(), &named) != 0 || !same_file(named, st))
            throw failure{name_ + ": replaced while being written -- not overwritten"};
        return static_cast<uint64_t>(st.st_size);
    }

    void reserve_target(uint64_t old_size, uint64_t size) override {
#ifdef FALLOC_FL_KEEP_SIZE
        if (size == 0 ||
            fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
            return;
        if (errno == ENOSPC) throw failure{name_ + ": " + error_text(ENOSPC)};
#endif
        fill_holes(std::min(old_size, size));
    }

    // Where no room can be reserved (ext2, for one), a hole in the bytes to be
    // overwritten still needs room: it is given its zeros first, which
    // fails on a full disk with the old content unchanged.
    void fill_holes(uint64_t end) {
#ifdef SEEK_HOLE
        static const uint8_t zeros[64 << 10] = {};
        auto at = static_cast<off_t>(0);
        const auto stop = static_cast<off_t>(end);
        while (at < stop) {
            const off_t hole = lseek(target_fd_, at, SEEK_HOLE);
            if (hole < 0 || hole >= stop) return; // (no holes told: none filled)
            off_t data = lseek(target_fd_, hole, SEEK_DATA);
            if (data < 0 || data > stop) data = stop;
            for (at = hole; at < data;) {
                const auto n = static_cast<std::size_t>(
                    std::min<off_t>(static_cast<off_t>(sizeof zeros), data - at));
                const std::size_t w = write_target(zeros, n, static_cast<uint64_t>(at));
                if (w == 0) fail_with_last_error();
                at += static_cast<off_t>(w);
            }
        }
#else
        (void)end;
#endif
    }

    std::size_t read_temp(uint8_t *into, std::size_t n, uint64_t at) override {
        for (;;) {
            const ssize_t r = pread(fd_, into, n, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            return r < 0 ? 0 : static_cast<std::size_t>(r);
        }
    }

    std::size_t write_target(const uint8_t *from, std::size_t n, uint64_t at) override {
        for (;;) {
            const ssize_t w = pwrite(target_fd_, from, n, static_cast<off_t>(at));
            if (w < 0 && errno == EINTR) continue;
            return w < 0 ? 0 : static_cast<std::size_t>(w);
        }
    }

    bool set_target_end(uint64_t size) override {
        return ftruncate(target_fd_, static_cast<off_t>(size)) == 0;
    }
    bool flush_target() override {
        return fsync(target_fd_) == 0;
    }

    void close_target_and_temp() override {
        const int fd = target_fd_;
        target_fd_ = -1;
        // A late write error: the target may not hold the new content.
        if (close(fd) != 0) {
            const std::string text = last_error(); // before the message's allocations
            fail_keeping_new_content(name_ + ": " + text);
        }
        unlink(temp_.c_str());
        forget_temp();
        temp_.clear();
        close_file();
    }

    void keep_temp_file() override {} // the destructor leaves it

    int target_fd_ = -1;
    std::string target_;
    mode_t mode_ = 0600;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    bool chown_ = false;
    bool copy_times_ = false;
    struct timespec times_[2]{};
};

} // namespace

std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules) {
    const std::string &target = path;
    const std::string name = display_name(path);
    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) fail_with_errno(name);
    // A symbolic link is replaced itself under -f (or a yes), as gzip and
    // zstd do: what it points to is not written.
    const bool link = exists && S_ISLNK(st.st_mode);
    // A block device holds data of its own (a disk): written into only
    // under -f. Character devices and FIFOs are written into.
    if (exists && S_ISBLK(st.st_mode) && !rules.force)
        throw failure{name + ": is a block device -- not overwritten (use -f to write into it)"};
    // (A character device such as /dev/null may be both.)
    if (exists && !S_ISCHR(st.st_mode) && rules.from != nullptr &&
        same_file(st, rules.from->status()))
        throw failure{name + ": is the input file"};
    if (exists && S_ISDIR(st.st_mode)) throw failure{name + ": is a directory"};
    if (exists && !link && !S_ISREG(st.st_mode)) {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) fail_with_errno(name);
        auto s = std::make_unique<system_file_sink>(file_mode::direct, target, rules);
        s->open_direct(fd);
        return s;
    }
    if (exists && !rules.force) {
        if (!rules.ask) throw failure{name + ": already exists (use -f to overwrite)"};
        if (!ask_to_overwrite(name)) throw failure{name + ": not overwritten"};
    }

    const bool from_file =
        rules.from != nullptr && !rules.from->is_stdin() && rules.from->is_regular();
    // A file or link replaced gets what a new file gets, as with zstd.
    const bool replacing_file = exists && !link;
    const struct stat *like = from_file ? &rules.from->status() : nullptr;
    if (replacing_file && st.st_nlink > 1) {
        // The target itself is opened now, so that a refusal comes first.
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) fail_with_errno(name);
        auto s = std::make_unique<system_file_sink>(file_mode::in_place, target, rules);
        s->open_target(fd);
        try {
            s->open_temp(directory_of(target));
        } catch (const failure &) {
            // A writable file in a directory we may not write: the new
            // content waits in the temporary directory instead.
            const char *tmp = std::getenv("TMPDIR");
            s->open_temp(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
        }
        return s;
    }
    auto s = std::make_unique<system_file_sink>(exists ? file_mode::replace : file_mode::create,
                                                target, rules);
    mode_t mode;
    if (like != nullptr) {
        mode = like->st_mode & 0777;
        if ((like->st_mode & (S_ISUID | S_ISGID)) != 0)
            warn(name + ": setuid and setgid bits of " + rules.from->name() + " not kept");
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    s->set_attributes(mode, like, from_file ? &rules.from->status() : nullptr);
    s->open_temp(directory_of(target));
    return s;
}

} // namespace tavrinel::tool
