// Fuzzes the JPEG decode kernel: any bytes are decoded as a stream of known length (an allocation
// of exactly their size, so AddressSanitizer sees any read past them) into 64 x 64 images of every
// output kind, the range phase split into four bands, and every output byte is read. The same bytes
// are then the embedded streams of image input nodes rendered through the public interface, on a
// context of its own with one worker that must give back every block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "counted_context.h"
#include "support/cache_transfer_rig.h"
#include "support/embedded_jpeg_exercise.h"
#include "support/jpeg_exercise.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint64_t kMaxBlock = uint64_t{1} << 28;

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size != 0 ? size : 1]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    sink = velnorath::test::exerciseJpegDecode(bytes.get(), size).checksum;

    VelnorathContext* context = velnorath::fuzz::counted<kMaxBlock>(velnorath::test::makeSingleWorkerContext());
    const velnorath::test::EmbeddedJpegResult embedded = velnorath::test::exerciseEmbeddedJpeg(context, data, size);
    velnorath::fuzz::expect(embedded.loaded && embedded.consistent);
    velnorath::fuzz::releaseCounted(context);
    sink = embedded.checksum;
    return 0;
}
