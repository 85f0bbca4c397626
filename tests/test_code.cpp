// The code table and tree against the rules of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bit_model.h"
#include "code_tables.h"

namespace {

using namespace tavrinel::detail;

// Writes a code as text, first bit in the stream first. The value alone would lose leading zeros,
// so the length sets the digit count: code 0 of length 4 gives "0000", code 11 of length 4 gives
// "1011".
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
        // No bit may be set above the length; bits_of would drop such a bit and the text
        // comparisons would miss it.
        ASSERT_LT(e.code, 1u << e.length);
        kraft += uint64_t{1} << (11 - e.length);
        codes.push_back(bits_of(e));
    }
    EXPECT_EQ(kraft, uint64_t{1} << 11);
    // Once sorted, checking neighbours is enough: if one code begins another, every string between
    // the two begins with it as well. Equal codes also count as prefixes, so duplicates fail here.
    std::sort(codes.begin(), codes.end());
    for (std::size_t i = 1; i < codes.size(); ++i)
        EXPECT_NE(codes[i].rfind(codes[i - 1], 0), 0u) << codes[i - 1] << " prefixes " << codes[i];
}

// The code as the format fixes it, one row per length: how many symbols have
// codes of that length, which symbols (all of them where the row says so),
// and the codes of some.
TEST(CodeTable, IsTheKnownCode) {
    struct known {
        int symbol;
        const char *code; // nullptr: only its length is known
    };
    const struct {
        int32_t length;
        int count;
        bool all_listed;
        std::vector<known> symbols;
    } rows[] = {
        {3, 1, true, {{0x00, "111"}}},
        {4, 3, true, {{0x01, "1011"}, {0x0F, "0000"}, {0xFE, "0010"}}},
        {5, 3, true, {{0x06, nullptr}, {0xFD, "01010"}, {0xFF, "11001"}}},
        {6, 3, true, {{0x08, nullptr}, {0x09, nullptr}, {0xFC, nullptr}}},
        {7, 16, false, {}},
        {8, 40, false, {}},
        {9, 82, false, {{0x61, "001111100"}, {0x62, "010000010"}}},
        {10, 107, false, {{0x63, "1101100000"}}},
        {11, 2, true, {{0x96, "00010010101"}, {END_SYMBOL, "00010010100"}}},
    };
    int counted = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + "-bit codes");
        std::vector<int> of_length, listed;
        for (int s = 0; s < CODE_COUNT; ++s)
            if (CODE_TABLES.code_table[static_cast<std::size_t>(s)].length == row.length)
                of_length.push_back(s);
        EXPECT_EQ(static_cast<int>(of_length.size()), row.count);
        counted += row.count;
        for (const known &k : row.symbols) {
            const code_entry &e = CODE_TABLES.code_table[static_cast<std::size_t>(k.symbol)];
            EXPECT_EQ(e.length, row.length) << "symbol " << k.symbol;
            if (k.code) {
                EXPECT_EQ(bits_of(e), k.code) << "symbol " << k.symbol;
            }
            listed.push_back(k.symbol);
        }
        if (row.all_listed) {
            EXPECT_EQ(of_length, listed);
        }
    }
    EXPECT_EQ(counted, CODE_COUNT); // no code of a length the rows leave out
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
            // Indexes below LEAF_COUNT are leaves, numbered by symbol. Stopping here also keeps
            // the walk from reading children of a leaf.
            ASSERT_GE(node, LEAF_COUNT) << "path of symbol " << s << " hits a leaf early";
            const tree_node &n = nodes[static_cast<std::size_t>(node)];
            node = ((e.code >> i) & 1) ? n.right : n.left;
            // Counted after the step, so the root gets no count from its own visits.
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
            // Each path through an internal node goes on to exactly one child, so the node's count
            // is the sum of its children's counts.
            EXPECT_EQ(reached[static_cast<std::size_t>(i)],
                      reached[static_cast<std::size_t>(n.left)] +
                          reached[static_cast<std::size_t>(n.right)])
                << "node " << i;
        }
    }
    // A binary tree whose internal nodes all have two children has one fewer of them than leaves;
    // leaving out the root takes off one more. Three leaves, for example, need two internal nodes,
    // one of them below the root.
    EXPECT_EQ(internal, LEAF_COUNT - 2) << "internal nodes below the root";
}

} // namespace
