#include "kernels/filter/slanted_blur_frame.h"

#include <cassert>
#include <cstring>

#include "image/image.h"

namespace velnorath::slanted_blur {

namespace {

bool holdsFormat(const ImageBuffer* image, PixelFormat format) {
    return pixelFormatOf(image->format) == format && !isHostLayout(image);
}

// The sizes the pass reads and writes: a frame of at least one 4 x 16 strip per band (16 x 16
// across the frame, whose transpose must hold one too), and an output of the frame's size, or
// twice its width for a box pass under NoWrapX. The frame is the input, or for BoxAcross its
// transpose.
bool imagesFit(const ImageBuffer* input, const ImageBuffer* output, PixelFormat format, PassKind kind,
               bool doubleWidth) {
    if (!holdsFormat(input, format) || !holdsFormat(output, format)) return false;
    const bool across = kind == PassKind::ThreeTapAcross;
    const bool transposed = kind == PassKind::BoxAcross;
    const uint32_t frameWidth = transposed ? input->log2Height : input->log2Width;
    const uint32_t frameHeight = transposed ? input->log2Width : input->log2Height;
    if (frameWidth < (across ? 4u : 2u) || frameHeight < 4) return false;
    return output->log2Height == frameHeight && output->log2Width == frameWidth + (doubleWidth ? 1u : 0u);
}

}  // namespace

void setUpSlantedBlur(KernelTask* task, PixelFormat format, PassKind kind) {
    const SlantedBlurParams* params = taskParams<SlantedBlurParams>(task);
    SlantedBlurSetup* s = setupOf(task);
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const bool box = kind == PassKind::Box || kind == PassKind::BoxAcross;
    const bool rgba8 = format == PixelFormat::Rgba8;

    s->clampX = (task->edgeMode & NoWrapX) != 0 ? 1u : 0u;
    s->clampY = (task->edgeMode & NoWrapY) != 0 ? 1u : 0u;
    const bool doubleWidth = box && s->clampX != 0;
    s->valid = imagesFit(input, output, format, kind, doubleWidth) ? 1u : 0u;
    s->log2OutputWidth = output->log2Width;
    // On the double-width path the input is taken to be half the output's width.
    const uint32_t frameWidth = kind == PassKind::BoxAcross ? input->log2Height : input->log2Width;
    s->log2Width = doubleWidth ? (output->log2Width > 0 ? output->log2Width - 1u : 0u) : frameWidth;
    s->log2Height = output->log2Height;
    s->slope = params->slope;
    s->radius = box ? params->radius : 0u;
    s->radiusF32 = F32x4::broadcast(float(s->radius));

    if (rgba8) {
        // W1 below 2^16 and E up to 65536, both 0.16 fixed point; E = 65536 weighs by exactly 1.
        const uint32_t w1 = params->windowWeight.fixed16;
        const uint32_t e = params->edgeWeight.fixed16;
        s->windowWeight = F32x4::broadcast(float(w1 & 0xFFFF) * (1.0f / 65536.0f));
        s->windowWeight16 = I16x8::broadcast(int(w1 & 0xFFFF));
        s->edgeWeight = F32x4::zero();
        s->edgeWeight16 = I16x8::broadcast(int(e & 0xFFFF));
        s->edgeWeightWhole = (e >> 16) != 0 ? I16x8::allOnes() : I16x8::zero();
    } else {
        s->windowWeight = F32x4::broadcast(params->windowWeight.f32);
        s->edgeWeight = F32x4::broadcast(params->edgeWeight.f32);
        s->windowWeight16 = I16x8::zero();
        s->edgeWeight16 = I16x8::zero();
        s->edgeWeightWhole = I16x8::zero();
    }

    s->firstColumn = 0;
    s->lineOffset = 0;
    s->inverseSlope = 0;
    if (doubleWidth) {
        // Every slanted plan carries a non-zero slope word; with 0 the lines would be vertical and
        // no inverse slope exists, so q stays 0 (harmless: no lane is then replaced on the left).
        assert(params->slope != 0);
        const uint32_t width = 1u << s->log2Width;
        const uint32_t height = 1u << s->log2Height;
        if (params->slope != 0) s->inverseSlope = int32_t(1 << 30) / params->slope;
        if (params->slope > 0) {
            // k0 = (-(slope x H)) >> 16 rounded down to a multiple of 4, in 32 bits; c0 = k0 + W.
            const int32_t k0 = (int32_t(0u - uint32_t(params->slope) * height) >> 16) & ~3;
            s->firstColumn = int32_t(uint32_t(k0) + width);
            s->lineOffset = width;
        }
    }
}

void clearOutputStrips(uint8_t* data, uint32_t log2Width, uint32_t log2Height, uint32_t pixelShift, uint32_t c0,
                       uint32_t c1) {
    if (c1 <= c0) return;
    const uint32_t height = 1u << log2Height;
    const uint64_t strips = uint64_t((c1 - c0) >> 2);
    if (height < 16) {
        // A strip's H rows follow each other, but the strips stand 64 pixels apart.
        for (uint64_t i = 0; i < strips; ++i) {
            const uint64_t offset = (((uint64_t(c0 >> 2) + i) << 6) << pixelShift);
            std::memset(data + offset, 0, uint64_t(4 * height) << pixelShift);
        }
        return;
    }
    // In a band of 16 rows a strip is 64 pixels in a row, and the band's strips lie side by side:
    // the run is one block of memory per band.
    for (uint32_t y = 0; y < height; y += 16) {
        const uint64_t offset = (uint64_t(c0 >> 2) << 6 | tiledY(int32_t(y), log2Width)) << pixelShift;
        std::memset(data + offset, 0, (strips << 6) << pixelShift);
    }
}

}  // namespace velnorath::slanted_blur
