// Fuzzes the cache-transfer map: any bytes are a map between two small handles of one context, the
// source with every output rendered and a font pushed, the destination loaded with another graph.
// A refused map must leave both handles as they were; an accepted one must empty the source, and the
// destination then renders every output from whatever images and values the map gave it, every
// byte of which is read. Both handles are released after each input, and nothing the engine
// allocated may stay behind: each input gets a context of its own, with one worker, released after
// it. Bytes whose head announces lists longer than the bytes are skipped.
#include <cstddef>
#include <cstdint>

#include "counted_context.h"
#include "support/cache_transfer_rig.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    VelnorathContext* context = velnorath::fuzz::counted(velnorath::test::makeSingleWorkerContext());
    const velnorath::test::CacheTransferOutcome outcome = velnorath::test::exerciseCacheMap(context, data, size);
    velnorath::fuzz::expect(outcome.consistent);
    velnorath::fuzz::releaseCounted(context);
    sink = outcome.checksum;
    return 0;
}
