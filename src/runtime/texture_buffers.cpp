#include "runtime/texture_buffers.h"

#include "runtime/allocator.h"
#include "runtime/context.h"
#include "runtime/memory_poison.h"

namespace velnorath {
namespace {

constexpr uint64_t kTextureBufferAlignment = 64;

// Removes entry i of the array of count blocks, keeping the order of the others.
void removeBlock(TextureBufferCache::Block* blocks, uint32_t* count, uint32_t i) {
    for (uint32_t j = i + 1; j < *count; ++j) blocks[j - 1] = blocks[j];
    *count -= 1;
}

}  // namespace

bool initTextureBufferCache(TextureBufferCache* cache) {
    cache->idleCount = 0;
    cache->handedOutCount = 0;
    return createCriticalSection(&cache->lock);
}

void destroyTextureBufferCache(TextureBufferCache* cache, Context* context) {
    for (uint32_t i = 0; i < cache->idleCount; ++i) contextFree(context, cache->idle[i].data);
    cache->idleCount = 0;
    cache->handedOutCount = 0;
    destroyCriticalSection(&cache->lock);
}

void* takeTextureBuffer(Context* context, uint64_t bytes) {
    TextureBufferCache* cache = &context->textureBuffers;
    enterCriticalSection(&cache->lock);
    void* buffer = nullptr;
    // The newest kept buffer of the size: the one most likely still in the caches.
    for (uint32_t i = cache->idleCount; i-- > 0;) {
        if (cache->idle[i].bytes == bytes) {
            buffer = cache->idle[i].data;
            removeBlock(cache->idle, &cache->idleCount, i);
            break;
        }
    }
    leaveCriticalSection(&cache->lock);
    if (buffer == nullptr) buffer = contextAlloc(context, bytes, kTextureBufferAlignment);
    if (buffer == nullptr) return nullptr;
    poisonMemory(buffer, bytes);

    enterCriticalSection(&cache->lock);
    // An entry of the same address is a texture the host freed some other way (ContextMemoryFree,
    // its own free callback) and the allocator has now given out again: it describes no live block.
    for (uint32_t i = 0; i < cache->handedOutCount; ++i) {
        if (cache->handedOut[i].data == buffer) {
            removeBlock(cache->handedOut, &cache->handedOutCount, i);
            break;
        }
    }
    if (cache->handedOutCount < kTrackedTextureBuffers) cache->handedOut[cache->handedOutCount++] = {buffer, bytes};
    leaveCriticalSection(&cache->lock);
    return buffer;
}

void returnTextureBuffer(Context* context, void* buffer) {
    if (buffer == nullptr) return;
    TextureBufferCache* cache = &context->textureBuffers;
    void* freed = buffer;
    enterCriticalSection(&cache->lock);
    for (uint32_t i = 0; i < cache->handedOutCount; ++i) {
        if (cache->handedOut[i].data != buffer) continue;
        const TextureBufferCache::Block block = cache->handedOut[i];
        removeBlock(cache->handedOut, &cache->handedOutCount, i);
        if (cache->idleCount == kKeptTextureBuffers) {
            freed = cache->idle[0].data;
            removeBlock(cache->idle, &cache->idleCount, 0);
        } else {
            freed = nullptr;
        }
        cache->idle[cache->idleCount++] = block;
        break;
    }
    leaveCriticalSection(&cache->lock);
    contextFree(context, freed);
}

}  // namespace velnorath
