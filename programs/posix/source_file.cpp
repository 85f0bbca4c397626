// A source's file on POSIX: opened after the checks of its rules, what it
// is, and whether it is still the file that was opened.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "platform.h"
#include "source.h"

namespace tavrinel::tool {

namespace {

// Both fields count: two writes within one second differ only in tv_nsec.
bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// The name is checked first and the opened descriptor again after it, since the name can come to
// mean another file in between. lst_ holds the status of the name itself (of the link, for a
// symbolic link), st_ that of what was opened.
source::source(const std::string &path, const rules &r)
    : path_(path), name_(display_name(path)), buf_(SOURCE_BUFFER) {
    if (path == "-") {
        fd_ = 0;
        stdin_ = true;
        if (fstat(0, &st_) != 0) fail_with_errno(name_);
        lst_ = st_;
        return;
    }
    if (lstat(path.c_str(), &lst_) != 0) fail_with_errno(name_);
    if (S_ISDIR(lst_.st_mode)) throw failure{name_ + ": is a directory -- ignored"};
    struct stat target {};
    // stat follows symbolic links, so a link to a FIFO is taken here too, before the link and
    // regular-file rules below can refuse it.
    const bool fifo = r.fifo_too && stat(path.c_str(), &target) == 0 && S_ISFIFO(target.st_mode);
    if (fifo) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) fail_with_errno(name_);
        if (fstat(fd_, &st_) != 0) fail_with_errno(name_);
        if (!S_ISFIFO(st_.st_mode))
            throw failure{name_ + ": changed while being opened -- ignored"};
        return;
    }
    if (r.regular_only && S_ISLNK(lst_.st_mode))
        throw failure{name_ + ": is a symbolic link -- ignored (use -f to force)"};
    if (r.regular_only && !S_ISREG(lst_.st_mode))
        throw failure{name_ + ": is not a regular file -- ignored (use -f to force)"};
    // st_nlink counts this name as well: 3 is reported as 2 other links.
    if (r.single_link && S_ISREG(lst_.st_mode) && lst_.st_nlink > 1)
        throw failure{name_ + ": has " + std::to_string(lst_.st_nlink - 1) +
                      " other link(s) -- unchanged (use -f to force)"};
    // O_NOFOLLOW makes the open fail if a symbolic link took the name after lstat.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (r.regular_only ? O_NOFOLLOW : 0));
    if (fd_ < 0) fail_with_errno(name_);
    if (fstat(fd_, &st_) != 0) fail_with_errno(name_);
    if (S_ISDIR(st_.st_mode)) throw failure{name_ + ": is a directory -- ignored"};
    // Compared only under regular_only: otherwise lst_ may describe a link, whose inode is not its
    // target's.
    if (r.regular_only && (!S_ISREG(st_.st_mode) || !same_file(st_, lst_)))
        throw failure{name_ + ": changed while being opened -- ignored"};
    by_offset_ = S_ISREG(st_.st_mode);
}

source::~source() {
    stop_reading();
    if (fd_ >= 0 && !stdin_) close(fd_);
}

bool source::is_regular() const {
    return S_ISREG(st_.st_mode);
}

uint64_t source::size() const {
    return static_cast<uint64_t>(st_.st_size);
}

// The name is compared with lst_, not st_, so that a symbolic link given as the source is itself
// what is removed, while changed() looks at the file that was read.
void source::remove() {
    if (stdin_) return;
    struct stat now {};
    if (lstat(path_.c_str(), &now) != 0) fail_with_errno(name_, "cannot remove");
    if (!same_file(now, lst_)) throw failure{name_ + ": replaced while being read -- not removed"};
    if (!S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode)) {
        warn(name_ + ": is not a regular file -- not removed");
        return;
    }
    // Bytes written to the file since it was opened (appended, say) are in
    // no output: the file stays.
    if (changed()) throw failure{name_ + ": changed while being read -- not removed"};
    if (unlink(path_.c_str()) != 0) fail_with_errno(name_, "cannot remove");
}

// False for standard input and whatever is not a regular file; a failing fstat counts as changed.
// The size must also equal total_, and st_ctim catches a write whose st_mtim was set back.
bool source::changed() const {
    struct stat read {};
    return S_ISREG(st_.st_mode) && !stdin_ &&
           (fstat(fd_, &read) != 0 || read.st_size != st_.st_size ||
            static_cast<uint64_t>(read.st_size) != total_ ||
            !same_time(read.st_mtim, st_.st_mtim) || !same_time(read.st_ctim, st_.st_ctim));
}

} // namespace tavrinel::tool
