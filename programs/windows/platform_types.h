// The types of the Windows platform layer that the tool's headers hold.
#ifndef TAVRINEL_TOOL_PLATFORM_TYPES_H
#define TAVRINEL_TOOL_PLATFORM_TYPES_H

#include <cstdint>

namespace tavrinel::tool {

// Console events are held off by a lock, not a mask: nothing to save.
using signal_mask = int;

// What the tool knows of an opened file or of a name: its kind, identity
// (the volume and the file index, for files on a disk), size, links and
// times (100 ns units).
struct file_status {
    enum class kind : uint8_t { regular, directory, link, character, pipe, other };
    kind type = kind::other;
    bool has_id = false;
    uint32_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    uint32_t links = 0;
    uint64_t access_time = 0, write_time = 0, change_time = 0;
};

// Whether two statuses are of one file on a disk.
inline bool same_file(const file_status &a, const file_status &b) {
    return a.has_id && b.has_id && a.volume == b.volume && a.index == b.index;
}

} // namespace tavrinel::tool

#endif
