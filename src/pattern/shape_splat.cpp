#include "pattern/shape_splat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "pattern/pattern_shapes.h"
#include "pattern/splat_target.h"

namespace velnorath {
namespace {

enum class SplatComposite {
    AddGray,
    MaxGray,
    AddColour,
    OverColour,
};

template <SplatComposite kComposite>
inline constexpr bool kColourComposite =
    kComposite == SplatComposite::AddColour || kComposite == SplatComposite::OverColour;

// Composites the weights of one strip row, the four pixels from `pixel` on.
template <SplatComposite kComposite>
inline void compositeRow(const SplatTarget& target, uint32_t pixel, F32x4 w, const SplatColour& colour) {
    if constexpr (kComposite == SplatComposite::AddGray) {
        float* p = target.data + pixel;
        store(addInOrder(F32x4::load(p), w), p);  // D' = D + w
    } else if constexpr (kComposite == SplatComposite::MaxGray) {
        float* p = target.data + pixel;
        store(max(w, F32x4::load(p)), p);  // D' = w > D ? w : D
    } else {
        float* p = target.data + uint64_t(pixel) * 4;
        F32x4 c[4];
        transpose4x4(F32x4::load(p), F32x4::load(p + 4), F32x4::load(p + 8), F32x4::load(p + 12), c);
        const F32x4 one = F32x4::one();
        if constexpr (kComposite == SplatComposite::AddColour) {
            // C' = C + w c, A' = A + (1 - A)(w a)
            c[0] = addInOrder(c[0], mulInOrder(w, colour.r));
            c[1] = addInOrder(c[1], mulInOrder(w, colour.g));
            c[2] = addInOrder(c[2], mulInOrder(w, colour.b));
            c[3] = addInOrder(c[3], mulInOrder(one - c[3], mulInOrder(w, colour.a)));
        } else {
            // wa = w a, o = 1 - wa; C' = C o + w c, A' = wa + A o
            const F32x4 wa = mulInOrder(w, colour.a);
            const F32x4 o = one - wa;
            c[0] = addInOrder(mulInOrder(c[0], o), mulInOrder(w, colour.r));
            c[1] = addInOrder(mulInOrder(c[1], o), mulInOrder(w, colour.g));
            c[2] = addInOrder(mulInOrder(c[2], o), mulInOrder(w, colour.b));
            c[3] = addInOrder(wa, mulInOrder(c[3], o));
        }
        F32x4 pixels[4];
        transpose4x4(c[0], c[1], c[2], c[3], pixels);
        for (int i = 0; i < 4; ++i) store(pixels[i], p + 4 * i);
    }
}

// One record over its columns xs .. xe of the band (xs <= xe): strips of four columns, each walked
// down the box two rows at a time.
// NOTE: the target comes by value: held in registers, it is not reloaded after every store.
template <SplatComposite kComposite, PatternShape kShape>
void splatRecord(const SplatTarget target, const PatternInstance& record, int32_t xs, int32_t xe) {
    constexpr bool kColour = kColourComposite<kComposite>;
    constexpr float kEpsilon = kComposite == SplatComposite::AddGray ? kShapeEpsilonGrayAdd : kShapeEpsilon;
    const PatternShapeConstants shape =
        setUpPatternShape(uint32_t(kShape), kColour ? 1.0f : record.colour[3], record.b2, kEpsilon);
    SplatColour colour{};
    if constexpr (kColour) colour = colourOf(record);
    if (record.y0 > record.y1) return;

    const F32x4 a0 = F32x4::broadcast(record.a0);
    const F32x4 a1 = F32x4::broadcast(record.a1);
    const F32x4 b0 = F32x4::broadcast(record.b0);
    const F32x4 b1 = F32x4::broadcast(record.b1);
    // u[l] = ((float)(xs - x0) + l) a0 + a3 and v[l] = ((float)(xs - x0) + l) b0 + b3; the next
    // strip adds 4 a0 and 4 b0.
    const int32_t offset = int32_t(uint32_t(xs) - uint32_t(record.x0));
    const F32x4 columns = addInOrder(toF32x4(I32x4::broadcast(offset)), F32x4::set(0.0f, 1.0f, 2.0f, 3.0f));
    F32x4 stripU = addInOrder(mulInOrder(columns, a0), F32x4::broadcast(record.a3));
    F32x4 stripV = addInOrder(mulInOrder(columns, b0), F32x4::broadcast(record.b3));
    const F32x4 four = F32x4::broadcast(4.0f);
    const F32x4 stripStepU = mulInOrder(four, a0);
    const F32x4 stripStepV = mulInOrder(four, b0);

    const uint32_t strips = ((uint32_t(xe) - uint32_t(xs)) >> 2) + 1;
    const uint32_t pairs = ((uint32_t(record.y1) - uint32_t(record.y0)) >> 1) + 1;
    const uint32_t firstRow = tiledY(record.y0, target.log2Width) & target.yMask;
    uint32_t column = tiledX(xs) & target.xMask;
    for (uint32_t j = 0; j < strips; ++j) {
        F32x4 u = stripU;
        F32x4 v = stripV;
        uint32_t row = firstRow;
        for (uint32_t i = 0; i < pairs; ++i) {
            compositeRow<kComposite>(target, column + row, patternShapeWeights<kShape>(u, v, shape), colour);
            u = addInOrder(u, a1);
            v = addInOrder(v, b1);
            const uint32_t next = (row + target.rowStep) & target.yMask;
            compositeRow<kComposite>(target, column + next, patternShapeWeights<kShape>(u, v, shape), colour);
            u = addInOrder(u, a1);
            v = addInOrder(v, b1);
            row = (row + target.pairStep) & target.yMask;
        }
        stripU = addInOrder(stripU, stripStepU);
        stripV = addInOrder(stripV, stripStepV);
        column = (column + 64) & target.xMask;
    }
}

using RecordFn = void (*)(SplatTarget, const PatternInstance&, int32_t, int32_t);

template <SplatComposite kComposite, size_t... kShapes>
constexpr std::array<RecordFn, kPatternShapeCount> recordTable(std::index_sequence<kShapes...>) {
    return {&splatRecord<kComposite, PatternShape(kShapes)>...};
}
// One entry per PatternShape: the switch over the shape is taken once per call.
template <SplatComposite kComposite>
inline constexpr std::array<RecordFn, kPatternShapeCount> kRecordTable =
    recordTable<kComposite>(std::make_index_sequence<kPatternShapeCount>());

template <SplatComposite kComposite>
void splatShapes(KernelJob* job) {
    const KernelTask* task = job->task;
    const SplatParams& params = *taskParams<SplatParams>(task);
    SplatTarget target;
    const PixelFormat format = kColourComposite<kComposite> ? PixelFormat::Rgba32f : PixelFormat::L32f;
    if (!splatTargetOf(task->output, format, &target) || params.shape >= kPatternShapeCount) return;
    const RecordFn splat = kRecordTable<kComposite>[params.shape];
    const int32_t bandFirst = params.bandFirst;
    const int32_t bandLast = int32_t(uint32_t(params.bandEnd) - 1);
    forEachRecordInBand(params, bandFirst, bandLast, [&](const PatternInstance& record, int32_t xs, int32_t xe) {
        if (isSplatMapFinite(record)) splat(target, record, xs, xe);
    });
}

}  // namespace

// The scatter always splats into its float image; the integer entries leave an image as it is.
void splatShapesAddL16(KernelJob*) {}
void splatShapesAddRgba8(KernelJob*) {}
void splatShapesMaxL16(KernelJob*) {}
void splatShapesOverRgba8(KernelJob*) {}

void splatShapesAddL32f(KernelJob* job) { splatShapes<SplatComposite::AddGray>(job); }
void splatShapesAddRgba32f(KernelJob* job) { splatShapes<SplatComposite::AddColour>(job); }
void splatShapesMaxL32f(KernelJob* job) { splatShapes<SplatComposite::MaxGray>(job); }
void splatShapesOverRgba32f(KernelJob* job) { splatShapes<SplatComposite::OverColour>(job); }

}  // namespace velnorath
