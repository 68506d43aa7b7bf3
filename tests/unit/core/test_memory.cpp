#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>
#include <vector>

namespace {

// What the process has in memory now, from the kernel's own count.
long resident_kb()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

TEST(ReleaseFreeMemory, GivesBackTheFreedPagesBelowABlockStillInUse)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "the allocator's behaviour here is glibc's";
#else
    // 64 MiB in small blocks, all freed but the last one: the heap cannot shrink past a
    // block in use, so the allocator keeps the freed pages unless they are given back.
    constexpr int COUNT = 16384, SIZE = 4000;
    std::vector<void *> blocks;
    blocks.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        blocks.push_back(std::malloc(SIZE));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0x5a, SIZE);
    }
    for (int i = 0; i + 1 < COUNT; ++i)
        std::free(blocks[i]);

    const long held = resident_kb();
    platform::release_free_memory();
    const long after = resident_kb();
    // The block still in use is untouched.
    EXPECT_EQ(static_cast<unsigned char *>(blocks.back())[SIZE - 1], 0x5a);
    std::free(blocks.back());
    EXPECT_GE(held - after, 48 * 1024) << "resident before " << held << " kB, after " << after << " kB";
#endif
}

TEST(KeepLargeBlocksApart, ALargeBlockFreedDoesNotPullTheNextOnesIntoTheHeap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer has an allocator of its own";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "the allocator's behaviour here is glibc's";
#else
    platform::keep_large_blocks_apart();
    // glibc would take this as its new bar for "large": 2 MiB blocks would then come from
    // the heap and leave holes there when freed.
    // (Written to, so that the compiler cannot leave the pair out.)
    char *volatile large = static_cast<char *>(std::malloc(16 << 20));
    ASSERT_NE(large, nullptr);
    large[0] = 1;
    std::free(large);
    const std::size_t mapped_before = mallinfo2().hblks;
    char *volatile block = static_cast<char *>(std::malloc(2 << 20));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    EXPECT_EQ(mallinfo2().hblks, mapped_before + 1) << "a block of 2 MiB did not get its own mapping";
    std::free(block);
    EXPECT_EQ(mallinfo2().hblks, mapped_before);
#endif
}
