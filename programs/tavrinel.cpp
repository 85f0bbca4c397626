// tavrinel: compresses and expands files with the Tavrinel codec.
//
// A compressed file is a sequence of streams, each of at most CHUNK input
// bytes and padded to a whole byte, so any file size works in bounded memory;
// a file of one chunk is exactly the library's stream.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavrinel.hpp"

namespace {

constexpr std::size_t CHUNK = std::size_t{16} << 20;
constexpr const char *VERSION = "1.0.0";

constexpr const char *USAGE =
    "usage: tavrinel compress [-v] [-o OUT] [IN]\n"
    "       tavrinel expand   [-v] [-o OUT] [IN]\n"
    "       tavrinel --help | --version\n"
    "\n"
    "Compresses or expands IN (default: standard input) into OUT (default:\n"
    "standard output). OUT is written beside its final name and only renamed\n"
    "into place once the whole input has been processed.\n"
    "  -o OUT   write to OUT\n"
    "  -v       report sizes, bits per byte and throughput on standard error\n";

// Reported as "tavrinel: <what>" and a failing exit status.
struct failure {
    std::string what;
};

std::string describe(const std::string &path) {
    return path == "-" ? "standard input" : "'" + path + "'";
}

class input {
  public:
    explicit input(const std::string &path) : path_(path) {
        if (path == "-") {
            f_ = stdin;
            return;
        }
        f_ = std::fopen(path.c_str(), "rb");
        if (f_ == nullptr)
            throw failure{"cannot open " + describe(path) + ": " + std::strerror(errno)};
    }
    input(const input &) = delete;
    input &operator=(const input &) = delete;
    ~input() {
        if (f_ != nullptr && f_ != stdin) std::fclose(f_);
    }

    // Reads until buf holds want bytes or the input ends; returns the count read.
    std::size_t read_into(uint8_t *buf, std::size_t want) {
        std::size_t got = 0;
        while (got < want && !eof_) {
            const std::size_t n = std::fread(buf + got, 1, want - got, f_);
            got += n;
            if (n == 0) {
                if (std::ferror(f_))
                    throw failure{"cannot read " + describe(path_) + ": " + std::strerror(errno)};
                eof_ = true;
            }
        }
        total_ += got;
        return got;
    }
    bool eof() const { return eof_; }
    uint64_t total() const { return total_; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::FILE *f_ = nullptr;
    bool eof_ = false;
    uint64_t total_ = 0;
};

// Standard output, or a temporary file beside the target renamed on commit.
class output {
  public:
    explicit output(const std::optional<std::string> &path) {
        if (!path) {
            f_ = stdout;
            return;
        }
        target_ = *path;
        temp_ = target_ + ".tmp-XXXXXX";
        const int fd = mkstemp(temp_.data());
        if (fd < 0)
            throw failure{"cannot create a file beside '" + target_ + "': " + std::strerror(errno)};
        f_ = fdopen(fd, "wb");
        if (f_ == nullptr) {
            close(fd);
            unlink(temp_.c_str());
            throw failure{"cannot write '" + target_ + "': " + std::strerror(errno)};
        }
    }
    output(const output &) = delete;
    output &operator=(const output &) = delete;
    ~output() {
        if (f_ != nullptr && f_ != stdout) {
            std::fclose(f_);
            unlink(temp_.c_str());
        }
    }

    void write(const uint8_t *data, std::size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, f_) != n)
            throw failure{"cannot write " + name() + ": " + std::strerror(errno)};
        total_ += n;
    }

    void commit() {
        if (f_ == stdout) {
            if (std::fflush(stdout) != 0)
                throw failure{"cannot write standard output: " + std::string(std::strerror(errno))};
            return;
        }
        // mkstemp creates the file for its owner only; give it the usual mode.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fileno(f_), 0666 & ~mask);
        const bool flushed = std::fflush(f_) == 0 && fsync(fileno(f_)) == 0;
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        if (!flushed || !closed || std::rename(temp_.c_str(), target_.c_str()) != 0) {
            const int err = errno;
            unlink(temp_.c_str());
            throw failure{"cannot write " + name() + ": " + std::strerror(err)};
        }
    }

    uint64_t total() const { return total_; }

  private:
    std::string name() const { return target_.empty() ? "standard output" : "'" + target_ + "'"; }

    std::FILE *f_ = nullptr;
    std::string target_, temp_;
    uint64_t total_ = 0;
};

// An uninitialised buffer: pages a small file never touches cost nothing.
struct buffer {
    explicit buffer(std::size_t n) : data(new uint8_t[n]), size(n) {}
    std::unique_ptr<uint8_t[]> data;
    std::size_t size;
    std::span<uint8_t> span() { return {data.get(), size}; }
};

void compress_file(input &in, output &out) {
    buffer chunk(CHUNK), stream(tavrinel::max_compressed_size(CHUNK));
    bool first = true;
    for (;;) {
        const std::size_t n = in.read_into(chunk.data.get(), CHUNK);
        if (n == 0 && !first) break;
        first = false;
        const auto r = tavrinel::compress(std::span(chunk.data.get(), n), stream.span());
        out.write(stream.data.get(), r.bytes());
        if (n < CHUNK) break;
    }
}

void expand_file(input &in, output &out) {
    // Holds the largest stream a chunk can give, so that a stream that does
    // not end within it is corrupt, not merely not read yet.
    buffer in_buf(tavrinel::max_compressed_size(CHUNK)), chunk(CHUNK);
    uint8_t *buf = in_buf.data.get();
    std::size_t start = 0, end = in.read_into(buf, in_buf.size);
    if (end == 0) throw failure{describe(in.path()) + ": empty input, no stream"};
    while (start < end) {
        if (!in.eof() && start > 0) { // top up, so that a whole chunk's stream is at hand
            std::memmove(buf, buf + start, end - start);
            end -= start;
            start = 0;
            end += in.read_into(buf + end, in_buf.size - end);
        }
        const auto r = tavrinel::expand(std::span(buf + start, end - start), chunk.span());
        if (r.status == tavrinel::error::output_full ||
            (r.status == tavrinel::error::truncated && !in.eof()))
            throw failure{describe(in.path()) +
                          ": corrupt stream: no end code within a chunk's size"};
        if (r.status == tavrinel::error::truncated)
            throw failure{describe(in.path()) + ": truncated or corrupt stream: no end code"};
        out.write(chunk.data.get(), r.written);
        start += r.consumed;
    }
}

struct options {
    std::string command;
    std::optional<std::string> out;
    std::string in = "-";
    bool verbose = false;
};

// Returns nullopt after printing help or the version.
std::optional<options> parse(int argc, char **argv) {
    if (argc < 2) throw failure{"missing command (try 'tavrinel --help')"};
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(USAGE, stdout);
        return std::nullopt;
    }
    if (first == "--version") {
        std::printf("tavrinel %s\n", VERSION);
        return std::nullopt;
    }
    if (first != "compress" && first != "expand")
        throw failure{"unknown command '" + std::string(first) + "' (try 'tavrinel --help')"};
    options o;
    o.command = first;
    bool have_in = false, only_files = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!only_files && a == "--")
            only_files = true;
        else if (!only_files && a == "-v")
            o.verbose = true;
        else if (!only_files && a == "-o") {
            if (++i == argc) throw failure{"option '-o' needs a file name"};
            o.out = argv[i];
        } else if (!only_files && a.size() > 1 && a[0] == '-')
            throw failure{"unknown option '" + std::string(a) + "' (try 'tavrinel --help')"};
        else if (have_in)
            throw failure{"more than one input file given"};
        else {
            o.in = a;
            have_in = true;
        }
    }
    return o;
}

int run(int argc, char **argv) {
    const std::optional<options> o = parse(argc, argv);
    if (!o) return 0;
    const auto started = std::chrono::steady_clock::now();
    input in(o->in);
    output out(o->out);
    if (o->command == "compress")
        compress_file(in, out);
    else
        expand_file(in, out);
    out.commit();
    if (o->verbose) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool compressing = o->command == "compress";
        const uint64_t plain = compressing ? in.total() : out.total();
        const uint64_t packed = compressing ? out.total() : in.total();
        std::fprintf(
            stderr, "tavrinel: %s: %llu bytes -> %llu bytes, %.3f bits per byte, %.1f MB/s\n",
            o->command.c_str(), static_cast<unsigned long long>(in.total()),
            static_cast<unsigned long long>(out.total()),
            plain > 0 ? 8.0 * static_cast<double>(packed) / static_cast<double>(plain) : 0.0,
            seconds > 0 ? static_cast<double>(plain) / seconds / 1e6 : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const failure &f) {
        std::fprintf(stderr, "tavrinel: %s\n", f.what.c_str());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "tavrinel: out of memory\n");
    }
    return 1;
}
