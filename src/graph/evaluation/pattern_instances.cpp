// The instance writer: one placed pattern becomes the records of its copies around the tiling
// window, filed in the worker's block of its queue; and the blocks' life around a run.
#include "graph/evaluation/pattern_instances.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "graph/planners/pattern_scatter_planning.h"
#include "image/image.h"
#include "image/simd.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

std::atomic<uint32_t> gFirstBufferRecords{0};  // 0: kFirstBufferRecords
std::atomic<uint32_t> gSwappedBufferRecords{0};

// Words 4-7 and 12-15 are clamped to this before use.
constexpr float kWordLimit = 2147483520.0f;
// The first float at which the 32-bit truncation overflows.
constexpr float kTruncationLimit = 2147483648.0f;

float wordOf(const PatternTransform* t, uint32_t k) { return std::bit_cast<float>(t->words[k]); }

// a < b ? a : b and a > b ? a : b: the second operand wins for a NaN, as MINSS and MAXSS.
float minOf(float a, float b) { return a < b ? a : b; }
float maxOf(float a, float b) { return a > b ? a : b; }
float clampWord(float v) { return minOf(maxOf(v, -kWordLimit), kWordLimit); }

bool isFinite(float v) { return (std::bit_cast<uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

// sin(2 pi g') with g' = min(f, 1 - f) - 1/4 and f the fraction of |t + offset|: the cosine of
// 2 pi t for offset 1/2 and its sine for 1/4, as an odd polynomial of degree 7.
float turnPolynomial(float t, float offset) {
    const float x = std::fabs(t + offset);
    const float f = x - float(truncateToInt32(x));
    const float g = minOf(f, 1.0f - f) - 0.25f;
    const float g2 = g * g;
    const float g3 = g2 * g;
    const float g5 = g3 * g2;
    const float g7 = g5 * g2;
    // 2 pi g - 41.3417 g^3 + 81.60525 g^5 - 74.137184 g^7
    return ((6.2831855f * g - 41.3417f * g3) + 81.60525f * g5) - 74.137184f * g7;
}

// floor(v) as the emitter takes it: the truncation, less one where it lies above v.
float floorOf(float v) {
    float k = float(truncateToInt32(v));
    if (k > v) k = k - 1.0f;
    return k;
}

// ceil(v) for v >= 0 as a copy count: trunc(v), less one where v is whole, plus one. What the
// truncation cannot hold (NaN, 2^31 and more) gives no copies.
int64_t copyCount(float v) {
    const int32_t t = truncateToInt32(v);
    const int64_t n = int64_t(t) - (float(t) == v ? 1 : 0) + 1;
    return std::max<int64_t>(n, 0);
}

// The copies of a pattern along one axis: copy i is centred at centre - i period.
struct CopyAxis {
    float centre;
    float half;    // half the extent, in the unit square
    float period;  // of the window
    float size;    // W or H
    int64_t count;
};

float copyCentre(const CopyAxis& a, int64_t i) { return i == 0 ? a.centre : a.centre - float(i) * a.period; }
// The box edges in pixels before truncation: (c - e/2) S + 0.5 and (c + e/2) S + 0.5.
float lowEdge(const CopyAxis& a, int64_t i) { return (copyCentre(a, i) - a.half) * a.size + 0.5f; }
float highEdge(const CopyAxis& a, int64_t i) { return (copyCentre(a, i) + a.half) * a.size + 0.5f; }

// The first i in [0, count) for which pred holds, pred being false up to some index and true from
// there (count when it never holds).
template <class Pred>
int64_t firstWhere(int64_t count, Pred pred) {
    int64_t lo = 0;
    int64_t hi = count;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// The copies along an axis that may meet the image, as two runs of indices in increasing order;
// no copy outside them can. Both edges fall as i grows. A copy meets the image only when its
// high edge lies in [1, 2^31) (else its last pixel is at or before 0, or overflows and counts as
// 0), and either its low edge lies below S or overflows (a box turned inside out by a negative
// extent then starts at pixel 0).
struct CopyRuns {
    int64_t begin[2];
    int64_t end[2];
};
CopyRuns copyRuns(const CopyAxis& a) {
    // The four tests, each false up to some copy and true from there on.
    const auto highBelowLimit = [](float high) { return high < kTruncationLimit; };
    const auto lowBelowLimit = [](float low) { return !(low >= kTruncationLimit); };
    const auto highBelowOne = [](float high) { return !(high >= 1.0f); };
    const auto lowInside = [&](float low) { return low < a.size; };
    // The first copy passing each test.
    int64_t firstHighBelowLimit, firstLowBelowLimit, firstHighBelowOne, firstLowInside;
    if (a.count == 1) {
        // One copy, the common case: each search would test copy 0 alone.
        const float low = lowEdge(a, 0);
        const float high = highEdge(a, 0);
        firstHighBelowLimit = highBelowLimit(high) ? 0 : 1;
        firstLowBelowLimit = lowBelowLimit(low) ? 0 : 1;
        firstHighBelowOne = highBelowOne(high) ? 0 : 1;
        firstLowInside = lowInside(low) ? 0 : 1;
    } else {
        const int64_t n = a.count;
        firstHighBelowLimit = firstWhere(n, [&](int64_t i) { return highBelowLimit(highEdge(a, i)); });
        firstLowBelowLimit = firstWhere(n, [&](int64_t i) { return lowBelowLimit(lowEdge(a, i)); });
        firstHighBelowOne = firstWhere(n, [&](int64_t i) { return highBelowOne(highEdge(a, i)); });
        firstLowInside = firstWhere(n, [&](int64_t i) { return lowInside(lowEdge(a, i)); });
    }
    CopyRuns runs;
    runs.begin[0] = firstHighBelowLimit;
    runs.end[0] = std::min(firstLowBelowLimit, firstHighBelowOne);
    runs.begin[1] = std::max(firstLowInside, firstHighBelowLimit);
    runs.end[1] = firstHighBelowOne;
    return runs;
}

// Whether the copy of an axis with one copy lies in its copy runs: its high edge in [1, 2^31) and
// its low edge below S or overflowing, as copyRuns finds for a count of 1.
bool oneCopyInRuns(float low, float high, float size) {
    return high < kTruncationLimit && high >= 1.0f && (low >= kTruncationLimit || low < size);
}

// A copy's pixel range on an axis from its edges, clamped and rounded out to groups of four:
// first .. last. False when the copy covers no pixel of the image there.
bool spanOfEdges(float low, float high, int32_t limit, int32_t* first, int32_t* last) {
    const int32_t p0 = truncateToInt32(low);
    int32_t p1 = truncateToInt32(high);
    if (p1 == INT32_MIN) p1 = 0;
    const int32_t x0 = std::max(p0, 0);
    const int32_t x1 = std::min(p1, limit);
    if (x1 == x0) return false;
    *first = int32_t(uint32_t(x0) & ~3u);
    *last = int32_t((uint32_t(x1) + 3) & ~3u) - 1;
    return *first <= *last;
}
bool copySpan(const CopyAxis& a, int64_t i, int32_t limit, int32_t* first, int32_t* last) {
    return spanOfEdges(lowEdge(a, i), highEdge(a, i), limit, first, last);
}

// The window's copies of an axis: k = floor((first edge - window start) / L) periods back, and
// ceil of the periods the moved box then spans. Without wrap on the axis, one copy unmoved.
void wrapAxis(CopyAxis* a, bool wrap, float windowStart, float windowEnd, float inversePeriod) {
    a->period = windowEnd - windowStart;
    a->count = 1;
    if (!wrap) return;
    const float first = a->centre - a->half;
    const float last = a->centre + a->half;
    const float shift = floorOf((first - windowStart) * inversePeriod) * a->period;
    a->centre = a->centre - shift;
    a->count = copyCount(((last - shift) - windowStart) * inversePeriod);
}

// The box (x1, y1, x0, y0), each saturated to 16 bits, into the running maxima (lanes 0-3) and
// minima (lanes 4-7) of the block's bandRange.
void updateBandRange(InstanceBlock* block, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const I32x4 corners = I32x4::set(x1, y1, x0, y0);
    const I16x8 box = packToI16Saturate(corners, corners);
    const I16x8 range = I16x8::loadAligned(block->bandRange);
    const U64x2 maxima = bitCast<U64x2>(max(range, box));
    const U64x2 minima = bitCast<U64x2>(min(range, box));
    storeAligned(bitCast<I16x8>(interleaveLow(maxima, duplicateHigh(minima))), block->bandRange);
}

// The placement's constants shared by its copies.
struct Placement {
    I32x4 colour;
    float a0, a1, b0, b1, p;
};

void writeRecord(ScatterRun* run, InstanceBlock* block, uint32_t kind, const Placement& pl, const CopyAxis& ax,
                 int64_t i, const CopyAxis& ay, int64_t j, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // At the centre of the box's first pixel: dx = (first column - CX) + 0.5, likewise dy.
    const float cx = copyCentre(ax, i) * ax.size;
    const float cy = copyCentre(ay, j) * ay.size;
    const float dx = (float(x0) - cx) + 0.5f;
    const float dy = (float(y0) - cy) + 0.5f;
    // The record's four 16-byte rows, made in registers: rebuilt in memory from scalar stores, each
    // row would wait for those stores before it could be read back.
    const I32x4 colour = pl.colour;
    const I32x4 box = I32x4::set(x0, y0, x1, y1);
    const F32x4 a = F32x4::set(pl.a0, pl.a1, 0.0f, pl.a0 * dx + pl.a1 * dy);
    const F32x4 b = F32x4::set(pl.b0, pl.b1, pl.p, pl.b0 * dx + pl.b1 * dy);
    updateBandRange(block, x0, y0, x1, y1);
    PatternInstance* r = block->writePointer;
    auto* to = reinterpret_cast<uint8_t*>(r);
    if (run->workerSlots > 1) {
        // Other workers read these lines, so a cached store would first take each line back from
        // their caches; streamed, the record goes out whole. One worker keeps its records in its
        // own cache for the bands it splats itself.
        storeStreaming(colour, to);
        storeStreaming(box, to + 16);
        storeStreaming(a, to + 32);
        storeStreaming(b, to + 48);
    } else {
        store(colour, to);
        store(box, to + 16);
        store(a, to + 32);
        store(b, to + 48);
    }
    // The columns again where the splat kernels search a band's records: 0 <= x0 <= x1 < 16384.
    columnSpansOf(block->firstRecord)[r - block->firstRecord] = recordColumnSpan(x0, x1);
    block->writePointer = r + 1;
    if (block->writePointer != block->recordLimit) return;
    if (!blockReachesImage(block)) {
        block->writePointer = block->firstRecord;
    } else {
        submitInstanceBlock(run->scheduler, run, block, kind);
    }
}

// What a used queue's blocks hold before the run: a fresh buffer for each worker slot.
bool startQueue(ScatterRun* run, InstanceBlock* blocks) {
    for (uint32_t w = 0; w < run->workerSlots; ++w) {
        ImageBuffer* buffer =
            newImage(run->handle, kRecordBufferLog2Width, kRecordBufferLog2Height, uint32_t(PixelFormat::L8));
        if (buffer == nullptr) return false;
        if (!allocateImageData(run->handle, buffer)) {
            dropImage(run->handle, buffer);
            return false;
        }
        restartInstanceBlock(&blocks[w], buffer, run->firstBufferRecords);
    }
    return true;
}

void submitOrEmpty(ScatterRun* run, InstanceBlock* block, uint32_t kind) {
    if (block->recordBuffer == nullptr || block->writePointer == block->firstRecord) return;
    if (blockReachesImage(block)) {
        submitInstanceBlock(run->scheduler, run, block, kind);
    } else {
        block->writePointer = block->firstRecord;
    }
}

void releaseQueue(ScatterRun* run, InstanceBlock* blocks) {
    for (uint32_t w = 0; w < run->workerSlots; ++w) {
        dropImage(run->handle, blocks[w].recordBuffer);
        blocks[w].recordBuffer = nullptr;
    }
}

// The image an image source is made from: the listed node's, fetched back from the host when it
// holds the pixels; null when the node has none with pixel memory.
ImageBuffer* listedSourceImage(Handle* handle, uint32_t node) {
    GraphNodeState* state = &handle->nodeStates[node];
    if ((state->stateBits & kNodeHostHeld) != 0) reallocNodeOutput(handle, node);
    if ((state->stateBits & kNodeHostHeld) != 0 || !imageHasData(state->image)) return nullptr;
    return state->image;
}

// One-channel sources feed one-channel nodes, RGBA sources RGBA nodes.
bool channelsMatch(const ImageBuffer* source, bool colour) {
    const uint32_t f = source->format & PixelFormatMask;
    const bool oneChannel = f == uint32_t(PixelFormat::L8) || f == uint32_t(PixelFormat::L16) ||
                            f == uint32_t(PixelFormat::L16f) || f == uint32_t(PixelFormat::L32f) ||
                            f == uint32_t(PixelFormat::Bc4);
    const bool rgba = f == uint32_t(PixelFormat::Rgba8) || f == uint32_t(PixelFormat::Rgba16) ||
                      f == uint32_t(PixelFormat::Rgba16f) || f == uint32_t(PixelFormat::Rgba32f);
    return colour ? rgba : oneChannel;
}

// Chain entry 0 of a slot: the source in the working format at its own size; a listed node
// without an image gives a cleared 16 x 16 image. False when no image could be had.
bool prepareSource(ScatterRun* run, ImageSourceSlot* slot, uint32_t node) {
    Handle* handle = run->handle;
    const uint32_t format = run->output->format;
    ImageBuffer* source = listedSourceImage(handle, node);
    if (source == nullptr) {
        slot->chain[0] = newClearedImage(handle, 4, 4, format);
        return imageHasData(slot->chain[0]);
    }
    if (!channelsMatch(source, run->colour != 0)) return true;  // left out: no blocks, nothing placed
    slot->chain[0] = convertImage(handle, source, format, source->log2Width, source->log2Height);
    return slot->chain[0] != nullptr;
}

}  // namespace

void setInstanceBlockCapacityForTesting(uint32_t firstBufferRecords, uint32_t swappedBufferRecords) {
    gFirstBufferRecords.store(std::min(firstBufferRecords, kFirstBufferRecords), std::memory_order_relaxed);
    gSwappedBufferRecords.store(std::min(swappedBufferRecords, kSwappedBufferRecords), std::memory_order_relaxed);
}

void instanceBlockCapacity(uint32_t* firstBufferRecords, uint32_t* swappedBufferRecords) {
    const uint32_t first = gFirstBufferRecords.load(std::memory_order_relaxed);
    const uint32_t swapped = gSwappedBufferRecords.load(std::memory_order_relaxed);
    *firstBufferRecords = first != 0 ? first : kFirstBufferRecords;
    *swappedBufferRecords = swapped != 0 ? swapped : kSwappedBufferRecords;
}

void restartInstanceBlock(InstanceBlock* block, ImageBuffer* buffer, uint32_t records) {
    auto* first = reinterpret_cast<PatternInstance*>(buffer->data);
    block->recordBuffer = buffer;
    block->writePointer = first;
    block->firstRecord = first;
    block->recordLimit = first + records;
    for (uint32_t k = 0; k < 4; ++k) {
        block->bandRange[k] = -32768;
        block->bandRange[4 + k] = 32767;
    }
}

InstanceBlock* findInstanceBlock(ScatterRun* run, uint32_t kind, uint64_t worker) {
    if (worker >= run->workerSlots) return nullptr;
    InstanceBlock* block = nullptr;
    if ((kind & kImageKindBit) != 0) {
        const uint64_t index = (kind & ~kImageKindBit) >> 4;
        const uint32_t mode = kind & 15;
        if (index >= run->imageSlotsInUse || mode >= kImageModeQueues) return nullptr;
        ImageSourceSlot* slot = &run->imageSlots[index];
        if (((slot->usedModes >> mode) & 1) == 0) return nullptr;
        block = &slot->blocks[mode][worker];
    } else {
        if (kind >= kShapeQueueCount) return nullptr;
        block = &run->shapeQueues[kind][worker];
    }
    return block->recordBuffer != nullptr ? block : nullptr;
}

void emitPatternInstances(ScatterRun* run, const PatternTransform* transform, InstanceBlock* block, uint32_t kind,
                          uint64_t worker) {
    // Rotation (c, s) = (cos 2 pi t, sin 2 pi t); none for t of +0.0, an infinity or a NaN.
    const float turns = wordOf(transform, TransformPatternRotation);
    float c = 1.0f;
    float s = 0.0f;
    if (transform->words[TransformPatternRotation] != 0 && isFinite(turns)) {
        c = turnPolynomial(turns, 0.5f);
        s = turnPolynomial(turns, 0.25f);
    }
    // The words are read one by one: the code and the interpreter have just stored them singly,
    // and a wider load would wait until those stores reach the cache.
    const float extentX = clampWord(wordOf(transform, TransformBoxExtent));
    const float extentY = clampWord(wordOf(transform, TransformBoxExtent + 1));
    const float offsetX = clampWord(wordOf(transform, TransformPointOffset));
    const float offsetY = clampWord(wordOf(transform, TransformPointOffset + 1));
    const float scaleX = wordOf(transform, TransformPatternScale);
    const float scaleY = wordOf(transform, TransformPatternScale + 1);
    const float centreX = clampWord(wordOf(transform, TransformCellCentre));
    const float centreY = clampWord(wordOf(transform, TransformCellCentre + 1));
    const float cellSize = clampWord(wordOf(transform, TransformImageIndex));
    const float placedScale = clampWord(wordOf(transform, TransformPlacedScale));

    // Extent in cell sizes: words 4 and 5, or from the scale and rotation when word 4 is +0.0.
    float ex = extentX;
    float ey = extentY;
    if (std::bit_cast<uint32_t>(extentX) == 0) {
        ex = std::fabs(scaleX * c) + std::fabs(scaleY * s);
        ey = std::fabs(scaleY * c) + std::fabs(scaleX * s);
    }

    // Into the image's unit square: C = (((offset - frame origin) + centre) / frame size) * w15,
    // E = (extent / frame size) * cell size.
    const float frameX0 = -run->frameOrigin[0];
    const float frameY0 = -run->frameOrigin[1];
    CopyAxis ax{(((offsetX - frameX0) + centreX) * run->frameScale[0]) * placedScale,
                ((ex * run->frameScale[0]) * cellSize) / 2.0f, 0.0f, float(run->pixelSize[0]), 1};
    CopyAxis ay{(((offsetY - frameY0) + centreY) * run->frameScale[1]) * placedScale,
                ((ey * run->frameScale[1]) * cellSize) / 2.0f, 0.0f, float(run->pixelSize[1]), 1};
    const float sx = scaleX * cellSize;
    const float sy = scaleY * cellSize;

    // Copies around the window: one when the box lies inside it on every wrapping axis.
    const bool wrapX = run->wrapX != 0;
    const bool wrapY = run->wrapY != 0;
    if (wrapX || wrapY) {
        const float* win = run->wrapWindow;
        const bool insideX = !wrapX || (ax.centre - ax.half >= win[0] && ax.centre + ax.half <= win[2]);
        const bool insideY = !wrapY || (ay.centre - ay.half >= win[1] && ay.centre + ay.half <= win[3]);
        if (!(insideX && insideY)) {
            wrapAxis(&ax, wrapX, win[0], win[2], run->windowPeriod[0]);
            wrapAxis(&ay, wrapY, win[1], win[3], run->windowPeriod[1]);
        }
    }
    if (ax.count == 0 || ay.count == 0) return;

    // The map from pixels into the pattern square: u = +-1 lie sx/2 pattern units either side of
    // the centre along (c, s), v = +-1 sy/2 units along (-s, c).
    Placement pl;
    pl.colour = I32x4::set(int32_t(transform->words[0]), int32_t(transform->words[1]), int32_t(transform->words[2]),
                           int32_t(transform->words[3]));
    const float twoOverSx = 2.0f / sx;
    const float twoOverSy = 2.0f / sy;
    pl.a0 = (twoOverSx * c) * run->pixelStep[0];
    pl.a1 = (twoOverSx * s) * run->pixelStep[2];
    pl.b0 = (twoOverSy * s) * run->pixelStep[1];
    pl.b1 = (twoOverSy * c) * run->pixelStep[3];
    pl.p = wordOf(transform, TransformShapeParameter) * placedScale;

    PatternProgramRun* program = &run->program;
    if (ax.count == 1 && ay.count == 1) {
        // One copy, the common case: the loops below with each edge computed once. The record
        // taken for a row that misses the image, and the one for the copy, stay as they are there.
        const float lowY = lowEdge(ay, 0);
        const float highY = highEdge(ay, 0);
        if (!oneCopyInRuns(lowY, highY, ay.size)) return;
        int32_t y0 = 0;
        int32_t y1 = 0;
        if (!spanOfEdges(lowY, highY, run->pixelSize[1], &y0, &y1)) {
            takePatternRecord(program, worker);
            return;
        }
        const float lowX = lowEdge(ax, 0);
        const float highX = highEdge(ax, 0);
        if (!oneCopyInRuns(lowX, highX, ax.size) || !takePatternRecord(program, worker)) return;
        int32_t x0 = 0;
        int32_t x1 = 0;
        if (!spanOfEdges(lowX, highX, run->pixelSize[0], &x0, &x1)) return;
        const uint64_t pixels = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
        if (takePatternPixels(program, worker, pixels)) writeRecord(run, block, kind, pl, ax, 0, ay, 0, x0, y0, x1, y1);
        return;
    }
    const CopyRuns xRuns = copyRuns(ax);
    const CopyRuns yRuns = copyRuns(ay);
    for (uint32_t yr = 0; yr < 2; ++yr) {
        for (int64_t j = yRuns.begin[yr]; j < yRuns.end[yr]; ++j) {
            int32_t y0 = 0;
            int32_t y1 = 0;
            if (!copySpan(ay, j, run->pixelSize[1], &y0, &y1)) {
                if (!takePatternRecord(program, worker)) return;
                continue;
            }
            for (uint32_t xr = 0; xr < 2; ++xr) {
                for (int64_t i = xRuns.begin[xr]; i < xRuns.end[xr]; ++i) {
                    if (!takePatternRecord(program, worker)) return;
                    int32_t x0 = 0;
                    int32_t x1 = 0;
                    if (!copySpan(ax, i, run->pixelSize[0], &x0, &x1)) continue;
                    const uint64_t pixels = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
                    if (!takePatternPixels(program, worker, pixels)) return;
                    writeRecord(run, block, kind, pl, ax, i, ay, j, x0, y0, x1, y1);
                }
            }
        }
    }
}

bool allocateInstanceBlocks(ScatterRun* run) {
    const PatternScatterFields& f = run->node->patternScatter;
    Handle* handle = run->handle;
    bool complete = true;
    for (uint64_t i = 0; i < run->imageSlotsInUse && complete; ++i) {
        ImageSourceSlot* slot = &run->imageSlots[i];
        if (slot->usedModes == 0) continue;
        complete = prepareSource(run, slot, loadU32(f.imageInputs + 4 * i));
        if (!complete || slot->chain[0] == nullptr) continue;
        if ((slot->usedModes & kMipmappedModes) != 0) {
            slot->mipCount = buildPatternMipChain(run->context, handle, slot->chain);
            complete = slot->mipCount == patternMipLevels(slot->chain[0]);
        }
        for (uint32_t m = 0; m < kImageModeQueues && complete; ++m) {
            if (((slot->usedModes >> m) & 1) != 0) complete = startQueue(run, slot->blocks[m]);
        }
    }
    // Every conversion and level has run before the program reads a source.
    finishNodeKernels(handle);
    for (uint64_t i = 0; i < run->imageSlotsInUse && complete; ++i) {
        const ImageSourceSlot* slot = &run->imageSlots[i];
        if (slot->chain[0] == nullptr) continue;
        for (uint32_t k = 0; k <= slot->mipCount && complete; ++k) complete = imageHasData(slot->chain[k]);
    }
    for (uint32_t q = 0; q < kShapeQueueCount && complete; ++q) {
        if (((run->program.shapeQueueBits >> q) & 1) != 0) complete = startQueue(run, run->shapeQueues[q]);
    }
    return complete;
}

void submitAllInstanceBlocks(ScatterRun* run) {
    for (uint32_t q = 0; q < kShapeQueueCount; ++q) {
        for (uint32_t w = 0; w < run->workerSlots; ++w) submitOrEmpty(run, &run->shapeQueues[q][w], q);
    }
    for (uint64_t i = 0; i < run->imageSlotsInUse; ++i) {
        ImageSourceSlot* slot = &run->imageSlots[i];
        for (uint32_t m = 0; m < kImageModeQueues; ++m) {
            if (((slot->usedModes >> m) & 1) == 0) continue;
            const uint32_t kind = imageQueueKind(uint32_t(i), m);
            for (uint32_t w = 0; w < run->workerSlots; ++w) submitOrEmpty(run, &slot->blocks[m][w], kind);
        }
    }
}

void releaseInstanceBlocks(ScatterRun* run) {
    for (uint32_t q = 0; q < kShapeQueueCount; ++q) releaseQueue(run, run->shapeQueues[q]);
    for (uint64_t i = 0; i < run->imageSlotsInUse; ++i) {
        ImageSourceSlot* slot = &run->imageSlots[i];
        for (uint32_t m = 0; m < kImageModeQueues; ++m) {
            if (((slot->usedModes >> m) & 1) != 0) releaseQueue(run, slot->blocks[m]);
        }
        for (uint32_t k = 0; k < kSourceChainEntries && slot->chain[k] != nullptr; ++k) {
            dropImage(run->handle, slot->chain[k]);
            slot->chain[k] = nullptr;
        }
    }
}

}  // namespace velnorath
