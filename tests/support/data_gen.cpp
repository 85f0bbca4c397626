/*
 * Fills a vector of exactly n bytes with data of one kind. make_data seeds a single rng and hands
 * it by reference to that kind's filler, so the order of draws decides the bytes: one draw added
 * or moved changes everything after it. The zeros and every_byte kinds draw nothing and ignore the
 * seed.
 */
#include "data_gen.h"

#include <array>
#include <numeric>

#include "code_construction.h"

namespace tavrinel::testing {

// make_data's command line matches KIND against these strings, so renaming one changes what
// scripts must pass.
std::string_view name_of(data_kind kind) {
    switch (kind) {
    case data_kind::weights:
        return "weights";
    case data_kind::uniform:
        return "uniform";
    case data_kind::zeros:
        return "zeros";
    case data_kind::runs:
        return "runs";
    case data_kind::text:
        return "text";
    case data_kind::every_byte:
        return "every_byte";
    }
    return "?";
}

namespace {

// Bytes drawn with probability proportional to the built-in weights.
void fill_weights(std::vector<uint8_t> &out, rng &r) {
    const auto &freq = detail::symbol_frequency;
    std::array<uint32_t, 256> cumulative{};
    std::partial_sum(freq.begin(), freq.end(), cumulative.begin());
    const uint32_t total = cumulative.back();
    for (auto &b : out) {
        const uint32_t x = r.below(total);
        // Finds the first index whose running total exceeds x. With weights 2, 0, 3 the totals are
        // 2, 2, 5: x = 1 gives 0 and x = 2 gives 2, so a symbol of weight 0 is never drawn.
        std::size_t lo = 0, hi = 255;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (cumulative[mid] > x)
                hi = mid;
            else
                lo = mid + 1;
        }
        b = static_cast<uint8_t>(lo);
    }
}

void fill_runs(std::vector<uint8_t> &out, rng &r) {
    std::size_t i = 0;
    while (i < out.size()) {
        const auto value = static_cast<uint8_t>(r.below(256));
        std::size_t run = 1 + r.below(300);
        for (; run > 0 && i < out.size(); --run)
            out[i++] = value;
    }
}

void fill_text(std::vector<uint8_t> &out, rng &r) {
    static constexpr std::string_view WORDS[] = {
        "the",    "of",     "and",     "a",    "to",   "in",    "is",     "you",  "that",
        "it",     "he",     "was",     "for",  "on",   "are",   "as",     "with", "his",
        "they",   "at",     "be",      "this", "have", "from",  "or",     "one",  "had",
        "by",     "word",   "but",     "not",  "what", "all",   "were",   "we",   "when",
        "stream", "buffer", "Huffman", "code", "bits", "bytes", "packet", "peer", "table"};
    std::size_t i = 0;
    while (i < out.size()) {
        const std::string_view w = WORDS[r.below(std::size(WORDS))];
        for (char c : w) {
            // The last word is cut short to fit n exactly.
            if (i == out.size()) return;
            out[i++] = static_cast<uint8_t>(c);
        }
        if (i < out.size()) out[i++] = r.below(12) == 0 ? '\n' : (r.below(9) == 0 ? ',' : ' ');
    }
}

} // namespace

std::vector<uint8_t> make_data(data_kind kind, std::size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    // Multiplying the seed keeps neighbouring seeds apart: with a plain sum, seed 1 of kind 1
    // would equal seed 2 of kind 0.
    rng r(seed * 0x100000001B3ull + static_cast<uint64_t>(kind));
    switch (kind) {
    case data_kind::weights:
        fill_weights(out, r);
        break;
    case data_kind::uniform:
        for (auto &b : out)
            b = static_cast<uint8_t>(r.next());
        break;
    case data_kind::zeros:
        break;
    case data_kind::runs:
        fill_runs(out, r);
        break;
    case data_kind::text:
        fill_text(out, r);
        break;
    case data_kind::every_byte:
        // 167 is odd, so each full block of 256 holds every byte value once; i / 256 shifts the
        // next block, which starts at 1 instead of 0.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(i * 167 + i / 256);
        break;
    }
    return out;
}

} // namespace tavrinel::testing
