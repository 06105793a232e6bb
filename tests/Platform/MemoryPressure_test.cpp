#include "Platform/MemoryPressure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

namespace {

constexpr long long kMiB = 1024 * 1024;

// Allocates `total` bytes in blocks of 32 KiB (below the size the allocator maps
// on its own), each followed by a small block that stays, so that the freed
// blocks cannot join the end of their pool and go back by themselves.
struct Fragments {
    std::vector<void *> freed, kept;

    void allocate(long long total)
    {
        for (long long done = 0; done < total; done += 32 * 1024) {
            void *block = std::malloc(32 * 1024);
            std::memset(block, 0x5a, 32 * 1024);
            freed.push_back(block);
            kept.push_back(std::malloc(16));
        }
    }
    void freeLarge()
    {
        for (void *block : freed) std::free(block);
        freed.clear();
    }
    ~Fragments()
    {
        freeLarge();
        for (void *block : kept) std::free(block);
    }
};

} // namespace

// Memory freed by the main thread and by threads that allocated side by side
// (each in a pool of its own) leaves the resident set once the pressure is
// relieved; what is still allocated keeps its contents.
TEST(MemoryPressure, FreedPagesOfEveryPoolLeaveTheResidentSet)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory aside and has pools of its own";
#endif
    Platform::relieveMemoryPressure();
    Fragments onMain;
    std::vector<Fragments> onThreads(4);
    onMain.allocate(16 * kMiB);
    {
        // Each thread frees only once all have allocated: a thread that ended
        // before the next one started would hand that one its pool.
        std::latch allocated(std::ptrdiff_t(onThreads.size()));
        std::vector<std::thread> threads;
        for (Fragments &f : onThreads)
            threads.emplace_back([&f, &allocated] {
                f.allocate(8 * kMiB);
                allocated.arrive_and_wait();
                f.freeLarge();
            });
        for (std::thread &t : threads) t.join();
    }
    std::memset(onMain.kept.front(), 1, 16);
    onMain.freeLarge();

    const long long before = Platform::residentMemoryBytes();
    ASSERT_GT(before, 48 * kMiB);
    const long long released = Platform::relieveMemoryPressure();
    const long long after = Platform::residentMemoryBytes();
    EXPECT_GE(released, 40 * kMiB);
    EXPECT_LE(after, before - 40 * kMiB);
    EXPECT_EQ(static_cast<const char *>(onMain.kept.front())[0], 1);
}
