#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform.h"

namespace tavrinel::tool {

void fail_with_errno(std::string_view name, std::string_view doing) {
    const int err = errno;
    fail_with_text(name, doing, error_text(err));
}

void fail_with_text(std::string_view name, std::string_view doing, std::string_view text) {
    std::string what(name);
    what += ": ";
    if (!doing.empty()) {
        what += doing;
        what += ": ";
    }
    what += text;
    throw failure{std::move(what)};
}

namespace {

bool g_quiet = false;

} // namespace

std::string display_name(const std::string &path) {
    return path == "-" ? "(stdin)" : path;
}

void set_quiet(bool quiet) {
    g_quiet = quiet;
}

bool ask_to_overwrite(const std::string &name) {
    std::fprintf(stderr, "tavrinel: %s: already exists; overwrite (y/n)? ", name.c_str());
    std::fflush(stderr);
    // A byte at a time, so that the next question gets the next line.
    char first = 0;
    try {
        uint8_t c = 0;
        for (std::size_t n = 0; read_some(0, &c, 1, "(stdin)") == 1 && c != '\n'; ++n)
            if (n == 0) first = static_cast<char>(c);
    } catch (const failure &) {
        // A standard input that cannot be read answers no.
    }
    // A terminal echoes the answer and its newline; a pipe does not.
    if (!is_terminal(0)) std::fputc('\n', stderr);
    return first == 'y' || first == 'Y';
}

void warn(const std::string &what) {
    if (!g_quiet) std::fprintf(stderr, "tavrinel: %s\n", what.c_str());
}

} // namespace tavrinel::tool
