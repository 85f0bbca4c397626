// The system calls the tool's portable files make, each behind one
// function: posix/ and windows/ implement them (each with its
// platform_types.h, the types that headers hold). Files are named by
// descriptors (0, 1 and 2 are the standard ones), names by UTF-8 or, on
// POSIX, whatever bytes the system has. Whatever fails throws a failure
// naming the file.
#ifndef TAVRINEL_TOOL_PLATFORM_H
#define TAVRINEL_TOOL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_types.h"

namespace tavrinel::tool {

// The system's description of an error number.
std::string error_text(int err);

// The command line's arguments in the tool's encoding of names: argv itself
// on POSIX; on Windows the wide-character command line in UTF-8 (argc set
// to match).
char **arguments_in_utf8(int &argc, char **argv);

// Reads up to n bytes into dst (0 only at the end), again where a signal
// interrupts it.
std::size_t read_some(int fd, uint8_t *dst, std::size_t n, const std::string &name);
// Reads up to n bytes of a regular file from offset on into dst (0 only at
// its end); several threads may read one file so at once. The file's
// position afterwards is the system's: a file read so is read so alone.
std::size_t read_at(int fd, uint8_t *dst, std::size_t n, uint64_t offset, const std::string &name);
// Writes all n bytes, in pieces of at most 1 MiB.
void write_all(int fd, const uint8_t *data, std::size_t n, const std::string &name);

bool is_terminal(int fd);
// Whether fd is a character device (a terminal, /dev/null), where a write
// takes no time worth overlapping; false where that cannot be told.
bool is_character_device(int fd);
// Whether fd is a regular file, and the same file as st.
bool is_same_regular_file(int fd, const file_status &st);
// Whether path itself (a symbolic link is not followed) is the file of st;
// never for a character device, which may be both input and output
// (/dev/null).
bool names_file(const std::string &path, const file_status &st);

// Puts /dev/null (NUL) on each of the descriptors 0, 1 and 2 that is
// closed, so that no file opened later is taken for standard input or
// output; using a closed one then fails. Where the system has a text mode,
// standard input and output are set to binary.
void open_standard_descriptors();

// Asks for the whole pages of [p, p + n) to be backed by huge pages, where
// the system has them.
void advise_huge_pages(void *p, std::size_t n);

// Has the C library keep the memory the tool frees, for the buffers that
// follow, rather than hand it back to the system at once (glibc maps each
// large allocation on its own and unmaps it when freed: the library's 16
// coded-block slots on 8 threads took 2 ms to unmap at the end of a 55 ms
// run; docs/performance.md, "The tool: storing, and scaling on eight
// cores"). What is kept is what the tool held at its peak.
void keep_freed_memory();

// What a directory holds, each entry as it is itself (a symbolic link is
// not followed: it is a link), "." and ".." left out; in no particular order. An entry
// whose kind cannot be read is left out.
struct directory_entry {
    enum class kind : uint8_t { directory, regular, link, other };
    std::string name;
    kind type;
};
std::vector<directory_entry> read_directory(const std::string &dir);
// Whether path names a directory (following symbolic links).
bool is_directory(const std::string &path);

} // namespace tavrinel::tool

#endif
