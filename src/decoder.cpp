#include "decoder.h"

#include "codec_state.h"

namespace tavrinel::detail {

uint8_t read_bit(bit_reader &r, const uint8_t *p) {
    if (p != nullptr) {
        r.in_cursor = p;
        r.in_bit_count = 0;
        return 0;
    }
    const uint8_t b = static_cast<uint8_t>((*r.in_cursor << r.in_bit_count) & 0x80);
    if (++r.in_bit_count == 8) {
        ++r.in_cursor;
        r.in_bit_count = 0;
    }
    return b;
}

int32_t decode_stream(const uint8_t *in, uint8_t *out) {
    const node_table &nodes = CODE_TABLES.tree_nodes;
    bit_reader r;
    read_bit(r, in);
    int32_t count = 0;
    for (;;) {
        int32_t node = CODE_TABLES.tree_root;
        do {
            node = read_bit(r, nullptr) != 0 ? nodes[node].right : nodes[node].left;
        } while (node >= LEAF_COUNT);
        if (node == END_SYMBOL) return count;
        out[count++] = static_cast<uint8_t>(node);
    }
}

} // namespace tavrinel::detail
