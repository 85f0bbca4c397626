#include "tool_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tavrinel::tool {

namespace {

constexpr std::size_t SOURCE_BUFFER = std::size_t{256} << 10;

std::string error_text(int err) {
    return std::strerror(err);
}

// The temporary file being written, for the signal handler; one at a time.
char g_temp_path[PATH_MAX + 1];
volatile std::sig_atomic_t g_temp_set = 0;

void set_temp(const std::string &path) {
    g_temp_set = 0;
    if (path.size() > PATH_MAX) return;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_set = 1;
}

void clear_temp() {
    g_temp_set = 0;
}

extern "C" void on_fatal_signal(int sig) {
    if (g_temp_set) unlink(g_temp_path); // async-signal-safe
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void write_all(int fd, const uint8_t *data, std::size_t n, const std::string &name) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw failure{name + ": " + error_text(errno)};
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

class stdout_sink : public sink {
  public:
    void write(const uint8_t *data, std::size_t n) override {
        write_all(1, data, n, "(stdout)");
        total_ += n;
    }
};

// How a file sink reaches its target.
enum class file_mode {
    replace,  // a temporary file beside the target, renamed onto it
    in_place, // the existing file itself, truncated (several hard links)
    direct,   // a device or FIFO, written into
};

class file_sink : public sink {
  public:
    file_sink(int fd, file_mode mode, std::string target, std::string temp,
              const output_rules &rules, mode_t final_mode, const struct stat *replaced)
        : fd_(fd), mode_(mode), target_(std::move(target)), temp_(std::move(temp)),
          name_(display_name(target_)), fsync_(rules.fsync), final_mode_(final_mode) {
        if (replaced != nullptr) {
            owner_ = replaced->st_uid;
            group_ = replaced->st_gid;
            replacing_ = true;
        }
        if (rules.from != nullptr && !rules.from->is_stdin() &&
            S_ISREG(rules.from->status().st_mode)) {
            times_[0] = rules.from->status().st_atim;
            times_[1] = rules.from->status().st_mtim;
            copy_times_ = true;
        }
    }
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;

    ~file_sink() override {
        if (fd_ >= 0) close(fd_);
        if (!committed_ && mode_ == file_mode::replace) {
            unlink(temp_.c_str());
            clear_temp();
        }
    }

    void write(const uint8_t *data, std::size_t n) override {
        write_all(fd_, data, n, name_);
        total_ += n;
    }

    void commit() override {
        if (mode_ == file_mode::replace) {
            if (replacing_ && fchown(fd_, owner_, group_) != 0) {
                // Only root may give a file away; keeping one's own is fine.
            }
            fchmod(fd_, final_mode_);
            if (copy_times_) futimens(fd_, times_);
        }
        if (mode_ != file_mode::direct && fsync_ && fsync(fd_) != 0)
            throw failure{name_ + ": " + error_text(errno)};
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throw failure{name_ + ": " + error_text(errno)};
        if (mode_ == file_mode::replace && rename(temp_.c_str(), target_.c_str()) != 0)
            throw failure{name_ + ": " + error_text(errno)};
        committed_ = true;
        clear_temp();
    }

  private:
    int fd_;
    file_mode mode_;
    std::string target_, temp_, name_;
    bool fsync_;
    mode_t final_mode_;
    bool replacing_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    bool copy_times_ = false;
    struct timespec times_[2]{};
    bool committed_ = false;
};

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::string display_name(const std::string &path) {
    return path == "-" ? "(stdin)" : path;
}

source::source(const std::string &path)
    : path_(path), name_(display_name(path)), buf_(new uint8_t[SOURCE_BUFFER]) {
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw failure{name_ + ": " + error_text(errno)};
    }
    if (fstat(fd_, &st_) != 0) throw failure{name_ + ": " + error_text(errno)};
    if (S_ISDIR(st_.st_mode)) {
        if (fd_ > 0) close(fd_);
        fd_ = -1;
        throw failure{name_ + ": is a directory"};
    }
}

source::~source() {
    if (fd_ > 0) close(fd_);
}

std::size_t source::fill() {
    start_ = end_ = 0;
    while (!eof_ && end_ == 0) {
        const ssize_t r = ::read(fd_, buf_.get(), SOURCE_BUFFER);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw failure{name_ + ": " + error_text(errno)};
        }
        if (r == 0) eof_ = true;
        end_ = static_cast<std::size_t>(r);
    }
    return end_;
}

std::size_t source::read(uint8_t *dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (start_ == end_) {
            // Large reads skip the buffer.
            if (n - got >= SOURCE_BUFFER && !eof_) {
                const ssize_t r = ::read(fd_, dst + got, n - got);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    throw failure{name_ + ": " + error_text(errno)};
                }
                if (r == 0) eof_ = true;
                got += static_cast<std::size_t>(r);
                if (r == 0) break;
                continue;
            }
            if (fill() == 0) break;
        }
        const std::size_t take = std::min(n - got, end_ - start_);
        std::memcpy(dst + got, buf_.get() + start_, take);
        start_ += take;
        got += take;
    }
    total_ += got;
    return got;
}

bool source::at_end() {
    if (start_ < end_) return false;
    return fill() == 0;
}

std::unique_ptr<sink> open_stdout_sink() {
    return std::make_unique<stdout_sink>();
}

std::unique_ptr<sink> open_file_sink(const std::string &path, const output_rules &rules) {
    std::string target = path;
    const std::string name = display_name(path);
    struct stat st {};
    bool exists = lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw failure{name + ": " + error_text(errno)};
    if (exists && S_ISLNK(st.st_mode)) {
        if (!rules.force) throw failure{name + ": already exists (use -f to overwrite)"};
        // A link is kept: what it points to is written instead.
        char *resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) throw failure{name + ": " + error_text(errno)};
        target = resolved;
        std::free(resolved);
        exists = lstat(target.c_str(), &st) == 0;
        if (!exists) throw failure{name + ": " + error_text(errno)};
    }
    if (exists && rules.from != nullptr && !rules.from->is_stdin() &&
        same_file(st, rules.from->status()))
        throw failure{name + ": is the input file"};
    if (exists && S_ISDIR(st.st_mode)) throw failure{name + ": is a directory"};
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw failure{name + ": " + error_text(errno)};
        return std::make_unique<file_sink>(fd, file_mode::direct, target, "", rules, 0, nullptr);
    }
    if (exists && !rules.force) throw failure{name + ": already exists (use -f to overwrite)"};
    if (exists && st.st_nlink > 1) {
        const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) throw failure{name + ": " + error_text(errno)};
        return std::make_unique<file_sink>(fd, file_mode::in_place, target, "", rules, 0, nullptr);
    }

    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else if (rules.from != nullptr && !rules.from->is_stdin() &&
               S_ISREG(rules.from->status().st_mode)) {
        mode = rules.from->status().st_mode & 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A short name, so that targets of any length the system allows work.
    std::string temp = directory_of(target) + "/.tavrinel-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        throw failure{name + ": cannot create a file in " + directory_of(target) + ": " +
                      error_text(errno)};
    set_temp(temp);
    return std::make_unique<file_sink>(fd, file_mode::replace, target, temp, rules, mode,
                                       exists ? &st : nullptr);
}

void install_signal_cleanup() {
    // A signal ignored by whoever started the tool (nohup, a background
    // job) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(sig, on_fatal_signal) == SIG_IGN) std::signal(sig, SIG_IGN);
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

} // namespace tavrinel::tool
