// Signals on POSIX: the handler that removes the temporary file, and masks.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "signals.h"

namespace tavrinel::tool {

namespace {

// The temporary file, for the handler, which reads only this fixed buffer.
char g_temp_path[PATH_MAX + 1];
std::atomic<bool> g_temp_set{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_fatal_signal(int sig) {
    if (g_temp_set) unlink(g_temp_path); // async-signal-safe
    // Die of the signal: it is blocked until the handler returns, and then
    // takes its default action (a fault recurs at once).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRINEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRINEL_SANITIZED 1
#endif
#endif

// Every signal whose default action ends the process and that can be caught.
std::vector<int> terminating_signals() {
    std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                          SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP, SIGIO};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    s.push_back(SIGPWR);
#endif
#ifndef TAVRINEL_SANITIZED
    // Faults too (a bug, but no file is left for it); the sanitizers report
    // these themselves.
    for (int f : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        s.push_back(f);
#endif
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt)
        s.push_back(rt);
    return s;
}

bool signal_ignored(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

} // namespace

void install_signal_cleanup() {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigfillset(&sa.sa_mask); // the handler is not interrupted
    for (int sig : terminating_signals()) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, nullptr);
}

void register_temp(const char *path) {
    g_temp_set = false;
    std::memcpy(g_temp_path, path, std::strlen(path) + 1);
    g_temp_set = true;
}

void forget_temp() {
    g_temp_set = false;
}

void end_as_broken_pipe() {
    if (!signal_ignored(SIGPIPE)) raise(SIGPIPE);
}

blocked_signals::blocked_signals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

blocked_signals::~blocked_signals() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

} // namespace tavrinel::tool
