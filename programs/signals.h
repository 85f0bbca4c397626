// Signals and the cleanup they owe: the one temporary file being written is
// removed by whatever signal ends the tool, and the tool's own threads take
// no signal. posix/signals.cpp implements them.
#ifndef TAVRINEL_TOOL_SIGNALS_H
#define TAVRINEL_TOOL_SIGNALS_H

#include "platform_types.h"

namespace tavrinel::tool {

// Removes the temporary file being written when a terminating signal
// arrives (every one that can be caught), then dies of the signal. SIGXFSZ
// is ignored instead, so that a write past the file size limit fails with
// an error. Signals ignored by whoever started the tool stay ignored.
void install_signal_cleanup();

// The temporary file the signal handler removes (one at a time), and its
// end. Register it with every signal blocked from before it is created, so
// that no signal finds it made but unknown.
void register_temp(const char *path);
void forget_temp();

// Standard output's reader has gone: ends the tool as SIGPIPE does
// (silently, as zstd and gzip in a pipe), unless whoever started it ignores
// SIGPIPE, and then returns.
void end_as_broken_pipe();

// Blocks every signal on this thread while it lives: threads started meanwhile
// inherit the mask, so that signals reach the main thread only.
class blocked_signals {
  public:
    blocked_signals();
    ~blocked_signals();
    blocked_signals(const blocked_signals &) = delete;
    blocked_signals &operator=(const blocked_signals &) = delete;

  private:
    signal_mask old_;
};

} // namespace tavrinel::tool

#endif
