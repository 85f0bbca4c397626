// A source's file on Windows: opened after the checks of its rules, what it
// is, and whether it is still the file that was opened.
#include <io.h>

#include "messages.h"
#include "platform.h"
#include "source.h"
#include "windows_files.h"

namespace tavrinel::tool {

// Opens one input and keeps two statuses of it: lst_, taken from the name without following a
// link, and st_, taken from the open handle. The constructor applies the rules to lst_ first, then
// opens the file and checks st_, since the name may have come to mean something else in between.
// remove() compares the name with lst_ again and asks changed() to compare the handle with st_
// before it deletes anything. Standard input has no name to check, so both statuses come from its
// handle and it is never removed.
source::source(const std::string &path, const rules &r)
    : path_(path), name_(display_name(path)), buf_(SOURCE_BUFFER) {
    using kind = file_status::kind;
    if (path == "-") {
        fd_ = 0;
        stdin_ = true;
        if (!status_of(handle_of(0), st_)) throw failure{name_ + ": Bad file descriptor"};
        lst_ = st_;
        return;
    }
    DWORD err = NO_ERROR;
    if (!status_of_name(path, lst_, err)) throw failure{name_ + ": " + system_error_text(err)};
    // A junction passes this test: status_of looks at the reparse attribute before the directory
    // one, so its kind is link.
    if (lst_.type == kind::directory) throw failure{name_ + ": is a directory -- ignored"};
    if (r.regular_only && lst_.type == kind::link)
        throw failure{name_ + ": is a symbolic link -- ignored (use -f to force)"};
    if (r.regular_only && lst_.type != kind::regular)
        throw failure{name_ + ": is not a regular file -- ignored (use -f to force)"};
    // The count includes this name, so a file with 3 links is reported as having 2 others.
    if (r.single_link && lst_.type == kind::regular && lst_.links > 1)
        throw failure{name_ + ": has " + std::to_string(lst_.links - 1) +
                      " other link(s) -- unchanged (use -f to force)"};
    // Others may go on reading, writing, renaming and removing it.
    const std::wstring wide = to_wide(path);
    // Under regular_only a link put in place after the checks is opened as itself, not followed,
    // so the checks on st_ below see it.
    const HANDLE h = CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_SEQUENTIAL_SCAN | (r.regular_only ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = GetLastError();
        // Without FILE_FLAG_BACKUP_SEMANTICS, opening a directory is refused as access denied; a
        // junction that passed the checks above gets the clearer message here.
        if (err == ERROR_ACCESS_DENIED && is_directory(path))
            throw failure{name_ + ": is a directory -- ignored"};
        throw failure{name_ + ": " + system_error_text(err)};
    }
    fd_ = descriptor_of(h);
    if (fd_ < 0) {
        // No descriptor has taken over the handle yet, so it is closed directly.
        CloseHandle(h);
        throw failure{name_ + ": too many open files"};
    }
    if (!status_of(h, st_)) fail_with_system_error(name_);
    if (st_.type == kind::directory) throw failure{name_ + ": is a directory -- ignored"};
    // Identity is compared only under regular_only: otherwise a link may have been followed, and
    // st_ is then its target while lst_ is the link.
    if (r.regular_only && (st_.type != kind::regular || !same_file(st_, lst_)))
        throw failure{name_ + ": changed while being opened -- ignored"};
    by_offset_ = st_.type == kind::regular;
}

source::~source() {
    stop_reading();
    if (fd_ >= 0 && !stdin_) _close(fd_);
}

bool source::is_regular() const {
    return st_.type == file_status::kind::regular;
}

uint64_t source::size() const {
    return st_.size;
}

void source::remove() {
    if (stdin_) return;
    using kind = file_status::kind;
    file_status now;
    DWORD err = NO_ERROR;
    if (!status_of_name(path_, now, err))
        throw failure{name_ + ": cannot remove: " + system_error_text(err)};
    // Compared with lst_, not st_, because for a followed link the name still stands for the link,
    // and the link is what gets deleted.
    if (!same_file(now, lst_)) throw failure{name_ + ": replaced while being read -- not removed"};
    if (now.type != kind::regular && now.type != kind::link) {
        warn(name_ + ": is not a regular file -- not removed");
        return;
    }
    // Bytes written to the file since it was opened (appended, say) are in
    // no output: the file stays.
    if (changed()) throw failure{name_ + ": changed while being read -- not removed"};
    // The file is open with FILE_SHARE_DELETE: it goes once it is closed.
    const std::wstring wide = to_wide(path_);
    if (!DeleteFileW(wide.c_str())) fail_with_system_error(name_, "cannot remove");
}

bool source::changed() const {
    if (st_.type != file_status::kind::regular || stdin_) return false;
    file_status read;
    // An unreadable status counts as changed. The access time is left out, as reading can move it
    // by itself.
    return !status_of(handle_of(fd_), read) || read.size != st_.size || read.size != total_ ||
           read.write_time != st_.write_time || read.change_time != st_.change_time;
}

} // namespace tavrinel::tool
