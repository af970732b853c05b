#include "kernels/filter/vertical_blur.h"

#include <cstring>
#include <type_traits>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/resample/tile_transpose.h"

namespace velnorath {
namespace {

// Box passes from this radius on drop the fraction and average exactly 2R + 1 whole rows (Rgba8
// and Rgba32f): 255 (2R + 1) no longer fits the 16-bit sums of the fixed-point regime.
constexpr uint32_t kPlainBoxRadius = 128;

VerticalBlurSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<VerticalBlurSetup*>(task->parameters + kVerticalBlurSetupOffset);
}
const VerticalBlurSetup* setupOf(const KernelTask* task) {
    return reinterpret_cast<const VerticalBlurSetup*>(task->parameters + kVerticalBlurSetupOffset);
}

// Phase 1: the weights broadcast to every lane, the radius, the clamp multiplier (R, or R + 2 in
// the plain-box regime) and the image's log2 sizes.
void setUp(KernelTask* task, bool plainBoxFromRadius128) {
    const BlurParams* params = taskParams<BlurParams>(task);
    VerticalBlurSetup* s = setupOf(task);
    s->windowWeight = F32x4::broadcast(params->windowWeight.f32);
    s->edgeWeight = F32x4::broadcast(params->edgeWeight.f32);
    s->windowWeight16 = I16x8::broadcast(int(params->windowWeight.fixed16 & 0xFFFF));
    s->edgeWeight16 = I16x8::broadcast(int(params->edgeWeight.fixed16 & 0xFFFF));
    s->radius = params->radius;
    const bool plain = plainBoxFromRadius128 && params->radius >= kPlainBoxRadius;
    // R <= H / 2 <= 8192: exact in f32.
    s->clampMultiplier = F32x4::broadcast(float(params->radius + (plain ? 2u : 0u)));
    s->log2Width = task->output->log2Width;
    s->log2Height = task->output->log2Height;
    s->clampRows = (task->edgeMode & NoWrapY) != 0 ? 1u : 0u;
}

// The horizontal passes run down the one tile column (16 x W) that a band becomes transposed.
void setUpHorizontal(KernelTask* task, bool plainBoxFromRadius128) {
    setUp(task, plainBoxFromRadius128);
    VerticalBlurSetup* s = setupOf(task);
    s->log2Width = 4;
    s->log2Height = task->output->log2Width;
}

// One 4-pixel strip of an image, addressed by row: P(j) is row j mod H when rows wrap and row
// min(max(j, 0), H - 1) when they clamp. A strip row is 4 consecutive pixels; rows follow each
// other inside a band of 16, bands lie W x 16 pixels apart.
template <uint32_t kPixelShift>
struct Strip {
    uint8_t* base;  // the image's data plus the strip's x part
    uint32_t log2Width;
    int32_t lastRow;  // H - 1
    bool clampRows;

    uint8_t* row(int32_t j) const {
        const int32_t p = clampRows ? (j < 0 ? 0 : (j > lastRow ? lastRow : j)) : (j & lastRow);
        return base + (uint64_t(tiledY(p, log2Width)) << kPixelShift);
    }
    // The output row itself, never wrapped or clamped.
    uint8_t* outputRow(uint32_t y) const { return base + (uint64_t(tiledY(int32_t(y), log2Width)) << kPixelShift); }
};

// Bytes from one strip's row to the same row of the next strip: x div 4 starts at bit 6 of the
// pixel index.
template <uint32_t kPixelShift>
constexpr int32_t kStripStride = int32_t(64u << kPixelShift);

// A number of strips side by side, as a type: the passes take it as their first argument.
template <int kStrips>
using Group = std::integral_constant<int, kStrips>;

// Strips per group: wide while that many remain, then full, then small at a job's end.
struct GroupSizes {
    int wide, full, small;
};

// The range phase: every strip of output columns [16 x0, 16 x1), each over the whole height, the
// groups of kSizes side by side at a time, so that the row addressing is shared and more of a
// band's row is read at once. Each strip's arithmetic is its own: the grouping changes no pixel.
// An input without pixel memory gives zero columns.
template <uint32_t kPixelShift, GroupSizes kSizes, typename StripPass>
void forEachStrip(KernelJob* job, StripPass pass) {
    static_assert(kSizes.small == 1 || kSizes.small == 2 || kSizes.small == 4, "whole groups of a tile's four strips");
    static_assert(kSizes.full % kSizes.small == 0 && kSizes.wide % kSizes.full == 0);
    const KernelTask* task = job->task;
    const VerticalBlurSetup& s = *setupOf(task);
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const int32_t lastRow = int32_t((1u << s.log2Height) - 1);
    const uint32_t end = 4 * job->x1;
    for (uint32_t strip = 4 * job->x0; strip < end;) {
        const uint64_t xBytes = uint64_t(strip) << (6 + kPixelShift);  // x part: (x >> 2) << 6
        const Strip<kPixelShift> out{output->data + xBytes, s.log2Width, lastRow, false};
        if (input->data == nullptr) {
            for (int32_t y = 0; y <= lastRow; ++y) std::memset(out.outputRow(uint32_t(y)), 0, 4u << kPixelShift);
            strip += 1;
            continue;
        }
        const Strip<kPixelShift> in{input->data + xBytes, s.log2Width, lastRow, s.clampRows != 0};
        if (end - strip >= uint32_t(kSizes.wide)) {
            pass(Group<kSizes.wide>{}, in, out, s);
            strip += kSizes.wide;
        } else if (end - strip >= uint32_t(kSizes.full)) {
            pass(Group<kSizes.full>{}, in, out, s);
            strip += kSizes.full;
        } else {
            pass(Group<kSizes.small>{}, in, out, s);
            strip += kSizes.small;
        }
    }
}

// The horizontal range phase: every band of output rows [16 y0, 16 y1) blurred along x as the
// vertical pass blurs the transpose of the band's rows, the same strip passes on the same pixels
// in the same order, so that the bits are those of a transpose, a vertical pass and a transpose
// back, without the two transposed images: each tile of the band is transposed into the output
// band, which then holds the band's tile column of the transposed image (16 x W, tile after tile);
// the strip passes run down that column into the input band, and its tiles are transposed back
// into the output band. Both stay in the caches in between. An input without pixel memory gives
// zero rows.
// NOTE: input 0 is overwritten band by band: the planner gives the pass an image that nothing else
// reads.
template <uint32_t kPixelShift, GroupSizes kSizes, void (*kTransposeTile)(uint8_t*, const uint8_t*), typename StripPass>
void forEachBand(KernelJob* job, StripPass pass) {
    // A tile column is four strips; the groups that fit it.
    constexpr int kColumnGroup = kSizes.full <= 4 ? kSizes.full : kSizes.small;
    constexpr uint64_t kTileBytes = uint64_t(256) << kPixelShift;
    const KernelTask* task = job->task;
    const VerticalBlurSetup& s = *setupOf(task);
    ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const int32_t lastColumn = int32_t((1u << s.log2Height) - 1);  // W - 1
    const uint64_t tiles = uint64_t(1) << (s.log2Height - 4);
    for (uint32_t band = job->y0; band < job->y1; ++band) {
        uint8_t* target = output->data + band * tiles * kTileBytes;
        if (input->data == nullptr) {
            std::memset(target, 0, tiles * kTileBytes);
            continue;
        }
        uint8_t* source = input->data + band * tiles * kTileBytes;
        for (uint64_t t = 0; t < tiles; ++t) kTransposeTile(target + t * kTileBytes, source + t * kTileBytes);
        for (int strip = 0; strip < 4; strip += kColumnGroup) {
            const int32_t xBytes = strip * kStripStride<kPixelShift>;
            const Strip<kPixelShift> in{target + xBytes, 4, lastColumn, s.clampRows != 0};
            const Strip<kPixelShift> out{source + xBytes, 4, lastColumn, false};
            pass(Group<kColumnGroup>{}, in, out, s);
        }
        for (uint64_t t = 0; t < tiles; ++t) kTransposeTile(target + t * kTileBytes, source + t * kTileBytes);
    }
}

// Which axis a pass blurs along: down the image's columns, or along its rows band by band.
enum class Axis { Columns, Rows };

// The tile transpose that moves a format's pixels, by pixel size.
template <uint32_t kPixelShift>
constexpr void (*kTransposeTileOf)(uint8_t*, const uint8_t*) = kPixelShift == 1
                                                                   ? transposeTilePixelsL16
                                                                   : (kPixelShift == 2 ? transposeTilePixelsRgba8
                                                                                       : transposeTilePixelsRgba32f);

template <Axis kAxis, uint32_t kPixelShift, GroupSizes kSizes, typename StripPass>
void runStrips(KernelJob* job, StripPass pass) {
    if constexpr (kAxis == Axis::Columns) {
        forEachStrip<kPixelShift, kSizes>(job, pass);
    } else {
        forEachBand<kPixelShift, kSizes, kTransposeTileOf<kPixelShift>>(job, pass);
    }
}

template <Axis kAxis>
void setUpFor(KernelTask* task, bool plainBoxFromRadius128) {
    if constexpr (kAxis == Axis::Columns) {
        setUp(task, plainBoxFromRadius128);
    } else {
        setUpHorizontal(task, plainBoxFromRadius128);
    }
}

template <Axis kAxis, uint32_t kPixelShift, GroupSizes kSizes, typename StripPass>
void runPass(KernelJob* job, bool plainBoxFromRadius128, StripPass pass) {
    if ((job->phase & PhaseSetup) != 0) setUpFor<kAxis>(job->task, plainBoxFromRadius128);
    if ((job->phase & PhaseRectangle) != 0) runStrips<kAxis, kPixelShift, kSizes>(job, pass);
}

// Strips per group. Bands lie W x 16 pixels apart, a power of two of at least 4 KiB, so the rows of
// a one-tile group all fall into the same 16 sets of each cache level, whose few ways cannot hold
// the window and the output, and the pass waits on memory: L16, L32f and Rgba8 go 16 KiB of a band
// at a time where they can, then one or two tiles (L32f: a strip row is one vector, and four
// strips waited on memory for most of their time). Rgba32f measured slower with wide groups.
constexpr GroupSizes kL16Groups{128, 4, 4};
constexpr GroupSizes kL32fGroups{64, 8, 4};
constexpr GroupSizes kRgba8Groups{64, 4, 4};
// The plain-box regime's sums take four vectors a strip.
constexpr GroupSizes kRgba8PlainGroups{64, 2, 2};
constexpr GroupSizes kRgba32fGroups{1, 1, 1};

// ---- Box, L16 ---------------------------------------------------------------------------------

// Strip k of a group's row.
I32x4 loadL16(const uint8_t* p, int k) { return zeroExtendLow(I16x8::load64(p + k * kStripStride<1>)); }

// S(y) = sum of P(y + k), k = -R..R, and E(y) = P(y - R - 1) + P(y + R + 1), exact in 32 bits;
// out(y) = min(32767, trunc(((f32(E) x e) + f32(S)) x w + 0.5)).
template <int kGroup>
void boxStripL16(Group<kGroup>, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    // S over rows -R..R - 1.
    I32x4 sum[kGroup];
    for (I32x4& v : sum) v = I32x4::zero();
    if (in.clampRows) {
        for (int k = 0; k < kGroup; ++k) sum[k] = loadL16(in.row(0), k) * I32x4::broadcast(r);
        for (int32_t j = 0; j < r; ++j) {
            for (int k = 0; k < kGroup; ++k) sum[k] += loadL16(in.row(j), k);
        }
    } else {
        for (int32_t j = -r; j < r; ++j) {
            for (int k = 0; k < kGroup; ++k) sum[k] += loadL16(in.row(j), k);
        }
    }
    const F32x4 half = F32x4::half();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* entering = in.row(y + r);
        const uint8_t* upperEnd = in.row(y - r - 1);
        const uint8_t* lowerEnd = in.row(y + r + 1);
        const uint8_t* leaving = in.row(y - r);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kGroup; ++k) {
            sum[k] += loadL16(entering, k);
            const I32x4 ends = loadL16(upperEnd, k) + loadL16(lowerEnd, k);
            const F32x4 v = (toF32x4(ends) * s.edgeWeight + toF32x4(sum[k])) * s.windowWeight + half;
            const I32x4 t = toI32x4Truncate(v);
            store64At(packToI16Saturate(t, t), target, k * kStripStride<1>);
            sum[k] -= loadL16(leaving, k);
        }
    }
}

// ---- Box, float -------------------------------------------------------------------------------

// The float vectors of one row of a group of strips: for L32f one vector of each strip (a strip's
// row lies kStripStride from the next strip's), for Rgba32f the four pixels of each strip (16
// bytes apart), strip by strip.
template <uint32_t kPixelShift>
constexpr int kVectorsPerStrip = kPixelShift == 4 ? 4 : 1;
template <int kVectors, uint32_t kPixelShift>
struct FloatRow {
    F32x4 v[kVectors];
};
template <int kVectors, uint32_t kPixelShift>
constexpr int32_t vectorOffset(int i) {
    constexpr int kPerStrip = kVectorsPerStrip<kPixelShift>;
    return (i / kPerStrip) * kStripStride<kPixelShift> + (i % kPerStrip) * 16;
}
template <int kVectors, uint32_t kPixelShift>
FloatRow<kVectors, kPixelShift> loadFloatRow(const uint8_t* p) {
    FloatRow<kVectors, kPixelShift> row;
    for (int i = 0; i < kVectors; ++i) row.v[i] = F32x4::load(p + vectorOffset<kVectors, kPixelShift>(i));
    return row;
}
// Vector i of a row of the group.
template <int kVectors, uint32_t kPixelShift>
F32x4 loadFloatVector(const uint8_t* p, int i) {
    return F32x4::load(p + vectorOffset<kVectors, kPixelShift>(i));
}

// The inner sum A of 2R - 1 rows, held in f32 and updated in this exact order:
//   start: clamp A = P(0) x R, then A + P(j) for j = 0..R - 2; wrap A = 0, then A + P(j), j = -R..R - 2
//   row y: A = (A - P(y - R)) + P(y + R - 1)
//   out(y) = ((P(y + R) + P(y - R)) + A) x w + (P(y - R - 1) + P(y + R + 1)) x e
template <uint32_t kPixelShift, int kGroup>
void boxStripFloat(Group<kGroup>, const Strip<kPixelShift>& in, const Strip<kPixelShift>& out,
                   const VerticalBlurSetup& s) {
    constexpr int kVectors = kGroup * kVectorsPerStrip<kPixelShift>;
    using Row = FloatRow<kVectors, kPixelShift>;
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    Row a;
    int32_t first = -r;
    if (in.clampRows) {
        const Row top = loadFloatRow<kVectors, kPixelShift>(in.row(0));
        for (int i = 0; i < kVectors; ++i) a.v[i] = top.v[i] * s.clampMultiplier;
        first = 0;
    } else {
        for (int i = 0; i < kVectors; ++i) a.v[i] = F32x4::zero();
    }
    for (int32_t j = first; j <= r - 2; ++j) {
        const Row p = loadFloatRow<kVectors, kPixelShift>(in.row(j));
        for (int i = 0; i < kVectors; ++i) a.v[i] = a.v[i] + p.v[i];
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* leavingRow = in.row(y - r);
        const uint8_t* innerRow = in.row(y + r - 1);
        const uint8_t* enteringRow = in.row(y + r);
        const uint8_t* upperRow = in.row(y - r - 1);
        const uint8_t* lowerRow = in.row(y + r + 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int i = 0; i < kVectors; ++i) {
            const F32x4 leaving = loadFloatVector<kVectors, kPixelShift>(leavingRow, i);
            a.v[i] = (a.v[i] - leaving) + loadFloatVector<kVectors, kPixelShift>(innerRow, i);
            const F32x4 ends = loadFloatVector<kVectors, kPixelShift>(upperRow, i) +
                               loadFloatVector<kVectors, kPixelShift>(lowerRow, i);
            const F32x4 result =
                ((loadFloatVector<kVectors, kPixelShift>(enteringRow, i) + leaving) + a.v[i]) * s.windowWeight +
                ends * s.edgeWeight;
            store(result, target + vectorOffset<kVectors, kPixelShift>(i));
        }
    }
}

// Plain-box regime, Rgba32f from R = 128: A over rows -R - 1..R - 1 in f32,
//   start: clamp A = P(0) x (R + 2), then A + P(j), j = 1..R - 1; wrap A = P(-R - 1), then A + P(j), j = -R..R - 1
//   row y: A = A + (P(y + R) - P(y - R - 1)); out(y) = A x w
template <int kGroup>
void plainBoxStripRgba32f(Group<kGroup>, const Strip<4>& in, const Strip<4>& out, const VerticalBlurSetup& s) {
    constexpr int kVectors = 4 * kGroup;
    using Row = FloatRow<kVectors, 4>;
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    Row a;
    int32_t first = -r;
    if (in.clampRows) {
        const Row top = loadFloatRow<kVectors, 4>(in.row(0));
        for (int i = 0; i < kVectors; ++i) a.v[i] = top.v[i] * s.clampMultiplier;
        first = 1;
    } else {
        a = loadFloatRow<kVectors, 4>(in.row(-r - 1));
    }
    for (int32_t j = first; j <= r - 1; ++j) {
        const Row p = loadFloatRow<kVectors, 4>(in.row(j));
        for (int i = 0; i < kVectors; ++i) a.v[i] = a.v[i] + p.v[i];
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* enteringRow = in.row(y + r);
        const uint8_t* leavingRow = in.row(y - r - 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int i = 0; i < kVectors; ++i) {
            a.v[i] =
                a.v[i] + (loadFloatVector<kVectors, 4>(enteringRow, i) - loadFloatVector<kVectors, 4>(leavingRow, i));
            store(a.v[i] * s.windowWeight, target + vectorOffset<kVectors, 4>(i));
        }
    }
}

// ---- Box, Rgba8 -------------------------------------------------------------------------------

// Sixteen channels of one strip row as two vectors of u16 lanes.
struct WideRow {
    I16x8 low, high;
};
// Strip k of a group's row.
WideRow loadWide(const uint8_t* p, int k) {
    const U8x16 bytes = U8x16::load(p + k * kStripStride<2>);
    return {zeroExtendLow(bytes), zeroExtendHigh(bytes)};
}

// Fixed-point regime, R < 128: S (2R + 1 rows) and E exact in u16 lanes,
//   out(y) = min(255, (mulhi(S, w16) + mulhi(E, e16)) >> 1).
template <int kGroup>
void boxStripRgba8(Group<kGroup>, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    WideRow sum[kGroup];
    for (WideRow& v : sum) v = {I16x8::zero(), I16x8::zero()};
    if (in.clampRows) {
        const I16x8 count = I16x8::broadcast(r);
        for (int k = 0; k < kGroup; ++k) {
            const WideRow top = loadWide(in.row(0), k);
            sum[k] = {top.low * count, top.high * count};
        }
        for (int32_t j = 0; j < r; ++j) {
            for (int k = 0; k < kGroup; ++k) {
                const WideRow p = loadWide(in.row(j), k);
                sum[k] = {sum[k].low + p.low, sum[k].high + p.high};
            }
        }
    } else {
        for (int32_t j = -r; j < r; ++j) {
            for (int k = 0; k < kGroup; ++k) {
                const WideRow p = loadWide(in.row(j), k);
                sum[k] = {sum[k].low + p.low, sum[k].high + p.high};
            }
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* enteringRow = in.row(y + r);
        const uint8_t* upperRow = in.row(y - r - 1);
        const uint8_t* lowerRow = in.row(y + r + 1);
        const uint8_t* leavingRow = in.row(y - r);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kGroup; ++k) {
            const WideRow entering = loadWide(enteringRow, k);
            sum[k] = {sum[k].low + entering.low, sum[k].high + entering.high};
            const WideRow upperEnd = loadWide(upperRow, k);
            const WideRow lowerEnd = loadWide(lowerRow, k);
            const I16x8 endsLow = upperEnd.low + lowerEnd.low;
            const I16x8 endsHigh = upperEnd.high + lowerEnd.high;
            const I16x8 low =
                shiftRight<1>(mulHighUnsigned(sum[k].low, s.windowWeight16) + mulHighUnsigned(endsLow, s.edgeWeight16));
            const I16x8 high = shiftRight<1>(mulHighUnsigned(sum[k].high, s.windowWeight16) +
                                             mulHighUnsigned(endsHigh, s.edgeWeight16));
            storeAt(packToU8Saturate(low, high), target, k * kStripStride<2>);
            const WideRow leaving = loadWide(leavingRow, k);
            sum[k] = {sum[k].low - leaving.low, sum[k].high - leaving.high};
        }
    }
}

// Plain-box regime from R = 128: A over rows -R - 1..R - 1, an integer below 2^24 and so exact
// whether held in f32 or in 32-bit lanes (here the latter, converted before the product):
//   row y: A = A + (P(y + R) - P(y - R - 1)), the difference in signed 16-bit lanes;
//   out(y) = min(255, trunc(A x w + 0.5)).
template <int kGroup>
void plainBoxStripRgba8(Group<kGroup>, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    I32x4 a[kGroup][4];
    auto addRow = [&a](int k, I16x8 low, I16x8 high) {
        a[k][0] += signExtendLow(low);
        a[k][1] += signExtendHigh(low);
        a[k][2] += signExtendLow(high);
        a[k][3] += signExtendHigh(high);
    };
    for (auto& strip : a) {
        for (I32x4& lane : strip) lane = I32x4::zero();
    }
    int32_t first = -r;
    if (in.clampRows) {
        const I32x4 multiplier = I32x4::broadcast(r + 2);
        for (int k = 0; k < kGroup; ++k) {
            const WideRow top = loadWide(in.row(0), k);
            a[k][0] = zeroExtendLow(top.low) * multiplier;
            a[k][1] = zeroExtendHigh(top.low) * multiplier;
            a[k][2] = zeroExtendLow(top.high) * multiplier;
            a[k][3] = zeroExtendHigh(top.high) * multiplier;
        }
        first = 1;
    } else {
        for (int k = 0; k < kGroup; ++k) {
            const WideRow p = loadWide(in.row(-r - 1), k);
            addRow(k, p.low, p.high);
        }
    }
    for (int32_t j = first; j <= r - 1; ++j) {
        for (int k = 0; k < kGroup; ++k) {
            const WideRow p = loadWide(in.row(j), k);
            addRow(k, p.low, p.high);
        }
    }
    const F32x4 half = F32x4::half();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* enteringRow = in.row(y + r);
        const uint8_t* leavingRow = in.row(y - r - 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kGroup; ++k) {
            const WideRow entering = loadWide(enteringRow, k);
            const WideRow leaving = loadWide(leavingRow, k);
            addRow(k, entering.low - leaving.low, entering.high - leaving.high);
            I32x4 t[4];
            for (int i = 0; i < 4; ++i) t[i] = toI32x4Truncate(toF32x4(a[k][i]) * s.windowWeight + half);
            storeAt(packToU8Saturate(packToI16Saturate(t[0], t[1]), packToI16Saturate(t[2], t[3])), target,
                    k * kStripStride<2>);
        }
    }
}

// ---- Three taps -------------------------------------------------------------------------------

// U = P(y - 1), C = P(y), D = P(y + 1), each pixel taken plus one:
//   out(y) = min(32767, mulhi(avg(U + 1, D + 1), s16) + mulhi(C + 1, c16)), the sum signed-saturating.
template <int kGroup>
void threeTapStripL16(Group<kGroup>, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    const I16x8 one = I16x8::broadcast(1);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* upRow = in.row(y - 1);
        const uint8_t* centreRow = in.row(y);
        const uint8_t* downRow = in.row(y + 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kGroup; ++k) {
            const int32_t offset = k * kStripStride<1>;
            const I16x8 up = I16x8::load64At(upRow, offset) + one;
            const I16x8 centre = I16x8::load64At(centreRow, offset) + one;
            const I16x8 down = I16x8::load64At(downRow, offset) + one;
            const I16x8 v = addSaturate(mulHighUnsigned(averageUnsigned(up, down), s.edgeWeight16),
                                        mulHighUnsigned(centre, s.windowWeight16));
            store64At(v, target, offset);
        }
    }
}

// Every byte v widened to v x 257:
//   out(y) = min(65535, mulhi(avg(U', D'), s16) + mulhi(C', c16)) >> 8, the sum unsigned-saturating.
template <int kGroup>
void threeTapStripRgba8(Group<kGroup>, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* upRow = in.row(y - 1);
        const uint8_t* centreRow = in.row(y);
        const uint8_t* downRow = in.row(y + 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kGroup; ++k) {
            const int32_t offset = k * kStripStride<2>;
            const U8x16 up = U8x16::loadAt(upRow, offset);
            const U8x16 centre = U8x16::loadAt(centreRow, offset);
            const U8x16 down = U8x16::loadAt(downRow, offset);
            const I16x8 low = shiftRight<8>(addSaturateUnsigned(
                mulHighUnsigned(averageUnsigned(duplicateLow(up), duplicateLow(down)), s.edgeWeight16),
                mulHighUnsigned(duplicateLow(centre), s.windowWeight16)));
            const I16x8 high = shiftRight<8>(addSaturateUnsigned(
                mulHighUnsigned(averageUnsigned(duplicateHigh(up), duplicateHigh(down)), s.edgeWeight16),
                mulHighUnsigned(duplicateHigh(centre), s.windowWeight16)));
            storeAt(packToU8Saturate(low, high), target, offset);
        }
    }
}

// out(y) = (U + D) x s + C x c, in this order.
template <uint32_t kPixelShift, int kGroup>
void threeTapStripFloat(Group<kGroup>, const Strip<kPixelShift>& in, const Strip<kPixelShift>& out,
                        const VerticalBlurSetup& s) {
    constexpr int kVectors = kGroup * kVectorsPerStrip<kPixelShift>;
    const int32_t height = in.lastRow + 1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* upRow = in.row(y - 1);
        const uint8_t* centreRow = in.row(y);
        const uint8_t* downRow = in.row(y + 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int i = 0; i < kVectors; ++i) {
            const F32x4 sides =
                loadFloatVector<kVectors, kPixelShift>(upRow, i) + loadFloatVector<kVectors, kPixelShift>(downRow, i);
            store(sides * s.edgeWeight + loadFloatVector<kVectors, kPixelShift>(centreRow, i) * s.windowWeight,
                  target + vectorOffset<kVectors, kPixelShift>(i));
        }
    }
}

}  // namespace

void blurVerticalNoOp1(KernelJob*) {}
void blurVerticalNoOp2(KernelJob*) {}

namespace {

// The passes of each op and format, for either axis.
template <Axis kAxis>
void boxL16(KernelJob* job) {
    runPass<kAxis, 1, kL16Groups>(job, false,
                                  [](auto group, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
                                      boxStripL16(group, in, out, s);
                                  });
}
template <Axis kAxis>
void boxL32f(KernelJob* job) {
    runPass<kAxis, 2, kL32fGroups>(job, false,
                                   [](auto group, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
                                       boxStripFloat(group, in, out, s);
                                   });
}
template <Axis kAxis>
void boxRgba8(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpFor<kAxis>(job->task, true);
    if ((job->phase & PhaseRectangle) == 0) return;
    // The regime, and with it the group, follows from the radius the set-up recorded.
    if (setupOf(job->task)->radius >= kPlainBoxRadius) {
        runStrips<kAxis, 2, kRgba8PlainGroups>(
            job, [](auto group, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
                plainBoxStripRgba8(group, in, out, s);
            });
    } else {
        runStrips<kAxis, 2, kRgba8Groups>(job, [](auto group, const Strip<2>& in, const Strip<2>& out,
                                                  const VerticalBlurSetup& s) { boxStripRgba8(group, in, out, s); });
    }
}
template <Axis kAxis>
void boxRgba32f(KernelJob* job) {
    runPass<kAxis, 4, kRgba32fGroups>(
        job, true, [](auto group, const Strip<4>& in, const Strip<4>& out, const VerticalBlurSetup& s) {
            if (s.radius >= kPlainBoxRadius) {
                plainBoxStripRgba32f(group, in, out, s);
            } else {
                boxStripFloat(group, in, out, s);
            }
        });
}
template <Axis kAxis>
void threeTapL16(KernelJob* job) {
    runPass<kAxis, 1, kL16Groups>(job, false,
                                  [](auto group, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
                                      threeTapStripL16(group, in, out, s);
                                  });
}
template <Axis kAxis>
void threeTapL32f(KernelJob* job) {
    runPass<kAxis, 2, kL32fGroups>(job, false,
                                   [](auto group, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
                                       threeTapStripFloat(group, in, out, s);
                                   });
}
template <Axis kAxis>
void threeTapRgba8(KernelJob* job) {
    runPass<kAxis, 2, kRgba8Groups>(
        job, false, [](auto group, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
            threeTapStripRgba8(group, in, out, s);
        });
}
template <Axis kAxis>
void threeTapRgba32f(KernelJob* job) {
    runPass<kAxis, 4, kRgba32fGroups>(
        job, false, [](auto group, const Strip<4>& in, const Strip<4>& out, const VerticalBlurSetup& s) {
            threeTapStripFloat(group, in, out, s);
        });
}

}  // namespace

void blurVerticalBoxL16(KernelJob* job) { boxL16<Axis::Columns>(job); }
void blurVerticalBoxL32f(KernelJob* job) { boxL32f<Axis::Columns>(job); }
void blurVerticalBoxRgba8(KernelJob* job) { boxRgba8<Axis::Columns>(job); }
void blurVerticalBoxRgba32f(KernelJob* job) { boxRgba32f<Axis::Columns>(job); }
void blurVertical3TapL16(KernelJob* job) { threeTapL16<Axis::Columns>(job); }
void blurVertical3TapL32f(KernelJob* job) { threeTapL32f<Axis::Columns>(job); }
void blurVertical3TapRgba8(KernelJob* job) { threeTapRgba8<Axis::Columns>(job); }
void blurVertical3TapRgba32f(KernelJob* job) { threeTapRgba32f<Axis::Columns>(job); }

void blurHorizontalBoxL16(KernelJob* job) { boxL16<Axis::Rows>(job); }
void blurHorizontalBoxL32f(KernelJob* job) { boxL32f<Axis::Rows>(job); }
void blurHorizontalBoxRgba8(KernelJob* job) { boxRgba8<Axis::Rows>(job); }
void blurHorizontalBoxRgba32f(KernelJob* job) { boxRgba32f<Axis::Rows>(job); }
void blurHorizontal3TapL16(KernelJob* job) { threeTapL16<Axis::Rows>(job); }
void blurHorizontal3TapL32f(KernelJob* job) { threeTapL32f<Axis::Rows>(job); }
void blurHorizontal3TapRgba8(KernelJob* job) { threeTapRgba8<Axis::Rows>(job); }
void blurHorizontal3TapRgba32f(KernelJob* job) { threeTapRgba32f<Axis::Rows>(job); }

}  // namespace velnorath
