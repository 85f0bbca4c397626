// tavrinel: compresses and expands files in the Tavrinel frame format
// (docs/format.md), with the manners of gzip and zstd.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline.h"
#include "tavrinel.hpp"
#include "tool_io.h"

namespace {

using namespace tavrinel::tool;

constexpr const char *VERSION = TAVRINEL_VERSION_STRING;
constexpr const char *SUFFIX = ".tvr";
constexpr unsigned MAX_THREADS = 256;

constexpr const char *USAGE =
    "usage: tavrinel [OPTIONS] [FILE...]\n"
    "       tavrinel compress|expand [OPTIONS] [FILE...]\n"
    "\n"
    "Compresses each FILE to FILE.tvr, or with -d expands FILE.tvr to FILE,\n"
    "keeping the original. With no FILE, or FILE '-', reads standard input and\n"
    "writes standard output.\n"
    "\n"
    "  -z, --compress      compress (the default)\n"
    "  -d, --decompress    expand (also --expand, --uncompress)\n"
    "  -c, --stdout        write to standard output, keep every file\n"
    "  -o FILE             write to FILE (one input only)\n"
    "  -k, --keep          keep the input files (the default)\n"
    "      --rm            remove each input file once its output is complete\n"
    "  -f, --force         replace existing outputs; write compressed data to a terminal\n"
    "  -t, --test          expand and check every checksum, write nothing\n"
    "  -l, --list          list the frames, blocks, sizes and checksums of each FILE\n"
    "  -q, --quiet         no progress display, no -v reports\n"
    "  -v, --verbose       report sizes, ratio and speed for each file\n"
    "  -T, --threads=N     use N threads; 0 = one per core (the default)\n"
    "      --raw           read or write one bare library stream, no frame\n"
    "      --no-fsync      do not flush new files to disk before renaming them into place\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "Exit status: 0 on success, 1 if any file failed.\n";

enum class mode { compress, expand, test, list };

struct options {
    mode what = mode::compress;
    bool to_stdout = false, remove_source = false, force = false, raw = false, fsync = true;
    int verbosity = 1; // 0 quiet, 2 verbose
    std::optional<std::string> out;
    unsigned threads = 0;
    std::vector<std::string> files;
};

[[noreturn]] void usage_error(const std::string &what) {
    std::fprintf(stderr, "tavrinel: %s (try 'tavrinel --help')\n", what.c_str());
    std::exit(1);
}

unsigned parse_threads(const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n > MAX_THREADS || text[0] == '-')
        usage_error("invalid thread count '" + std::string(text) + "' (0 to " +
                    std::to_string(MAX_THREADS) + ")");
    return static_cast<unsigned>(n);
}

options parse(int argc, char **argv) {
    options o;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "compress") == 0) {
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "expand") == 0) {
        o.what = mode::expand;
        first = 2;
    }
    enum { RM = 256, RAW, NO_FSYNC };
    static const option long_options[] = {
        {"compress", no_argument, nullptr, 'z'},
        {"decompress", no_argument, nullptr, 'd'},
        {"expand", no_argument, nullptr, 'd'},
        {"uncompress", no_argument, nullptr, 'd'},
        {"stdout", no_argument, nullptr, 'c'},
        {"keep", no_argument, nullptr, 'k'},
        {"rm", no_argument, nullptr, RM},
        {"force", no_argument, nullptr, 'f'},
        {"test", no_argument, nullptr, 't'},
        {"list", no_argument, nullptr, 'l'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"threads", required_argument, nullptr, 'T'},
        {"raw", no_argument, nullptr, RAW},
        {"no-fsync", no_argument, nullptr, NO_FSYNC},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = first;
    int c;
    while ((c = getopt_long(argc, argv, ":zdckftlqvT:o:hV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'z':
            o.what = mode::compress;
            break;
        case 'd':
            o.what = mode::expand;
            break;
        case 'c':
            o.to_stdout = true;
            break;
        case 'o':
            o.out = optarg;
            break;
        case 'k':
            o.remove_source = false;
            break;
        case RM:
            o.remove_source = true;
            break;
        case 'f':
            o.force = true;
            break;
        case 't':
            o.what = mode::test;
            break;
        case 'l':
            o.what = mode::list;
            break;
        case 'q':
            o.verbosity = 0;
            break;
        case 'v':
            o.verbosity = 2;
            break;
        case 'T':
            o.threads = parse_threads(optarg);
            break;
        case RAW:
            o.raw = true;
            break;
        case NO_FSYNC:
            o.fsync = false;
            break;
        case 'h':
            std::fputs(USAGE, stdout);
            std::exit(0);
        case 'V':
            std::printf("tavrinel %s\n", VERSION);
            std::exit(0);
        case ':':
            usage_error("option '" + std::string(argv[optind - 1]) + "' needs an argument");
        default:
            usage_error("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    for (int i = optind; i < argc; ++i)
        o.files.emplace_back(argv[i]);
    if (o.files.empty()) o.files.emplace_back("-");
    if (o.out && o.files.size() > 1) usage_error("-o takes a single input file");
    if (o.out && o.to_stdout) usage_error("-o and -c cannot be used together");
    if (o.raw && o.what == mode::list) usage_error("--raw streams have no frames to list");
    return o;
}

bool ends_with(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

unsigned threads_for(const options &o, const source &in) {
    unsigned t = o.threads != 0 ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    // A file of a few blocks gets no more threads than it has blocks.
    if (!in.is_stdin() && S_ISREG(in.status().st_mode)) {
        const uint64_t blocks =
            (static_cast<uint64_t>(in.status().st_size) >> tavrinel::DEFAULT_BLOCK_LOG) + 1;
        t = static_cast<unsigned>(std::min<uint64_t>(t, blocks));
    }
    return t;
}

std::string human(uint64_t n) {
    char buf[32];
    const double mib = static_cast<double>(n) / (1024.0 * 1024.0);
    if (n < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.2f KiB", static_cast<double>(n) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f MiB", mib);
    return buf;
}

void print_list(const std::string &name, const file_summary &s, bool verbose, bool &header) {
    if (!header) {
        std::printf("Frames  Skips  Blocks    Compressed  Uncompressed   Ratio  Check  Filename\n");
        header = true;
    }
    uint64_t blocks = 0, packed = 0, plain = 0;
    for (const frame_summary &f : s.frames) {
        blocks += f.blocks;
        packed += f.compressed;
        plain += f.decoded;
    }
    std::printf(
        "%6zu  %5llu  %6llu  %12s  %12s  %6.3f  XXH64  %s\n", s.frames.size(),
        static_cast<unsigned long long>(s.skippable), static_cast<unsigned long long>(blocks),
        human(packed).c_str(), human(plain).c_str(),
        packed > 0 ? static_cast<double>(plain) / static_cast<double>(packed) : 0.0, name.c_str());
    if (!verbose) return;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const frame_summary &f = s.frames[i];
        std::printf(
            "  frame %zu: %s blocks%s, %llu blocks (%llu coded, %llu stored), %llu -> %llu "
            "bytes, content XXH64 %016llx\n",
            i + 1, human(f.options.block_size()).c_str(),
            f.options.block_checksums ? " with checksums" : "",
            static_cast<unsigned long long>(f.blocks), static_cast<unsigned long long>(f.coded),
            static_cast<unsigned long long>(f.stored), static_cast<unsigned long long>(f.decoded),
            static_cast<unsigned long long>(f.compressed),
            static_cast<unsigned long long>(f.checksum));
    }
}

// The output name for an input file, where no -o or -c says otherwise.
std::string output_name(const options &o, const std::string &path) {
    if (o.what == mode::compress) {
        if (ends_with(path, SUFFIX) && !o.force)
            throw failure{path + ": already has " + SUFFIX + " suffix -- unchanged"};
        return path + SUFFIX;
    }
    if (!ends_with(path, SUFFIX) || path.size() == std::strlen(SUFFIX) ||
        ends_with(path, std::string("/") + SUFFIX))
        throw failure{path + ": unknown suffix -- ignored (use -o or -c to name the output)"};
    return path.substr(0, path.size() - std::strlen(SUFFIX));
}

void process(const options &o, const std::string &path, bool &list_header) {
    const auto started = std::chrono::steady_clock::now();
    source in(path);
    const bool writes = o.what == mode::compress || o.what == mode::expand;
    if (o.what != mode::compress && in.is_stdin() && is_terminal(0) && !o.force)
        throw failure{
            "(stdin): refusing to read compressed data from a terminal (use -f to force)"};

    if (o.what == mode::list) {
        print_list(in.name(), list_frames(in), o.verbosity > 1, list_header);
        return;
    }

    std::unique_ptr<sink> out;
    bool to_file = false;
    if (!writes) {
        out = std::make_unique<null_sink>();
    } else if (o.out && *o.out != "-") {
        out = open_file_sink(*o.out, {o.force, o.fsync, &in});
        to_file = true;
    } else if (o.to_stdout || o.out || in.is_stdin()) {
        if (o.what == mode::compress && is_terminal(1) && !o.force)
            throw failure{"refusing to write compressed data to a terminal (use -f to force)"};
        out = open_stdout_sink();
    } else {
        out = open_file_sink(output_name(o, path), {o.force, o.fsync, &in});
        to_file = true;
    }

    const work_settings settings{threads_for(o, in), {}};
    progress p(o.verbosity > 0 && is_terminal(2), in.name());
    if (o.what == mode::compress)
        o.raw ? compress_raw(in, *out) : compress_frames(in, *out, settings, p);
    else
        o.raw ? expand_raw(in, *out) : expand_frames(in, *out, settings, p);
    p.finish();
    out->commit();

    if (o.remove_source && to_file && !in.is_stdin() && unlink(path.c_str()) != 0)
        throw failure{path + ": cannot remove: " + std::strerror(errno)};
    if (o.verbosity > 1) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const uint64_t plain = o.what == mode::compress ? in.total() : out->total();
        if (o.what == mode::test)
            std::fprintf(stderr, "tavrinel: %s: OK, %llu bytes\n", in.name().c_str(),
                         static_cast<unsigned long long>(plain));
        else
            std::fprintf(stderr, "tavrinel: %s: %llu -> %llu bytes (%.2f%%), %.1f MB/s\n",
                         in.name().c_str(), static_cast<unsigned long long>(in.total()),
                         static_cast<unsigned long long>(out->total()),
                         in.total() > 0 ? 100.0 * static_cast<double>(out->total()) /
                                              static_cast<double>(in.total())
                                        : 0.0,
                         seconds > 0 ? static_cast<double>(plain) / seconds / 1e6 : 0.0);
    }
}

} // namespace

int main(int argc, char **argv) {
    const options o = parse(argc, argv);
    install_signal_cleanup();
    int status = 0;
    bool list_header = false;
    for (const std::string &path : o.files) {
        try {
            process(o, path, list_header);
        } catch (const failure &f) {
            std::fprintf(stderr, "tavrinel: %s\n", f.what.c_str());
            status = 1;
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "tavrinel: %s: out of memory\n", display_name(path).c_str());
            status = 1;
        }
    }
    return status;
}
