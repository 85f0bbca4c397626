#include "tool_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrinel::tool {

namespace {

constexpr std::size_t SOURCE_BUFFER = std::size_t{256} << 10;
constexpr std::size_t COPY_BUFFER = std::size_t{1} << 20;

bool g_quiet = false;

std::string error_text(int err) {
    return std::strerror(err);
}

// ---- the temporary file, for the signal handler ----
//
// One temporary file exists at a time. It is registered with every signal
// blocked from before it is created, so that no signal finds it made but
// unknown, and the handler reads only this fixed buffer.
char g_temp_path[PATH_MAX + 1];
std::atomic<bool> g_temp_set{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void set_temp(const char *path) {
    g_temp_set = false;
    std::memcpy(g_temp_path, path, std::strlen(path) + 1);
    g_temp_set = true;
}

void clear_temp() {
    g_temp_set = false;
}

extern "C" void on_fatal_signal(int sig) {
    if (g_temp_set) unlink(g_temp_path); // async-signal-safe
    // Die of the signal: it is blocked until the handler returns, and then
    // takes its default action (a fault recurs at once).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRINEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRINEL_SANITIZED 1
#endif
#endif

// Every signal whose default action ends the process and that can be caught.
std::vector<int> terminating_signals() {
    std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                          SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP, SIGIO};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    s.push_back(SIGPWR);
#endif
#ifndef TAVRINEL_SANITIZED
    // Faults too (a bug, but no file is left for it); the sanitizers report
    // these themselves.
    for (int f : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        s.push_back(f);
#endif
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt)
        s.push_back(rt);
    return s;
}

std::size_t read_some(int fd, uint8_t *dst, std::size_t n, const std::string &name) {
    for (;;) {
        const ssize_t r = ::read(fd, dst, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) throw failure{name + ": " + error_text(errno)};
    }
}

// Writes go in pieces of at most this many bytes: the kernel takes larger
// ones into the page cache erratically (expanding 256 MiB to a file: 0.3 to
// 0.8 s in writes of 16 MiB, 0.33 to 0.38 s in writes of 1 MiB).
constexpr std::size_t WRITE_PIECE = std::size_t{1} << 20;

void write_all(int fd, const uint8_t *data, std::size_t n, const std::string &name) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, std::min(n, WRITE_PIECE));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw failure{name + ": " + error_text(errno), errno == EPIPE && fd == 1};
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// The thread starts on the first transfer, with every signal blocked (they
// reach the main thread); where it cannot start, the caller does the work.
class io_thread {
  public:
    io_thread() = default;
    io_thread(const io_thread &) = delete;
    io_thread &operator=(const io_thread &) = delete;
    // Waits for the transfer posted (a failure of it is dropped).
    ~io_thread() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Runs work on the thread, once the one posted before has run; false
    // (running nothing) where no thread could be started.
    bool post(std::function<void()> work) {
        wait();
        if (!tried_) start();
        if (!thread_.joinable()) return false;
        {
            std::lock_guard lock(mutex_);
            work_ = std::move(work);
            busy_ = true;
        }
        changed_.notify_all();
        return true;
    }

    // Returns once the work posted has run; throws what it threw.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

  private:
    void start() {
        tried_ = true;
        blocked_signals blocked;
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error &) {
        }
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || stopping_; });
            if (!busy_) return;
            const std::function<void()> work = std::move(work_);
            lock.unlock();
            std::exception_ptr failed;
            try {
                work();
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            failure_ = failed;
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    std::exception_ptr failure_;
    bool busy_ = false, stopping_ = false, tried_ = false;
};

namespace {

// The writes of a sink to a regular file, on an io_thread: put() hands over
// the buffer to write and takes back the one written before.
class write_behind {
  public:
    void put(int fd, const std::string &name, io_buffer &buffer, std::size_t n) {
        if (!thread_) thread_ = std::make_unique<io_thread>();
        thread_->wait();
        if (spare_.size() != buffer.size()) spare_.resize(buffer.size());
        std::swap(buffer, spare_);
        const auto written = [this, fd, name, n] { write_all(fd, spare_.data(), n, name); };
        if (!thread_->post(written)) written();
    }
    // Every byte put is written; throws the failure of a write.
    void finish() {
        if (thread_) thread_->wait();
    }

  private:
    std::unique_ptr<io_thread> thread_;
    io_buffer spare_;
};

class stdout_sink : public sink {
  public:
    // Written behind unless it is a character device (/dev/null, a
    // terminal), where a write takes no time worth overlapping: a file, and
    // a pipe too, so that the coding goes on while the reader at its other
    // end catches up (a 2 GB round trip through two tools on 4 threads in a
    // pipe: 2.6-2.7 s written in turn, 1.7-2.2 s written behind).
    stdout_sink() {
        struct stat st {};
        behind_ = fstat(1, &st) != 0 || !S_ISCHR(st.st_mode);
    }
    ~stdout_sink() override {
        try {
            writes_.finish();
        } catch (const failure &) {
            // Reported where the output is committed; here it is being abandoned.
        }
    }
    void write(const uint8_t *data, std::size_t n) override {
        writes_.finish();
        write_all(1, data, n, "(stdout)");
        total_ += n;
    }
    void put(io_buffer &buffer, std::size_t n) override {
        if (!behind_) return write(buffer.data(), n);
        writes_.put(1, "(stdout)", buffer, n);
        total_ += n;
    }
    void commit() override { writes_.finish(); }

  private:
    bool behind_ = true;
    write_behind writes_;
};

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
    if (fd >= 0) set_temp(temp.c_str());
    return fd;
}

// How a file sink reaches its target.
enum class file_mode {
    create,   // a temporary file beside the target, moved into place only if none is there
    replace,  // the same, replacing the existing target (-f)
    in_place, // a temporary file, copied into the existing target (-f, other hard links)
    direct,   // a device or FIFO, written into
};

class file_sink : public sink {
  public:
    file_sink(file_mode kind, std::string target, const output_rules &rules)
        : kind_(kind), target_(std::move(target)), name_(display_name(target_)),
          fsync_(rules.fsync) {}
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;

    ~file_sink() override {
        try {
            writes_.finish();
        } catch (const failure &) {
            // The file is being abandoned: what failed no longer matters.
        }
        if (fd_ >= 0) close(fd_);
        if (target_fd_ >= 0) close(target_fd_);
        if (!temp_.empty() && !keep_temp_) {
            unlink(temp_.c_str());
            clear_temp();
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
        if (fd_ < 0)
            throw failure{name_ + ": cannot create a file in " + dir + ": " + error_text(errno)};
    }
    void open_direct(int fd) { fd_ = fd; }
    void open_target(int fd) { target_fd_ = fd; }
    const std::string &temp() const { return temp_; }

    void write(const uint8_t *data, std::size_t n) override {
        writes_.finish();
        write_all(fd_, data, n, name_);
        total_ += n;
    }

    // A temporary file is written behind; a device or FIFO as it comes.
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
            close_file(); // a late write error shows here, before the file is in place
            place();
            return;
        case file_mode::in_place:
            copy_in_place();
            break;
        }
        close_file();
    }

  private:
    void close_file() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && close(fd) != 0) throw failure{name_ + ": " + error_text(errno)};
    }

    void finish_temp() {
        if (chown_ && fchown(fd_, owner_, group_) != 0 && fchown(fd_, uid_t(-1), group_) != 0) {
            // Only root may give a file away; the group where we belong to it.
        }
        if (fchmod(fd_, mode_) != 0) throw failure{name_ + ": " + error_text(errno)};
        if (copy_times_) futimens(fd_, times_);
        if (fsync_ && fsync(fd_) != 0) throw failure{name_ + ": " + error_text(errno)};
    }

    void place() {
        const int err = kind_ == file_mode::replace
                            ? (rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                            : place_without_replacing(temp_.c_str(), target_.c_str());
        if (err == EEXIST)
            throw failure{name_ + ": appeared while being written -- not replaced (use -f to "
                                  "overwrite)"};
        if (err != 0) throw failure{name_ + ": " + error_text(err)};
        clear_temp();
        temp_.clear();
    }

    // Copies the temporary file's bytes [from, to) to the same place in the
    // target.
    void copy_range(off_t from, off_t to) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[COPY_BUFFER]);
        for (off_t at = from; at < to;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(COPY_BUFFER, to - at));
            const ssize_t r = pread(fd_, buf.get(), want, at);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) throw failure{name_ + ": reading back the new content failed"};
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = pwrite(target_fd_, buf.get() + done,
                                         static_cast<std::size_t>(r - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) throw failure{name_ + ": " + error_text(errno)};
                done += w;
            }
            at += r;
        }
    }

    // The complete new content is in the temporary file; it is copied over
    // the target's with every signal blocked, so that it is not cut short.
    // A full disk must fail before a byte of the old content changes: room
    // is reserved where the file system can, and the part past the old end
    // is written first (and cut off again if it fails), so that overwriting
    // the old bytes needs no new room.
    void copy_in_place() {
        if (fsync_ && fsync(fd_) != 0) throw failure{name_ + ": " + error_text(errno)};
        // One run at a time copies into a file (two runs onto it would mix
        // their bytes), waited for before signals are blocked so that a
        // waiting run can still be stopped; and only into the file the name
        // still holds (one put there meanwhile is not overwritten through
        // another of the old file's links).
        while (flock(target_fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw failure{name_ + ": cannot lock: " + error_text(errno)};
        blocked_signals blocked;
        const auto size = static_cast<off_t>(total_);
        struct stat st {
        }, named{};
        if (fstat(target_fd_, &st) != 0) throw failure{name_ + ": " + error_text(errno)};
        if (stat(target_.c_str(), &named) != 0 || !same_file(named, st))
            throw failure{name_ + ": replaced while being written -- not overwritten"};
        const off_t old_size = st.st_size;
#ifdef FALLOC_FL_KEEP_SIZE
        if (size > 0 && fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno == ENOSPC)
            throw failure{name_ + ": " + error_text(ENOSPC)};
#endif
        if (size > old_size) {
            try {
                copy_range(old_size, size);
            } catch (const failure &) {
                if (ftruncate(target_fd_, old_size) == 0) throw; // the old content is whole
                keep_temp_ = true; // the target is longer: keep the new content
                clear_temp();
                throw failure{name_ + ": " + error_text(errno) +
                              " (writing in place; the complete new content is in " + temp_ + ")"};
            }
        }
        try {
            copy_range(0, std::min(size, old_size));
            if (ftruncate(target_fd_, size) != 0 || (fsync_ && fsync(target_fd_) != 0))
                throw failure{name_ + ": " + error_text(errno)};
        } catch (const failure &f) {
            // The target is partly overwritten: the new content stays.
            keep_temp_ = true;
            clear_temp();
            throw failure{f.what + " (writing in place; the complete new content is in " + temp_ +
                          ")"};
        }
        const int fd = target_fd_;
        target_fd_ = -1;
        if (close(fd) != 0) throw failure{name_ + ": " + error_text(errno)};
        unlink(temp_.c_str());
        clear_temp();
        temp_.clear();
    }

    file_mode kind_;
    int fd_ = -1, target_fd_ = -1;
    std::string target_, temp_, name_;
    bool fsync_;
    bool keep_temp_ = false;
    mode_t mode_ = 0600;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    bool chown_ = false;
    bool copy_times_ = false;
    struct timespec times_[2]{};
    write_behind writes_;
};

} // namespace

std::string display_name(const std::string &path) {
    return path == "-" ? "(stdin)" : path;
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one. It is opened the other way
        // round, so that reading a closed standard input or writing a closed
        // standard output fails (EBADF) instead of passing for empty.
        const int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd) std::abort(); // cannot be: nothing else is open yet
    }
}

void install_signal_cleanup() {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigfillset(&sa.sa_mask); // the handler is not interrupted
    for (int sig : terminating_signals()) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, nullptr);
}

bool signal_ignored(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

blocked_signals::blocked_signals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

blocked_signals::~blocked_signals() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

void set_quiet(bool quiet) {
    g_quiet = quiet;
}

void warn(const std::string &what) {
    if (!g_quiet) std::fprintf(stderr, "tavrinel: %s\n", what.c_str());
}

std::vector<std::string> files_under(const std::string &dir) {
    std::vector<std::string> names, files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) throw failure{dir + ": " + error_text(errno)};
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    for (const std::string &n : names) {
        const std::string path = prefix + n;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> sub = files_under(path);
            files.insert(files.end(), sub.begin(), sub.end());
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(path);
        }
    }
    return files;
}

void aligned_release::operator()(uint8_t *p) const {
    ::operator delete[](p, std::align_val_t{alignment});
}

void io_buffer::resize(std::size_t size) {
    bytes_.reset();
    const std::size_t alignment = size >= HUGE_PAGE ? HUGE_PAGE : LINE;
    bytes_ = {static_cast<uint8_t *>(::operator new[](size, std::align_val_t{alignment})),
              aligned_release{alignment}};
    size_ = size;
#ifdef MADV_HUGEPAGE
    if (alignment == HUGE_PAGE) madvise(bytes_.get(), size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
#endif
}

source::source(const std::string &path, const rules &r)
    : path_(path), name_(display_name(path)), buf_(SOURCE_BUFFER) {
    if (path == "-") {
        fd_ = 0;
        stdin_ = true;
        if (fstat(0, &st_) != 0) throw failure{name_ + ": " + error_text(errno)};
        lst_ = st_;
        return;
    }
    if (lstat(path.c_str(), &lst_) != 0) throw failure{name_ + ": " + error_text(errno)};
    if (S_ISDIR(lst_.st_mode)) throw failure{name_ + ": is a directory -- ignored"};
    if (r.regular_only && S_ISLNK(lst_.st_mode))
        throw failure{name_ + ": is a symbolic link -- ignored (use -f to force)"};
    if (r.regular_only && !S_ISREG(lst_.st_mode))
        throw failure{name_ + ": is not a regular file -- ignored (use -f to force)"};
    if (r.single_link && S_ISREG(lst_.st_mode) && lst_.st_nlink > 1)
        throw failure{name_ + ": has " + std::to_string(lst_.st_nlink - 1) +
                      " other link(s) -- unchanged (use -f to force)"};
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (r.regular_only ? O_NOFOLLOW : 0));
    if (fd_ < 0) throw failure{name_ + ": " + error_text(errno)};
    if (fstat(fd_, &st_) != 0) throw failure{name_ + ": " + error_text(errno)};
    if (S_ISDIR(st_.st_mode)) throw failure{name_ + ": is a directory -- ignored"};
    if (r.regular_only && (!S_ISREG(st_.st_mode) || !same_file(st_, lst_)))
        throw failure{name_ + ": changed while being opened -- ignored"};
}

source::~source() {
    ahead_.reset(); // waits for a read in flight
    if (fd_ >= 0 && !stdin_) close(fd_);
}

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
    if (end_ == 0 && !eof_ && S_ISREG(st_.st_mode)) {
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

void source::remove() {
    if (stdin_) return;
    struct stat now {};
    if (lstat(path_.c_str(), &now) != 0)
        throw failure{name_ + ": cannot remove: " + error_text(errno)};
    if (!same_file(now, lst_)) throw failure{name_ + ": replaced while being read -- not removed"};
    if (!S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode)) {
        warn(name_ + ": is not a regular file -- not removed");
        return;
    }
    // Bytes written to the file since it was opened (appended, say) are in
    // no output: the file stays.
    if (changed()) throw failure{name_ + ": changed while being read -- not removed"};
    if (unlink(path_.c_str()) != 0) throw failure{name_ + ": cannot remove: " + error_text(errno)};
}

bool source::changed() const {
    struct stat read {};
    return S_ISREG(st_.st_mode) && !stdin_ &&
           (fstat(fd_, &read) != 0 || read.st_size != st_.st_size ||
            static_cast<uint64_t>(read.st_size) != total_ ||
            !same_time(read.st_mtim, st_.st_mtim) || !same_time(read.st_ctim, st_.st_ctim));
}

std::unique_ptr<sink> open_stdout_sink(const source &from) {
    struct stat st {};
    if (fstat(1, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, from.status()))
        throw failure{"(stdout): is the input file " + from.name()};
    return std::make_unique<stdout_sink>();
}

std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules) {
    const std::string &target = path;
    const std::string name = display_name(path);
    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw failure{name + ": " + error_text(errno)};
    // A symbolic link is replaced itself under -f, as gzip and zstd do: what
    // it points to is not written.
    const bool link = exists && S_ISLNK(st.st_mode);
    if (link && !rules.force) throw failure{name + ": already exists (use -f to overwrite)"};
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
        if (fd < 0) throw failure{name + ": " + error_text(errno)};
        auto s = std::make_unique<file_sink>(file_mode::direct, target, rules);
        s->open_direct(fd);
        return s;
    }
    if (exists && !rules.force) throw failure{name + ": already exists (use -f to overwrite)"};

    const bool from_file =
        rules.from != nullptr && !rules.from->is_stdin() && rules.from->is_regular();
    // A link replaced gets what a new file gets.
    const bool replacing_file = exists && !link;
    const struct stat *like = replacing_file ? &st : from_file ? &rules.from->status() : nullptr;
    if (replacing_file && st.st_nlink > 1) {
        // The target itself is opened now, so that a refusal comes first.
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw failure{name + ": " + error_text(errno)};
        auto s = std::make_unique<file_sink>(file_mode::in_place, target, rules);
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
    auto s =
        std::make_unique<file_sink>(exists ? file_mode::replace : file_mode::create, target, rules);
    mode_t mode;
    if (like != nullptr) {
        mode = like->st_mode & (replacing_file ? 07777 : 0777);
        if ((like->st_mode & (S_ISUID | S_ISGID)) != 0) {
            warn(name + ": setuid and setgid bits of " +
                 (replacing_file ? name : rules.from->name()) + " not kept");
            mode &= ~mode_t(S_ISUID | S_ISGID);
        }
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
