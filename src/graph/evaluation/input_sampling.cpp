#include "graph/evaluation/input_sampling.h"

#include <cstring>

#include "image/simd.h"

namespace velnorath {

namespace {

constexpr float kRgba8Scale = 1.0f / 255.0f;
constexpr float kL16Scale = 3.051851e-5f;  // 1/32767

// Truncation toward zero, minus 1 for a negative value. NaN and values out of the 32-bit range
// truncate to INT32_MIN; the masks keep whatever comes out inside the image.
uint32_t sampleFloor(float t) {
    uint32_t r = uint32_t(truncateToInt32(t));
    if (t < 0.0f) r -= 1;
    return r;
}

// The element index of pixel (x, y), both already masked: micro-tiled strips of 4 x 16.
uint64_t elementIndex(const InputImageBlock* block, uint32_t x, uint32_t y) {
    return (uint64_t((x & ~3u) * 4 + (y & 15)) * 4 + (x & 3)) + (uint64_t(y & ~15u) << block->log2Width);
}

void readColor(const InputImageBlock* block, uint32_t x, uint32_t y, float out[4]) {
    const uint64_t i = elementIndex(block, x & block->widthMask, y & block->heightMask);
    if (block->isFloat == 1) {
        std::memcpy(out, block->data + 16 * i, 16);
        return;
    }
    const uint8_t* p = block->data + 4 * i;
    for (uint32_t k = 0; k < 4; ++k) out[k] = float(p[k]) * kRgba8Scale;
}

float readGray(const InputImageBlock* block, uint32_t x, uint32_t y) {
    const uint64_t i = elementIndex(block, x & block->widthMask, y & block->heightMask);
    if (block->isFloat == 1) {
        float v;
        std::memcpy(&v, block->data + 4 * i, 4);
        return v;
    }
    uint16_t s;
    std::memcpy(&s, block->data + 2 * i, 2);
    return float(s) * kL16Scale;
}

// The bilinear cell of (x, y): its top-left pixel and the weights of the pixels right and below.
struct BilinearCell {
    uint32_t x0, y0;
    float fx, fy;
};

BilinearCell bilinearCell(float x, float y) {
    // x0 = floor(x - 0.5), fx = x - 0.5 - x0; the same in y
    BilinearCell cell;
    const float xc = x - 0.5f;
    const float yc = y - 0.5f;
    cell.x0 = sampleFloor(xc);
    cell.y0 = sampleFloor(yc);
    cell.fx = xc - float(int32_t(cell.x0));
    cell.fy = yc - float(int32_t(cell.y0));
    return cell;
}

// ((1 - fx) P + fx Q)(1 - fy) + ((1 - fx) R + fx S) fy
float mix(float p, float q, float r, float s, const BilinearCell& c) {
    const float top = (1.0f - c.fx) * p + c.fx * q;
    const float bottom = (1.0f - c.fx) * r + c.fx * s;
    return top * (1.0f - c.fy) + bottom * c.fy;
}

}  // namespace

void sampleColor(float* inOut, const InputImageBlock* block, uint32_t flags) {
    const float x = inOut[0] * block->width;
    const float y = inOut[1] * block->height;
    if ((flags & kSampleBilinear) == 0) {
        readColor(block, sampleFloor(x), sampleFloor(y), inOut);
        return;
    }
    const BilinearCell c = bilinearCell(x, y);
    float p[4], q[4], r[4], s[4];
    readColor(block, c.x0, c.y0, p);
    readColor(block, c.x0 + 1, c.y0, q);
    readColor(block, c.x0, c.y0 + 1, r);
    readColor(block, c.x0 + 1, c.y0 + 1, s);
    for (uint32_t k = 0; k < 4; ++k) inOut[k] = mix(p[k], q[k], r[k], s[k], c);
}

void sampleGray(float* inOut, const InputImageBlock* block, uint32_t flags) {
    const float x = inOut[0] * block->width;
    const float y = inOut[1] * block->height;
    if ((flags & kSampleBilinear) == 0) {
        inOut[0] = readGray(block, sampleFloor(x), sampleFloor(y));
        return;
    }
    const BilinearCell c = bilinearCell(x, y);
    inOut[0] = mix(readGray(block, c.x0, c.y0), readGray(block, c.x0 + 1, c.y0), readGray(block, c.x0, c.y0 + 1),
                   readGray(block, c.x0 + 1, c.y0 + 1), c);
}

}  // namespace velnorath
