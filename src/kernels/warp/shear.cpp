// Shear kernels (family 0x19). A position is P = 65536 x + y factor in 16.16, taken modulo
// Ws x 65536: since Ws divides 65536, u32 arithmetic that wraps gives the right column xi =
// (P >> 16) mod Ws and fraction fr = P & 65535 for any factor, with floor semantics for negative
// positions (P = -1 is column Ws - 1 with fr = 65535). The four pixels of one strip row share
// their source row and so their fraction: two strip-row loads and a shift give a = S(xi .. xi + 3)
// and b = S(xi + 1 .. xi + 4), columns wrapping.
#include "kernels/warp/shear.h"

#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {

namespace {

ShearSetup* setupOf(KernelTask* task) { return reinterpret_cast<ShearSetup*>(task->parameters + kShearSetupOffset); }

// The source's rows: strip rows by strip and row, columns and rows wrapping.
template <uint32_t kPixelShift>
struct SourceRows {
    const uint8_t* data;
    uint32_t log2Width;
    uint32_t columnMask;  // Ws - 1
    uint32_t stripMask;   // Ws / 4 - 1
    uint32_t rowMask;     // Hs - 1

    explicit SourceRows(const ImageBuffer* source)
        : data(source->data),
          log2Width(source->log2Width),
          columnMask((1u << source->log2Width) - 1),
          stripMask(((1u << source->log2Width) >> 2) - 1),
          rowMask((1u << source->log2Height) - 1) {}

    const uint8_t* stripRow(uint32_t strip, uint32_t row) const {
        return data + ((uint64_t(strip & stripMask) << 6 | tiledY(int32_t(row & rowMask), log2Width)) << kPixelShift);
    }
};

// ---- Formats: four interpolated pixels (a Quad) and how a Quad is stored ------------------------

// Four Quads of one 32-bit lane per pixel, one a column, as the four strip rows `rowBytes` apart
// that a 4 x 4 transpose of the lanes gives.
template <typename V>
inline void storeTransposedLanes(const V q[4], uint8_t* rows, uint32_t rowBytes) {
    V t[4];
    transpose4x4(q[0], q[1], q[2], q[3], t);
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) store(t[j], rows + j * rowBytes);
}

// ((a (65535 - fr)) >> 16) + ((b fr) >> 16), two unsigned high products, saturated to 32767.
struct L16Shear {
    static constexpr uint32_t kPixelShift = 1;
    static constexpr uint32_t kRowBytes = 4u << kPixelShift;  // one strip row, four pixels
    using Quad = I16x8;  // lanes 0-3
    template <uint32_t kN>
    static Quad sample(const uint8_t* first, const uint8_t* second, uint32_t fr) {
        const I16x8 a = I16x8::load64(first), b = I16x8::load64(second);
        const I16x8 s = mulHighUnsigned(laneWindow16(a, b, kN), I16x8::broadcast(int(65535 - fr))) +
                        mulHighUnsigned(laneWindow16(a, b, kN + 1), I16x8::broadcast(int(fr)));
        return minUnsigned(s, I16x8::broadcast(32767));
    }
    static void store(const Quad& q, uint8_t* out) { store64At(q, out, 0); }
    // Row j of the output block (at rows + j kRowBytes) is lane j of each column's Quad.
    static void storeTransposed(const Quad q[4], uint8_t* rows) {
        I32x4 t[4];
        transpose4x4(zeroExtendLow(q[0]), zeroExtendLow(q[1]), zeroExtendLow(q[2]), zeroExtendLow(q[3]), t);
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) store64At(packLowHalves(t[j], t[j]), rows + j * kRowBytes, 0);
    }
};

// a + (b - a) x t, t = f32(fr) x 2^-16 (exact).
struct L32fShear {
    static constexpr uint32_t kPixelShift = 2;
    static constexpr uint32_t kRowBytes = 4u << kPixelShift;  // one strip row, four pixels
    using Quad = F32x4;
    template <uint32_t kN>
    static Quad sample(const uint8_t* first, const uint8_t* second, uint32_t fr) {
        const F32x4 a = F32x4::load(first), b = F32x4::load(second);
        const F32x4 p0 = concatLanes<int(kN)>(a, b);
        const F32x4 p1 = concatLanes<int(kN + 1)>(a, b);
        const F32x4 t = F32x4::broadcast(float(fr)) * F32x4::oneOver65536();
        return addInOrder(p0, (p1 - p0) * t);
    }
    static void store(const Quad& q, uint8_t* out) { ::velnorath::store(q, out); }
    static void storeTransposed(const Quad q[4], uint8_t* rows) { storeTransposedLanes(q, rows, kRowBytes); }
};

// Per channel (((a + 1) (65535 - fr)) >> 16) + (((b + 1) fr) >> 16), never above 255.
struct Rgba8Shear {
    static constexpr uint32_t kPixelShift = 2;
    static constexpr uint32_t kRowBytes = 4u << kPixelShift;  // one strip row, four pixels
    using Quad = I32x4;  // one pixel per lane
    template <uint32_t kN>
    static Quad sample(const uint8_t* first, const uint8_t* second, uint32_t fr) {
        const I32x4 a = I32x4::load(first), b = I32x4::load(second);
        const U8x16 p0 = bitCast<U8x16>(concatShift(a, b, int(kN)));
        const U8x16 p1 = bitCast<U8x16>(concatShift(a, b, int(kN + 1)));
        const I16x8 one = I16x8::broadcast(1);
        const I16x8 w0 = I16x8::broadcast(int(65535 - fr)), w1 = I16x8::broadcast(int(fr));
        const I16x8 low = mulHighUnsigned(zeroExtendLow(p0) + one, w0) + mulHighUnsigned(zeroExtendLow(p1) + one, w1);
        const I16x8 high =
            mulHighUnsigned(zeroExtendHigh(p0) + one, w0) + mulHighUnsigned(zeroExtendHigh(p1) + one, w1);
        return bitCast<I32x4>(packToU8Saturate(low, high));
    }
    static void store(const Quad& q, uint8_t* out) { ::velnorath::store(q, out); }
    static void storeTransposed(const Quad q[4], uint8_t* rows) { storeTransposedLanes(q, rows, kRowBytes); }
};

// As L32f, channel by channel; one F32x4 per pixel. With a vector per pixel, the transpose is only
// a matter of addresses: each column's Quad is stored as it is sampled (storeColumn).
struct Rgba32fShear {
    static constexpr uint32_t kPixelShift = 4;
    static constexpr uint32_t kRowBytes = 4u << kPixelShift;  // one strip row, four pixels
    static constexpr bool kTransposesByAddress = true;
    struct Quad {
        F32x4 pixel[4];
    };
    // Pixel m (0 .. 7) of the two strip rows side by side.
    static F32x4 pixelOf(const uint8_t* first, const uint8_t* second, uint32_t m) {
        return F32x4::load(m < 4 ? first + 16 * m : second + 16 * (m - 4));
    }
    template <uint32_t kN>
    static Quad sample(const uint8_t* first, const uint8_t* second, uint32_t fr) {
        const F32x4 t = F32x4::broadcast(float(fr)) * F32x4::oneOver65536();
        Quad out;
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) {
            const F32x4 a = pixelOf(first, second, kN + i), b = pixelOf(first, second, kN + i + 1);
            out.pixel[i] = addInOrder(a, (b - a) * t);
        }
        return out;
    }
    static void store(const Quad& q, uint8_t* out) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) ::velnorath::store(q.pixel[i], out + 16 * i);
    }
    // Column i of the four rows at `rows`: row j takes pixel j of the Quad.
    static void storeColumn(const Quad& q, uint8_t* rows, uint32_t i) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) ::velnorath::store(q.pixel[j], rows + j * kRowBytes + 16 * i);
    }
};

// Formats whose transposed store needs the Quads of four columns at once.
template <typename Format>
constexpr bool transposesByAddress() {
    if constexpr (requires { Format::kTransposesByAddress; }) {
        return Format::kTransposesByAddress;
    } else {
        return false;
    }
}

// ---- Set-up -------------------------------------------------------------------------------------

// Both images in the kernel's format and the engine's layout, the source at least one strip wide
// and one band high.
bool formatsFit(const ImageBuffer* source, const ImageBuffer* output, PixelFormat format) {
    return pixelFormatOf(source->format) == format && pixelFormatOf(output->format) == format &&
           !isHostLayout(source) && !isHostLayout(output) && source->log2Width >= 2 && source->log2Height >= 4;
}

void setUpShear(KernelTask* task, PixelFormat format, bool alwaysTranspose) {
    const ShearParams* params = taskParams<ShearParams>(task);
    ShearSetup* s = setupOf(task);
    const ImageBuffer* source = task->inputs[0];
    const ImageBuffer* output = task->output;
    s->factor = uint32_t(params->factor);
    s->transpose = alwaysTranspose || params->transposeFlag != 0 ? 1u : 0u;
    s->direction = 0;
    // With the transpose the source is the transposed frame: its width is the output's height.
    const bool sizeFits = s->transpose != 0
                              ? source->log2Width == output->log2Height && source->log2Height == output->log2Width
                              : sameImageSize(source, output);
    s->valid = formatsFit(source, output, format) && sizeFits ? 1u : 0u;
}

void setUpUnitShear(KernelTask* task, PixelFormat format) {
    ShearSetup* s = setupOf(task);
    const ImageBuffer* source = task->inputs[0];
    const ImageBuffer* output = task->output;
    s->factor = 0;
    s->transpose = 0;
    s->direction = taskParams<ShearUnitParams>(task)->direction != 0 ? 1u : 0u;
    s->valid = formatsFit(source, output, format) && sameImageSize(source, output) ? 1u : 0u;
}

// The tile's 256 pixels as zeros when the source cannot be read.
bool zeroTileWithoutSource(KernelJob* job, const ShearSetup& s) {
    if (s.valid != 0) return zeroTileWithoutInput(job, job->task->inputs[0]);
    std::memset(job->outputTile, 0, (uint64_t(256) << formatBitsLog2(job->task->output->format)) >> 3);
    return true;
}

// ---- Tiles --------------------------------------------------------------------------------------

// Sixteen consecutive samples of source row `row`, the first at position P: Quad k holds those at
// P + 65536 (4k .. 4k + 3), handed to `use(k, quad)` in order. They share P's fraction and lane
// offset n = column & 3, so the five strip rows from P's strip on are read once and n picks the
// code once per run, not once per Quad.
template <typename Format, uint32_t kN, typename Use>
void sampleRunAt(const uint8_t* const strips[5], uint32_t fr, Use& use) {
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) use(k, Format::template sample<kN>(strips[k], strips[k + 1], fr));
}

template <typename Format, typename Use>
void sampleRun(const SourceRows<Format::kPixelShift>& in, uint32_t position, uint32_t row, Use use) {
    const uint32_t column = (position >> 16) & in.columnMask;
    const uint32_t fr = position & 0xFFFF;
    const uint8_t* strips[5];
    // NOTE: unrolled (here, in sampleRunAt and in the transposed stores) so that the strip pointers
    // and Quads stay in registers; -O2 would keep the loops rolled and reload them from the stack.
    if ((column >> 2) + 4 <= in.stripMask) {
        // The five strips lie inside the row, side by side: one address and fixed steps.
        const uint8_t* const first = in.stripRow(column >> 2, row);
#pragma GCC unroll 5
        for (uint32_t k = 0; k < 5; ++k) strips[k] = first + (uint64_t(64 * k) << Format::kPixelShift);
    } else {
#pragma GCC unroll 5
        for (uint32_t k = 0; k < 5; ++k) strips[k] = in.stripRow((column >> 2) + k, row);
    }
    switch (column & 3) {
        case 0:
            return sampleRunAt<Format, 0>(strips, fr, use);
        case 1:
            return sampleRunAt<Format, 1>(strips, fr, use);
        case 2:
            return sampleRunAt<Format, 2>(strips, fr, use);
        default:
            return sampleRunAt<Format, 3>(strips, fr, use);
    }
}

// Asks the caches for the source lines of the transposed tile below: output rows y1 .. y1 + 15 of
// columns x0 .. x0 + 15 read source rows x0 .. x0 + 15, five strips each from the strip of
// position 65536 y1 + x factor. The tiles of a column are walked downward and the source band is
// read nowhere else, so with a whole line per strip row (16-byte pixels) the 80 lines would
// otherwise come from memory one miss at a time. A hint only: a prefetch never faults, and
// stripRow keeps the addresses inside the source.
template <uint32_t kPixelShift>
void prefetchTileBelow(const SourceRows<kPixelShift>& in, uint32_t x0, uint32_t y1, uint32_t factor) {
    for (uint32_t x = x0; x < x0 + 16; ++x) {
        const uint32_t first = ((y1 << 16) + x * factor) >> 18;
        for (uint32_t k = 0; k < 5; ++k) __builtin_prefetch(in.stripRow(first + k, x));
    }
}

// Output (x, y) = interpolation at P(x, y) = 65536 x + y factor on source row y; with the
// transpose, P(x, y) = 65536 y + x factor on source row x. Either way a tile row (or, transposed,
// a tile column) is one run of sixteen samples.
// NOTE: flatten inlines sampleRun, which -O2 leaves called; called, it hands its Quads back through
// memory.
template <typename Format>
[[gnu::flatten]] void shearTile(KernelJob* job) {
    using Quad = typename Format::Quad;
    const ShearSetup& s = *setupOf(job->task);
    if (zeroTileWithoutSource(job, s)) return;
    const SourceRows<Format::kPixelShift> in(job->task->inputs[0]);
    const uint32_t x0 = 16 * job->tileX, y0 = 16 * job->tileY;
    uint8_t* tile = job->outputTile;
    const auto at = [&](uint32_t strip, uint32_t r) { return tile + ((strip * 64 + r * 4) << Format::kPixelShift); };
    if (s.transpose == 0) {
        for (uint32_t r = 0; r < 16; ++r) {
            const uint32_t y = y0 + r;
            sampleRun<Format>(in, (x0 << 16) + y * s.factor, y,
                              [&](uint32_t strip, const Quad& q) { Format::store(q, at(strip, r)); });
        }
        return;
    }
    if constexpr (Format::kRowBytes >= 64) prefetchTileBelow<Format::kPixelShift>(in, x0, y0 + 16, s.factor);
    for (uint32_t strip = 0; strip < 4; ++strip) {
        // Output columns x .. x + 3 of the strip are the runs of source rows x .. x + 3; output
        // rows 4k .. 4k + 3 of them transpose Quad k of the four runs.
        const uint32_t x = x0 + 4 * strip;
        if constexpr (transposesByAddress<Format>()) {
            for (uint32_t i = 0; i < 4; ++i) {
                sampleRun<Format>(in, (y0 << 16) + (x + i) * s.factor, x + i,
                                  [&](uint32_t k, const Quad& q) { Format::storeColumn(q, at(strip, 4 * k), i); });
            }
        } else {
            Quad run[4][4];
#pragma GCC unroll 4
            for (uint32_t i = 0; i < 4; ++i) {
                sampleRun<Format>(in, (y0 << 16) + (x + i) * s.factor, x + i,
                                  [&run, i](uint32_t k, const Quad& q) { run[i][k] = q; });
            }
#pragma GCC unroll 4
            for (uint32_t k = 0; k < 4; ++k) {
                const Quad columns[4] = {run[0][k], run[1][k], run[2][k], run[3][k]};
                Format::storeTransposed(columns, at(strip, 4 * k));
            }
        }
    }
}

// Row r of a unit-shear tile: its sixteen pixels are pixels n .. n + 15 of the five source strip
// rows from `strips[0]` on, n = column & 3 known when compiled, each output strip row one window of
// two of them. The pixels are copied by lanes, so every bit stays.
template <uint32_t kPixelShift, int kN>
void unitShearRow(const uint8_t* const strips[5], uint8_t* out) {
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
        uint8_t* const row = out + ((k * 64) << kPixelShift);
        if constexpr (kPixelShift == 1) {
            store64At(laneWindow16(I16x8::load64(strips[k]), I16x8::load64(strips[k + 1]), kN), row, 0);
        } else {
            store(bitCast<I32x4>(concatLanes<kN>(F32x4::load(strips[k]), F32x4::load(strips[k + 1]))), row);
        }
    }
}

// Output (x, y) = S((x + y) mod W, y) with a non-zero direction, S((x - y) mod W, y) with 0. A tile
// row reads one run of its source row, so its lane offset picks the code once for all four strips.
template <uint32_t kPixelShift>
void unitShearTile(KernelJob* job) {
    const ShearSetup& s = *setupOf(job->task);
    if (zeroTileWithoutSource(job, s)) return;
    const SourceRows<kPixelShift> in(job->task->inputs[0]);
    const uint32_t x0 = 16 * job->tileX, y0 = 16 * job->tileY;
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t y = y0 + r;
        const uint32_t column = (s.direction != 0 ? x0 + y : x0 - y) & in.columnMask;
        const uint8_t* strips[5];
        // NOTE: unrolled so that the strip pointers stay in registers; -O2 keeps the loops rolled.
        if ((column >> 2) + 4 <= in.stripMask) {
            // The five strips lie inside the row, side by side: one address and fixed steps.
            const uint8_t* const first = in.stripRow(column >> 2, y);
#pragma GCC unroll 5
            for (uint32_t k = 0; k < 5; ++k) strips[k] = first + (uint64_t(64 * k) << kPixelShift);
        } else {
#pragma GCC unroll 5
            for (uint32_t k = 0; k < 5; ++k) strips[k] = in.stripRow((column >> 2) + k, y);
        }
        uint8_t* const out = job->outputTile + ((r * 4) << kPixelShift);
        switch (column & 3) {
            case 0:
                unitShearRow<kPixelShift, 0>(strips, out);
                break;
            case 1:
                unitShearRow<kPixelShift, 1>(strips, out);
                break;
            case 2:
                unitShearRow<kPixelShift, 2>(strips, out);
                break;
            default:
                unitShearRow<kPixelShift, 3>(strips, out);
                break;
        }
    }
}

template <typename Format, PixelFormat kFormat, bool kAlwaysTranspose = false>
void shearEntry(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpShear(job->task, kFormat, kAlwaysTranspose);
    if ((job->phase & PhaseTile) != 0) shearTile<Format>(job);
}

template <uint32_t kPixelShift, PixelFormat kFormat>
void unitShearEntry(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpUnitShear(job->task, kFormat);
    if ((job->phase & PhaseTile) != 0) unitShearTile<kPixelShift>(job);
}

}  // namespace

void shearL16(KernelJob* job) { shearEntry<L16Shear, PixelFormat::L16>(job); }
void shearL32f(KernelJob* job) { shearEntry<L32fShear, PixelFormat::L32f>(job); }
void shearRgba8(KernelJob* job) { shearEntry<Rgba8Shear, PixelFormat::Rgba8>(job); }
void shearRgba32f(KernelJob* job) { shearEntry<Rgba32fShear, PixelFormat::Rgba32f>(job); }
void shearTransposedL16(KernelJob* job) { shearEntry<L16Shear, PixelFormat::L16, true>(job); }
void shearTransposedL32f(KernelJob* job) { shearEntry<L32fShear, PixelFormat::L32f, true>(job); }
void shearTransposedRgba8(KernelJob* job) { shearEntry<Rgba8Shear, PixelFormat::Rgba8, true>(job); }
void shearTransposedRgba32f(KernelJob* job) { shearEntry<Rgba32fShear, PixelFormat::Rgba32f, true>(job); }
void shearUnitL16(KernelJob* job) { unitShearEntry<1, PixelFormat::L16>(job); }
void shearUnitL32f(KernelJob* job) { unitShearEntry<2, PixelFormat::L32f>(job); }

}  // namespace velnorath
