// Writes test data to standard output: make_data KIND SIZE [SEED], for the
// shell tests and the speed scripts. KIND is one of the data generator's
// kinds (weights, uniform, zeros, runs, text, every_byte).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "data_gen.h"

int main(int argc, char **argv) {
    using namespace tavrinel::testing;
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_data KIND SIZE [SEED]\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    for (data_kind k : {data_kind::weights, data_kind::uniform, data_kind::zeros, data_kind::runs,
                        data_kind::text, data_kind::every_byte}) {
        if (name_of(k) != name) continue;
        // In pieces of 16 MiB, each from its own seed, so that any size fits in memory.
        constexpr unsigned long long PIECE = 16ull << 20;
        for (unsigned long long done = 0, i = 0; done < size; done += PIECE, ++i) {
            const auto n = static_cast<std::size_t>(size - done < PIECE ? size - done : PIECE);
            const auto data = make_data(k, n, seed + i);
            if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size()) return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "make_data: unknown kind '%s'\n", argv[1]);
    return 2;
}
