// Fixed-size block allocator for the small records the engine makes and drops by the thousand
// (kernel tasks, image records): memory comes from the context's allocator a chunk at a time and
// blocks are recycled through per-chunk free lists. A pool takes no lock: one thread uses it at a
// time.
#pragma once

#include <cstdint>

#include "runtime/allocator.h"

namespace velnorath {

// Every block sits behind one of these; its size keeps the caller's bytes 16-byte aligned.
struct alignas(16) BlockHeader {
    BlockHeader* nextFree;
    uint32_t inUse;  // 1 while handed out
};
static_assert(sizeof(BlockHeader) == 16);

// A chunk is one allocation (alignment 16): this header, then blockCount blocks of stride bytes.
struct alignas(16) BlockChunk {
    BlockChunk* nextChunk;
    BlockHeader* firstBlock;
    BlockHeader* freeBlocks;  // null when every block is in use
    uint64_t stride;          // block size plus the block header
    uint32_t blockCount;
    uint32_t usedCount;
};
static_assert(sizeof(BlockChunk) % 16 == 0);

struct BlockPool {
    BlockChunk* chunks;  // newest first; null when the pool holds none
    uint64_t blockSize;
    uint32_t blocksPerChunk;
};

void initBlockPool(BlockPool* pool, uint64_t blockSize, uint32_t blocksPerChunk);
// One block of blockSize bytes (16-byte aligned when blockSize is a multiple of 16); null when a
// new chunk was needed and could not be allocated.
void* blockPoolAlloc(BlockPool* pool, Context* context);
// Gives a block back; a pointer in no chunk of the pool changes nothing. A chunk that becomes
// empty is freed unless it is the pool's only one.
void blockPoolFree(BlockPool* pool, Context* context, void* block);
// Frees every chunk, whether blocks are still handed out or not.
void freeAllBlocks(BlockPool* pool, Context* context);
uint64_t countUsedBlocks(const BlockPool* pool);

BlockChunk* newChunk(Context* context, uint64_t blockSize, uint32_t blocksPerChunk);
void* chunkTakeBlock(BlockChunk* chunk);
// False when the block is not in the chunk's range.
bool chunkReturnBlock(BlockChunk* chunk, void* block);

}  // namespace velnorath
