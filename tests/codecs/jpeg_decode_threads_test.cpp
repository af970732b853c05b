// JPEG decodes whose bands run on the workers at once: bands of a restart-indexed stream decode
// their own MCU rows in parallel, and in the single-band fallback the other bands clear the pixels
// outside the frame while the first decodes; an alpha stream follows its image stream. Run under
// ThreadSanitizer, any two bands touching the same bytes show.
#include <gtest/gtest.h>

#include <cstdint>

#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg_streams.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::Bytes;
using test::RowImage;

Bytes encode(uint32_t width, uint32_t height, uint32_t restartInRows, uint32_t restartInterval) {
    test::JpegEncodeOptions o;
    o.width = width, o.height = height, o.quality = 80;
    o.h[0] = o.v[0] = 2;
    o.restartInRows = restartInRows;
    o.restartInterval = restartInterval;
    return test::encodeJpeg(o);
}

TEST(JpegDecodeThreads, BandsOfManyDecodesNeverShareBytes) {
    test::TestHandle test(test::TestHandleOptions{.coreCount = 8});
    ASSERT_TRUE(test.valid());
    Context* context = test.context();
    const test::ImageShape shape{PixelFormat::Rgba8, 8, 8};
    const Bytes streams[] = {
        encode(256, 256, 1, 0),  // parallel bands
        encode(200, 176, 1, 0),  // parallel, with cleared borders
        encode(200, 176, 0, 5),  // one band decodes while the others clear
        encode(256, 240, 0, 0),  // no restarts
    };
    const Bytes alpha = test::encodeJpegGray(200, 176, 60);
    for (int round = 0; round < 6; ++round) {
        for (const Bytes& stream : streams) {
            RowImage want;
            ASSERT_TRUE(test::modelJpegDecode(stream, test::ModelWrite::Colour, RowImage(shape), &want));
            ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, 8, 8, shape.formatByte());
            ASSERT_NE(image, nullptr);
            EXPECT_TRUE(queueJpegDecode(test.handle(), stream.data(), stream.size(), JpegImageStream, image));
            const bool withAlpha = round % 2 == 1;
            if (withAlpha) {
                EXPECT_TRUE(queueJpegDecode(test.handle(), alpha.data(), alpha.size(), JpegAlphaStream, image));
                RowImage withAlphaBytes;
                ASSERT_TRUE(test::modelJpegDecode(alpha, test::ModelWrite::Alpha, want, &withAlphaBytes));
                want = withAlphaBytes;
            }
            test.finishKernels();
            EXPECT_TRUE(test::sameSamples(test::readRowImage(image), want));
            releaseImageBuffer(&context->imageRecordPool, test.handle(), image);
        }
    }
}

}  // namespace
}  // namespace velnorath
