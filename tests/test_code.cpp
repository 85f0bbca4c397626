// The code table and tree against the rules of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "bit_model.h"
#include "code_tables.h"

namespace {

using namespace tavrinel::detail;

std::string bits_of(const code_entry &e) {
    std::string s;
    for (int32_t i = e.length - 1; i >= 0; --i)
        s += ((e.code >> i) & 1) ? '1' : '0';
    return s;
}

TEST(CodeTable, AgreesWithIndependentConstruction) {
    const tavrinel::testing::bit_model model;
    for (int s = 0; s < CODE_COUNT; ++s)
        EXPECT_EQ(bits_of(CODE_TABLES.code_table[static_cast<std::size_t>(s)]), model.code_of(s))
            << "symbol " << s;
}

TEST(CodeTable, IsCompleteAndPrefixFree) {
    uint64_t kraft = 0; // sum of 2^(11 - length): exactly 2^11 for a complete code
    std::vector<std::string> codes;
    for (const code_entry &e : CODE_TABLES.code_table) {
        ASSERT_GE(e.length, 3);
        ASSERT_LE(e.length, 11);
        ASSERT_LT(e.code, 1u << e.length);
        kraft += uint64_t{1} << (11 - e.length);
        codes.push_back(bits_of(e));
    }
    EXPECT_EQ(kraft, uint64_t{1} << 11);
    std::sort(codes.begin(), codes.end());
    for (std::size_t i = 1; i < codes.size(); ++i)
        EXPECT_NE(codes[i].rfind(codes[i - 1], 0), 0u) << codes[i - 1] << " prefixes " << codes[i];
}

TEST(CodeTable, LengthHistogram) {
    std::map<int32_t, int> histogram;
    for (const code_entry &e : CODE_TABLES.code_table)
        ++histogram[e.length];
    const std::map<int32_t, int> expected = {{3, 1},  {4, 3},  {5, 3},    {6, 3}, {7, 16},
                                             {8, 40}, {9, 82}, {10, 107}, {11, 2}};
    EXPECT_EQ(histogram, expected);
}

TEST(CodeTable, SampleCodes) {
    const struct {
        int symbol;
        const char *code;
    } cases[] = {
        {0x00, "111"},
        {0x01, "1011"},
        {0x0F, "0000"},
        {0xFE, "0010"},
        {0xFF, "11001"},
        {0xFD, "01010"},
        {0x61, "001111100"},
        {0x62, "010000010"},
        {0x63, "1101100000"},
        {0x96, "00010010101"},
        {END_SYMBOL, "00010010100"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bits_of(CODE_TABLES.code_table[static_cast<std::size_t>(c.symbol)]), c.code)
            << "symbol " << c.symbol;
}

TEST(CodeTable, ShortAndLongCodesBelongToTheRightSymbols) {
    const std::map<int32_t, std::vector<int>> expected = {{3, {0x00}},
                                                          {4, {0x01, 0x0F, 0xFE}},
                                                          {5, {0x06, 0xFD, 0xFF}},
                                                          {6, {0x08, 0x09, 0xFC}},
                                                          {11, {0x96, END_SYMBOL}}};
    for (const auto &[length, symbols] : expected) {
        std::vector<int> actual;
        for (int s = 0; s < CODE_COUNT; ++s)
            if (CODE_TABLES.code_table[static_cast<std::size_t>(s)].length == length)
                actual.push_back(s);
        EXPECT_EQ(actual, symbols) << length << "-bit codes";
    }
}

// The tree the decoder tables are derived from is the code itself: walking it
// by a symbol's code reaches that symbol's leaf, every node below the root is
// reached once, and every internal node has two children.
TEST(CodeTree, IsTheCodeTable) {
    const node_table &nodes = CODE_TABLES.tree_nodes;
    std::vector<int> reached(NODE_SLOTS, 0);
    for (int32_t s = 0; s < CODE_COUNT; ++s) {
        const code_entry &e = CODE_TABLES.code_table[static_cast<std::size_t>(s)];
        int32_t node = CODE_TABLES.tree_root;
        for (int32_t i = e.length - 1; i >= 0; --i) {
            ASSERT_GE(node, LEAF_COUNT) << "path of symbol " << s << " hits a leaf early";
            const tree_node &n = nodes[static_cast<std::size_t>(node)];
            node = ((e.code >> i) & 1) ? n.right : n.left;
            ++reached[static_cast<std::size_t>(node)];
        }
        ASSERT_EQ(node, s);
    }
    // A leaf is reached by its own code only; an internal node by the codes of
    // the leaves below it, through both of its children.
    int32_t internal = 0;
    for (int32_t i = 0; i < NODE_SLOTS; ++i) {
        if (i < LEAF_COUNT) {
            EXPECT_EQ(reached[static_cast<std::size_t>(i)], 1) << "leaf " << i;
        } else if (i != CODE_TABLES.tree_root && reached[static_cast<std::size_t>(i)] > 0) {
            ++internal;
            const tree_node &n = nodes[static_cast<std::size_t>(i)];
            EXPECT_EQ(reached[static_cast<std::size_t>(i)],
                      reached[static_cast<std::size_t>(n.left)] +
                          reached[static_cast<std::size_t>(n.right)])
                << "node " << i;
        }
    }
    EXPECT_EQ(internal, LEAF_COUNT - 2) << "internal nodes below the root";
}

} // namespace
