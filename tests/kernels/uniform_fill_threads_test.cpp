// The uniform fill through the real flush, with the least tiles a share as the engine sets it (an
// output below it stays on the rendering thread, a larger one is shared by as many workers as its
// bytes are worth) and with every usable worker taking a share: the same bytes either way.
#include <gtest/gtest.h>

#include <cstring>

#include "kernels/color/uniform_fill.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/kernel_bench.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

constexpr uint8_t kPattern[16] = {0x11, 0x02, 0x33, 0x04, 0x55, 0x06, 0x77, 0x08,
                                  0x19, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e, 0x7f, 0x70};

// Fills a canary-filled image of the shape through submitKernelTask and a flush; the 16-byte
// blocks that do not hold the pattern.
uint64_t fillMismatches(test::TestHandle& test, PixelFormat format, uint8_t log2Width, uint8_t log2Height) {
    Context* context = test.context();
    Handle* handle = test.handle();
    ImageBuffer* out = newImageBuffer(&context->imageRecordPool, context, log2Width, log2Height, uint8_t(format));
    EXPECT_TRUE(allocateImageData(handle, out));
    test::fillCanary(out);
    KernelTask* task = test::newTestTask(handle, kOpUniformFill, uniformFillKernel, out, nullptr);
    std::memcpy(taskParams<UniformFillParams>(task)->pattern, kPattern, sizeof(kPattern));
    EXPECT_TRUE(submitKernelTask(handle, task));
    EXPECT_TRUE(finishNodeKernels(handle));
    uint64_t mismatches = 0;
    for (uint64_t offset = 0; offset < imageByteSize(out); offset += 16) {
        mismatches += std::memcmp(out->data + offset, kPattern, 16) != 0 ? 1 : 0;
    }
    releaseImageBuffer(&context->imageRecordPool, handle, out);
    return mismatches;
}

TEST(UniformFillThreadsTest, SameBytesOnTheRenderingThreadAndOnTheWorkers) {
    struct Shape {
        PixelFormat format;
        uint8_t log2Width, log2Height;
    };
    // Around the least share of 64 Rgba32f tiles: 128 Rgba8 tiles stay on one thread, 512 take two
    // workers; 64 Rgba32f tiles one, 256 four; L16 tiles count an eighth.
    const Shape shapes[] = {
        {PixelFormat::Rgba8, 8, 7},   {PixelFormat::Rgba8, 9, 8},   {PixelFormat::Rgba8, 7, 10},
        {PixelFormat::Rgba32f, 7, 7}, {PixelFormat::Rgba32f, 8, 8}, {PixelFormat::L16, 9, 9},
        {PixelFormat::L32f, 10, 6},   {PixelFormat::Rgba8, 4, 4},
    };
    for (uint32_t cores : {1u, 3u, 8u}) {
        test::TestHandle test(test::TestHandleOptions{.coreCount = cores});
        ASSERT_TRUE(test.valid());
        for (uint32_t least : {kMinTilesPerShare, 1u}) {
            test.context()->minTilesPerShare = least;
            for (const Shape& s : shapes) {
                SCOPED_TRACE(testing::Message()
                             << cores << " workers, " << least << " tiles a share, format " << int(s.format) << ", "
                             << int(s.log2Width) << " x " << int(s.log2Height));
                EXPECT_EQ(fillMismatches(test, s.format, s.log2Width, s.log2Height), 0u);
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
