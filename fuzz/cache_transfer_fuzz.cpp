// Fuzzes the cache-transfer map: any bytes are a map between two small handles of one context, the
// source with every output rendered and a font pushed, the destination loaded with another graph.
// A refused map must leave both handles as they were; an accepted one must empty the source, and the
// destination then renders every output from whatever images and values the map gave it, every
// byte of which is read. Both handles are released after each input, and nothing the engine
// allocated may stay behind: each input gets a context of its own, with one worker, released after
// it. Bytes whose head announces lists longer than the bytes are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/cache_transfer_rig.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

uint64_t liveBlocks = 0;
volatile uint64_t sink;

void* allocate(uint64_t size, uint64_t alignment) {
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
    ++liveBlocks;
    return block;
}

void release(void* block) {
    --liveBlocks;
    std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    VelnorathContext* context = velnorath::test::makeSingleWorkerContext();
    if (context == nullptr) __builtin_trap();
    velnorathContextSetCallback(context, VelnorathAllocCallbackSlot, reinterpret_cast<void*>(&allocate));
    velnorathContextSetCallback(context, VelnorathFreeCallbackSlot, reinterpret_cast<void*>(&release));
    const velnorath::test::CacheTransferOutcome outcome = velnorath::test::exerciseCacheMap(context, data, size);
    if (!outcome.consistent) __builtin_trap();
    if (velnorathContextRelease(context) != VelnorathSuccess) __builtin_trap();
    if (liveBlocks != 0) __builtin_trap();
    sink = outcome.checksum;
    return 0;
}
