// The types of the POSIX platform layer that the tool's headers hold.
#ifndef TAVRINEL_TOOL_PLATFORM_TYPES_H
#define TAVRINEL_TOOL_PLATFORM_TYPES_H

#include <csignal>

#include <sys/stat.h>

namespace tavrinel::tool {

// The signal mask blocked_signals saves and puts back.
using signal_mask = sigset_t;
// What the tool knows of an opened file: its kind, identity, size, times,
// mode and owner.
using file_status = struct stat;

// Whether two statuses are of one file.
inline bool same_file(const file_status &a, const file_status &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace tavrinel::tool

#endif
