// Fuzzes the checks HandleInit makes on a compiled graph: any bytes are parsed and validated, and a
// graph that passes is walked, every table it was found to hold read in full, as HandleInit and the
// readers after it would. A read outside the blob is reported by AddressSanitizer (the blob is an
// allocation of exactly its size); a table that reads back other than validated traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "support/graph_blob_check.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr std::align_val_t kBlobAlignment{16};

struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete(p, kBlobAlignment); }
};

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    // HandleInit takes only blobs on a 16-byte boundary.
    std::unique_ptr<uint8_t[], AlignedDelete> blob(
        static_cast<uint8_t*>(::operator new(size != 0 ? size : 1, kBlobAlignment)));
    if (size != 0) std::memcpy(blob.get(), data, size);

    velnorath::GraphLayout layout;
    if (velnorath::test::checkGraphBlob(blob.get(), size, velnorath::test::kAllGraphLevels, layout) ==
        VelnorathSuccess) {
        const velnorath::test::GraphWalk walk = velnorath::test::walkValidatedGraph(layout);
        if (!walk.consistent) __builtin_trap();
        sink = walk.checksum;
    }
    return 0;
}
