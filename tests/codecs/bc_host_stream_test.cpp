// Host block streams: the decode op of every block format byte, and the copy of a stream whose
// picture is not a power of two of at least 16 pixels on each side, read from a host buffer of
// exactly ceil(W/4) x ceil(H/4) blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codecs/bc/bc_host_stream.h"
#include "image/image.h"

namespace velnorath {
namespace {

TEST(BcHostStream, DecodeOpOfEveryBlockFormat) {
    struct Row {
        uint32_t format, op;
    };
    const Row rows[] = {
        {0x08, 0x050b},
        {0x09, 0x050c},
        {0x0A, 0x050d},
        {0x0B, 0x050e},
        {0x0C, 0x050f},
        // With HostLayoutFlag, as the host images carry it: the op comes from the format alone.
        {0x28, 0x050b},
        {0x29, 0x050c},
        {0x2A, 0x050d},
        {0x2B, 0x050e},
        {0x2C, 0x050f},
        // Any other block-compressed code decodes as Bc5.
        {0x10, 0x050f},
        {0x31, 0x050f},
        {0x1F, 0x050f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(blockDecodeOpFor(r.format), r.op) << "format 0x" << std::hex << r.format;
    }
}

// Each host block gets a distinct byte pattern; the copy puts block (bx, by) of the picture at
// block (bx, by) of the padded image and zeros everywhere else. The host buffer is exactly the
// stream's size, so a read past it shows under AddressSanitizer.
TEST(BcHostStream, PaddedCopyPlacesEveryBlockAndClearsTheRest) {
    struct Case {
        uint32_t width, height, blockBytes;
    };
    const Case cases[] = {{10, 10, 8}, {10, 10, 16}, {1, 1, 8},    {3, 2, 16},    {4, 4, 8},
                          {17, 5, 8},  {16, 33, 16}, {100, 20, 8}, {1000, 600, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.blockBytes << "-byte blocks");
        const uint32_t log2Width = std::max(log2Ceil(c.width), 4u);
        const uint32_t log2Height = std::max(log2Ceil(c.height), 4u);
        const uint64_t hostBlocksX = (c.width + 3) / 4, hostBlocksY = (c.height + 3) / 4;
        const uint64_t size = hostBlocksX * hostBlocksY * c.blockBytes;
        auto host = std::make_unique<uint8_t[]>(size);  // exactly the stream, nothing after it
        std::mt19937 rng(c.width * 31 + c.height);
        for (uint64_t i = 0; i < size; ++i) host[i] = uint8_t(rng() | 1);  // never 0
        const uint64_t blocksX = (uint64_t(1) << log2Width) / 4, blocksY = (uint64_t(1) << log2Height) / 4;
        std::vector<uint8_t> image(blocksX * blocksY * c.blockBytes, 0xCD);
        copyHostBlockRows(image.data(), log2Width, log2Height, host.get(), c.width, c.height, c.blockBytes);
        uint64_t wrong = 0;
        for (uint64_t by = 0; by < blocksY; ++by) {
            for (uint64_t bx = 0; bx < blocksX; ++bx) {
                const bool inside = bx < hostBlocksX && by < hostBlocksY;
                for (uint32_t i = 0; i < c.blockBytes; ++i) {
                    const uint8_t want = inside ? host[(by * hostBlocksX + bx) * c.blockBytes + i] : 0;
                    if (image[(by * blocksX + bx) * c.blockBytes + i] != want) ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace velnorath
