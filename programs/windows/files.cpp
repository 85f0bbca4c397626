// The platform layer on Windows: names through the wide-character API,
// reads, writes and what a handle or a directory is.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h> // after windows.h, which it needs

#include "messages.h"
#include "platform.h"
#include "windows_files.h"

namespace tavrinel::tool {

namespace {

// Writes go in pieces of at most this many bytes, as on POSIX.
constexpr std::size_t WRITE_PIECE = std::size_t{1} << 20;
// Reads ask for no more than a DWORD holds, in whole MiB.
constexpr std::size_t READ_PIECE = std::size_t{1} << 30;

// The console's output code page and mode before the tool changed them (0:
// not changed).
std::atomic<UINT> g_console_code_page{0};
std::atomic<DWORD> g_console_mode{0};

uint64_t ticks_of(const FILETIME &t) {
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// The Windows errors the tool meets that have a POSIX name, in the POSIX
// layer's words, so that messages read the same on both.
struct error_words {
    DWORD err;
    const char *text;
};
constexpr error_words ERROR_WORDS[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_BAD_NETPATH, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_BROKEN_PIPE, "Broken pipe"},
    {ERROR_NO_DATA, "Broken pipe"},
    {ERROR_INVALID_HANDLE, "Bad file descriptor"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_DIRECTORY, "Not a directory"},
    {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
    {ERROR_FILE_TOO_LARGE, "File too large"},
};

} // namespace

std::wstring to_wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string to_utf8(const wchar_t *wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    utf8.pop_back(); // the terminating zero
    return utf8;
}

std::string system_error_text(DWORD err) {
    for (const error_words &w : ERROR_WORDS)
        if (w.err == err) return w.text;
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string words = n > 0 ? to_utf8(text) : "";
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    return words.empty() ? "error " + std::to_string(err) : words;
}

void fail_with_system_error(std::string_view name, std::string_view doing) {
    const DWORD err = GetLastError();
    fail_with_text(name, doing, system_error_text(err));
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int descriptor_of(HANDLE h) {
    return _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
}

bool status_of(HANDLE h, file_status &st) {
    st = {};
    switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
        st.type = file_status::kind::character;
        return true;
    case FILE_TYPE_PIPE:
        st.type = file_status::kind::pipe;
        return true;
    case FILE_TYPE_DISK:
        break;
    default:
        return GetLastError() == NO_ERROR;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        // A handle that tells its size and links but not its identity
        // (wine's standard handles over files).
        FILE_STANDARD_INFO standard{};
        if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
            return true;
        st.type = standard.Directory ? file_status::kind::directory : file_status::kind::regular;
        st.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
        st.links = standard.NumberOfLinks;
        return true;
    }
    const DWORD a = info.dwFileAttributes;
    st.type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? file_status::kind::link
              : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? file_status::kind::directory
                                                      : file_status::kind::regular;
    st.has_id = true;
    st.volume = info.dwVolumeSerialNumber;
    st.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    st.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    st.links = info.nNumberOfLinks;
    st.access_time = ticks_of(info.ftLastAccessTime);
    st.write_time = ticks_of(info.ftLastWriteTime);
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        st.change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    return true;
}

bool status_of_name(const std::string &path, file_status &st, DWORD &err) {
    const std::wstring wide = to_wide(path);
    const HANDLE h = CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = GetLastError();
        return false;
    }
    const bool got = status_of(h, st);
    err = got ? NO_ERROR : GetLastError();
    CloseHandle(h);
    return got;
}

bool is_missing(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

std::string error_text(int err) {
    return std::strerror(err);
}

char **arguments_in_utf8(int &argc, char **argv) {
    // The narrow argv is in the ANSI code page, which cannot hold every
    // name: the wide command line is taken instead.
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return argv;
    static std::vector<std::string> args;
    static std::vector<char *> pointers;
    for (int i = 0; i < n; ++i)
        args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    for (std::string &a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    argc = n;
    return pointers.data();
}

std::size_t read_some(int fd, uint8_t *dst, std::size_t n, const std::string &name) {
    DWORD got = 0;
    if (ReadFile(handle_of(fd), dst, static_cast<DWORD>(std::min(n, READ_PIECE)), &got, nullptr))
        return got;
    const DWORD err = GetLastError();
    // The writer of a pipe has closed it: its end.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    throw failure{name + ": " + system_error_text(err)};
}

std::size_t read_at(int fd, uint8_t *dst, std::size_t n, uint64_t offset, const std::string &name) {
    // The offset in an OVERLAPPED: on a handle opened for synchronous
    // reads, still a synchronous read.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle_of(fd), dst, static_cast<DWORD>(std::min(n, READ_PIECE)), &got, &at))
        return got;
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    throw failure{name + ": " + system_error_text(err)};
}

void write_all(int fd, const uint8_t *data, std::size_t n, const std::string &name) {
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(handle_of(fd), data, static_cast<DWORD>(std::min(n, WRITE_PIECE)), &done,
                       nullptr)) {
            const DWORD err = GetLastError();
            throw failure{name + ": " + system_error_text(err),
                          fd == 1 && (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE)};
        }
        data += done;
        n -= done;
    }
}

bool is_terminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool is_character_device(int fd) {
    return GetFileType(handle_of(fd)) == FILE_TYPE_CHAR;
}

bool is_same_regular_file(int fd, const file_status &other) {
    file_status st;
    return status_of(handle_of(fd), st) && st.type == file_status::kind::regular &&
           same_file(st, other);
}

bool names_file(const std::string &path, const file_status &other) {
    file_status st;
    DWORD err = NO_ERROR;
    return status_of_name(path, st, err) && st.type != file_status::kind::character &&
           same_file(st, other);
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (handle_of(fd) != INVALID_HANDLE_VALUE) continue;
        // NUL, opened the other way round, so that reading a closed
        // standard input or writing a closed standard output fails instead
        // of passing for empty; and no file opened later takes its place.
        const HANDLE nul =
            CreateFileW(L"NUL", fd == 0 ? GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const int got = descriptor_of(nul);
        if (got >= 0 && got != fd) {
            _dup2(got, fd);
            _close(got);
        }
    }
    // Bytes as they are: no CR before LF, no end at ^Z.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    // Messages on a console: names in UTF-8, and the progress line's escape
    // sequences understood. The code page is the console's, not the
    // tool's: it is put back at the end.
    const HANDLE err = handle_of(2);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) {
        g_console_mode = mode;
        g_console_code_page = GetConsoleOutputCP();
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        SetConsoleOutputCP(CP_UTF8);
        std::atexit(restore_console);
    }
}

void restore_console() {
    if (g_console_code_page == 0) return;
    SetConsoleOutputCP(g_console_code_page);
    SetConsoleMode(handle_of(2), g_console_mode);
}

void advise_huge_pages(void *, std::size_t) {
    // Large pages need a privilege the tool does not ask for.
}

void keep_freed_memory() {
    // What glibc is asked for (posix/files.cpp); nothing to set here.
}

std::vector<directory_entry> read_directory(const std::string &dir) {
    const std::string prefix = dir.ends_with('/') || dir.ends_with('\\') ? dir : dir + "/";
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = to_wide(prefix + "*");
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) fail_with_system_error(dir);
    std::vector<directory_entry> entries;
    do {
        const std::string n = to_utf8(found.cFileName);
        if (n == "." || n == "..") continue;
        const DWORD a = found.dwFileAttributes;
        // A link or junction is not followed.
        const auto type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? directory_entry::kind::link
                          : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? directory_entry::kind::directory
                                                                  : directory_entry::kind::regular;
        entries.push_back({n, type});
    } while (FindNextFileW(find, &found));
    const DWORD err = GetLastError();
    FindClose(find);
    if (err != ERROR_NO_MORE_FILES) throw failure{dir + ": " + system_error_text(err)};
    return entries;
}

bool is_directory(const std::string &path) {
    const DWORD a = GetFileAttributesW(to_wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace tavrinel::tool
