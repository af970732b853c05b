/*
 * Checks the fixed-size block pool through its fields as well as its calls: when chunks are opened
 * and freed, where blocks lie in a chunk, and what a stray free or a refused allocation does. The
 * fixture routes the context's memory through the counting allocator, so a test can count live
 * allocations and make a chosen one fail. Tests fill the pool with blockPoolAlloc and walk its
 * chunk list directly. TearDown then frees the pool, checks that nothing is left allocated and
 * releases the context, in that order.
 */
#include "runtime/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/context.h"
#include "runtime/kernel_task.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
    }
    void TearDown() override {
        freeAllBlocks(&pool_, context_);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
        velnorathContextRelease(context_);
    }
    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    std::vector<void*> take(uint32_t count) {
        std::vector<void*> blocks;
        for (uint32_t i = 0; i < count; ++i) blocks.push_back(blockPoolAlloc(&pool_, context_));
        return blocks;
    }
    uint32_t chunkCount() const {
        uint32_t count = 0;
        for (BlockChunk* chunk = pool_.chunks; chunk != nullptr; chunk = chunk->nextChunk) ++count;
        return count;
    }

    VelnorathContext* context_ = nullptr;
    // Zeroed, because TearDown frees this pool even after a test that never initialises it and
    // works on a pool of its own.
    BlockPool pool_{};
};

TEST_F(BlockPoolTest, SeventeenthBlockOpensChunkAtFront) {
    initBlockPool(&pool_, sizeof(KernelTask), kKernelTasksPerChunk);
    // Sixteen blocks fill one chunk exactly, so the next allocation has to open a second one,
    // which becomes the head of the list.
    std::vector<void*> blocks = take(16);
    BlockChunk* first = pool_.chunks;
    EXPECT_EQ(chunkCount(), 1u);
    void* seventeenth = blockPoolAlloc(&pool_, context_);
    ASSERT_NE(seventeenth, nullptr);
    EXPECT_EQ(chunkCount(), 2u);
    EXPECT_NE(pool_.chunks, first);
    EXPECT_EQ(pool_.chunks->nextChunk, first);
    EXPECT_EQ(countUsedBlocks(&pool_), 17u);
    EXPECT_EQ(allocator().smallestAlignment(), 16u);
}

TEST_F(BlockPoolTest, EmptiedChunkIsFreedButTheLastOneStays) {
    initBlockPool(&pool_, 32, 4);
    // At four blocks per chunk, the older four fill the first chunk and the newer four the second.
    std::vector<void*> older = take(4);
    std::vector<void*> newer = take(4);
    ASSERT_EQ(chunkCount(), 2u);
    for (void* block : newer) blockPoolFree(&pool_, context_, block);
    EXPECT_EQ(chunkCount(), 1u);
    // Header and blocks of a chunk share one allocation, so one chunk is one live block.
    EXPECT_EQ(allocator().liveBlocks(), 1u);
    for (void* block : older) blockPoolFree(&pool_, context_, block);
    EXPECT_EQ(chunkCount(), 1u);
    EXPECT_EQ(countUsedBlocks(&pool_), 0u);
}

TEST_F(BlockPoolTest, BlocksAreAlignedAndFollowTheChunkHeader) {
    for (uint64_t size : {16u, 48u, 912u}) {
        SCOPED_TRACE(size);
        BlockPool pool;
        initBlockPool(&pool, size, 8);
        std::vector<uint8_t*> blocks;
        for (int i = 0; i < 8; ++i) blocks.push_back(static_cast<uint8_t*>(blockPoolAlloc(&pool, context_)));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(pool.chunks->firstBlock), reinterpret_cast<uint8_t*>(pool.chunks + 1));
        EXPECT_EQ(blocks[0], reinterpret_cast<uint8_t*>(pool.chunks->firstBlock) + sizeof(BlockHeader));
        for (uint8_t* block : blocks) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            std::memset(block, 0xEE, size);  // the whole block is the caller's
        }
        // TearDown frees only pool_, so this local pool must go here or its chunk would count as a
        // leak.
        freeAllBlocks(&pool, context_);
    }
}

TEST_F(BlockPoolTest, ForeignAndRepeatedFreesChangeNothing) {
    initBlockPool(&pool_, 32, 4);
    std::vector<void*> blocks = take(2);
    BlockChunk* chunk = pool_.chunks;
    auto* first = reinterpret_cast<uint8_t*>(chunk->firstBlock);
    const uint64_t end = chunk->blockCount * chunk->stride;
    uint8_t outside[64];
    void* strays[] = {outside + 16,                            // another allocation
                      first,                                   // header would lie before the first block
                      first + end + sizeof(BlockHeader),       // past the last block
                      static_cast<uint8_t*>(blocks[0]) + 16};  // inside a block, off its boundary
    for (void* stray : strays) blockPoolFree(&pool_, context_, stray);
    EXPECT_EQ(countUsedBlocks(&pool_), 2u);
    blockPoolFree(&pool_, context_, blocks[1]);
    blockPoolFree(&pool_, context_, blocks[1]);
    EXPECT_EQ(countUsedBlocks(&pool_), 1u);
    // The free list is intact: the pool hands out exactly its 4 blocks before opening a chunk.
    std::vector<void*> again = take(3);
    EXPECT_EQ(chunkCount(), 1u);
    // Had the second free linked blocks[1] in again, the same address would come out twice.
    EXPECT_NE(again[0], again[1]);
    EXPECT_NE(again[1], again[2]);
}

TEST_F(BlockPoolTest, FailedChunkAllocationLeavesPoolUnchanged) {
    initBlockPool(&pool_, 32, 2);
    take(2);
    // The failure is set by allocation number, so only the next chunk request is refused and the
    // retry below succeeds.
    allocator().failAllocation(allocator().allocations() + 1);
    EXPECT_EQ(blockPoolAlloc(&pool_, context_), nullptr);
    EXPECT_EQ(chunkCount(), 1u);
    EXPECT_NE(blockPoolAlloc(&pool_, context_), nullptr);
}

}  // namespace
}  // namespace velnorath
