// Rgba32f blend frame routines (set-up, scans, copies, pixel opacities, post-passes, the alpha
// composition) and the Rgba32f Copy kernel. Single precision, every operation rounded as written,
// no fused multiply-add; additions and multiplications keep their operand order (NaN payloads).
#include <cstring>

#include "image/simd.h"
#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"

namespace velnorath {

void setUpBlendRgba32f(KernelTask* task) {
    const BlendParams& params = *taskParams<BlendParams>(task);
    BlendSetup& setup = *blendSetup(task);
    for (float& v : setup.opacityVector.rgba32f) v = params.opacity;
    // 65534 and 65535 count as one, 0 and 1 as zero.
    const uint32_t q = params.opacityWord & 0xfffe;
    setBlendTileFlagsAndClip(setup, params, q == 0, q < 65534);
}

// The scans stop after any quarter of the tile that leaves neither outcome possible: the rest
// cannot change a result that is already {false, false}.
BlendTileScan scanMaskRgba32f(const uint8_t* mask) {
    const F32x4 one = F32x4::one(), zero = F32x4::zero();
    F32x4 allOne = F32x4::allOnes(), allZero = F32x4::allOnes();
    for (int32_t quarter = 0; quarter < 1024; quarter += 256) {
        for (int32_t offset = quarter; offset < quarter + 256; offset += 16) {
            const F32x4 m = F32x4::load(mask + offset);
            allOne &= m == one;
            allZero &= m == zero;
        }
        const BlendTileScan scan{allLanesSet(bitCast<I32x4>(allOne)), allLanesSet(bitCast<I32x4>(allZero))};
        if (!scan.allOne && !scan.allZero) return scan;
    }
    return {allLanesSet(bitCast<I32x4>(allOne)), allLanesSet(bitCast<I32x4>(allZero))};
}

BlendTileScan scanForegroundAlphaRgba32f(const uint8_t* foreground) {
    const F32x4 one = F32x4::one(), zero = F32x4::zero();
    F32x4 allOne = F32x4::allOnes(), allZero = F32x4::allOnes();
    for (int32_t quarter = 0; quarter < 4096; quarter += 1024) {
        for (int32_t offset = quarter; offset < quarter + 1024; offset += 64) {
            const F32x4 fa =
                alphasRgba32f(F32x4::load(foreground + offset), F32x4::load(foreground + offset + 16),
                              F32x4::load(foreground + offset + 32), F32x4::load(foreground + offset + 48));
            allOne &= fa == one;
            allZero &= fa == zero;
        }
        const BlendTileScan scan{allLanesSet(bitCast<I32x4>(allOne)), allLanesSet(bitCast<I32x4>(allZero))};
        if (!scan.allOne && !scan.allZero) return scan;
    }
    return {allLanesSet(bitCast<I32x4>(allOne)), allLanesSet(bitCast<I32x4>(allZero))};
}

void copyBlendTileRgba32f(uint8_t* out, const uint8_t* source) { std::memcpy(out, source, 4096); }

void pixelOpacitiesRgba32f(const uint8_t* mask, const BlendSetup& setup, float* out) {
    // w = m x opacity
    const F32x4 opacity = F32x4::load(setup.opacityVector.rgba32f);
    for (int32_t i = 0; i < 256; i += 4) store(mulInOrder(F32x4::load(mask + 4 * i), opacity), out + i);
}

void copyAlphaRgba32f(uint8_t* out, const uint8_t* background) {
    for (int32_t offset = 0; offset < 4096; offset += 16) {
        store(withAlphaLane(F32x4::load(out + offset), F32x4::load(background + offset)), out + offset);
    }
}

void restoreOutsideClipRgba32f(uint8_t* out, const uint8_t* background, const BlendClipRect& local) {
    const I32x4 x0 = I32x4::broadcast(local.x0), x1 = I32x4::broadcast(local.x1);
    for (int32_t strip = 0; strip < 4; ++strip) {
        // x0 <= x < x1 for the four pixels of a row of the strip.
        const I32x4 x = I32x4::laneIndex() + I32x4::broadcast(4 * strip);
        const I32x4 insideX = andNot(cmpGt(x0, x), cmpGt(x1, x));
        const I32x4 lanes[4] = {broadcastLane<0>(insideX), broadcastLane<1>(insideX), broadcastLane<2>(insideX),
                                broadcastLane<3>(insideX)};
        for (int32_t y = 0; y < 16; ++y) {
            const bool insideY = local.y0 <= y && y < local.y1;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t offset = strip * 1024 + y * 64 + k * 16;
                const F32x4 b = F32x4::load(background + offset);
                if (!insideY) {
                    store(b, out + offset);
                    continue;
                }
                store(select(bitCast<F32x4>(lanes[k]), F32x4::load(out + offset), b), out + offset);
            }
        }
    }
}

// ---- Alpha composition ---------------------------------------------------------------------------------

namespace {

// rgb = (c1 x p1 + c2 x p2 [+ c3 x p3]) / d per pixel k of four, the coefficients broadcast from
// lane k; alpha = lane k of a.
template <int K>
inline F32x4 mixPixel(F32x4 c1, F32x4 p1, F32x4 c2, F32x4 p2, F32x4 d, F32x4 a) noexcept {
    const F32x4 sum = addInOrder(mulInOrder(pixelLane<K>(c1), p1), mulInOrder(pixelLane<K>(c2), p2));
    return withAlphaLane(sum / pixelLane<K>(d), pixelLane<K>(a));
}
template <int K>
inline F32x4 mixPixel(F32x4 c1, F32x4 p1, F32x4 c2, F32x4 p2, F32x4 c3, F32x4 p3, F32x4 d, F32x4 a) noexcept {
    const F32x4 sum = addInOrder(addInOrder(mulInOrder(pixelLane<K>(c1), p1), mulInOrder(pixelLane<K>(c2), p2)),
                                 mulInOrder(pixelLane<K>(c3), p3));
    return withAlphaLane(sum / pixelLane<K>(d), pixelLane<K>(a));
}

}  // namespace

void composeBlendAlphaRgba32f(uint32_t flags, uint32_t blendOp, uint8_t* out, const uint8_t* background,
                              const uint8_t* foreground, const float* weights, uint32_t weightsPerPixel) {
    const uint32_t formula = flags & (AlphaVaries | MaskWeight);
    const bool isCopy = blendOp == uint32_t(BlendOp::Copy);
    const uint32_t weightStep = weightsPerPixel != 0 ? 4 : 0;
    const F32x4 one = F32x4::one();
    const F32x4 epsilon = F32x4::broadcast(1e-8f);
    const float* w = weights;
    // The pixels of a step are named values: arrays of them stay in stack memory at -O2 (see the
    // blend loop in blend_frame.h).
    for (int32_t offset = 0; offset < 4096; offset += 64, w += weightStep) {
        uint8_t* o = out + offset;
        const uint8_t* bp = background + offset;
        const uint8_t* fp = foreground + offset;
        const F32x4 cb0 = F32x4::load(bp), cb1 = F32x4::load(bp + 16), cb2 = F32x4::load(bp + 32),
                    cb3 = F32x4::load(bp + 48);
        const F32x4 cf0 = F32x4::load(fp), cf1 = F32x4::load(fp + 16), cf2 = F32x4::load(fp + 32),
                    cf3 = F32x4::load(fp + 48);
        const F32x4 ba = alphasRgba32f(cb0, cb1, cb2, cb3);
        const F32x4 fa = alphasRgba32f(cf0, cf1, cf2, cf3);
        const F32x4 inverseBa = one - ba;
        // f = (fa with AlphaVaries) x (w with MaskWeight), 1 with neither.
        F32x4 f = one;
        if (formula == (AlphaVaries | MaskWeight)) {
            f = mulInOrder(fa, F32x4::load(w));
        } else if (formula == AlphaVaries) {
            f = fa;
        } else if (formula == MaskWeight) {
            f = F32x4::load(w);
        }
        if (isCopy) {
            // ao = (1 - ba) x f + ba; rgb = (f x Cf + ((1 - f) x ba) x Cb) / max(ao, eps).
            const F32x4 ao = addInOrder(mulInOrder(inverseBa, f), ba);
            const F32x4 kb = mulInOrder(one - f, ba);
            const F32x4 d = max(ao, epsilon);
            store(mixPixel<0>(f, cf0, kb, cb0, d, ao), o);
            store(mixPixel<1>(f, cf1, kb, cb1, d, ao), o + 16);
            store(mixPixel<2>(f, cf2, kb, cb2, d, ao), o + 32);
            store(mixPixel<3>(f, cf3, kb, cb3, d, ao), o + 48);
            continue;
        }
        // The output holds the operation's unweighted result B.
        const F32x4 r0 = F32x4::load(o), r1 = F32x4::load(o + 16), r2 = F32x4::load(o + 32), r3 = F32x4::load(o + 48);
        if (formula == 0) {
            // rgb = ba x B + (1 - ba) x Cf; alpha = 1.
            store(mixPixel<0>(ba, r0, inverseBa, cf0, one, one), o);
            store(mixPixel<1>(ba, r1, inverseBa, cf1, one, one), o + 16);
            store(mixPixel<2>(ba, r2, inverseBa, cf2, one, one), o + 32);
            store(mixPixel<3>(ba, r3, inverseBa, cf3, one, one), o + 48);
        } else {
            // t = (1 - ba) x f, q = f x ba, ao = t + ba;
            // rgb = ((ba - q) x Cb + q x B + t x Cf) / max(ao, eps); alpha = ao.
            const F32x4 t = mulInOrder(inverseBa, f);
            const F32x4 q = mulInOrder(f, ba);
            const F32x4 ao = addInOrder(t, ba);
            const F32x4 kb = ba - q;
            const F32x4 d = max(ao, epsilon);
            store(mixPixel<0>(kb, cb0, q, r0, t, cf0, d, ao), o);
            store(mixPixel<1>(kb, cb1, q, r1, t, cf1, d, ao), o + 16);
            store(mixPixel<2>(kb, cb2, q, r2, t, cf2, d, ao), o + 32);
            store(mixPixel<3>(kb, cb3, q, r3, t, cf3, d, ao), o + 48);
        }
    }
}

// ---- Copy ----------------------------------------------------------------------------------------------

namespace {

// r = t: the frame's combination gives ((t - b) x W) + b.
struct CopyRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Copy;
    static constexpr bool kCopiesForeground = true;
    static F32x4 result(F32x4, F32x4 fg) noexcept { return fg; }
};

}  // namespace

void blendCopyRgba32f(KernelJob* job) { blendKernelRgba32f<CopyRgba32f>(job); }
void blendCopyRgba32fEntry(KernelJob* job) { blendCopyRgba32f(job); }

}  // namespace velnorath
