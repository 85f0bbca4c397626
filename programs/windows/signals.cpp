// Console events on Windows (Ctrl-C, Ctrl-Break, the console closed, log
// off, shut down): the handler that removes the temporary file. Windows
// sends them on a thread of their own; a lock held by blocked_signals makes
// the handler wait, as a blocked signal waits on POSIX.
#include <atomic>

#include <windows.h>

#include "signals.h"
#include "windows_files.h"

namespace tavrinel::tool {

namespace {

// The temporary file, for the handler, which reads only this fixed buffer
// (the longest name the wide-character API takes).
constexpr std::size_t LONGEST_NAME = 32768;
wchar_t g_temp_path[LONGEST_NAME];
std::atomic<bool> g_temp_set{false};

struct lock_holder {
    CRITICAL_SECTION lock;
    lock_holder() { InitializeCriticalSection(&lock); }
};

CRITICAL_SECTION &event_lock() {
    static lock_holder holder;
    return holder.lock;
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // Held for good: no temporary file is made after this one is gone.
    EnterCriticalSection(&event_lock());
    if (g_temp_set) DeleteFileW(g_temp_path);
    restore_console();
    // End as the console's own handler does, with its status, and without
    // running the exit code under threads that may hold its locks.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void install_signal_cleanup() {
    event_lock();
    // Where whoever started the tool turned Ctrl-C off, Windows keeps it off.
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void register_temp(const char *path) {
    g_temp_set = false;
    const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, g_temp_path, LONGEST_NAME);
    g_temp_set = n > 0;
}

void forget_temp() {
    g_temp_set = false;
}

void end_as_broken_pipe() {
    // No signal to end by: the write's failure is reported, as on POSIX
    // where SIGPIPE is ignored.
}

blocked_signals::blocked_signals() : old_(0) {
    EnterCriticalSection(&event_lock());
}

blocked_signals::~blocked_signals() {
    LeaveCriticalSection(&event_lock());
}

} // namespace tavrinel::tool
