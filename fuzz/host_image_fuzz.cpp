// Fuzzes image inputs: any bytes are read as a host image description (format code, channel order,
// alignment, sizes up to a small bound or sides that must be refused) and an image input node, the
// host's pixels an allocation of exactly the described size; the node renders through the public
// interface and every output byte is read.
#include <cstddef>
#include <cstdint>

#include "support/host_image_exercise.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    sink = velnorath::test::exerciseHostImage(data, size).checksum;
    return 0;
}
