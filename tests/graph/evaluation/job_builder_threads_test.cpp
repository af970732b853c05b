// Mip chains made level by level through the job builder on several workers: the flushes size the
// shares of a 2x reduction by the bytes of its tiles, which leaves the small levels of the narrow
// formats on the rendering thread or a few workers, and each level is flushed behind the one it
// reads while that still runs; no level may depend on either.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/output_conversion.h"
#include "graph/evaluation/render_job.h"
#include "kernels/downsample_2x_reference.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

namespace reduce = test::downsample_2x_reference;
using test::RowImage;

// Every level of a chain from `source`, each halved from the one before on each side longer than
// 16 pixels (both sides, then the longer one alone for a non-square source), as the planners stop.
std::vector<RowImage> mipChain(Handle* handle, ImageBuffer* source) {
    std::vector<ImageBuffer*> levels{source};
    for (ImageBuffer* previous = source; previous->log2Width > 4 || previous->log2Height > 4;) {
        ImageBuffer* level = newImage(handle, std::max<uint32_t>(previous->log2Width - 1, 4),
                                      std::max<uint32_t>(previous->log2Height - 1, 4), source->format);
        EXPECT_NE(level, nullptr);
        if (level == nullptr) break;
        EXPECT_TRUE(resampleToSize(handle, level, previous, kPlannerResampleFlags));
        levels.push_back(level);
        previous = level;
    }
    EXPECT_TRUE(finishNodeKernels(handle));
    std::vector<RowImage> rows;
    for (size_t i = 1; i < levels.size(); ++i) {
        rows.push_back(test::readRowImage(levels[i]));
        dropImage(handle, levels[i]);
    }
    return rows;
}

reduce::Axes axesOf(const RowImage& from, const RowImage& to) {
    if (to.width() == from.width()) return reduce::Axes::Vertical;
    return to.height() == from.height() ? reduce::Axes::Horizontal : reduce::Axes::Both;
}

// Each level is the scalar reduction of the level before it, bit for bit, on one and several
// workers, whether every flush shares its level among all the usable workers (a minimum of one tile
// a share) or gives each share the context's minimum scaled by the format's tile bytes. Sizes whose
// first level has 1024 tiles give the narrow formats two or four shares of it, where every level
// of Rgba32f goes to every worker the minimum allows.
TEST(JobBuilderThreadsTest, MipChainLevelsDoNotDependOnHowTheirSharesAreSized) {
    const ScopedMxcsrPolicy policy;  // the arithmetic of the workers, for worker 0 and the reference
    struct Shape {
        uint32_t log2Width, log2Height;
    };
    const Shape shapes[] = {{10, 10}, {9, 6}, {5, 9}, {7, 4}};
    const PixelFormat formats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
    test::TestHandle test({.coreCount = 8});
    ASSERT_TRUE(test.valid());
    for (const PixelFormat format : formats) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", " << (1u << shape.log2Width) << " x "
                                            << (1u << shape.log2Height));
            const test::TestImage source(test.handle(),
                                         test::randomImage({format, shape.log2Width, shape.log2Height}, 7));
            std::vector<RowImage> reference;
            for (const uint32_t workers : {1u, 3u, 8u}) {
                for (const uint32_t minTiles : {1u, kMinTilesPerShare}) {
                    SCOPED_TRACE(testing::Message() << workers << " workers, " << minTiles << " tiles a share");
                    test.setUsableWorkers(workers);
                    test.context()->minTilesPerShare = minTiles;
                    const std::vector<RowImage> levels = mipChain(test.handle(), source.get());
                    if (reference.empty()) {
                        RowImage previous = source.rows();
                        for (const RowImage& level : levels) {
                            reference.push_back(reduce::referenceReduction(axesOf(previous, level), previous));
                            previous = level;
                        }
                    }
                    ASSERT_EQ(levels.size(), reference.size());
                    for (size_t i = 0; i < levels.size(); ++i) {
                        EXPECT_TRUE(test::sameSamples(levels[i], reference[i])) << "level " << i + 1;
                    }
                }
            }
        }
    }
}

// A delivered full chain, down to 1 x 1, in the host format of the working format: its levels of 16
// pixels and more on a side come from 2x reductions each flushed behind the export of the level
// before, the smaller ones from transforms. Every byte of it is the same on 1, 3 and 8 workers,
// with shares of every size.
TEST(JobBuilderThreadsTest, DeliveredMipChainsDoNotDependOnTheWorkerCount) {
    const ScopedMxcsrPolicy policy;
    struct Shape {
        uint32_t log2Width, log2Height;
    };
    const Shape shapes[] = {{10, 10}, {9, 6}, {5, 9}};
    struct Format {
        PixelFormat format;
        uint32_t code;
        uint32_t bytes;
    };
    const Format formats[] = {{PixelFormat::L16, VelnorathFormatL16, 2},
                              {PixelFormat::L32f, VelnorathFormatL32f, 4},
                              {PixelFormat::Rgba8, VelnorathFormatRgba8, 4},
                              {PixelFormat::Rgba32f, VelnorathFormatRgba32f, 16}};
    test::TestHandle test({.coreCount = 8});
    ASSERT_TRUE(test.valid());
    for (const Format& f : formats) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(f.format) << ", " << (1u << shape.log2Width)
                                            << " x " << (1u << shape.log2Height));
            const test::TestImage source(test.handle(),
                                         test::randomImage({f.format, shape.log2Width, shape.log2Height}, 11));
            const uint32_t levels = std::max(shape.log2Width, shape.log2Height) + 1;
            uint64_t bytes = 0;
            for (uint32_t l = 0; l < levels; ++l) {
                bytes += uint64_t(f.bytes) << (mipLevelLog2(shape.log2Width, l) + mipLevelLog2(shape.log2Height, l));
            }
            std::vector<uint8_t> reference;
            for (const uint32_t workers : {1u, 3u, 8u}) {
                for (const uint32_t minTiles : {1u, kMinTilesPerShare}) {
                    SCOPED_TRACE(testing::Message() << workers << " workers, " << minTiles << " tiles a share");
                    test.setUsableWorkers(workers);
                    test.context()->minTilesPerShare = minTiles;
                    TextureRecord texture{};
                    ASSERT_EQ(convertOutput(test.handle(), source.get(), &texture, 0, uint16_t(f.code << 4)),
                              VelnorathSuccess);
                    ASSERT_NE(texture.buffer, nullptr);
                    EXPECT_EQ(texture.mipCount, levels);
                    const auto* delivered = static_cast<const uint8_t*>(texture.buffer);
                    if (reference.empty()) {
                        reference.assign(delivered, delivered + bytes);
                    } else {
                        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), delivered));
                    }
                    contextFree(test.context(), texture.buffer);
                }
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
