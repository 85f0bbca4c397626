// A host's view: load the library by file name and find the three functions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <vector>

namespace {

using init_fn = int32_t (*)();
using compress_fn = int32_t (*)(const uint8_t *, int32_t, uint8_t *);
using expand_fn = int32_t (*)(const uint8_t *, uint8_t *);

TEST(DynamicLoading, FindsTheThreeFunctionsByName) {
    // RTLD_NOW resolves every undefined function symbol here, so a missing dependency fails at
    // load with dlerror's text, not at a later call.
    void *lib = dlopen(TAVRINEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto init = reinterpret_cast<init_fn>(dlsym(lib, "init_compression"));
    const auto compress = reinterpret_cast<compress_fn>(dlsym(lib, "compress_buffer"));
    const auto expand = reinterpret_cast<expand_fn>(dlsym(lib, "expand_buffer"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(compress, nullptr);
    ASSERT_NE(expand, nullptr);
    // A null result means the name is not exported, so a host cannot bind to it.
    EXPECT_EQ(dlsym(lib, "build_tree"), nullptr);

    EXPECT_EQ(init(), 0); // optional, and always 0
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    uint8_t stream[6] = {};
    // The result counts bits, not bytes: 39 bits round up to the 5 bytes compared below.
    ASSERT_EQ(compress(abc, 3, stream), 39);
    EXPECT_EQ(std::vector<uint8_t>(stream, stream + 5),
              (std::vector<uint8_t>{0x3E, 0x20, 0xB6, 0x01, 0x28}));
    uint8_t back[3] = {};
    // No length is passed either way, so the caller must give an output with room for all 3 bytes.
    EXPECT_EQ(expand(stream, back), 3);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(abc, abc + 3));
    // Comes last because the three function pointers may dangle once the library is unloaded.
    EXPECT_EQ(dlclose(lib), 0);
}

} // namespace
