// Construction of the one Huffman code from the built-in byte weights.
//
// The construction is deterministic to the last tie; the weights, the scan
// order, the tie-breaks and the 0/1 assignment are all part of the stream
// format. Everything here is constexpr, so the tables are derived at compile
// time by exactly this procedure.
#ifndef TAVRINEL_CODE_CONSTRUCTION_H
#define TAVRINEL_CODE_CONSTRUCTION_H

#include <array>
#include <cstdint>

namespace tavrinel::detail {

inline constexpr int32_t END_SYMBOL = 256;
inline constexpr int32_t NO_NODE = 513;
inline constexpr int32_t LEAF_COUNT = 257;
inline constexpr int32_t NODE_SLOTS = 514;
inline constexpr int32_t CODE_COUNT = 257;
inline constexpr int32_t MAX_CODE_LENGTH = 11;
inline constexpr int32_t MIN_CODE_LENGTH = 3;

struct tree_node {
    uint32_t weight; // candidate weight while merging; 0 = no candidate
    int32_t left;    // child reached by a 0 bit (internal nodes only)
    int32_t right;   // child reached by a 1 bit (internal nodes only)
};

struct code_entry {
    uint32_t code;  // right-aligned: the first bit of the code is bit length - 1
    int32_t length; // number of bits
};

using node_table = std::array<tree_node, NODE_SLOTS>;
using code_table_t = std::array<code_entry, CODE_COUNT>;

// Built-in weight of each byte value, one row per high nibble; END_SYMBOL
// gets weight 1 on top.
// clang-format off
inline constexpr std::array<uint32_t, 256> symbol_frequency = {
    89110, 40061, 5017,  2640,  2844,  3905,  11520, 3811,  5809,  8581,  3223,  2193,  3202,  2204,  3897,  22584,
    3239,  3540,  1392,  1921,  1656,  2290,  1596,  1864,  1755,  2272,  5496,  2440,  4498,  1852,  1951,  1493,
    3226,  1499,  693,   1331,  4550,  1838,  2106,  2111,  870,   823,   875,   961,   954,   1315,  839,   848,
    724,   734,   1386,  891,   1010,  649,   926,   757,   639,   1664,  595,   587,   1369,  1085,  602,   662,
    923,   744,   1979,  1933,  3963,  1477,  980,   548,   1586,  728,   799,   795,   790,   589,   590,   453,
    1114,  608,   650,   548,   455,   490,   450,   475,   728,   528,   582,   871,   500,   496,   608,   622,
    809,   758,   774,   664,   499,   684,   818,   759,   543,   586,   514,   667,   828,   624,   890,   5279,
    1294,  593,   684,   756,   643,   409,   563,   477,   1115,  880,   630,   1806,  878,   763,   1801,  816,
    2857,  1654,  688,   820,   1987,  680,   437,   488,   763,   1280,  363,   447,   830,   2202,  1398,  673,
    497,   420,   435,   389,   438,   367,   343,   555,   752,   745,   725,   566,   619,   423,   496,   583,
    808,   1410,  441,   646,   501,   497,   502,   546,   795,   818,   642,   694,   1088,  697,   484,   434,
    546,   501,   414,   493,   626,   522,   570,   455,   883,   585,   476,   599,   482,   677,   958,   817,
    1990,  1786,  645,   862,   699,   491,   587,   603,   1104,  578,   671,   447,   666,   571,   840,   612,
    799,   572,   537,   408,   638,   666,   616,   676,   756,   480,   678,   2301,  515,   467,   876,   554,
    662,   881,   562,   803,   1055,  1606,  697,   678,   1529,  925,   580,   845,   1072,  1092,  898,   980,
    876,   959,   967,   1016,  1054,  1112,  1451,  1260,  1653,  1670,  1975,  2199,  8915,  13100, 23270, 20643,
};
// clang-format on

// Merges candidates in nodes (leaf weights in slots 0 to 256 on entry) until
// one is left and returns its index. Each pass takes the two lightest
// candidates, ties going to the lower index; the lighter becomes the left child.
constexpr int32_t build_tree(node_table &nodes) {
    nodes[NO_NODE].weight = 0x7FFFFFFF; // outweighs every real node
    int32_t n = LEAF_COUNT;
    for (;;) {
        int32_t first = NO_NODE;
        int32_t second = NO_NODE;
        for (int32_t j = 0; j < n; ++j) {
            const uint32_t w = nodes[j].weight;
            if (w == 0) continue;
            if (w < nodes[first].weight) {
                second = first;
                first = j;
            } else if (w < nodes[second].weight) {
                second = j;
            }
        }
        if (first == NO_NODE || second == NO_NODE) return n - 1;
        nodes[n] = {nodes[first].weight + nodes[second].weight, first, second};
        nodes[first].weight = 0;
        nodes[second].weight = 0;
        ++n;
    }
}

// Stores the code of every leaf below node, given that the path to node is
// the length bits in code. Recurses down left branches and loops down right
// ones, so the depth is at most the tree's height.
constexpr void assign_codes(const node_table &nodes, code_table_t &codes, uint32_t code,
                            int32_t length, int32_t node) {
    while (node >= LEAF_COUNT) {
        ++length;
        assign_codes(nodes, codes, code * 2, length, nodes[node].left);
        node = nodes[node].right;
        code = code * 2 + 1;
    }
    codes[node] = {code, length};
}

// The prepared codec tables: what the library's preparation leaves behind.
struct code_tables {
    node_table tree_nodes{};
    int32_t tree_root = 0;
    code_table_t code_table{};
};

constexpr code_tables make_code_tables() {
    code_tables t{};
    for (int32_t s = 0; s < 256; ++s)
        t.tree_nodes[s].weight = symbol_frequency[s];
    t.tree_nodes[END_SYMBOL].weight = 1;
    t.tree_root = build_tree(t.tree_nodes);
    assign_codes(t.tree_nodes, t.code_table, 0, 0, t.tree_root);
    return t;
}

} // namespace tavrinel::detail

#endif
