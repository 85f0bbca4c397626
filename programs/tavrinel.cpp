// tavrinel: compresses and expands files in the Tavrinel frame format
// (docs/format.md), with the manners of gzip and zstd.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_tree.h"
#include "listing.h"
#include "messages.h"
#include "platform.h"
#include "signals.h"
#include "sinks.h"
#include "sizes.h"
#include "source.h"
#include "stream_loops.h"
#include "tavrinel.hpp"

namespace {

using namespace tavrinel::tool;

constexpr const char *VERSION = TAVRINEL_VERSION_STRING;
// Added to an input's name when compressing and taken off when expanding. With -r it also picks
// the candidates below a directory, so changing it changes which files each mode takes.
constexpr const char *SUFFIX = ".tvr";
using tavrinel::MAX_THREADS;

// Only describes the options: the table OPTIONS and parse decide what is accepted, so a change
// there has to be made here by hand as well.
constexpr const char *USAGE =
    "usage: tavrinel [OPTIONS] [FILE...]\n"
    "       tavrinel compress|expand [OPTIONS] [FILE...]\n"
    "       untavrinel [OPTIONS] [FILE...]    (tavrinel -d)\n"
    "       tavrinelcat [OPTIONS] [FILE...]   (tavrinel -dcf)\n"
    "\n"
    "Compresses each FILE to FILE.tvr, or with -d expands FILE.tvr to FILE,\n"
    "keeping the original. With no FILE, or FILE '-', reads standard input and\n"
    "writes standard output.\n"
    "\n"
    "  -z, --compress      compress (the default)\n"
    "  -d, --decompress    expand (also --expand, --uncompress)\n"
    "  -c, --stdout        write to standard output, keep every file; with -d -f,\n"
    "                      input that is not in Tavrinel format is copied unchanged\n"
    "  -o FILE             write to FILE; several inputs go one after another into\n"
    "                      it (--rm is then ignored); of -c and -o, the last wins\n"
    "  -k, --keep          keep the input files (the default)\n"
    "      --rm            remove each input file once its output is complete\n"
    "  -f, --force         replace existing outputs without asking; read devices and\n"
    "                      links; write compressed data to a terminal\n"
    "  -r, --recursive     take the files in each directory and those below it\n"
    "  -t, --test          expand and check every checksum, write nothing\n"
    "  -l, --list          list the frames, blocks, sizes and checksums of each FILE,\n"
    "                      from the headers only\n"
    "  -q, --quiet         no progress, summary, warnings or questions\n"
    "  -v, --verbose       report sizes, ratio and speed for each file\n"
    "  -T, --threads=N     use N threads; 0 = one per core (the default)\n"
    "      --memory=SIZE   code with at most SIZE bytes of blocks in flight (K, M,\n"
    "                      G suffixes; default 128M): fewer threads where the\n"
    "                      blocks are large; expanding, a frame that does not\n"
    "                      fit one thread is refused\n"
    "      --block-size=SIZE\n"
    "                      compress in blocks of SIZE bytes, 64K to 16M (default 1M)\n"
    "  -1 ... -19, --fast[=N], --best\n"
    "                      compression levels, accepted for zstd's and gzip's\n"
    "                      users: there is one code, so every level is the same\n"
    "      --raw           read or write one bare library stream, no frame\n"
    "      --no-fsync      do not flush new files to disk before moving them into place\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "Without -f or -q, an existing output is asked about (the answer is read from\n"
    "standard input, unless that is an input). A summary line goes to standard\n"
    "error where the output is a file. Text, source and other data without many\n"
    "zero bytes and small values do not shrink: their blocks are stored.\n"
    "\n"
    "Exit status: 0 on success, 1 if any file failed.\n";

// Compress and expand produce output. Test runs the expanding loop into a null sink, and list
// reads no more than headers, so neither of these two ever opens an output file.
enum class mode { compress, expand, test, list };

// The command line once parsed. Options are applied in the order given, each overwriting what an
// earlier one set, so of -q and -v, or of -k and --rm, the last one wins.
struct options {
    mode what = mode::compress;
    // After parse, to_stdout and out are never both set: -c clears out, and -o clears to_stdout.
    bool to_stdout = false, remove_source = false, force = false, raw = false, fsync = true;
    bool recursive = false;
    int verbosity = 1; // 0 quiet, 2 verbose
    // Unset means that the name is derived from each input; "-" means standard output.
    std::optional<std::string> out;
    // 0 leaves the number to choose_threads, which process asks once it knows the input's size.
    unsigned threads = 0;
    uint64_t memory_limit = DEFAULT_MEMORY_LIMIT;
    unsigned block_log = tavrinel::DEFAULT_BLOCK_LOG;
    std::vector<std::string> files;
};

// Ends the process at once, which is fine since parsing comes before any output is opened. Being
// noreturn, it lets the parsers below use it in place of a return value.
[[noreturn]] void usage_error(const std::string &what) {
    std::fprintf(stderr, "tavrinel: %s (try 'tavrinel --help')\n", what.c_str());
    std::exit(1);
}

// Whether everything printed on standard output reached it; otherwise says
// why on standard error.
bool stdout_written() {
    // Buffered output can fail as late as the flush, so the flush comes first; ferror then catches
    // a write that failed earlier, which a successful flush would not show.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    std::fprintf(stderr, "tavrinel: (stdout): %s\n", std::strerror(errno));
    return false;
}

[[noreturn]] void show_help() {
    std::fputs(USAGE, stdout);
    std::exit(stdout_written() ? 0 : 1);
}

[[noreturn]] void show_version() {
    std::printf("tavrinel %s\n", VERSION);
    std::exit(stdout_written() ? 0 : 1);
}

// Keeps signs, spaces and the empty string away from std::stoul, which would skip or accept the
// first two and throw on the last.
bool all_digits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned parse_threads(const std::string &text) {
    // The length is tested before the conversion, so a long run of digits is refused and never
    // reaches std::stoul, where it could throw out of range.
    if (!all_digits(text) || text.size() > 3 || std::stoul(text) > MAX_THREADS)
        usage_error("invalid thread count '" + text + "' (0 to " + std::to_string(MAX_THREADS) +
                    ")");
    return static_cast<unsigned>(std::stoul(text));
}

// A size in bytes, with an optional K, M or G (KB, KiB, ...: all powers of
// 1024); what names it in the messages, and hint follows a bad one.
uint64_t parse_size(const std::string &text, const std::string &what,
                    const std::string &hint = "") {
    std::size_t digits = 0;
    // Splits the text at its first character that is not a digit: "16M" gives the number "16" and
    // the unit "M", thus 16 << 20 = 16777216. Units are matched exactly, so "16m" is refused.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string number = text.substr(0, digits), unit = text.substr(digits);
    unsigned shift = 0;
    if (unit == "K" || unit == "KB" || unit == "KiB")
        shift = 10;
    else if (unit == "M" || unit == "MB" || unit == "MiB")
        shift = 20;
    else if (unit == "G" || unit == "GB" || unit == "GiB")
        shift = 30;
    else if (!unit.empty())
        digits = 0;
    // An unknown unit has set digits to 0 above, so it shares this message with a missing number.
    // Twelve digits at most keep std::stoull within 64 bits.
    if (digits == 0 || digits > 12) usage_error("invalid " + what + " '" + text + "'" + hint);
    const uint64_t n = std::stoull(number);
    // Tests before shifting, as a shift would drop the high bits silently. With G the shift is 30,
    // so the largest number taken is 2^34 - 1 = 17179869183.
    if (n > UINT64_MAX >> shift) usage_error("invalid " + what + " '" + text + "': too large");
    return n << shift;
}

// Returns the base-2 logarithm, not the size: "64K" is 65536 bytes and gives 16. Any size that is
// not a power of two in the range, such as 100K, finds no match and is a usage error.
unsigned parse_block_size(const std::string &text) {
    const std::string sizes = " (64K, 128K, ... 16M)";
    const uint64_t size = parse_size(text, "block size", sizes);
    for (unsigned log = tavrinel::MIN_BLOCK_LOG; log <= tavrinel::MAX_BLOCK_LOG; ++log)
        if (size == uint64_t{1} << log) return log;
    usage_error("invalid block size '" + text + "'" + sizes);
}

// Checks a level and stores nothing, since the level changes nothing. Two digits at most are
// converted, so std::stoul cannot overflow; "0" and "20" are refused.
void set_level(const std::string &digits, const std::string &token) {
    if (!all_digits(digits) || digits.size() > 2 || std::stoul(digits) < 1 ||
        std::stoul(digits) > 19)
        usage_error("unknown compression level '" + token +
                    "' (1 to 19 are accepted, all the same)");
}

// What an option takes after it.
enum class takes : uint8_t { nothing, value, optional_value };

using text = const std::string &;

// Every option, by its letter (0: none) and its long name without the
// dashes (nullptr: none): apply sets it from its value (empty for one that
// takes nothing) and the token that named it, for messages.
struct option_entry {
    char letter;
    const char *name;
    takes arg;
    // A plain function pointer, so the lambdas in the table must capture nothing; whatever an
    // option changes has to be reached through o.
    void (*apply)(options &o, text value, text token);
};

// A new option needs only an entry here for parse to accept it, in a cluster by its letter and
// after "--" by its name. Entries with letter 0 and the same effect are aliases. Help and version
// do not return from apply.
constexpr option_entry OPTIONS[] = {
    {'z', "compress", takes::nothing, [](options &o, text, text) { o.what = mode::compress; }},
    {'d', "decompress", takes::nothing, [](options &o, text, text) { o.what = mode::expand; }},
    {0, "expand", takes::nothing, [](options &o, text, text) { o.what = mode::expand; }},
    {0, "uncompress", takes::nothing, [](options &o, text, text) { o.what = mode::expand; }},
    // -c and -o: the last one given wins, as with zstd.
    {'c', "stdout", takes::nothing,
     [](options &o, text, text) {
         o.to_stdout = true;
         // Clearing the other choice here, and in -o below, is what makes the last of the two win.
         o.out.reset();
     }},
    {'o', nullptr, takes::value,
     [](options &o, text value, text) {
         o.out = value;
         o.to_stdout = false;
     }},
    {'k', "keep", takes::nothing, [](options &o, text, text) { o.remove_source = false; }},
    {0, "rm", takes::nothing, [](options &o, text, text) { o.remove_source = true; }},
    {'f', "force", takes::nothing, [](options &o, text, text) { o.force = true; }},
    {'r', "recursive", takes::nothing, [](options &o, text, text) { o.recursive = true; }},
    {'t', "test", takes::nothing, [](options &o, text, text) { o.what = mode::test; }},
    {'l', "list", takes::nothing, [](options &o, text, text) { o.what = mode::list; }},
    {'q', "quiet", takes::nothing, [](options &o, text, text) { o.verbosity = 0; }},
    {'v', "verbose", takes::nothing, [](options &o, text, text) { o.verbosity = 2; }},
    {'T', "threads", takes::value,
     [](options &o, text value, text) { o.threads = parse_threads(value); }},
    {0, "memory", takes::value,
     [](options &o, text value, text) { o.memory_limit = parse_size(value, "memory size"); }},
    {0, "block-size", takes::value,
     [](options &o, text value, text) { o.block_log = parse_block_size(value); }},
    {0, "fast", takes::optional_value,
     [](options &, text value, text token) { set_level(value, token); }},
    {0, "best", takes::nothing, [](options &, text, text) {}},
    {0, "raw", takes::nothing, [](options &o, text, text) { o.raw = true; }},
    {0, "no-fsync", takes::nothing, [](options &o, text, text) { o.fsync = false; }},
    {'h', "help", takes::nothing, [](options &, text, text) { show_help(); }},
    {'V', "version", takes::nothing, [](options &, text, text) { show_version(); }},
};

// Searches by letter when one is given, else by name, so long lookups pass 0. The test for nullptr
// matters because -o has no long name, and comparing a string with a null pointer is undefined.
const option_entry *find_option(char letter, const std::string &name) {
    for (const option_entry &entry : OPTIONS)
        if (letter != 0 ? entry.letter == letter : entry.name != nullptr && name == entry.name)
            return &entry;
    return nullptr;
}

// The options as zstd and gzip take them: short ones in clusters (-dcf,
// -T4, -oFILE, -19), long ones with = or a separate value, in any order
// with the file names, and -- before names that start with '-'.
options parse(int argc, char **argv) {
    options o;
    // argv[0] may be null when the caller passes no arguments, and a std::string cannot be built
    // from that.
    const std::string self = argv[0] == nullptr ? "" : argv[0];
    const std::string base =
        self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1);
    // The name the program was started by sets the defaults first, so that options parsed later
    // can still override them.
    if (base == "untavrinel") o.what = mode::expand;
    if (base == "tavrinelcat") {
        o.what = mode::expand;
        o.to_stdout = o.force = true;
    }
    int i = 1;
    // The words compress and expand are commands in the first place only. A file of that name can
    // be given as "./expand" or after "--".
    if (argc > 1 && std::strcmp(argv[1], "compress") == 0) {
        i = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "expand") == 0) {
        o.what = mode::expand;
        i = 2;
    }
    bool names_only = false;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so counts as a file name, meaning standard
        // input. After "--" everything is a name, whatever it starts with.
        if (names_only || arg.size() < 2 || arg[0] != '-') {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            names_only = true;
            continue;
        }
        // The value of an option: the rest of its token, or the next one.
        const auto value_of = [&](const std::string &rest, const std::string &opt) {
            if (!rest.empty()) return rest;
            if (i + 1 >= argc) usage_error("option '" + opt + "' needs an argument");
            // Moves the outer loop's index on, so that the token taken as a value is not read
            // again as an option or a file. The token may itself start with '-', as in "-o -".
            return std::string(argv[++i]);
        };
        if (arg.starts_with("--")) {
            // Without '=' find gives npos, and substr(0, npos) is then the whole token.
            // "--memory=64M" gives the name "--memory" and the value "64M".
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const bool has_value = eq != std::string::npos;
            const std::string given = has_value ? arg.substr(eq + 1) : "";
            const option_entry *entry = find_option(0, name.substr(2));
            if (entry == nullptr) usage_error("unknown option '" + name + "'");
            switch (entry->arg) {
            case takes::nothing:
                if (has_value) usage_error("option '" + name + "' takes no value");
                entry->apply(o, "", arg);
                break;
            case takes::value:
                // An empty value after '=' is refused here, because value_of would treat it as
                // absent and take the next token instead.
                if (has_value && given.empty())
                    usage_error("option '" + name + "' needs an argument");
                entry->apply(o, value_of(given, name), arg);
                break;
            case takes::optional_value:
                // An optional value counts only when joined by '='. In "--fast big" the word big
                // stays a file name, and "--fast" alone has no effect.
                if (has_value) entry->apply(o, given, arg);
                break;
            }
            continue;
        }
        // Walks a cluster letter by letter: "-dcf" applies three options, while "-T4" stops at T,
        // which takes the "4" as its value.
        for (std::size_t j = 1; j < arg.size(); ++j) {
            const char c = arg[j];
            const std::string opt = std::string("-") + c;
            if (c >= '0' && c <= '9') {
                // Takes the whole run of digits as one level, so that "-19" is level 19 and not 1
                // and then 9. There j is 1 and k ends at 3; j is then set to 2, and the loop's own
                // step moves past the run.
                std::size_t k = j;
                while (k < arg.size() && arg[k] >= '0' && arg[k] <= '9')
                    ++k;
                std::string level = "-";
                level.append(arg, j, k - j);
                set_level(level.substr(1), level);
                j = k - 1;
                continue;
            }
            const option_entry *entry = find_option(c, "");
            if (entry == nullptr)
                usage_error("unknown option '" + opt + "'" +
                            (arg.size() > 2 ? " (in '" + arg + "')" : ""));
            if (entry->arg == takes::nothing) {
                entry->apply(o, "", opt);
                continue;
            }
            // The rest of the token is the value, else the next one.
            entry->apply(o, value_of(arg.substr(j + 1), opt), opt);
            // The value has used up the rest of the token, so none of it may be read as further
            // letters.
            break;
        }
    }
    if (o.files.empty()) o.files.emplace_back("-");
    // An empty name can still come from a separate empty argument, as in -o "", which value_of
    // passes on as it is.
    if (o.out && o.out->empty()) usage_error("-o needs a file name ('-' for standard output)");
    if (o.raw && o.what == mode::list) usage_error("--raw streams have no frames to list");
    // Tested after the whole line is read, so the order of the two does not matter. It also means
    // that a directory that could not be read never coincides with a shared output in main.
    if (o.out && o.recursive) usage_error("-o and -r cannot be used together");
    return o;
}

bool ends_with(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file of a few blocks gets no more threads than it has blocks.
unsigned threads_for(const options &o, const source &in) {
    // Rounds up by adding one: 3.5 MiB in blocks of 1 MiB gives 3 + 1 = 4, and an empty file still
    // gives 1. Where the size is not known beforehand, the largest count leaves the choice of
    // threads unbounded by blocks.
    const uint64_t blocks =
        !in.is_stdin() && in.is_regular() ? (in.size() >> o.block_log) + 1 : UINT64_MAX;
    return tavrinel::choose_threads(o.threads, blocks);
}

// The output name for an input file, where no -o or -c says otherwise.
std::string output_name(const options &o, const std::string &path) {
    if (o.what == mode::compress) {
        // Stops a second run over the same files from making FILE.tvr.tvr; with -f that name is
        // made.
        if (ends_with(path, SUFFIX) && !o.force)
            throw failure{path + ": already has " + SUFFIX + " suffix -- unchanged"};
        return path + SUFFIX;
    }
    // A name that is nothing but the suffix, such as ".tvr" or "dir/.tvr", is refused too, as
    // taking the suffix off would leave no file name.
    if (!ends_with(path, SUFFIX) || path.size() == std::strlen(SUFFIX) ||
        ends_with(path, std::string("/") + SUFFIX))
        throw failure{path + ": unknown suffix -- ignored (use -o or -c to name the output)"};
    return path.substr(0, path.size() - std::strlen(SUFFIX));
}

// -dcf: an input that does not start with a frame is copied as it is.
bool passes_through(source &in) {
    // Peeking leaves the bytes in the source, so whichever loop runs next still starts at the
    // input's first byte.
    const std::span<const uint8_t> head = in.peek(4);
    if (head.size() < 4) return true; // too short for any frame
    // Just this one error means foreign data. A start that is recognised but has something else
    // wrong goes on to the reader, which reports it, and is not copied out as if it were plain.
    return tavrinel::read_frame_start(head).status == tavrinel::error::not_a_frame;
}

void copy_through(source &in, sink &out) {
    for (std::span<const uint8_t> piece; !(piece = in.next(std::size_t{1} << 20)).empty();)
        out.write(piece.data(), piece.size());
}

// What the summary lines count: the inputs whose output went to a file.
struct totals {
    unsigned files = 0;
    uint64_t in = 0, out = 0;
};

// The summary line of a file or of several, as zstd's at its default
// level: "big: 19.06% (954 MiB => 182 MiB, big.tvr)" compressing, "big.tvr:
// 182 MiB => 954 MiB, big" expanding.
void print_summary(const std::string &what, bool compressing, uint64_t in, uint64_t out,
                   const std::string &target) {
    const std::string sizes = short_size_text(in) + " => " + short_size_text(out);
    const std::string where = target.empty() ? "" : ", " + display_name(target);
    // The percentage is output over input, so smaller is better. Empty input has no ratio, and the
    // division is avoided by printing the sizes alone.
    if (compressing && in > 0)
        std::fprintf(stderr, "tavrinel: %s: %.2f%% (%s%s)\n", what.c_str(),
                     100.0 * static_cast<double>(out) / static_cast<double>(in), sizes.c_str(),
                     where.c_str());
    else
        std::fprintf(stderr, "tavrinel: %s: %s%s\n", what.c_str(), sizes.c_str(), where.c_str());
}

// How one input is done: its output goes to shared (several inputs into
// one -o) or to an output of its own, opened with rules.
void process(const options &o, const std::string &path, list_state &list, sink *shared,
             const output_rules &out_rules, bool one_of_several, totals &done) {
    const auto started = std::chrono::steady_clock::now();
    // False for test and list, which makes both to_stdout and to_file false for them whatever -o
    // or -c says.
    const bool writes = o.what == mode::compress || o.what == mode::expand;
    const bool to_stdout =
        writes && (o.to_stdout || (o.out && *o.out == "-") || (!o.out && path == "-"));
    const bool to_file = writes && !to_stdout;
    // Names are checked before anything is opened.
    const std::string target = !to_file ? "" : o.out ? *o.out : output_name(o, path);

    // File-to-file work and --rm take regular files only, unless forced;
    // file-to-file work takes FIFOs too, as zstd does.
    source::rules rules;
    // With --rm the stricter rule holds even when the output goes to standard output, although the
    // input is then kept.
    rules.regular_only = !o.force && (to_file || o.remove_source);
    rules.fifo_too = !o.remove_source;
    rules.single_link = !o.force && o.remove_source && to_file;
    // Declared before the sink below, so it is destroyed after it: the sink is given a pointer to
    // this source.
    source in(path, rules);
    if (o.what != mode::compress && in.is_stdin() && is_terminal(0) && !o.force)
        throw failure{
            "(stdin): refusing to read compressed data from a terminal (use -f to force)"};

    if (o.what == mode::list) {
        print_list(in.name(), list_frames(in), o.verbosity > 1, list);
        return;
    }

    std::unique_ptr<sink> own;
    if (!writes) {
        // Testing goes through the same expanding loop as real work, so the same checks are made;
        // the bytes simply go nowhere.
        own = std::make_unique<null_sink>();
    } else if (shared != nullptr) {
        // Here the output was opened before the inputs were known to differ from it. Without this
        // test an input could be replaced by an output made from itself.
        if (names_file(target, in.status()))
            throw failure{display_name(target) + ": is the input file"};
    } else if (to_file) {
        // A copy, because from belongs to this one input while the rules passed in serve all of
        // them.
        output_rules r = out_rules;
        r.from = &in;
        own = open_file_sink(target, r);
    } else {
        if (o.what == mode::compress && is_terminal(1) && !o.force)
            throw failure{"refusing to write compressed data to a terminal (use -f to force)"};
        own = open_stdout_sink(in);
    }
    sink &out = shared != nullptr ? *shared : *own;
    // A shared sink keeps counting across inputs. If it held 300 bytes before and 500 after, this
    // input made 200.
    const uint64_t out_before = out.total();

    work_settings settings;
    settings.threads = threads_for(o, in);
    settings.memory_limit = o.memory_limit;
    settings.options.block_log = o.block_log;
    // The size is given only for a regular file that is not standard input; otherwise the progress
    // line has no total to measure against.
    progress p(o.verbosity > 0 && is_terminal(2), in.name(),
               !in.is_stdin() && in.is_regular() ? std::optional(in.size()) : std::nullopt);
    // Filled by compress_frames alone. In the other cases blocks stays 0, which keeps the note
    // about stored blocks at the end from being printed.
    frame_summary written;
    if (o.what == mode::compress && o.raw)
        compress_raw(in, out);
    else if (o.what == mode::compress)
        written = compress_frames(in, out, settings, p);
    else if (o.what == mode::expand && to_stdout && o.force && !o.raw && passes_through(in))
        copy_through(in, out);
    else
        o.raw ? expand_raw(in, out) : expand_frames(in, out, settings, p);
    p.finish();
    // A shared output is left open here, since later inputs still go into it; main commits it
    // after the last one.
    if (shared == nullptr) out.commit();
    const uint64_t out_bytes = out.total() - out_before;

    // Must come after the commit: the input may go only once its output is complete and in place.
    // A failure anywhere above throws past this line and so keeps the input.
    if (o.remove_source && to_file)
        in.remove();
    else if (o.what == mode::compress && in.changed())
        warn(in.name() + ": changed while being read: the output holds the bytes read");
    // Reached only by inputs that did not fail, so the totals leave the failed ones out.
    if (to_file) {
        ++done.files;
        done.in += in.total();
        done.out += out_bytes;
    }
    if (o.verbosity == 1 && to_file && !one_of_several)
        print_summary(in.name(), o.what == mode::compress, in.total(), out_bytes, target);
    if (o.verbosity > 1) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Speed is measured on the uncompressed side in both directions, so compressing and
        // expanding can be compared. It is in units of 10^6 bytes: 512000000 bytes in 0.5 s print
        // as 1024.0 MB/s.
        const uint64_t plain = o.what == mode::compress ? in.total() : out_bytes;
        if (o.what == mode::test)
            std::fprintf(stderr, "tavrinel: %s: OK, %llu bytes\n", in.name().c_str(),
                         static_cast<unsigned long long>(plain));
        else
            std::fprintf(stderr, "tavrinel: %s: %llu -> %llu bytes (%.2f%%), %.1f MB/s\n",
                         in.name().c_str(), static_cast<unsigned long long>(in.total()),
                         static_cast<unsigned long long>(out_bytes),
                         in.total() > 0 ? 100.0 * static_cast<double>(out_bytes) /
                                              static_cast<double>(in.total())
                                        : 0.0,
                         seconds > 0 ? static_cast<double>(plain) / seconds / 1e6 : 0.0);
        if (written.blocks > 0 && written.stored == written.blocks)
            std::fprintf(stderr,
                         "tavrinel: %s: all blocks stored: the data does not shrink with this "
                         "code\n",
                         in.name().c_str());
    }
}

// The files to work on: each name, and with -r the files under each
// directory (those that already have, or when expanding lack, the suffix
// are not candidates and are passed over).
std::vector<std::string> files_to_do(const options &o, int &status) {
    if (!o.recursive) return o.files;
    std::vector<std::string> files;
    for (const std::string &name : o.files) {
        // A file named outright skips the suffix filter below, so an unsuitable name is reported
        // by process and not silently passed over.
        if (name == "-" || !is_directory(name)) {
            files.push_back(name);
            continue;
        }
        try {
            const file_tree tree = files_under(name);
            for (const std::string &f : tree.files) {
                const bool has_suffix = ends_with(f, SUFFIX);
                // Compressing takes the files without the suffix, and the other three modes, test
                // and list included, take those with it.
                if (has_suffix == (o.what != mode::compress)) files.push_back(f);
            }
            if (o.verbosity > 1) {
                for (const std::string &f : tree.links)
                    std::fprintf(stderr, "tavrinel: %s: is a symbolic link -- ignored\n",
                                 f.c_str());
                for (const std::string &f : tree.others)
                    std::fprintf(stderr, "tavrinel: %s: is not a regular file -- ignored\n",
                                 f.c_str());
            }
        } catch (const failure &f) {
            // A directory that cannot be read costs the exit status but does not stop the names
            // after it.
            std::fprintf(stderr, "tavrinel: %s\n", f.what.c_str());
            status = 1;
        }
    }
    return files;
}

} // namespace

// Parses the options, settles the list of files, then runs process on each in turn. A failure is
// reported and sets the exit status, and the next input is still tried, unless all of them share
// one output. What concerns the whole run is done here: the shared output, the totals and the
// final check of standard output.
int main(int argc, char **argv) {
    keep_freed_memory();
    open_standard_descriptors();
    install_signal_cleanup();
    argv = arguments_in_utf8(argc, argv);
    options o = parse(argc, argv);
    set_quiet(o.verbosity == 0);
    int status = 0;
    list_state list;
    const std::vector<std::string> files = files_to_do(o, status);
    const bool writes = o.what == mode::compress || o.what == mode::expand;
    const bool several = files.size() > 1;
    // The overwrite question is asked, as zstd asks it, unless standard
    // input is one of the inputs.
    output_rules out_rules{.force = o.force, .fsync = o.fsync};
    // Reading the answer from standard input would take bytes from the data when "-" is an input.
    out_rules.ask =
        !o.force && o.verbosity > 0 && std::find(files.begin(), files.end(), "-") == files.end();
    // Several inputs into one -o FILE: their frames (or, expanding, their
    // bytes) one after another into it, which is complete before it
    // replaces anything, and not made at all if one of them fails.
    std::unique_ptr<sink> shared;
    // "-o -" is left out because process sends each input to standard output by itself, which
    // joins them without a shared sink.
    if (writes && several && o.out && *o.out != "-") {
        if (o.remove_source) {
            warn("--rm ignored: several inputs go into one output, " + display_name(*o.out) +
                 "; every input is kept");
            // Cleared and not just ignored, since process also derives from it how strict to be
            // about inputs: FIFOs and files with other hard links are then accepted.
            o.remove_source = false;
        }
        try {
            shared = open_file_sink(*o.out, out_rules);
        } catch (const failure &f) {
            std::fprintf(stderr, "tavrinel: %s\n", f.what.c_str());
            // Nothing has been read yet, and with no place for the output there is no use in going
            // on.
            return 1;
        }
    }
    totals done;
    for (const std::string &path : files) {
        try {
            process(o, path, list, shared.get(), out_rules, several, done);
        } catch (const failure &f) {
            // Writes to standard output are made on a thread with signals
            // blocked, so its reader going away shows as EPIPE: the tool then
            // ends as the signal would have ended it.
            if (f.broken_pipe) end_as_broken_pipe();
            std::fprintf(stderr, "tavrinel: %s\n", f.what.c_str());
            status = 1;
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "tavrinel: %s: out of memory\n", display_name(path).c_str());
            status = 1;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "tavrinel: %s: %s\n", display_name(path).c_str(), e.what());
            status = 1;
        }
        // With separate outputs the loop goes on after a failure, but a joined output lacking one
        // of its parts is worthless.
        if (status != 0 && shared) break; // the shared output is not made
    }
    if (shared && status == 0) {
        try {
            shared->commit();
        } catch (const failure &f) {
            std::fprintf(stderr, "tavrinel: %s\n", f.what.c_str());
            status = 1;
        }
    }
    // Remembered before the reset below, as the summary still needs to know which kind of run it
    // was.
    const bool one_output = shared != nullptr;
    shared.reset(); // an output not committed is removed
    // A single input has had its own line from process. When the shared output failed, the totals
    // would describe a file that does not exist.
    if (several && done.files > 0 && o.verbosity > 0 && !(one_output && status != 0))
        print_summary(std::to_string(done.files) + " files " +
                          (o.what == mode::compress ? "compressed" : "expanded"),
                      o.what == mode::compress, done.in, done.out, one_output ? *o.out : "");
    if (o.what == mode::list) print_list_total(list);
    // Comes after the last printing, so that a listing cut short by a full disk, say, makes the
    // exit status 1.
    if (!stdout_written()) status = 1;
    return status;
}
