// Fuzzes the JPEG decode kernel: any bytes are decoded as a stream of known length (an allocation
// of exactly their size, so AddressSanitizer sees any read past them) into 64 x 64 images of every
// output kind, the range phase split into four bands, and every output byte is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/jpeg_exercise.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size != 0 ? size : 1]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    sink = velnorath::test::exerciseJpegDecode(bytes.get(), size).checksum;
    return 0;
}
