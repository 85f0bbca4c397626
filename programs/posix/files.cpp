// The platform layer on POSIX: reads, writes and what a descriptor or a
// directory is.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "messages.h"
#include "platform.h"

namespace tavrinel::tool {

namespace {

// Writes go in pieces of at most this many bytes: the kernel takes larger
// ones into the page cache erratically (docs/performance.md, "The tool").
constexpr std::size_t WRITE_PIECE = std::size_t{1} << 20;

} // namespace

std::string error_text(int err) {
    return std::strerror(err);
}

char **arguments_in_utf8(int &, char **argv) {
    return argv;
}

std::size_t read_some(int fd, uint8_t *dst, std::size_t n, const std::string &name) {
    for (;;) {
        const ssize_t r = ::read(fd, dst, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) fail_with_errno(name);
    }
}

std::size_t read_at(int fd, uint8_t *dst, std::size_t n, uint64_t offset, const std::string &name) {
    for (;;) {
        const ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) fail_with_errno(name);
    }
}

void write_all(int fd, const uint8_t *data, std::size_t n, const std::string &name) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, std::min(n, WRITE_PIECE));
        if (w < 0) {
            const int err = errno; // before the message's allocations
            if (err == EINTR) continue;
            throw failure{name + ": " + error_text(err), err == EPIPE && fd == 1};
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

bool is_character_device(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool is_same_regular_file(int fd, const file_status &other) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == other.st_dev &&
           st.st_ino == other.st_ino;
}

bool names_file(const std::string &path, const file_status &other) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && same_file(st, other);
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

void advise_huge_pages([[maybe_unused]] void *p, [[maybe_unused]] std::size_t n) {
#ifdef MADV_HUGEPAGE
    madvise(p, n, MADV_HUGEPAGE);
#endif
}

void keep_freed_memory() {
#ifdef __GLIBC__
    // Allocations of up to 32 MiB on 64 bits (glibc's largest default
    // threshold) come from the heap, whose top is never trimmed; larger
    // ones (the slots of 16 MiB blocks) are still mapped on their own.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * 1024 * 1024 * sizeof(long)));
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

std::vector<directory_entry> read_directory(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) fail_with_errno(dir);
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    std::vector<directory_entry> entries;
    for (std::string &n : names) {
        struct stat st {};
        if (lstat((prefix + n).c_str(), &st) != 0) continue;
        const auto type = S_ISDIR(st.st_mode)   ? directory_entry::kind::directory
                          : S_ISREG(st.st_mode) ? directory_entry::kind::regular
                          : S_ISLNK(st.st_mode) ? directory_entry::kind::link
                                                : directory_entry::kind::other;
        entries.push_back({std::move(n), type});
    }
    return entries;
}

bool is_directory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace tavrinel::tool
