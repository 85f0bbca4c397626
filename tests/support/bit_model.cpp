/*
 * Derives a binary prefix code from symbol weights and uses it to write and read streams one bit
 * at a time. The constructor merges the weights into a tree, then walks it to record a bit string
 * for each symbol. Writing needs only those strings, while both decoders follow the tree down from
 * root_ and start there again after each symbol. A leaf's index in nodes_ is the symbol itself,
 * 256 being the end code, and inner nodes follow from 257.
 */
#include "bit_model.h"

#include <utility>

#include "code_construction.h"

namespace tavrinel::testing {

bit_model::bit_model() : nodes_(257), codes_(257) {
    // Candidates in index order; repeatedly merge the two lightest, ties to
    // the lower index, lighter one on the 0 side.
    std::vector<std::pair<uint64_t, int>> live; // (weight, node index)
    for (int s = 0; s < 256; ++s)
        live.emplace_back(detail::symbol_frequency[static_cast<std::size_t>(s)], s);
    live.emplace_back(1, 256);
    while (live.size() > 1) {
        std::size_t a = 0;
        // Pairs compare by weight, then by node index, which gives the tie rule.
        for (std::size_t i = 1; i < live.size(); ++i)
            if (live[i] < live[a]) a = i;
        std::size_t b = a == 0 ? 1 : 0;
        for (std::size_t i = 0; i < live.size(); ++i)
            if (i != a && live[i] < live[b]) b = i;
        const auto first = live[a], second = live[b];
        nodes_.push_back({first.second, second.second});
        // The higher position goes first, so that the lower one still names the right entry: for 5
        // and 2, erasing 2 first would move 5 to 4.
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(std::min(a, b)));
        // The new node has the highest index so far, so it loses ties to those already there. 257
        // leaves take 256 merges, which puts the root at 512.
        live.emplace_back(first.first + second.first, static_cast<int>(nodes_.size() - 1));
    }
    root_ = live.front().second;

    std::vector<std::pair<int, std::string>> todo{{root_, ""}};
    while (!todo.empty()) {
        auto [n, path] = todo.back();
        todo.pop_back();
        if (nodes_[static_cast<std::size_t>(n)].left < 0) {
            codes_[static_cast<std::size_t>(n)] = path;
            continue;
        }
        todo.emplace_back(nodes_[static_cast<std::size_t>(n)].left, path + '0');
        todo.emplace_back(nodes_[static_cast<std::size_t>(n)].right, path + '1');
    }
}

model_stream bit_model::compress(std::span<const uint8_t> data) const {
    std::vector<bool> bits;
    for (uint8_t b : data)
        for (char c : codes_[b])
            bits.push_back(c == '1');
    for (char c : codes_[256])
        bits.push_back(c == '1');
    model_stream s;
    s.bits = static_cast<int64_t>(bits.size());
    s.bytes.assign((bits.size() + 7) / 8, 0);
    // Bit 10, for example, is 0x80 >> 2 = 0x20 in byte 1.
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) s.bytes[i / 8] = static_cast<uint8_t>(s.bytes[i / 8] | (0x80 >> (i % 8)));
    return s;
}

bool bit_model::expand(std::span<const uint8_t> stream, std::vector<uint8_t> &out,
                       std::size_t *bytes_used) const {
    out.clear();
    std::size_t bit = 0;
    int n = root_;
    while (bit < stream.size() * 8) {
        const bool one = stream_bit(stream, bit);
        ++bit;
        const node &nd = nodes_[static_cast<std::size_t>(n)];
        n = one ? nd.right : nd.left;
        if (nodes_[static_cast<std::size_t>(n)].left >= 0) continue;
        if (n == 256) {
            if (bytes_used) *bytes_used = (bit + 7) / 8;
            return true;
        }
        out.push_back(static_cast<uint8_t>(n));
        n = root_;
    }
    // Bits of an unfinished code are dropped; out keeps the symbols decoded before it.
    if (bytes_used) *bytes_used = stream.size();
    return false;
}

bit_model::bounded_result bit_model::expand_bounded(std::span<const uint8_t> stream,
                                                    std::size_t cap, uint64_t start) const {
    const uint64_t in_bits = 8 * uint64_t{stream.size()};
    bounded_result r;
    r.bits = start;
    for (;;) {
        // The code is read with a separate position, so on truncated or output_full r.bits still
        // points at the start of the code not taken.
        uint64_t at = r.bits;
        int n = root_;
        while (nodes_[static_cast<std::size_t>(n)].left >= 0 && at < in_bits) {
            const node &nd = nodes_[static_cast<std::size_t>(n)];
            n = stream_bit(stream, at++) ? nd.right : nd.left;
        }
        if (nodes_[static_cast<std::size_t>(n)].left >= 0) {
            r.status = error::truncated;
            break;
        }
        // Tested before the cap, so a stream of exactly cap bytes still ends with ok.
        if (n == 256) {
            r.bits = at;
            break;
        }
        if (r.out.size() == cap) {
            r.status = error::output_full;
            break;
        }
        r.out.push_back(static_cast<uint8_t>(n));
        r.bits = at;
    }
    r.consumed = static_cast<std::size_t>((r.bits + 7) / 8);
    return r;
}

} // namespace tavrinel::testing
