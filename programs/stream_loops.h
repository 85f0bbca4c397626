// The tool's work on whole inputs: each a loop between a source and a sink
// over one of the library's streaming objects (frame_writer, frame_reader,
// frame_scanner, raw_writer, raw_reader), which do all the coding, checking
// and threading.
#ifndef TAVRINEL_TOOL_STREAM_LOOPS_H
#define TAVRINEL_TOOL_STREAM_LOOPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"
#include "sinks.h"
#include "source.h"
#include "tavrinel.hpp"

namespace tavrinel::tool {

// The default of --memory: the most that the reader's buffers may take
// (reader_memory: 1 MiB blocks fit 26 threads; 16 MiB blocks one).
inline constexpr uint64_t DEFAULT_MEMORY_LIMIT = uint64_t{128} << 20;

struct work_settings {
    unsigned threads = 1;
    frame_options options;
    // Compressing uses no more threads than the blocks fit in this (one at
    // least). Expanding too (fewer from a frame with larger blocks on), and
    // it refuses a frame that does not fit one.
    uint64_t memory_limit = DEFAULT_MEMORY_LIMIT;
};

// What frames hold, from their headers.
struct frame_summary {
    frame_options options;
    uint64_t blocks = 0, coded = 0, stored = 0;
    uint64_t compressed = 0, decoded = 0; // bytes of the frame, and of its content
    uint64_t checksum = 0;
};
struct file_summary {
    std::vector<frame_summary> frames;
    uint64_t skippable = 0, skippable_bytes = 0; // skippable frames, and their bytes
};

// One frame of the input's bytes; returns what the frame holds, from its
// headers (how many of its blocks are stored, say).
frame_summary compress_frames(source &in, sink &out, const work_settings &s, progress &p);

// Every frame of the input, checked, into out. Throws a failure naming what
// is wrong and where, once every checked byte before it is in out; no byte
// of a block that fails its checks reaches out.
void expand_frames(source &in, sink &out, const work_settings &s, progress &p);

// What the frames of the input hold.
file_summary list_frames(source &in);

// The bare library stream of the whole input, and back, piece by piece in a
// few MiB.
void compress_raw(source &in, sink &out);
void expand_raw(source &in, sink &out);

} // namespace tavrinel::tool

#endif
