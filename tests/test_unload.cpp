// A program that loads the C API library, makes threaded calls and unloads
// it: the pool's threads end with it, it is really unloaded, loading it
// again works, and a fork afterwards runs none of its code.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "data_gen.h"

namespace {

// The threads of this process.
int count_threads() {
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

using compress_fn = int (*)(const uint8_t *, size_t, uint8_t *, size_t, uint64_t *);
using compress_parallel_fn = int (*)(const uint8_t *, size_t, uint8_t *, size_t, uint64_t *,
                                     unsigned);
using expand_parallel_fn = int (*)(const uint8_t *, size_t, uint8_t *, size_t, size_t *, size_t *,
                                   unsigned);
using bound_fn = size_t (*)(size_t);

TEST(ThreadsUnload, TheLibrarysThreadsEndWhenItIsUnloaded) {
    const auto data = tavrinel::testing::make_data(tavrinel::testing::data_kind::text, 6 << 20);
    // A thread started and joined first, so that the threads a runtime
    // starts with the first one (the thread sanitizer's) are counted.
    std::thread([] {}).join();
    const int before = count_threads();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        void *lib = dlopen(TAVRINEL_C_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        const auto bound = reinterpret_cast<bound_fn>(dlsym(lib, "tavrinel_compress_bound"));
        const auto compress = reinterpret_cast<compress_fn>(dlsym(lib, "tavrinel_compress"));
        const auto compress_parallel =
            reinterpret_cast<compress_parallel_fn>(dlsym(lib, "tavrinel_compress_parallel"));
        const auto expand_parallel =
            reinterpret_cast<expand_parallel_fn>(dlsym(lib, "tavrinel_expand_parallel"));
        ASSERT_TRUE(bound && compress && compress_parallel && expand_parallel);

        std::vector<uint8_t> one(bound(data.size())), threaded(one.size()), back(data.size());
        uint64_t bits = 0, threaded_bits = 0;
        ASSERT_EQ(compress(data.data(), data.size(), one.data(), one.size(), &bits), 0);
        ASSERT_EQ(compress_parallel(data.data(), data.size(), threaded.data(), threaded.size(),
                                    &threaded_bits, 4),
                  0);
        EXPECT_EQ(threaded_bits, bits);
        EXPECT_EQ(threaded, one);
        size_t written = 0, consumed = 0;
        ASSERT_EQ(expand_parallel(one.data(), static_cast<size_t>((bits + 7) / 8), back.data(),
                                  back.size(), &written, &consumed, 4),
                  0);
        EXPECT_EQ(back, data);
        EXPECT_GT(count_threads(), before) << "the calls ran on no worker";

        ASSERT_EQ(dlclose(lib), 0);
        EXPECT_EQ(dlopen(TAVRINEL_C_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "still loaded";
#ifdef TAVRINEL_TESTS_EMULATED
        // Under qemu-user the emulator's own threads are counted too, and
        // one of them may end meanwhile.
        EXPECT_LE(count_threads(), before);
#else
        EXPECT_EQ(count_threads(), before);
#endif
    }
    // The library's fork handlers went with it.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
