// Fuzzes node records through the graph builder: the bytes describe nodes (kind, size, output,
// record fields, predecessors) and the data their offset fields point at (shape command lists,
// pattern programs, text, fonts, curves, keys, JPEG streams), and are built into a graph whose
// format is always valid, so the fuzzer explores the node fields rather than the container. The
// graph renders every output and every delivered byte is read (support/node_records_exercise.h).
// Each input gets a context of its own with one worker; nothing allocated may stay behind.
#include <cstddef>
#include <cstdint>

#include "counted_context.h"
#include "support/cache_transfer_rig.h"
#include "support/node_records_exercise.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr uint64_t kMaxBlock = uint64_t{1} << 28;

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    VelnorathContext* context = velnorath::fuzz::counted<kMaxBlock>(velnorath::test::makeSingleWorkerContext());
    const velnorath::test::NodeRecordsResult result = velnorath::test::exerciseNodeRecords(context, data, size);
    velnorath::fuzz::expect(result.consistent);
    velnorath::fuzz::releaseCounted(context);
    sink = result.checksum;
    return 0;
}
