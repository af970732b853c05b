#include "kernels/filter/vertical_blur.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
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

// The weights broadcast to every lane, the radius, the clamp multiplier (R, or R + 2 in the
// plain-box regime), the log2 sizes of the image the strips run down and the clamp flag.
void fillSetup(VerticalBlurSetup* s, const BlurParams& params, bool plainBoxFromRadius128, uint32_t log2Width,
               uint32_t log2Height, bool clampRows) {
    s->windowWeight = F32x4::broadcast(params.windowWeight.f32);
    s->edgeWeight = F32x4::broadcast(params.edgeWeight.f32);
    s->windowWeight16 = I16x8::broadcast(int(params.windowWeight.fixed16 & 0xFFFF));
    s->edgeWeight16 = I16x8::broadcast(int(params.edgeWeight.fixed16 & 0xFFFF));
    s->radius = params.radius;
    const bool plain = plainBoxFromRadius128 && params.radius >= kPlainBoxRadius;
    // R <= H / 2 <= 8192: exact in f32.
    s->clampMultiplier = F32x4::broadcast(float(params.radius + (plain ? 2u : 0u)));
    s->log2Width = log2Width;
    s->log2Height = log2Height;
    s->clampRows = clampRows ? 1u : 0u;
    s->endRowsWeighNothing = (params.edgeWeight.fixed16 & 0x7FFFFFFFu) == 0 ? 1u : 0u;
}

// Phase 1 of a pass down the columns.
void setUp(KernelTask* task, bool plainBoxFromRadius128) {
    fillSetup(setupOf(task), *taskParams<BlurParams>(task), plainBoxFromRadius128, task->output->log2Width,
              task->output->log2Height, (task->edgeMode & NoWrapY) != 0);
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
// kAlongX (one-vector pixels only): the strip is instead four rows of a band read along x, the
// column of the band's transpose that a strip of it would be: "row" j is the four pixels (j, y)
// of rows y = 4s..4s + 3, 4 pixels apart, with lastRow = W - 1. The passes then blur along x
// without moving the band's pixels.
template <uint32_t kPixelShift, bool kAlongX = false>
struct Strip {
    static constexpr uint32_t kShift = kPixelShift;
    static constexpr bool kAcross = kAlongX;
    static_assert(!kAlongX || kPixelShift == 4, "rows read along x hold one vector a pixel");
    uint8_t* base;  // the image's data plus the strip's x part (along x: the band plus 4 s rows)
    uint32_t log2Width;
    int32_t lastRow;  // H - 1
    bool clampRows;

    // NOTE: always inlined: the passes keep their running sums in vector registers, which a call
    // for every row would spill.
    [[gnu::always_inline]] uint8_t* row(int32_t j) const {
        const int32_t p = clampRows ? (j < 0 ? 0 : (j > lastRow ? lastRow : j)) : (j & lastRow);
        return outputRow(uint32_t(p));
    }
    // The output row itself, never wrapped or clamped.
    [[gnu::always_inline]] uint8_t* outputRow(uint32_t y) const {
        const uint32_t offset = kAlongX ? tiledX(int32_t(y)) : tiledY(int32_t(y), log2Width);
        return base + (uint64_t(offset) << kPixelShift);
    }
    // Rows j..j + k that all lie inside the image: the row's offset with the bits between its low
    // part and the rest set, so that adding k row steps steps k rows, the carry out of the low bits
    // running through the set bits into the high ones. Down the columns the low part is the
    // row-in-band bits and the set bits are x's (a step is 4); along x the low part is x mod 4 and
    // the set bits are the band row's (a step is 1). A few operations a row in place of the clamp or
    // wrap and the whole tiledY or tiledX.
    [[gnu::always_inline]] uint32_t fillerBits() const {
        return kAlongX ? 0x3Cu : ((1u << (log2Width + 4)) - 1u) & ~63u;
    }
    [[gnu::always_inline]] uint32_t filledRow(int32_t j) const {
        return (kAlongX ? tiledX(j) : tiledY(j, log2Width)) | fillerBits();
    }
    static constexpr uint32_t kRowStep = kAlongX ? 1u : 4u;  // filledRow(j + 1) - filledRow(j)
    [[gnu::always_inline]] uint8_t* rowAfter(uint32_t filled, int32_t k) const {
        return base + (uint64_t((filled + kRowStep * uint32_t(k)) & ~fillerBits()) << kPixelShift);
    }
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

// One band of 16 rows blurred along x from source into target (W x 16 pixels each), as the
// vertical pass blurs the band's transpose: the same strip passes on the same pixels in the same
// order. One-vector pixels (Rgba32f) are read along x where they lie (Strip<4, true>). Other
// formats hold several pixels in a vector, one of each transposed row: each tile of the band is
// transposed into target, which then holds the band's tile column of the transposed image (16 x
// W, tile after tile); the strip passes run down that column into source, and its tiles are
// transposed back into target. Both stay in the caches in between.
// NOTE: the transposing form overwrites source.
template <uint32_t kPixelShift, int kColumnGroup, void (*kTransposeTile)(uint8_t*, const uint8_t*), typename StripPass>
void bandAlongX(uint8_t* target, uint8_t* source, uint64_t tiles, int32_t lastColumn, const VerticalBlurSetup& s,
                StripPass pass) {
    constexpr uint64_t kTileBytes = uint64_t(256) << kPixelShift;
    if constexpr (kPixelShift == 4) {
        // Strip k is band rows 4k..4k + 3, 4 x 4 pixels after the band's start.
        for (int strip = 0; strip < 4; strip += kColumnGroup) {
            const int32_t rowBytes = strip * int32_t(16u << kPixelShift);
            const Strip<kPixelShift, true> in{source + rowBytes, 4, lastColumn, s.clampRows != 0};
            const Strip<kPixelShift, true> out{target + rowBytes, 4, lastColumn, false};
            pass(Group<kColumnGroup>{}, in, out, s);
        }
    } else {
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

// The horizontal range phase: every band of output rows [16 y0, 16 y1) blurred along x as the
// vertical pass blurs the transpose of the band's rows (bandAlongX), so that the bits are those of
// a transpose, a vertical pass and a transpose back, without the two transposed images. An input
// without pixel memory gives zero rows.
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
        bandAlongX<kPixelShift, kColumnGroup, kTransposeTile>(target, source, tiles, lastColumn, s, pass);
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

// ---- Strip passes -----------------------------------------------------------------------------
// Each pass is a type: State<G> holds the running values of a group of G strips (G copies of one
// strip's state side by side, so that a group's state can be kept between calls strip by strip),
// start sets them for output row y0 and rows computes output rows [y0, y1), writing row y as row
// y - outFirst of the output strip. start(0) and rows(0, H) give the whole column; rows carried on
// from where an earlier call stopped give the same values, since they run the same operations in
// the same order.

// The whole column of a group: the passes' own start and every row.
template <typename Pass, int kGroup, typename In>
void wholeStrip(Group<kGroup>, const In& in, const In& out, const VerticalBlurSetup& s) {
    typename Pass::template State<kGroup> state;
    Pass::start(state, in, s, 0);
    Pass::rows(state, in, out, s, 0, in.lastRow + 1, 0);
}

// ---- Box, L16 ---------------------------------------------------------------------------------

// Strip k of a group's row.
I32x4 loadL16(const uint8_t* p, int k) { return zeroExtendLow(I16x8::load64(p + k * kStripStride<1>)); }

// S(y) = sum of P(y + k), k = -R..R, and E(y) = P(y - R - 1) + P(y + R + 1), exact in 32 bits;
// out(y) = min(32767, trunc(((f32(E) x e) + f32(S)) x w + 0.5)). The state before row y is the
// sum of rows y - R..y + R - 1, exact whatever the order of its terms, so any row can start it.
struct BoxL16 {
    static constexpr uint32_t kPixelShift = 1;
    template <int kGroup>
    struct State {
        I32x4 sum[kGroup];
    };

    template <int kGroup>
    static void start(State<kGroup>& state, const Strip<1>& in, const VerticalBlurSetup& s, int32_t y0) {
        const int32_t r = int32_t(s.radius);
        I32x4* sum = state.sum;
        for (int k = 0; k < kGroup; ++k) sum[k] = I32x4::zero();
        if (in.clampRows && y0 == 0) {
            for (int k = 0; k < kGroup; ++k) sum[k] = loadL16(in.row(0), k) * I32x4::broadcast(r);
            for (int32_t j = 0; j < r; ++j) {
                for (int k = 0; k < kGroup; ++k) sum[k] += loadL16(in.row(j), k);
            }
        } else {
            for (int32_t j = y0 - r; j < y0 + r; ++j) {
                for (int k = 0; k < kGroup; ++k) sum[k] += loadL16(in.row(j), k);
            }
        }
    }

    template <int kGroup>
    static void rows(State<kGroup>& state, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s,
                     int32_t y0, int32_t y1, int32_t outFirst) {
        if (s.endRowsWeighNothing != 0) {
            wholeRows(state, in, out, s, y0, y1, outFirst);
            return;
        }
        if constexpr (kGroup <= kCarriedGroup) {
            carriedRows(state, in, out, s, y0, y1, outFirst);
            return;
        }
        const int32_t r = int32_t(s.radius);
        I32x4 sum[kGroup];
        for (int k = 0; k < kGroup; ++k) sum[k] = state.sum[k];
        const F32x4 half = F32x4::half();
        auto output = [&](I32x4 ends, I32x4 windowSum, uint8_t* target, int k) {
            const F32x4 v = (toF32x4(ends) * s.edgeWeight + toF32x4(windowSum)) * s.windowWeight + half;
            const I32x4 t = toI32x4Truncate(v);
            store64At(packToI16Saturate(t, t), target, k * kStripStride<1>);
        };
        // Rows y and y + 1 at once share the rows P(y + R + 1) and P(y - R): six rows loaded for
        // two output rows rather than ten, the sums updated in the same order.
        int32_t y = y0;
        for (; y + 1 < y1; y += 2) {
            const uint8_t* entering = in.row(y + r);
            const uint8_t* lowerEnd = in.row(y + r + 1);  // enters at y + 1
            const uint8_t* nextLowerEnd = in.row(y + r + 2);
            const uint8_t* upperEnd = in.row(y - r - 1);
            const uint8_t* leaving = in.row(y - r);  // the upper end of y + 1
            const uint8_t* nextLeaving = in.row(y - r + 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            uint8_t* nextTarget = out.outputRow(uint32_t(y + 1 - outFirst));
            for (int k = 0; k < kGroup; ++k) {
                const I32x4 lower = loadL16(lowerEnd, k);
                const I32x4 upper = loadL16(leaving, k);
                sum[k] += loadL16(entering, k);
                output(loadL16(upperEnd, k) + lower, sum[k], target, k);
                sum[k] -= upper;
                sum[k] += lower;
                output(upper + loadL16(nextLowerEnd, k), sum[k], nextTarget, k);
                sum[k] -= loadL16(nextLeaving, k);
            }
        }
        for (; y < y1; ++y) {
            const uint8_t* entering = in.row(y + r);
            const uint8_t* upperEnd = in.row(y - r - 1);
            const uint8_t* lowerEnd = in.row(y + r + 1);
            const uint8_t* leaving = in.row(y - r);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            for (int k = 0; k < kGroup; ++k) {
                sum[k] += loadL16(entering, k);
                const I32x4 ends = loadL16(upperEnd, k) + loadL16(lowerEnd, k);
                const F32x4 v = (toF32x4(ends) * s.edgeWeight + toF32x4(sum[k])) * s.windowWeight + half;
                const I32x4 t = toI32x4Truncate(v);
                store64At(packToI16Saturate(t, t), target, k * kStripStride<1>);
                sum[k] -= loadL16(leaving, k);
            }
        }
        for (int k = 0; k < kGroup; ++k) state.sum[k] = sum[k];
    }

    // Whole-pixel extents, e = +-0: f32(E) x e is +-0 for every integer E >= 0 and adding it to
    // f32(S) >= 0 gives f32(S), so out(y) = min(32767, trunc(f32(S) x w + 0.5)) has the same bits
    // without reading the end rows. Rows y and y + 1 go together: a strip's rows lie 8 bytes
    // apart inside a tile, so the two rows entering (and the two leaving) are one 16-byte load
    // wherever neither crosses a tile or an edge, and both output rows one 16-byte store. The
    // sums are the same integers, exact in 32 bits whatever their order.
    // NOTE: the rows run in pairs from an even output row, as every driver gives them (whole
    // columns, bands of 16 rows).
    template <int kGroup>
    static void wholeRows(State<kGroup>& state, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s,
                          int32_t y0, int32_t y1, int32_t outFirst) {
        const int32_t r = int32_t(s.radius);
        I32x4 sum[kGroup];
        for (int k = 0; k < kGroup; ++k) sum[k] = state.sum[k];
        const F32x4 half = F32x4::half();
        auto scaled = [&](I32x4 windowSum) { return toI32x4Truncate(toF32x4(windowSum) * s.windowWeight + half); };
        // Rows p and q of a strip as two vectors of 32-bit lanes, one load when q follows p.
        auto loadRows = [](auto paired, const uint8_t* p, const uint8_t* q, int k, I32x4& first, I32x4& second) {
            if constexpr (decltype(paired)::value) {
                const I16x8 both = I16x8::loadAt(p, k * kStripStride<1>);
                first = zeroExtendLow(both);
                second = zeroExtendHigh(both);
            } else {
                first = loadL16(p, k);
                second = loadL16(q, k);
            }
        };
        for (int32_t y = y0; y < y1; y += 2) {
            const uint8_t* entering = in.row(y + r);
            const uint8_t* nextEntering = in.row(y + r + 1);
            const uint8_t* leaving = in.row(y - r);
            const uint8_t* nextLeaving = in.row(y - r + 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            auto rowPair = [&](auto enteringPaired, auto leavingPaired) {
            // NOTE: unrolled, so that a small group's sums stay in registers.
#pragma GCC unroll 4
                for (int k = 0; k < kGroup; ++k) {
                    I32x4 in0, in1, out0, out1;
                    loadRows(enteringPaired, entering, nextEntering, k, in0, in1);
                    loadRows(leavingPaired, leaving, nextLeaving, k, out0, out1);
                    const I32x4 first = sum[k] + in0;
                    const I32x4 second = (first - out0) + in1;
                    sum[k] = second - out1;
                    storeAt(packToI16Saturate(scaled(first), scaled(second)), target, k * kStripStride<1>);
                }
            };
            const bool enteringPaired = nextEntering == entering + 8;
            const bool leavingPaired = nextLeaving == leaving + 8;
            if (enteringPaired) {
                if (leavingPaired) {
                    rowPair(std::true_type{}, std::true_type{});
                } else {
                    rowPair(std::true_type{}, std::false_type{});
                }
            } else if (leavingPaired) {
                rowPair(std::false_type{}, std::true_type{});
            } else {
                rowPair(std::false_type{}, std::false_type{});
            }
        }
        for (int k = 0; k < kGroup; ++k) state.sum[k] = sum[k];
    }

    // Groups this small keep two rows of every strip in registers from one output row to the
    // next: the lower end row of row y, P(y + R + 1), enters the sum at row y + 1, and the row
    // leaving it at y, P(y - R), is the upper end row of y + 1. Each row then loads two rows of
    // the strip instead of five; the sums and ends are the same integers, so the bits are too.
    static constexpr int kCarriedGroup = 4;
    template <int kGroup>
    static void carriedRows(State<kGroup>& state, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s,
                            int32_t y0, int32_t y1, int32_t outFirst) {
        const int32_t r = int32_t(s.radius);
        I32x4 sum[kGroup], entering[kGroup], upperEnd[kGroup];
        for (int k = 0; k < kGroup; ++k) {
            sum[k] = state.sum[k];
            entering[k] = loadL16(in.row(y0 + r), k);
            upperEnd[k] = loadL16(in.row(y0 - r - 1), k);
        }
        const F32x4 half = F32x4::half();
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* lowerRow = in.row(y + r + 1);
            const uint8_t* leavingRow = in.row(y - r);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            // NOTE: unrolled, so that the carried rows stay in registers.
#pragma GCC unroll 4
            for (int k = 0; k < kGroup; ++k) {
                const I32x4 lowerEnd = loadL16(lowerRow, k);
                const I32x4 leaving = loadL16(leavingRow, k);
                sum[k] += entering[k];
                const I32x4 ends = upperEnd[k] + lowerEnd;
                const F32x4 v = (toF32x4(ends) * s.edgeWeight + toF32x4(sum[k])) * s.windowWeight + half;
                const I32x4 t = toI32x4Truncate(v);
                store64At(packToI16Saturate(t, t), target, k * kStripStride<1>);
                sum[k] -= leaving;
                entering[k] = lowerEnd;
                upperEnd[k] = leaving;
            }
        }
        for (int k = 0; k < kGroup; ++k) state.sum[k] = sum[k];
    }
};

// ---- Box, float -------------------------------------------------------------------------------
// The float passes add and multiply in the stated operand order (addInOrder, mulInOrder), so that
// where two NaNs meet the one kept does not depend on how a group size was compiled.

// The float vectors of one row of a group of strips: for L32f one vector of each strip (a strip's
// row lies kStripStride from the next strip's), for Rgba32f the four pixels of each strip (16
// bytes apart), strip by strip.
template <uint32_t kPixelShift>
constexpr int kVectorsPerStrip = kPixelShift == 4 ? 4 : 1;
template <int kVectors, uint32_t kPixelShift>
struct FloatRow {
    F32x4 v[kVectors];
};
// Along x, a strip row's four pixels lie a band row (4 pixels) apart, and the next strip's four
// band rows after them.
template <typename In>
constexpr int32_t vectorOffset(int i) {
    constexpr uint32_t kShift = In::kShift;
    if constexpr (In::kAcross) {
        return i * int32_t(4u << kShift);
    } else {
        constexpr int kPerStrip = kVectorsPerStrip<kShift>;
        return (i / kPerStrip) * kStripStride<kShift> + (i % kPerStrip) * 16;
    }
}
// Along x, the rows entering a window lie in the band the column pass has just written, too large
// for the nearest caches and walked at a stride the hardware does not fetch ahead: the lines of
// "row" j (the four pixels j..j + 3 of each of a strip's band rows when j is a multiple of 4) are
// fetched kAlongXAhead rows before they enter. Nothing is fetched down the columns.
constexpr int32_t kAlongXAhead = 32;
template <typename In>
[[gnu::always_inline]] inline void fetchAhead(const In& in, int32_t j) {
    if constexpr (In::kAcross) {
        if ((j & 3) == 0) {
            const uint8_t* p = in.row(j);
            for (int i = 0; i < 4; ++i) __builtin_prefetch(p + vectorOffset<In>(i));
        }
    }
}
// The output's lines likewise, so that the stores along x, four lines at a time, find them in the
// cache rather than each waiting for its line to be read in.
template <typename In>
[[gnu::always_inline]] inline void fetchOutputAhead(const In& out, int32_t j) {
    if constexpr (In::kAcross) {
        if ((j & 3) == 0 && j <= out.lastRow) {
            const uint8_t* p = out.outputRow(uint32_t(j));
            for (int i = 0; i < 4; ++i) __builtin_prefetch(p + vectorOffset<In>(i), 1);
        }
    }
}
template <int kVectors, typename In>
FloatRow<kVectors, In::kShift> loadFloatRow(const uint8_t* p) {
    FloatRow<kVectors, In::kShift> row;
    for (int i = 0; i < kVectors; ++i) row.v[i] = F32x4::load(p + vectorOffset<In>(i));
    return row;
}
// Vector i of a row of the group.
template <typename In>
F32x4 loadFloatVector(const uint8_t* p, int i) {
    return F32x4::load(p + vectorOffset<In>(i));
}

// The inner sum A of 2R - 1 rows, held in f32 and updated in this exact order:
//   start: clamp A = P(0) x R, then A + P(j) for j = 0..R - 2; wrap A = 0, then A + P(j), j = -R..R - 2
//   row y: A = (A - P(y - R)) + P(y + R - 1)
//   out(y) = ((P(y + R) + P(y - R)) + A) x w + (P(y - R - 1) + P(y + R + 1)) x e
// A rounds at every step, so its value at row y0 is that of the start and the updates of rows
// 0..y0 - 1: start walks them.
template <uint32_t kShift>
struct BoxFloat {
    static constexpr uint32_t kPixelShift = kShift;
    template <int kGroup>
    struct State {
        FloatRow<kGroup * kVectorsPerStrip<kShift>, kShift> a;
    };

    template <int kGroup, typename In>
    static void start(State<kGroup>& state, const In& in, const VerticalBlurSetup& s, int32_t y0) {
        constexpr int kVectors = kGroup * kVectorsPerStrip<kShift>;
        using Row = FloatRow<kVectors, kShift>;
        const int32_t r = int32_t(s.radius);
        Row a;
        int32_t first = -r;
        if (in.clampRows) {
            const Row top = loadFloatRow<kVectors, In>(in.row(0));
            for (int i = 0; i < kVectors; ++i) a.v[i] = mulInOrder(top.v[i], s.clampMultiplier);
            first = 0;
        } else {
            for (int i = 0; i < kVectors; ++i) a.v[i] = F32x4::zero();
        }
        for (int32_t j = first; j <= r - 2; ++j) {
            const Row p = loadFloatRow<kVectors, In>(in.row(j));
            for (int i = 0; i < kVectors; ++i) a.v[i] = addInOrder(a.v[i], p.v[i]);
        }
        for (int32_t y = 0; y < y0; ++y) {
            const uint8_t* leavingRow = in.row(y - r);
            const uint8_t* innerRow = in.row(y + r - 1);
            for (int i = 0; i < kVectors; ++i) {
                a.v[i] = addInOrder(a.v[i] - loadFloatVector<In>(leavingRow, i), loadFloatVector<In>(innerRow, i));
            }
        }
        state.a = a;
    }

    template <int kGroup, typename In>
    static void rows(State<kGroup>& state, const In& inStrip, const In& outStrip, const VerticalBlurSetup& s,
                     int32_t y0, int32_t y1, int32_t outFirst) {
        constexpr int kVectors = kGroup * kVectorsPerStrip<kShift>;
        // NOTE: copies, so that the stores of vectors (which may alias anything) do not make the
        // strips' fields be read again after each one.
        const In in = inStrip;
        const In out = outStrip;
        const int32_t r = int32_t(s.radius);
        FloatRow<kVectors, kShift> a = state.a;
        int32_t y = y0;
        // Rows y and y + 1 at once: P(y - R) leaves at y and is an end of y + 1, P(y + R) enters
        // at y and is the inner row of y + 1, P(y + R + 1) is an end of y and enters at y + 1. Seven
        // rows loaded for two output rows rather than ten; each row's operations as below.
        // NOTE: always inlined, as Strip::row is, to keep the sums in registers.
        auto pair = [&](int32_t y, uint8_t * target, uint8_t * nextTarget, const uint8_t* upperRow,
                        const uint8_t* leavingRow, const uint8_t* nextLeavingRow, const uint8_t* innerRow,
                        const uint8_t* enteringRow, const uint8_t* lowerRow, const uint8_t* nextLowerRow)
            __attribute__((always_inline)) {
            fetchAhead(in, y + r + kAlongXAhead);
            fetchAhead(in, y + r + 1 + kAlongXAhead);
            fetchOutputAhead(out, y - outFirst + kAlongXAhead);
            fetchOutputAhead(out, y + 1 - outFirst + kAlongXAhead);
            auto step = [&](int i) {
                const F32x4 leaving = loadFloatVector<In>(leavingRow, i);
                const F32x4 entering = loadFloatVector<In>(enteringRow, i);
                const F32x4 lower = loadFloatVector<In>(lowerRow, i);
                a.v[i] = addInOrder(a.v[i] - leaving, loadFloatVector<In>(innerRow, i));
                const F32x4 ends = addInOrder(loadFloatVector<In>(upperRow, i), lower);
                const F32x4 window = addInOrder(addInOrder(entering, leaving), a.v[i]);
                store(addInOrder(mulInOrder(window, s.windowWeight), mulInOrder(ends, s.edgeWeight)),
                      target + vectorOffset<In>(i));
                const F32x4 nextLeaving = loadFloatVector<In>(nextLeavingRow, i);
                a.v[i] = addInOrder(a.v[i] - nextLeaving, entering);
                const F32x4 nextEnds = addInOrder(leaving, loadFloatVector<In>(nextLowerRow, i));
                const F32x4 nextWindow = addInOrder(addInOrder(lower, nextLeaving), a.v[i]);
                store(addInOrder(mulInOrder(nextWindow, s.windowWeight), mulInOrder(nextEnds, s.edgeWeight)),
                      nextTarget + vectorOffset<In>(i));
            };
            // NOTE: unrolled, so that a one-strip group's sums stay in registers; along x too, where
            // inside the image the rows come from three run offsets, few enough to stay there as well.
#pragma GCC unroll 4
            for (int i = 0; i < kVectors; ++i) step(i);
        };
        while (y + 1 < y1) {
            if constexpr (kShift == 4) {
                // Inside the image the seven rows are two runs of consecutive rows, and the output
                // rows a third: each run's first row steps two rows a pair, in place of its
                // address worked out again.
                if (y - r - 1 >= 0 && y + r + 2 <= in.lastRow) {
                    constexpr uint32_t kPairStep = 2 * In::kRowStep;
                    uint32_t upper = in.filledRow(y - r - 1);
                    uint32_t inner = in.filledRow(y + r - 1);
                    uint32_t targets = out.filledRow(y - outFirst);
                    for (; y + 1 < y1 && y + r + 2 <= in.lastRow; y += 2) {
                        pair(y, out.rowAfter(targets, 0), out.rowAfter(targets, 1), in.rowAfter(upper, 0),
                             in.rowAfter(upper, 1), in.rowAfter(upper, 2), in.rowAfter(inner, 0), in.rowAfter(inner, 1),
                             in.rowAfter(inner, 2), in.rowAfter(inner, 3));
                        // NOTE: a carry into the high bits clears the set ones: set them again.
                        upper = (upper + kPairStep) | in.fillerBits();
                        inner = (inner + kPairStep) | in.fillerBits();
                        targets = (targets + kPairStep) | out.fillerBits();
                    }
                    continue;
                }
            }
            pair(y, out.outputRow(uint32_t(y - outFirst)), out.outputRow(uint32_t(y + 1 - outFirst)), in.row(y - r - 1),
                 in.row(y - r), in.row(y - r + 1), in.row(y + r - 1), in.row(y + r), in.row(y + r + 1),
                 in.row(y + r + 2));
            y += 2;
        }
        for (; y < y1; ++y) {
            const uint8_t* leavingRow = in.row(y - r);
            const uint8_t* innerRow = in.row(y + r - 1);
            const uint8_t* enteringRow = in.row(y + r);
            const uint8_t* upperRow = in.row(y - r - 1);
            const uint8_t* lowerRow = in.row(y + r + 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            for (int i = 0; i < kVectors; ++i) {
                const F32x4 leaving = loadFloatVector<In>(leavingRow, i);
                a.v[i] = addInOrder(a.v[i] - leaving, loadFloatVector<In>(innerRow, i));
                const F32x4 ends = addInOrder(loadFloatVector<In>(upperRow, i), loadFloatVector<In>(lowerRow, i));
                const F32x4 window = addInOrder(addInOrder(loadFloatVector<In>(enteringRow, i), leaving), a.v[i]);
                const F32x4 result = addInOrder(mulInOrder(window, s.windowWeight), mulInOrder(ends, s.edgeWeight));
                store(result, target + vectorOffset<In>(i));
            }
        }
        state.a = a;
    }
};

// Plain-box regime, Rgba32f from R = 128: A over rows -R - 1..R - 1 in f32,
//   start: clamp A = P(0) x (R + 2), then A + P(j), j = 1..R - 1; wrap A = P(-R - 1), then A + P(j), j = -R..R - 1
//   row y: A = A + (P(y + R) - P(y - R - 1)); out(y) = A x w
// As for BoxFloat, start walks the updates of rows 0..y0 - 1.
struct PlainBoxRgba32f {
    static constexpr uint32_t kPixelShift = 4;
    template <int kGroup>
    struct State {
        FloatRow<4 * kGroup, 4> a;
    };

    template <int kGroup, typename In>
    static void start(State<kGroup>& state, const In& in, const VerticalBlurSetup& s, int32_t y0) {
        constexpr int kVectors = 4 * kGroup;
        using Row = FloatRow<kVectors, 4>;
        const int32_t r = int32_t(s.radius);
        Row a;
        int32_t first = -r;
        if (in.clampRows) {
            const Row top = loadFloatRow<kVectors, In>(in.row(0));
            for (int i = 0; i < kVectors; ++i) a.v[i] = mulInOrder(top.v[i], s.clampMultiplier);
            first = 1;
        } else {
            a = loadFloatRow<kVectors, In>(in.row(-r - 1));
        }
        for (int32_t j = first; j <= r - 1; ++j) {
            const Row p = loadFloatRow<kVectors, In>(in.row(j));
            for (int i = 0; i < kVectors; ++i) a.v[i] = addInOrder(a.v[i], p.v[i]);
        }
        for (int32_t y = 0; y < y0; ++y) {
            const uint8_t* enteringRow = in.row(y + r);
            const uint8_t* leavingRow = in.row(y - r - 1);
            for (int i = 0; i < kVectors; ++i) {
                a.v[i] = addInOrder(a.v[i], loadFloatVector<In>(enteringRow, i) - loadFloatVector<In>(leavingRow, i));
            }
        }
        state.a = a;
    }

    template <int kGroup, typename In>
    static void rows(State<kGroup>& state, const In& in, const In& out, const VerticalBlurSetup& s, int32_t y0,
                     int32_t y1, int32_t outFirst) {
        constexpr int kVectors = 4 * kGroup;
        const int32_t r = int32_t(s.radius);
        FloatRow<kVectors, 4> a = state.a;
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* enteringRow = in.row(y + r);
            const uint8_t* leavingRow = in.row(y - r - 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            fetchAhead(in, y + r + kAlongXAhead);
            fetchOutputAhead(out, y - outFirst + kAlongXAhead);
            for (int i = 0; i < kVectors; ++i) {
                a.v[i] = addInOrder(a.v[i], loadFloatVector<In>(enteringRow, i) - loadFloatVector<In>(leavingRow, i));
                store(mulInOrder(a.v[i], s.windowWeight), target + vectorOffset<In>(i));
            }
        }
        state.a = a;
    }
};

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
// The state before row y is the sum of rows y - R..y + R - 1, below 2^16 and exact in any order.
struct BoxRgba8 {
    static constexpr uint32_t kPixelShift = 2;
    template <int kGroup>
    struct State {
        WideRow sum[kGroup];
    };

    template <int kGroup>
    static void start(State<kGroup>& state, const Strip<2>& in, const VerticalBlurSetup& s, int32_t y0) {
        const int32_t r = int32_t(s.radius);
        WideRow* sum = state.sum;
        for (int k = 0; k < kGroup; ++k) sum[k] = {I16x8::zero(), I16x8::zero()};
        if (in.clampRows && y0 == 0) {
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
            for (int32_t j = y0 - r; j < y0 + r; ++j) {
                for (int k = 0; k < kGroup; ++k) {
                    const WideRow p = loadWide(in.row(j), k);
                    sum[k] = {sum[k].low + p.low, sum[k].high + p.high};
                }
            }
        }
    }

    template <int kGroup>
    static void rows(State<kGroup>& state, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s,
                     int32_t y0, int32_t y1, int32_t outFirst) {
        const int32_t r = int32_t(s.radius);
        WideRow sum[kGroup];
        for (int k = 0; k < kGroup; ++k) sum[k] = state.sum[k];
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* enteringRow = in.row(y + r);
            const uint8_t* upperRow = in.row(y - r - 1);
            const uint8_t* lowerRow = in.row(y + r + 1);
            const uint8_t* leavingRow = in.row(y - r);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            for (int k = 0; k < kGroup; ++k) {
                const WideRow entering = loadWide(enteringRow, k);
                sum[k] = {sum[k].low + entering.low, sum[k].high + entering.high};
                const WideRow upperEnd = loadWide(upperRow, k);
                const WideRow lowerEnd = loadWide(lowerRow, k);
                const I16x8 endsLow = upperEnd.low + lowerEnd.low;
                const I16x8 endsHigh = upperEnd.high + lowerEnd.high;
                const I16x8 low = shiftRight<1>(mulHighUnsigned(sum[k].low, s.windowWeight16) +
                                                mulHighUnsigned(endsLow, s.edgeWeight16));
                const I16x8 high = shiftRight<1>(mulHighUnsigned(sum[k].high, s.windowWeight16) +
                                                 mulHighUnsigned(endsHigh, s.edgeWeight16));
                storeAt(packToU8Saturate(low, high), target, k * kStripStride<2>);
                const WideRow leaving = loadWide(leavingRow, k);
                sum[k] = {sum[k].low - leaving.low, sum[k].high - leaving.high};
            }
        }
        for (int k = 0; k < kGroup; ++k) state.sum[k] = sum[k];
    }
};

// Plain-box regime from R = 128: A over rows -R - 1..R - 1, an integer below 2^24 and so exact
// whether held in f32 or in 32-bit lanes (here the latter, converted before the product):
//   row y: A = A + (P(y + R) - P(y - R - 1)), the difference in signed 16-bit lanes;
//   out(y) = min(255, trunc(A x w + 0.5)).
// The state before row y is the sum of rows y - R - 1..y + R - 1, exact in any order.
struct PlainBoxRgba8 {
    static constexpr uint32_t kPixelShift = 2;
    template <int kGroup>
    struct State {
        I32x4 a[kGroup][4];
    };

    static void addRow(I32x4 (&a)[4], I16x8 low, I16x8 high) {
        a[0] += signExtendLow(low);
        a[1] += signExtendHigh(low);
        a[2] += signExtendLow(high);
        a[3] += signExtendHigh(high);
    }

    template <int kGroup>
    static void start(State<kGroup>& state, const Strip<2>& in, const VerticalBlurSetup& s, int32_t y0) {
        const int32_t r = int32_t(s.radius);
        auto& a = state.a;
        for (auto& strip : a) {
            for (I32x4& lane : strip) lane = I32x4::zero();
        }
        if (in.clampRows && y0 == 0) {
            const I32x4 multiplier = I32x4::broadcast(r + 2);
            for (int k = 0; k < kGroup; ++k) {
                const WideRow top = loadWide(in.row(0), k);
                a[k][0] = zeroExtendLow(top.low) * multiplier;
                a[k][1] = zeroExtendHigh(top.low) * multiplier;
                a[k][2] = zeroExtendLow(top.high) * multiplier;
                a[k][3] = zeroExtendHigh(top.high) * multiplier;
            }
            for (int32_t j = 1; j <= r - 1; ++j) {
                for (int k = 0; k < kGroup; ++k) {
                    const WideRow p = loadWide(in.row(j), k);
                    addRow(a[k], p.low, p.high);
                }
            }
        } else {
            for (int32_t j = y0 - r - 1; j <= y0 + r - 1; ++j) {
                for (int k = 0; k < kGroup; ++k) {
                    const WideRow p = loadWide(in.row(j), k);
                    addRow(a[k], p.low, p.high);
                }
            }
        }
    }

    template <int kGroup>
    static void rows(State<kGroup>& state, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s,
                     int32_t y0, int32_t y1, int32_t outFirst) {
        const int32_t r = int32_t(s.radius);
        State<kGroup> local = state;
        auto& a = local.a;
        const F32x4 half = F32x4::half();
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* enteringRow = in.row(y + r);
            const uint8_t* leavingRow = in.row(y - r - 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            for (int k = 0; k < kGroup; ++k) {
                const WideRow entering = loadWide(enteringRow, k);
                const WideRow leaving = loadWide(leavingRow, k);
                addRow(a[k], entering.low - leaving.low, entering.high - leaving.high);
                I32x4 t[4];
                for (int i = 0; i < 4; ++i) t[i] = toI32x4Truncate(toF32x4(a[k][i]) * s.windowWeight + half);
                storeAt(packToU8Saturate(packToI16Saturate(t[0], t[1]), packToI16Saturate(t[2], t[3])), target,
                        k * kStripStride<2>);
            }
        }
        state = local;
    }
};

// ---- Three taps -------------------------------------------------------------------------------
// No running values: each output row reads its three input rows.

struct NoState {
    template <int kGroup>
    struct State {};
    template <int kGroup, typename In>
    static void start(State<kGroup>&, const In&, const VerticalBlurSetup&, int32_t) {}
};

// U = P(y - 1), C = P(y), D = P(y + 1), each pixel taken plus one:
//   out(y) = min(32767, mulhi(avg(U + 1, D + 1), s16) + mulhi(C + 1, c16)), the sum signed-saturating.
struct ThreeTapL16 : NoState {
    static constexpr uint32_t kPixelShift = 1;
    template <int kGroup>
    static void rows(State<kGroup>&, const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s, int32_t y0,
                     int32_t y1, int32_t outFirst) {
        const I16x8 one = I16x8::broadcast(1);
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* upRow = in.row(y - 1);
            const uint8_t* centreRow = in.row(y);
            const uint8_t* downRow = in.row(y + 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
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
};

// Every byte v widened to v x 257:
//   out(y) = min(65535, mulhi(avg(U', D'), s16) + mulhi(C', c16)) >> 8, the sum unsigned-saturating.
struct ThreeTapRgba8 : NoState {
    static constexpr uint32_t kPixelShift = 2;
    template <int kGroup>
    static void rows(State<kGroup>&, const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s, int32_t y0,
                     int32_t y1, int32_t outFirst) {
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* upRow = in.row(y - 1);
            const uint8_t* centreRow = in.row(y);
            const uint8_t* downRow = in.row(y + 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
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
};

// out(y) = (U + D) x s + C x c, in this order.
template <uint32_t kShift>
struct ThreeTapFloat : NoState {
    static constexpr uint32_t kPixelShift = kShift;
    template <int kGroup, typename In>
    static void rows(State<kGroup>&, const In& in, const In& out, const VerticalBlurSetup& s, int32_t y0, int32_t y1,
                     int32_t outFirst) {
        constexpr int kVectors = kGroup * kVectorsPerStrip<kShift>;
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* upRow = in.row(y - 1);
            const uint8_t* centreRow = in.row(y);
            const uint8_t* downRow = in.row(y + 1);
            uint8_t* target = out.outputRow(uint32_t(y - outFirst));
            for (int i = 0; i < kVectors; ++i) {
                const F32x4 sides = addInOrder(loadFloatVector<In>(upRow, i), loadFloatVector<In>(downRow, i));
                store(addInOrder(mulInOrder(sides, s.edgeWeight),
                                 mulInOrder(loadFloatVector<In>(centreRow, i), s.windowWeight)),
                      target + vectorOffset<In>(i));
            }
        }
    }
};

}  // namespace

void blurVerticalNoOp1(KernelJob*) {}
void blurVerticalNoOp2(KernelJob*) {}

namespace {

// A pass over whole columns, as the strip drivers call it.
template <typename Pass>
struct WholeStrips {
    template <int kGroup, typename In>
    void operator()(Group<kGroup> group, const In& in, const In& out, const VerticalBlurSetup& s) const {
        wholeStrip<Pass>(group, in, out, s);
    }
};

// The passes of each op and format, for either axis.
template <Axis kAxis>
void boxL16(KernelJob* job) {
    runPass<kAxis, 1, kL16Groups>(job, false, WholeStrips<BoxL16>{});
}
template <Axis kAxis>
void boxL32f(KernelJob* job) {
    runPass<kAxis, 2, kL32fGroups>(job, false, WholeStrips<BoxFloat<2>>{});
}
template <Axis kAxis>
void boxRgba8(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpFor<kAxis>(job->task, true);
    if ((job->phase & PhaseRectangle) == 0) return;
    // The regime, and with it the group, follows from the radius the set-up recorded.
    if (setupOf(job->task)->radius >= kPlainBoxRadius) {
        runStrips<kAxis, 2, kRgba8PlainGroups>(job, WholeStrips<PlainBoxRgba8>{});
    } else {
        runStrips<kAxis, 2, kRgba8Groups>(job, WholeStrips<BoxRgba8>{});
    }
}
template <Axis kAxis>
void boxRgba32f(KernelJob* job) {
    runPass<kAxis, 4, kRgba32fGroups>(job, true,
                                      [](auto group, const auto& in, const auto& out, const VerticalBlurSetup& s) {
                                          if (s.radius >= kPlainBoxRadius) {
                                              WholeStrips<PlainBoxRgba32f>{}(group, in, out, s);
                                          } else {
                                              WholeStrips<BoxFloat<4>>{}(group, in, out, s);
                                          }
                                      });
}
template <Axis kAxis>
void threeTapL16(KernelJob* job) {
    runPass<kAxis, 1, kL16Groups>(job, false, WholeStrips<ThreeTapL16>{});
}
template <Axis kAxis>
void threeTapL32f(KernelJob* job) {
    runPass<kAxis, 2, kL32fGroups>(job, false, WholeStrips<ThreeTapFloat<2>>{});
}
template <Axis kAxis>
void threeTapRgba8(KernelJob* job) {
    runPass<kAxis, 2, kRgba8Groups>(job, false, WholeStrips<ThreeTapRgba8>{});
}
template <Axis kAxis>
void threeTapRgba32f(KernelJob* job) {
    runPass<kAxis, 4, kRgba32fGroups>(job, false, WholeStrips<ThreeTapFloat<4>>{});
}

// ---- Both passes in one trip ------------------------------------------------------------------

SeparableBlurSetup* separableSetupOf(KernelTask* task) {
    return reinterpret_cast<SeparableBlurSetup*>(task->parameters + kSeparableBlurSetupOffset);
}

// Phase 1: each pass's set-up as its own task would record it, the columns' clamp from NoWrapY and
// the rows' from NoWrapX; no band slot taken.
void setUpSeparable(KernelTask* task, bool plainBoxFromRadius128) {
    const SeparableBlurParams* params = taskParams<SeparableBlurParams>(task);
    SeparableBlurSetup* s = separableSetupOf(task);
    const uint32_t lw = task->output->log2Width;
    const uint32_t lh = task->output->log2Height;
    fillSetup(&s->columns, params->columns, plainBoxFromRadius128, lw, lh, (task->edgeMode & NoWrapY) != 0);
    fillSetup(&s->rows, params->rows, plainBoxFromRadius128, 4, lw, (task->edgeMode & NoWrapX) != 0);
    auto kindOf = [plainBoxFromRadius128](uint32_t box, uint32_t radius) {
        if (box == 0) return PassKind::ThreeTap;
        return plainBoxFromRadius128 && radius >= kPlainBoxRadius ? PassKind::PlainBox : PassKind::Box;
    };
    s->columnKind = kindOf(params->columnsBox, params->columns.radius);
    s->rowKind = kindOf(params->rowsBox, params->rows.radius);
    s->slotCount = params->slotCount < 64 ? params->slotCount : 64;
    s->busySlots = 0;
}

// A band slot of input 1 that no other job holds: 2 x 16 rows, the column results of a band and the
// columns' running values. At most slotCount jobs run at once; should more come, a job waits for a
// slot to be given back.
uint32_t takeSlot(SeparableBlurSetup* s) {
    std::atomic_ref<uint64_t> busy(s->busySlots);
    const uint64_t all = s->slotCount >= 64 ? ~uint64_t(0) : (uint64_t(1) << s->slotCount) - 1;
    uint64_t seen = busy.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t free = ~seen & all;
        if (free == 0) {
            std::this_thread::yield();
            seen = busy.load(std::memory_order_relaxed);
            continue;
        }
        const uint64_t bit = free & (~free + 1);
        if (busy.compare_exchange_weak(seen, seen | bit, std::memory_order_acquire, std::memory_order_relaxed)) {
            return uint32_t(std::countr_zero(bit));
        }
    }
}
void giveSlotBack(SeparableBlurSetup* s, uint32_t slot) {
    std::atomic_ref<uint64_t>(s->busySlots).fetch_and(~(uint64_t(1) << slot), std::memory_order_release);
}

// A pass and the strip groups it runs in.
template <typename Pass, GroupSizes kSizes>
struct PassChoice {
    using Type = Pass;
    static constexpr GroupSizes kGroups = kSizes;
};

// Rows [y0, y0 + 16) of a group of strips down the columns, into a band buffer; the running values
// are started at y0 on a job's first band and carried in `saved` from band to band.
template <typename Pass, int kGroup>
void columnGroup(Group<kGroup>, const Strip<Pass::kPixelShift>& in, const Strip<Pass::kPixelShift>& out,
                 const VerticalBlurSetup& s, uint8_t* saved, bool first, int32_t y0) {
    using State = typename Pass::template State<kGroup>;
    State state;
    if constexpr (std::is_empty_v<State>) {
        Pass::rows(state, in, out, s, y0, y0 + 16, y0);
    } else {
        static_assert(sizeof(State) == kGroup * sizeof(typename Pass::template State<1>),
                      "a group's state is its strips' states side by side");
        if (first) {
            Pass::start(state, in, s, y0);
        } else {
            std::memcpy(&state, saved, sizeof(State));
        }
        Pass::rows(state, in, out, s, y0, y0 + 16, y0);
        std::memcpy(saved, &state, sizeof(State));
    }
}

// The separable range phase: every band of output rows [16 y0, 16 y1) blurred down the columns and
// then along x in one trip through memory. For each band the column pass computes the band's rows
// across the whole width into a band buffer, its running values carried on from the band above
// (and started at the job's first band: exactly for the integer sums, and through the float
// updates of every row above for float ones); the pass along x then runs on that buffer as the
// horizontal pass does on its band of the intermediate image. Every value is computed by the same
// operations in the same order as the two tasks would, so the bits are theirs.
template <uint32_t kPixelShift, void (*kTransposeTile)(uint8_t*, const uint8_t*), typename ColumnChoice,
          typename RowChoice>
void separableBands(KernelJob* job, SeparableBlurSetup* s) {
    using ColumnPass = typename ColumnChoice::Type;
    using RowPass = typename RowChoice::Type;
    constexpr GroupSizes kSizes = ColumnChoice::kGroups;
    constexpr int kColumnGroup = RowChoice::kGroups.full <= 4 ? RowChoice::kGroups.full : RowChoice::kGroups.small;
    constexpr uint64_t kTileBytes = uint64_t(256) << kPixelShift;
    constexpr uint32_t kStateBytes =
        std::is_empty_v<typename ColumnPass::template State<1>> ? 0 : sizeof(typename ColumnPass::template State<1>);
    const KernelTask* task = job->task;
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* scratch = task->inputs[1];
    const ImageBuffer* output = task->output;
    const uint32_t lw = s->columns.log2Width;
    const int32_t lastRow = int32_t((1u << s->columns.log2Height) - 1);
    const int32_t lastColumn = int32_t((1u << lw) - 1);
    const uint64_t tiles = uint64_t(1) << (lw - 4);
    const uint64_t bandBytes = tiles * kTileBytes;
    if (input->data == nullptr || scratch->data == nullptr) {
        std::memset(output->data + job->y0 * bandBytes, 0, (job->y1 - job->y0) * bandBytes);
        return;
    }
    const uint32_t slot = takeSlot(s);
    uint8_t* band = scratch->data + 2 * uint64_t(slot) * bandBytes;
    uint8_t* saved = band + bandBytes;
    const uint32_t strips = 1u << (lw - 2);
    const uint32_t bands = uint32_t(lastRow + 1) / 16;
    // The input band that the next band's last rows enter from, read ahead group by group while
    // this band is computed (none past a clamped edge).
    const uint32_t reach = s->columnKind == PassKind::ThreeTap ? 1u : s->columns.radius + 1;
    const uint32_t lead = (reach + 15 + 16) / 16;
    for (uint32_t b = job->y0; b < job->y1; ++b) {
        const int32_t y0 = int32_t(16 * b);
        const bool first = b == job->y0;
        const uint32_t ahead = b + lead;
        const uint8_t* aheadBand = ahead < bands               ? input->data + ahead * bandBytes
                                   : s->columns.clampRows != 0 ? nullptr
                                                               : input->data + (ahead & (bands - 1)) * bandBytes;
        for (uint32_t strip = 0; strip < strips;) {
            const uint64_t xBytes = uint64_t(strip) << (6 + kPixelShift);
            const Strip<kPixelShift> in{input->data + xBytes, lw, lastRow, s->columns.clampRows != 0};
            const Strip<kPixelShift> out{band + xBytes, lw, 15, false};
            uint8_t* state = saved + uint64_t(strip) * kStateBytes;
            const uint32_t group = strips - strip >= uint32_t(kSizes.wide)   ? uint32_t(kSizes.wide)
                                   : strips - strip >= uint32_t(kSizes.full) ? uint32_t(kSizes.full)
                                                                             : uint32_t(kSizes.small);
            if (aheadBand != nullptr) {
                const uint64_t groupBytes = uint64_t(group) << (6 + kPixelShift);
                for (uint64_t i = 0; i < groupBytes; i += 64) __builtin_prefetch(aheadBand + xBytes + i);
            }
            if (group == uint32_t(kSizes.wide)) {
                columnGroup<ColumnPass>(Group<kSizes.wide>{}, in, out, s->columns, state, first, y0);
            } else if (group == uint32_t(kSizes.full)) {
                columnGroup<ColumnPass>(Group<kSizes.full>{}, in, out, s->columns, state, first, y0);
            } else {
                columnGroup<ColumnPass>(Group<kSizes.small>{}, in, out, s->columns, state, first, y0);
            }
            strip += group;
        }
        // The band's rows along x, as forEachBand does with the band buffer as its input band.
        bandAlongX<kPixelShift, kColumnGroup, kTransposeTile>(output->data + b * bandBytes, band, tiles, lastColumn,
                                                              s->rows, WholeStrips<RowPass>{});
    }
    giveSlotBack(s, slot);
}

// The three passes of a format, with the groups each runs in.
template <uint32_t kShift, typename ThreeTap, typename Box, typename PlainBox, GroupSizes kSizes,
          GroupSizes kPlainSizes, bool kPlainFrom128>
struct FormatPasses {
    static constexpr uint32_t kPixelShift = kShift;
    static constexpr bool kPlainBoxFromRadius128 = kPlainFrom128;
    template <typename F>
    static void choose(PassKind kind, F f) {
        switch (kind) {
            case PassKind::ThreeTap:
                f(PassChoice<ThreeTap, kSizes>{});
                break;
            case PassKind::Box:
                f(PassChoice<Box, kSizes>{});
                break;
            case PassKind::PlainBox:
                f(PassChoice<PlainBox, kPlainSizes>{});
                break;
        }
    }
};
constexpr GroupSizes kL16BandGroups{32, 4, 4};
using L16Passes = FormatPasses<1, ThreeTapL16, BoxL16, BoxL16, kL16BandGroups, kL16BandGroups, false>;
constexpr GroupSizes kL32fBandGroups{16, 8, 4};
using L32fPasses = FormatPasses<2, ThreeTapFloat<2>, BoxFloat<2>, BoxFloat<2>, kL32fBandGroups, kL32fBandGroups, false>;
constexpr GroupSizes kRgba8BandGroups{16, 4, 4};
constexpr GroupSizes kRgba8PlainBandGroups{16, 2, 2};
using Rgba8Passes =
    FormatPasses<2, ThreeTapRgba8, BoxRgba8, PlainBoxRgba8, kRgba8BandGroups, kRgba8PlainBandGroups, true>;
using Rgba32fPasses =
    FormatPasses<4, ThreeTapFloat<4>, BoxFloat<4>, PlainBoxRgba32f, kRgba32fGroups, kRgba32fGroups, true>;

template <typename Passes>
void separable(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpSeparable(job->task, Passes::kPlainBoxFromRadius128);
    if ((job->phase & PhaseRectangle) == 0) return;
    SeparableBlurSetup* s = separableSetupOf(job->task);
    Passes::choose(s->columnKind, [&](auto column) {
        Passes::choose(s->rowKind, [&](auto row) {
            separableBands<Passes::kPixelShift, kTransposeTileOf<Passes::kPixelShift>, decltype(column), decltype(row)>(
                job, s);
        });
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

void blurSeparableL16(KernelJob* job) { separable<L16Passes>(job); }
void blurSeparableL32f(KernelJob* job) { separable<L32fPasses>(job); }
void blurSeparableRgba8(KernelJob* job) { separable<Rgba8Passes>(job); }
void blurSeparableRgba32f(KernelJob* job) { separable<Rgba32fPasses>(job); }

}  // namespace velnorath
