// Fuzzes node records through the graph builder: the bytes describe nodes (kind, size, output,
// record fields, predecessors) and the data their offset fields point at (shape command lists,
// pattern programs, text, fonts, curves, keys, JPEG streams), and are built into a graph whose
// format is always valid, so the fuzzer explores the node fields rather than the container. The
// graph renders every output and every delivered byte is read (support/node_records_exercise.h).
// Each input gets a context of its own with one worker; nothing allocated may stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/cache_transfer_rig.h"
#include "support/node_records_exercise.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

uint64_t liveBlocks = 0;
volatile uint64_t sink;

void* allocate(uint64_t size, uint64_t alignment) {
    if (size > (uint64_t{1} << 28)) return nullptr;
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
    const velnorath::test::NodeRecordsResult result = velnorath::test::exerciseNodeRecords(context, data, size);
    if (!result.consistent) __builtin_trap();
    if (velnorathContextRelease(context) != VelnorathSuccess) __builtin_trap();
    if (liveBlocks != 0) __builtin_trap();
    sink = result.checksum;
    return 0;
}
