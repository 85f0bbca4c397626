// Built against an installed Tavrinel through the C++ target.
#include <cstdio>
#include <string_view>

#include <tavrinel.hpp>

// Round-trips a string through the C++ calls and returns 1 unless the result tests true and the
// bytes match.
int main() {
    constexpr std::string_view text = "installed C++ API";
    const auto stream =
        tavrinel::compress({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
    // The view leaves out the literal's null, so 17 bytes must come back.
    const auto back = tavrinel::expand(stream);
    if (!back.result || std::string_view(reinterpret_cast<const char *>(back.data.data()),
                                         back.data.size()) != text) {
        std::fprintf(stderr, "consumer: C++ round trip failed\n");
        return 1;
    }
    std::printf("consumer: C++ API round trip of %zu bytes\n", text.size());
    return 0;
}
