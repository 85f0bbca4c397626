// How the tool reports: a failure of one file, warnings, and the name a
// file is given in both.
#ifndef TAVRINEL_TOOL_MESSAGES_H
#define TAVRINEL_TOOL_MESSAGES_H

#include <string>
#include <string_view>

namespace tavrinel::tool {

// An error to report as "tavrinel: <what>"; the file goes on to the next.
struct failure {
    std::string what;
    bool broken_pipe = false; // standard output's reader has gone
};

// Throws failure{"name: doing: " and the system's text for errno}, reading
// errno first: building a message, or throwing it, may allocate, and an
// allocation may change errno (a thread's first, where /sys is not mounted,
// for one), so the parts come as views that allocate nothing.
[[noreturn]] void fail_with_errno(std::string_view name, std::string_view doing = {});
// Throws failure{"name: doing: text"} ("name: text" without doing): the
// message of fail_with_errno and of the Windows layer's
// fail_with_system_error, once they have read their error.
[[noreturn]] void fail_with_text(std::string_view name, std::string_view doing,
                                 std::string_view text);

// How a file is named in messages.
std::string display_name(const std::string &path);

// Writes a warning "tavrinel: <what>" unless warnings are off (-q).
void warn(const std::string &what);
void set_quiet(bool quiet);

// Asks on standard error whether to overwrite the existing file name, as
// zstd does, and reads the answer, a line, from standard input: true for
// one that starts with y or Y. Standard input must not be one of the inputs.
bool ask_to_overwrite(const std::string &name);

} // namespace tavrinel::tool

#endif
