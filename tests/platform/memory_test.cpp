// Aligned blocks and the microsecond clock.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstring>

namespace velnorath {
namespace {

TEST(AlignedAllocTest, BlocksAreAlignedWritableAndDistinct) {
    for (size_t alignment : {8u, 16u, 64u, 4096u}) {
        for (size_t size : {0u, 1u, 24u, 4096u, 100000u}) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << " size " << size);
            void* first = alignedAlloc(size, alignment);
            void* second = alignedAlloc(size, alignment);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            EXPECT_NE(first, second);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignment, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % alignment, 0u);
            std::memset(first, 0xa5, size);
            std::memset(second, 0x5a, size);
            alignedFree(first);
            alignedFree(second);
        }
    }
    alignedFree(nullptr);
}

TEST(AlignedAllocTest, RefusesWhatCannotBeGiven) {
    EXPECT_EQ(alignedAlloc(64, 24), nullptr);
    EXPECT_EQ(alignedAlloc(64, 0), nullptr);
}

// The huge-page hint is only a hint: it keeps every byte of the block, small blocks and blocks
// without a whole aligned huge page inside are left alone, and the block stays writable.
TEST(AdviseHugePagesTest, KeepsTheBytesAndSkipsSmallBlocks) {
    EXPECT_FALSE(adviseHugePages(nullptr, uint64_t(64) << 20));
    const uint64_t size = uint64_t(16) << 20;
    auto* block = static_cast<uint8_t*>(alignedAlloc(size + 4096, 4096));
    ASSERT_NE(block, nullptr);
    for (uint64_t i = 0; i < size + 4096; i += 4093) block[i] = uint8_t(i * 7 + 1);
    EXPECT_FALSE(adviseHugePages(block, kHugePageAdviceBytes - 1));
    // An unaligned start inside the block: the hint covers only whole 2 MiB pages within it.
    adviseHugePages(block + 4096 - 24, size);
    for (uint64_t i = 0; i < size + 4096; i += 4093) ASSERT_EQ(block[i], uint8_t(i * 7 + 1)) << i;
    std::memset(block, 0x3c, size + 4096);
    EXPECT_EQ(block[size + 4095], 0x3c);
    alignedFree(block);
}

TEST(MicrosecondCounterTest, CountsMicrosecondsForward) {
    uint64_t previous = microsecondCounter();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = microsecondCounter();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const timespec pause{0, 3000000};
    nanosleep(&pause, nullptr);
    EXPECT_GE(microsecondCounter() - previous, 3000u);
}

}  // namespace
}  // namespace velnorath
