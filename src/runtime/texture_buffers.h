// Engine texture buffers kept across renders. A render that delivers an output into the engine's
// own memory takes a kept buffer of exactly its size before it allocates a new one, and
// ContextTextureRelease (or the engine, for a texture never taken) gives the buffer back here
// instead of freeing it: a host that renders and releases the same output again and again then
// pays no fresh allocation, no page faults on first touch and no freeing of pages. The cache holds
// at most kKeptTextureBuffers idle buffers; the oldest is freed when one more comes back, and all
// of them at context release.
//
// Only buffers the engine allocated and handed out as textures are kept: a pointer the cache did
// not hand out is freed as before.
// NOTE: textures are released from any host thread while the context renders on another, so every
// call takes the cache's lock.
#pragma once

#include <cstdint>

#include "platform/mutex.h"

struct VelnorathContext;

namespace velnorath {

using Context = VelnorathContext;

inline constexpr uint32_t kKeptTextureBuffers = 4;
// Handed-out buffers tracked at once; a buffer handed out beyond them is freed when it comes back.
inline constexpr uint32_t kTrackedTextureBuffers = 64;

struct TextureBufferCache {
    struct Block {
        void* data;
        uint64_t bytes;
    };
    CriticalSection lock;
    Block idle[kKeptTextureBuffers];  // oldest first
    uint32_t idleCount;
    Block handedOut[kTrackedTextureBuffers];
    uint32_t handedOutCount;
};

// Empty, with its lock made; false when the lock could not be made.
bool initTextureBufferCache(TextureBufferCache* cache);
// Frees every idle buffer through the context's allocator and deletes the lock. Buffers still
// handed out are forgotten: the host releases its textures before the context, and
// ContextTextureRelease refuses a context already released.
void destroyTextureBufferCache(TextureBufferCache* cache, Context* context);

// A buffer of exactly `bytes` for a texture, 64-byte aligned: a kept one, or a new one from the
// context's allocator; null when the allocator has none. It forgets any older entry of the same
// address: that texture was freed some other way.
void* takeTextureBuffer(Context* context, uint64_t bytes);
// Gives back a texture's buffer: kept when the cache handed it out and has room (else the oldest
// idle buffer is freed to make room), freed at once when the cache did not hand it out. Null is
// ignored.
void returnTextureBuffer(Context* context, void* buffer);

}  // namespace velnorath
