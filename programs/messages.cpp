#include "messages.h"

#include <cstdio>

namespace tavrinel::tool {

namespace {

bool g_quiet = false;

} // namespace

std::string display_name(const std::string &path) {
    return path == "-" ? "(stdin)" : path;
}

void set_quiet(bool quiet) {
    g_quiet = quiet;
}

void warn(const std::string &what) {
    if (!g_quiet) std::fprintf(stderr, "tavrinel: %s\n", what.c_str());
}

} // namespace tavrinel::tool
