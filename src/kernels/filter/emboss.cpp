#include "kernels/filter/emboss.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/simd_math.h"
#include "image/tiled_layout.h"
#include "kernels/filter/height_gradient.h"

namespace velnorath {
namespace {

EmbossSetup* setupOf(KernelTask* task) { return reinterpret_cast<EmbossSetup*>(task->parameters + kEmbossSetupOffset); }
const EmbossSetup& setupValues(const KernelTask* task) {
    return *reinterpret_cast<const EmbossSetup*>(task->parameters + kEmbossSetupOffset);
}

// Phase 1: the record's first wordCount words, and the clamp switch at clampWord (none for the
// integer kernels).
void setUp(KernelTask* task, uint32_t wordCount, int32_t clampWord) {
    EmbossSetup* s = setupOf(task);
    std::memset(s, 0, sizeof(*s));
    std::memcpy(s->words, task->parameters, 4 * wordCount);
    if (clampWord >= 0) {
        uint32_t clamp;
        std::memcpy(&clamp, task->parameters + 4 * clampWord, 4);
        s->clampOutput = clamp != 0 ? 1 : 0;
    }
}

float wordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Every tile of the job's rectangle: without pixels to light the tiles are zero; without a height
// the relief is flat and the input is copied.
bool handleMissingInput(const KernelJob* job) {
    const KernelTask* task = job->task;
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* heightImage = task->inputs[1];
    const ImageBuffer* out = task->output;
    if (input->data != nullptr && heightImage->data != nullptr) return false;
    const uint64_t tileBytes = (uint64_t(256) << formatBitsLog2(out->format)) >> 3;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            uint8_t* dst = out->data + tileByteOffset(out, tx, ty);
            if (input->data == nullptr) {
                std::memset(dst, 0, tileBytes);
            } else {
                std::memcpy(dst, input->data + tileByteOffset(input, tx, ty), tileBytes);
            }
        }
    }
    return true;
}

// Walks the rectangle in the iterator's order and hands every step to `step` with the output and
// input pointers of the step's pixels: kRows strip rows (1 for f32 heights, 2 for L16 heights).
template <bool kFloatHeight, typename Step>
void walkRectangle(const KernelJob* job, Step step) {
    const KernelTask* task = job->task;
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* out = task->output;
    const uint32_t pixelShift = formatBitsLog2(out->format) - 3;
    constexpr uint32_t kRows = kFloatHeight ? 1 : 2;
    HeightGradientIterator it;
    if constexpr (kFloatHeight) {
        embossGradientInitL32f(&it, task->inputs[1], out, task->edgeMode, job->x0, job->y0);
    } else {
        embossGradientInitL16(&it, task->inputs[1], out, task->edgeMode, job->x0, job->y0);
    }
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        embossGradientStartRow(&it);
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint64_t tile = tilePixelOffset(tx, ty, out->log2Width);
            for (uint32_t strip = 0; strip < 4; ++strip) {
                uint64_t pixel = tile + strip * 64;
                if constexpr (kFloatHeight) {
                    embossGradientBeginL32f(&it);
                } else {
                    embossGradientBeginL16(&it);
                }
                for (uint32_t k = 0; k < 16 / kRows; ++k, pixel += 4 * kRows) {
                    if constexpr (kFloatHeight) {
                        F32x4 dx, dy;
                        embossGradientNextL32f(&it, &dx, &dy);
                        step(out->data + (pixel << pixelShift), input->data + (pixel << pixelShift), dx, dy);
                    } else {
                        I16x8 dx, dy;
                        embossGradientNextL16(&it, &dx, &dy);
                        step(out->data + (pixel << pixelShift), input->data + (pixel << pixelShift), dx, dy);
                    }
                }
                embossGradientNextStrip(&it);
            }
        }
        embossGradientNextTileRow(&it);
    }
}

// min(max(v, 0), 1) with the processor's operand order: a NaN becomes 0.
F32x4 clampUnit(F32x4 v) { return min(max(v, F32x4::zero()), F32x4::one()); }

// Float results, clamped on request. With kStream they bypass the caches (an output of 32 MiB or
// more, streamsOutput), which saves reading each line before it is written; the kernel fences them
// at the end of its rectangle.
template <bool kClamp, bool kStream>
inline void storeResult(F32x4 v, uint8_t* out) {
    if constexpr (kClamp) v = clampUnit(v);
    storeMaybeStreaming<kStream>(v, out);
}

// L32f: D = dx lx + dy ly; out = f D + A, f = 1 - shadow where D < 0, else highlight.
template <bool kClamp, bool kStream>
void embossL32fRectangle(const KernelJob* job, const EmbossSetup& s) {
    const F32x4 lx = F32x4::broadcast(wordAsFloat(s.words[0]));
    const F32x4 ly = F32x4::broadcast(wordAsFloat(s.words[1]));
    const F32x4 highlight = F32x4::broadcast(wordAsFloat(s.words[2]));
    const F32x4 shadow = F32x4::broadcast(wordAsFloat(s.words[3]));
    walkRectangle<true>(job, [&](uint8_t* out, const uint8_t* in, F32x4 dx, F32x4 dy) {
        const F32x4 d = addInOrder(mulInOrder(dx, lx), mulInOrder(dy, ly));
        const F32x4 f = select(d < F32x4::zero(), shadow, highlight);
        storeResult<kClamp, kStream>(addInOrder(mulInOrder(f, d), F32x4::load(in)), out);
    });
    if constexpr (kStream) storeFence();
}

// Rgba32f: D = dy ly + dx lx per pixel; every channel c: out = f(c) D + A(c). A Rgba32f tile is
// one page, where the processor stops fetching ahead: every step asks for its line of the next
// tile in memory, the next one the walk along a tile row reads.
template <bool kClamp, bool kStream>
void embossRgba32fRectangle(const KernelJob* job, const EmbossSetup& s) {
    const F32x4 highlight = F32x4::load(&s.words[0]);
    const F32x4 shadow = F32x4::load(&s.words[4]);
    const F32x4 lx = F32x4::broadcast(wordAsFloat(s.words[8]));
    const F32x4 ly = F32x4::broadcast(wordAsFloat(s.words[9]));
    walkRectangle<true>(job, [&](uint8_t* out, const uint8_t* in, F32x4 dx, F32x4 dy) {
        prefetchNextTileRgba32f(in, 0);
        const F32x4 d = addInOrder(mulInOrder(dy, ly), mulInOrder(dx, lx));
        const F32x4 negative = d < F32x4::zero();
        eachOfFour([&](int i) __attribute__((always_inline)) {
            const F32x4 f = select(broadcastLane(negative, i), shadow, highlight);
            storeResult<kClamp, kStream>(addInOrder(mulInOrder(f, broadcastLane(d, i)), F32x4::load(in + 16 * i)),
                                         out + 16 * i);
        });
    });
    if constexpr (kStream) storeFence();
}

// D = (dx kx >> 16) + (dy ky >> 16), each term the high half of a signed 16 x 16-bit product.
I16x8 fixedRelief(I16x8 dx, I16x8 dy, I16x8 kx, I16x8 ky) { return mulHigh(dx, kx) + mulHigh(dy, ky); }

// The phases of every entry: the set-up (setUp's words), then the set-up values for the job's
// rectangle, or null when the job has no rectangle phase or a missing input settled it.
const EmbossSetup* rectangleSetup(KernelJob* job, uint32_t wordCount, int32_t clampWord) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, wordCount, clampWord);
    if ((job->phase & PhaseRectangle) == 0 || handleMissingInput(job)) return nullptr;
    return &setupValues(task);
}

// The float rectangle walks, indexed [clamp][stream].
using FloatRectangle = void (*)(const KernelJob*, const EmbossSetup&);
constexpr FloatRectangle kL32fRectangles[2][2] = {
    {embossL32fRectangle<false, false>, embossL32fRectangle<false, true>},
    {embossL32fRectangle<true, false>, embossL32fRectangle<true, true>},
};
constexpr FloatRectangle kRgba32fRectangles[2][2] = {
    {embossRgba32fRectangle<false, false>, embossRgba32fRectangle<false, true>},
    {embossRgba32fRectangle<true, false>, embossRgba32fRectangle<true, true>},
};

// A float entry: the walk for the record's clamp switch and the output's size (streamsOutput).
void embossFloat(KernelJob* job, uint32_t wordCount, int32_t clampWord, const FloatRectangle (&walks)[2][2]) {
    const EmbossSetup* s = rectangleSetup(job, wordCount, clampWord);
    if (s == nullptr) return;
    walks[s->clampOutput != 0 ? 1 : 0][streamsOutput(job->task->output) ? 1 : 0](job, *s);
}

}  // namespace

void embossL32f(KernelJob* job) { embossFloat(job, 4, 4, kL32fRectangles); }

void embossRgba32f(KernelJob* job) { embossFloat(job, 11, 10, kRgba32fRectangles); }

void embossL16(KernelJob* job) {
    const EmbossSetup* setup = rectangleSetup(job, 4, -1);
    if (setup == nullptr) return;
    const EmbossSetup& s = *setup;
    const I16x8 kx = I16x8::broadcast(int(s.words[0] & 0xFFFF));
    const I16x8 ky = I16x8::broadcast(int(s.words[1] & 0xFFFF));
    const F32x4 highlight = F32x4::broadcast(wordAsFloat(s.words[2]));
    const F32x4 shadow = F32x4::broadcast(wordAsFloat(s.words[3]));
    walkRectangle<false>(job, [&](uint8_t* out, const uint8_t* in, I16x8 dx, I16x8 dy) {
        const I16x8 d = fixedRelief(dx, dy, kx, ky);
        // t = trunc(f32(D) x f), saturated to 16 bits by its sign (a NaN gives -32768);
        // out = max(0, A + t) with 16-bit saturation.
        const F32x4 dLow = toF32x4(signExtendLow(d));
        const F32x4 dHigh = toF32x4(signExtendHigh(d));
        const F32x4 fLow = select(dLow < F32x4::zero(), shadow, highlight);
        const F32x4 fHigh = select(dHigh < F32x4::zero(), shadow, highlight);
        const I16x8 t = packToI16Saturate(toI32x4TruncateSaturate(mulInOrder(dLow, fLow)),
                                          toI32x4TruncateSaturate(mulInOrder(dHigh, fHigh)));
        store(max(addSaturate(I16x8::load(in), t), I16x8::zero()), out);
    });
}

void embossRgba8(KernelJob* job) {
    const EmbossSetup* setup = rectangleSetup(job, 4, -1);
    if (setup == nullptr) return;
    const EmbossSetup& s = *setup;
    const I16x8 kx = I16x8::broadcast(int(s.words[0] & 0xFFFF));
    const I16x8 ky = I16x8::broadcast(int(s.words[1] & 0xFFFF));
    // The colour bytes widened to k x 257 in the lanes of two pixels.
    const I16x8 highlight =
        mulLow(zeroExtendLow(bitCast<U8x16>(I32x4::broadcast(int32_t(s.words[2])))), I16x8::broadcast(257));
    const I16x8 shadow =
        mulLow(zeroExtendLow(bitCast<U8x16>(I32x4::broadcast(int32_t(s.words[3])))), I16x8::broadcast(257));
    walkRectangle<false>(job, [&](uint8_t* out, const uint8_t* in, I16x8 dx, I16x8 dy) {
        const I16x8 d = fixedRelief(dx, dy, kx, ky);
        const I16x8 negative = isNegative(d);
        // m = 2 |D| as an unsigned 16-bit value; |D| of -32768 is 32768, and 2 x 32768 saturates to
        // 65535 instead of wrapping to 0.
        const I16x8 magnitude = (d ^ negative) - negative;
        const I16x8 m = addSaturateUnsigned(magnitude, magnitude);
        // Lanes of the pixels (0, 1), (2, 3) of the upper row and (4, 5), (6, 7) of the lower one.
        const I16x8 mPairs[2] = {duplicateLow(m), duplicateHigh(m)};
        const I16x8 nPairs[2] = {duplicateLow(negative), duplicateHigh(negative)};
        for (int row = 0; row < 2; ++row) {
            const I16x8 m01 = bitCast<I16x8>(interleaveLow(bitCast<I32x4>(mPairs[row]), bitCast<I32x4>(mPairs[row])));
            const I16x8 m23 = bitCast<I16x8>(interleaveHigh(bitCast<I32x4>(mPairs[row]), bitCast<I32x4>(mPairs[row])));
            const I16x8 n01 = bitCast<I16x8>(interleaveLow(bitCast<I32x4>(nPairs[row]), bitCast<I32x4>(nPairs[row])));
            const I16x8 n23 = bitCast<I16x8>(interleaveHigh(bitCast<I32x4>(nPairs[row]), bitCast<I32x4>(nPairs[row])));
            // amount = min(255, (k x 257) x m >> 16), k the highlight byte where D >= 0, else the
            // shadow complement.
            const I16x8 a01 = mulHighUnsigned(select(n01, shadow, highlight), m01);
            const I16x8 a23 = mulHighUnsigned(select(n23, shadow, highlight), m23);
            const U8x16 amount = packUnsignedToU8Saturate(a01, a23);
            const U8x16 negativeBytes = packToI8Saturate(n01, n23);
            const U8x16 a = U8x16::load(in + 16 * row);
            store(select(negativeBytes, subSaturate(a, amount), addSaturate(a, amount)), out + 16 * row);
        }
    });
}

}  // namespace velnorath
