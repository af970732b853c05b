#include "support/shape_exercise.h"

#include <cstring>
#include <vector>

#include "image/image.h"
#include "pattern/shape_commands.h"
#include "pattern/shape_fill.h"
#include "runtime/kernel_task.h"

namespace velnorath::test {
namespace {

constexpr uint32_t kLog2Width = 6;
constexpr uint32_t kLog2Height = 5;
constexpr uint8_t kBackgroundByte = 0x11;

const KernelFn kKernels[] = {fillShapesL16, fillShapesL32f, fillShapesRgba8, fillShapesRgba32f};
const KernelFn kOnColourKernels[] = {fillShapesOnColourL16, fillShapesOnColourL32f, fillShapesOnColourRgba8,
                                     fillShapesOnColourRgba32f};
const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
constexpr uint32_t kTilesWide = 1u << (kLog2Width - 4), kTilesHigh = 1u << (kLog2Height - 4);

// How a list is drawn: tile jobs without the set-up (every polygon walked whole), the set-up and
// then tile jobs (the cull table's boxes), or the set-up and then rectangle jobs; over a background
// already in the image or, with the background-word ops, one the kernel writes itself.
enum class Draw { TilesWithoutSetup, Tiles, Rectangles };

// The image after one kernel has drawn [begin, end) over a background of one byte.
std::vector<uint8_t> drawList(uint32_t variant, const uint8_t* begin, const uint8_t* end, Draw draw, bool onColour) {
    ImageBuffer image;
    initImageBuffer(&image, kLog2Width, kLog2Height, uint32_t(kFormats[variant]));
    const uint64_t tileBytes = (uint64_t(256) << formatBitsLog2(image.format)) >> 3;
    std::vector<uint8_t> pixels(tileBytes * kTilesWide * kTilesHigh, onColour ? 0xEE : kBackgroundByte);
    image.data = pixels.data();

    KernelTask task;
    std::memset(task.parameters, 0, sizeof(task.parameters));
    task.opCode = uint32_t((onColour ? kOpFillShapesOnColour : kOpFillShapes) + variant);
    task.output = &image;
    *taskParams<ShapeFillParams>(&task) = ShapeFillParams{begin, end};
    const uint32_t background = kBackgroundByte * 0x01010101u;
    std::memcpy(task.parameters + kShapeBackgroundOffset, &background, 4);
    const KernelFn kernel = (onColour ? kOnColourKernels : kKernels)[variant];
    KernelJob job{};
    job.task = &task;
    if (draw != Draw::TilesWithoutSetup) {
        job.phase = PhaseSetup;
        kernel(&job);
    }
    if (draw == Draw::Rectangles) {
        // Two rectangles that split the rows and the columns unevenly, and one that holds the rest.
        const uint32_t rectangles[][4] = {{0, 0, 3, 1}, {3, 0, kTilesWide, 1}, {0, 1, kTilesWide, kTilesHigh}};
        for (const auto& r : rectangles) {
            job.phase = PhaseRectangle;
            job.x0 = r[0], job.y0 = r[1], job.x1 = r[2], job.y1 = r[3];
            kernel(&job);
        }
        return pixels;
    }
    for (uint32_t ty = 0; ty < kTilesHigh; ++ty) {
        for (uint32_t tx = 0; tx < kTilesWide; ++tx) {
            job.phase = PhaseTile;
            job.tileX = tx;
            job.tileY = ty;
            job.outputTile = pixels.data() + (uint64_t(ty) * kTilesWide + tx) * tileBytes;
            kernel(&job);
        }
    }
    return pixels;
}

// The list drawn every way; `consistent` false when some way's pixels differ from the plain walk's.
std::vector<uint8_t> drawEveryWay(uint32_t variant, const uint8_t* begin, const uint8_t* end, bool* consistent) {
    std::vector<uint8_t> plain = drawList(variant, begin, end, Draw::TilesWithoutSetup, false);
    for (Draw draw : {Draw::TilesWithoutSetup, Draw::Tiles, Draw::Rectangles}) {
        for (bool onColour : {false, true}) {
            if (draw == Draw::TilesWithoutSetup && !onColour) continue;
            if (drawList(variant, begin, end, draw, onColour) != plain) *consistent = false;
        }
    }
    return plain;
}

uint64_t checksumOf(const std::vector<uint8_t>& bytes) {
    uint64_t sum = 0;
    for (uint8_t b : bytes) sum = sum * 31 + b;
    return sum;
}

}  // namespace

ShapeExerciseResult exerciseShapeList(const uint8_t* data, size_t size) {
    ShapeExerciseResult result;
    const uint8_t* end = findShapeListEnd(data, size);
    result.ended = end != nullptr;
    for (uint32_t variant = 0; variant < 4; ++variant) {
        if (end != nullptr) {
            const std::vector<uint8_t> pixels = drawEveryWay(variant, data, end, &result.consistent);
            result.checksum = result.checksum * 7 + checksumOf(pixels);
            if (variant == 0) {
                for (size_t i = 0; i < pixels.size(); i += 2) {
                    if (pixels[i] != kBackgroundByte || pixels[i + 1] != kBackgroundByte) ++result.drawn;
                }
            }
        }
        const uint8_t* wholeWords = data + (size & ~size_t(3));
        result.checksum = result.checksum * 7 + checksumOf(drawEveryWay(variant, data, wholeWords, &result.consistent));
    }
    return result;
}

}  // namespace velnorath::test
