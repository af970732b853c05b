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
const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};

// The image after every tile job of one kernel over [begin, end), from a background of one byte.
std::vector<uint8_t> drawAllTiles(uint32_t variant, const uint8_t* begin, const uint8_t* end) {
    ImageBuffer image;
    initImageBuffer(&image, kLog2Width, kLog2Height, uint32_t(kFormats[variant]));
    const uint64_t tileBytes = (uint64_t(256) << formatBitsLog2(image.format)) >> 3;
    std::vector<uint8_t> pixels(tileBytes << (kLog2Width + kLog2Height - 8), kBackgroundByte);
    image.data = pixels.data();

    KernelTask task;
    std::memset(task.parameters, 0, sizeof(task.parameters));
    task.opCode = uint32_t(kOpFillShapes + variant);
    task.output = &image;
    *taskParams<ShapeFillParams>(&task) = ShapeFillParams{begin, end};
    for (uint32_t ty = 0; ty < (1u << (kLog2Height - 4)); ++ty) {
        for (uint32_t tx = 0; tx < (1u << (kLog2Width - 4)); ++tx) {
            KernelJob job{};
            job.task = &task;
            job.phase = PhaseTile;
            job.tileX = tx;
            job.tileY = ty;
            job.outputTile = pixels.data() + (uint64_t(ty) * (1u << (kLog2Width - 4)) + tx) * tileBytes;
            kKernels[variant](&job);
        }
    }
    return pixels;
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
            const std::vector<uint8_t> pixels = drawAllTiles(variant, data, end);
            result.checksum = result.checksum * 7 + checksumOf(pixels);
            if (variant == 0) {
                for (size_t i = 0; i < pixels.size(); i += 2) {
                    if (pixels[i] != kBackgroundByte || pixels[i + 1] != kBackgroundByte) ++result.drawn;
                }
            }
        }
        result.checksum = result.checksum * 7 + checksumOf(drawAllTiles(variant, data, data + (size & ~size_t(3))));
    }
    return result;
}

}  // namespace velnorath::test
