/*
 * Serves fixed-size blocks by walking the pool's chunks and popping the first free list that has
 * an entry, adding a chunk at the front when all are full. A freed pointer is stepped back to its
 * header, matched to a chunk by address range, then pushed onto that chunk's list. Each chunk's
 * used count follows both moves and decides when the chunk can go back to the context's allocator.
 * A pool must be initialised before its first allocation.
 */
#include "runtime/block_pool.h"

namespace velnorath {
namespace {

BlockHeader* headerOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// Compares integer addresses because the header may belong to another chunk. The end is exclusive:
// 4 blocks of stride 64 cover offsets 0 to 255.
bool chunkContains(const BlockChunk* chunk, const BlockHeader* header) {
    const auto first = reinterpret_cast<uintptr_t>(chunk->firstBlock);
    const auto address = reinterpret_cast<uintptr_t>(header);
    return address >= first && address < first + chunk->blockCount * chunk->stride;
}

// A block that was handed out: on a block boundary and in use. Anything else (a pointer into the
// middle of a block, a block returned twice) would corrupt the free list.
bool isHandedOut(const BlockChunk* chunk, const BlockHeader* header) {
    // Needs a header already found in the chunk's range. The boundary test runs first, so inUse is
    // read only from a real header.
    const auto offset = reinterpret_cast<uintptr_t>(header) - reinterpret_cast<uintptr_t>(chunk->firstBlock);
    return offset % chunk->stride == 0 && header->inUse == 1;
}

}  // namespace

void initBlockPool(BlockPool* pool, uint64_t blockSize, uint32_t blocksPerChunk) {
    pool->chunks = nullptr;
    pool->blockSize = blockSize;
    pool->blocksPerChunk = blocksPerChunk;
}

BlockChunk* newChunk(Context* context, uint64_t blockSize, uint32_t blocksPerChunk) {
    const uint64_t stride = blockSize + sizeof(BlockHeader);
    // With 48-byte blocks the stride is 64, so every header and block stays 16-byte aligned.
    auto* chunk = static_cast<BlockChunk*>(contextAlloc(context, sizeof(BlockChunk) + blocksPerChunk * stride, 16));
    if (chunk == nullptr) return nullptr;
    auto* first = reinterpret_cast<BlockHeader*>(chunk + 1);
    chunk->nextChunk = nullptr;
    chunk->firstBlock = first;
    chunk->freeBlocks = blocksPerChunk != 0 ? first : nullptr;
    chunk->stride = stride;
    chunk->blockCount = blocksPerChunk;
    chunk->usedCount = 0;
    // Thread the blocks into the free list in address order.
    auto* bytes = reinterpret_cast<uint8_t*>(first);
    for (uint32_t i = 0; i < blocksPerChunk; ++i) {
        auto* header = reinterpret_cast<BlockHeader*>(bytes + i * stride);
        header->nextFree = i + 1 < blocksPerChunk ? reinterpret_cast<BlockHeader*>(bytes + (i + 1) * stride) : nullptr;
        header->inUse = 0;
    }
    return chunk;
}

void* chunkTakeBlock(BlockChunk* chunk) {
    BlockHeader* header = chunk->freeBlocks;
    if (header == nullptr) return nullptr;
    chunk->freeBlocks = header->nextFree;
    header->inUse = 1;
    chunk->usedCount += 1;
    return header + 1;
}

bool chunkReturnBlock(BlockChunk* chunk, void* block) {
    BlockHeader* header = headerOf(block);
    if (!chunkContains(chunk, header)) return false;
    // The block is in range, so the answer is still true, but the list and count stay untouched.
    if (!isHandedOut(chunk, header)) return true;
    // Pushed at the front, so the block returned last is handed out next.
    header->nextFree = chunk->freeBlocks;
    header->inUse = 0;
    chunk->freeBlocks = header;
    chunk->usedCount -= 1;
    return true;
}

void* blockPoolAlloc(BlockPool* pool, Context* context) {
    for (BlockChunk* chunk = pool->chunks; chunk != nullptr; chunk = chunk->nextChunk) {
        if (void* block = chunkTakeBlock(chunk)) return block;
    }
    BlockChunk* chunk = newChunk(context, pool->blockSize, pool->blocksPerChunk);
    if (chunk == nullptr) return nullptr;
    chunk->nextChunk = pool->chunks;
    pool->chunks = chunk;
    return chunkTakeBlock(chunk);
}

void blockPoolFree(BlockPool* pool, Context* context, void* block) {
    if (block == nullptr) return;
    BlockHeader* header = headerOf(block);
    // Holds the address of the pointer leading to the chunk, so unlinking works alike for the
    // first chunk and later ones.
    BlockChunk** link = &pool->chunks;
    while (*link != nullptr && !chunkContains(*link, header)) link = &(*link)->nextChunk;
    BlockChunk* chunk = *link;
    if (chunk == nullptr) return;
    chunkReturnBlock(chunk, block);
    // Keeping the last chunk spares a pool that swings between zero and one block an allocation
    // each time.
    const bool onlyChunk = chunk == pool->chunks && chunk->nextChunk == nullptr;
    if (chunk->usedCount == 0 && !onlyChunk) {
        *link = chunk->nextChunk;
        contextFree(context, chunk);
    }
}

void freeAllBlocks(BlockPool* pool, Context* context) {
    BlockChunk* chunk = pool->chunks;
    while (chunk != nullptr) {
        // Read before the free, since the link lives inside the chunk.
        BlockChunk* next = chunk->nextChunk;
        contextFree(context, chunk);
        chunk = next;
    }
    pool->chunks = nullptr;
}

uint64_t countUsedBlocks(const BlockPool* pool) {
    uint64_t used = 0;
    for (const BlockChunk* chunk = pool->chunks; chunk != nullptr; chunk = chunk->nextChunk) used += chunk->usedCount;
    return used;
}

}  // namespace velnorath
