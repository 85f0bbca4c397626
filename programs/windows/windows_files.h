// What the files of the Windows platform layer share: names in UTF-8
// turned to UTF-16 for each system call and back, Windows errors in the
// words the POSIX layer uses, and descriptors over handles.
#ifndef TAVRINEL_TOOL_WINDOWS_FILES_H
#define TAVRINEL_TOOL_WINDOWS_FILES_H

#include <string>
#include <string_view>

#include <windows.h>

#include "platform_types.h"

namespace tavrinel::tool {

std::wstring to_wide(const std::string &utf8);
std::string to_utf8(const wchar_t *wide);

// A Windows error as the POSIX layer words it where there is a match ("No
// such file or directory"), else as the system words it.
std::string system_error_text(DWORD err);
// Throws failure{"name: doing: " and the text of GetLastError()}, reading
// the error first, as fail_with_errno reads errno: building the message
// allocates, and an allocation, as any call, may change it. So the failed
// call is the last one before, with no temporary destroyed between them (a
// name turned to UTF-16 is kept in a local); the same where a site reads
// the error itself.
[[noreturn]] void fail_with_system_error(std::string_view name, std::string_view doing = {});

// The handle under a descriptor, and a descriptor taking over a handle
// (closed by _close; INVALID_HANDLE_VALUE and -1 where it cannot).
HANDLE handle_of(int fd);
int descriptor_of(HANDLE h);

// The status of an open handle; false where it cannot be read.
bool status_of(HANDLE h, file_status &st);
// The status of the name itself (a link or junction is not followed);
// false, with err set, where it cannot be read (ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND where nothing is there).
bool status_of_name(const std::string &path, file_status &st, DWORD &err);
bool is_missing(DWORD err);

// Puts back the console's output code page and mode, where the tool
// changed them for its messages (UTF-8, escape sequences).
void restore_console();

} // namespace tavrinel::tool

#endif
