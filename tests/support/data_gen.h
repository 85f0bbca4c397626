// Deterministic test and benchmark data of several kinds.
#ifndef TAVRINEL_TESTS_DATA_GEN_H
#define TAVRINEL_TESTS_DATA_GEN_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrinel::testing {

enum class data_kind { weights, uniform, zeros, runs, text, every_byte };

std::string_view name_of(data_kind kind);

// n bytes of the given kind; the same (kind, n, seed) always gives the same bytes.
std::vector<uint8_t> make_data(data_kind kind, std::size_t n, uint64_t seed = 1);

// Small, fast generator (splitmix64) so that data is reproducible everywhere.
class rng {
  public:
    explicit rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

  private:
    uint64_t state_;
};

} // namespace tavrinel::testing

#endif
