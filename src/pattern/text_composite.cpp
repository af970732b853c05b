#include "pattern/text_composite.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {
namespace {

constexpr float kOneOver255 = 1.0f / 255.0f;  // k

// The 15-bit form of a byte: (b << 7) | (b >> 1).
constexpr uint32_t widen15(uint32_t b) { return (b << 7) | (b >> 1); }

// The set-up values after the record.
struct alignas(16) TextCompositeSetup {
    const uint8_t* coverage;  // the bitmap's first byte; null without data
    const uint8_t* ramp;      // the ramp table; null without one (entries are then computed per pixel)
    uint64_t pitch;           // bitmap row pitch in bytes
    uint64_t stride16;        // 16 rows of the bitmap
    uint32_t x0, y0, x1, y1;  // the rectangle in tiles, compared unsigned
    uint32_t columns, rows;   // tiles the bitmap holds
    uint32_t flip;            // placeTextL16: 0xFF when the text is darker than the background
    uint32_t lo, dPlusOne;    // placeTextL16: min(B, T), |T - B| + 1; mixTextL16: T in lo
    uint32_t alphaPlusOne;    // mixTextRgba8: a15 + 1
    uint32_t text15[4];       // mixTextRgba8: t15 of R, G, B and 32767 for alpha
    float text[4];            // mix float kernels: the text words
};
inline constexpr uint32_t kSetupOffset = 64;
static_assert(sizeof(TextCompositeParams) <= kSetupOffset);
static_assert(kSetupOffset + sizeof(TextCompositeSetup) <= kKernelParameterAreaSize);

const TextCompositeParams& paramsOf(const KernelTask* task) { return *taskParams<TextCompositeParams>(task); }
TextCompositeSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<TextCompositeSetup*>(task->parameters + kSetupOffset);
}

// ---- Ramp entries ------------------------------------------------------------------------------

// 16-bit ramp from lo over d + 1 steps: lo + ((257 (c ^ flip)) (d + 1)) >> 16, unsigned.
uint32_t ramp15(uint32_t c, uint32_t flip, uint32_t lo, uint32_t dPlusOne) {
    return lo + ((257u * (c ^ flip) * dPlusOne) >> 16);
}

// One channel of placeTextRgba8 from bytes b and t: through the 15-bit ramp and back.
uint32_t rampByte(uint32_t c, uint32_t b, uint32_t t) {
    const uint32_t b15 = widen15(b), t15 = widen15(t);
    const uint32_t lo = b15 < t15 ? b15 : t15;
    const uint32_t d = b15 > t15 ? b15 - t15 : t15 - b15;
    const uint32_t v = ramp15(c, b15 > t15 ? 0xFFu : 0u, lo, d + 1);
    return (v + 64 < 32767 ? v + 64 : 32767) >> 7;
}

uint32_t rampRgba8(const TextCompositeParams& p, uint32_t c) {
    uint32_t pixel = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
        pixel |= rampByte(c, (p.backgroundPacked >> (8 * ch)) & 0xFF, (p.textPacked >> (8 * ch)) & 0xFF) << (8 * ch);
    return pixel;
}

// (1 - t) B + t T, t = f32(c) k.
float rampL32f(const TextCompositeParams& p, uint32_t c) {
    const float t = float(c) * kOneOver255;
    return (1.0f - t) * p.background[0] + t * p.text[0];
}

// t (T - B) + B per channel.
F32x4 rampRgba32f(const TextCompositeParams& p, uint32_t c) {
    const F32x4 t = F32x4::broadcast(float(c) * kOneOver255);
    const F32x4 b = F32x4::load(p.background);
    return t * (F32x4::load(p.text) - b) + b;
}

// ---- Set-up ------------------------------------------------------------------------------------

// The bitmap's place and the rectangle, common to all eight kernels; the ramp when rampBytes > 0
// and input 2 holds that many bytes.
TextCompositeSetup* setUpCommon(KernelTask* task, uint32_t rampBytes) {
    const TextCompositeParams& p = paramsOf(task);
    TextCompositeSetup* s = setupOf(task);
    *s = TextCompositeSetup{};
    const ImageBuffer* bitmap = task->inputs[1];
    if (bitmap->data != nullptr && bitmap->format == kTextCoverageFormat) {
        s->coverage = bitmap->data;
        s->pitch = uint64_t(1) << bitmap->log2Width;
        s->stride16 = s->pitch * 16;
        s->columns = imageWidth(bitmap) >> 4;
        s->rows = imageHeight(bitmap) >> 4;
    }
    s->x0 = uint32_t(p.tileX0), s->y0 = uint32_t(p.tileY0);
    s->x1 = uint32_t(p.tileX1), s->y1 = uint32_t(p.tileY1);
    const ImageBuffer* ramp = task->inputs[2];
    if (rampBytes != 0 && ramp->data != nullptr && imageByteSize(ramp) >= rampBytes) s->ramp = ramp->data;
    return s;
}

// The bitmap row of pixel row r of tile (tx, ty), or null when the tile takes the outside path.
const uint8_t* coverageTile(const TextCompositeSetup* s, uint32_t tx, uint32_t ty) {
    if (!(tx >= s->x0 && tx < s->x1 && ty >= s->y0 && ty < s->y1)) return nullptr;
    const uint32_t column = tx - s->x0, row = ty - s->y0;
    if (s->coverage == nullptr || column >= s->columns || row >= s->rows) return nullptr;
    return s->coverage + uint64_t(row) * s->stride16 + uint64_t(column) * 16;
}

// The set-up of a place kernel with a ramp: the common values, then the ramp's 256 entries where
// the task has room for the table (without one they are computed per pixel).
template <typename Entry, typename Ramp>
void setUpRamp(KernelTask* task, uint32_t rampBytes, Ramp ramp) {
    TextCompositeSetup* s = setUpCommon(task, rampBytes);
    if (s->ramp == nullptr) return;
    auto* table = const_cast<uint8_t*>(s->ramp);
    for (uint32_t c = 0; c < 256; ++c) {
        const Entry entry = ramp(paramsOf(task), c);
        std::memcpy(table + sizeof(Entry) * c, &entry, sizeof(Entry));
    }
}

// Pixel (x, r) of a tile in the micro-tiled order: strips of 4 columns, 16 rows each.
constexpr uint32_t tileIndex(uint32_t x, uint32_t r) { return (x & 3) | (r << 2) | ((x >> 2) << 6); }

// The input tile, or a zero tile when the input has no data.
const uint8_t* inputTileOrZero(const KernelJob* job, uint8_t* zeros, uint32_t bytes) {
    if (job->inputTiles[0] != nullptr) return job->inputTiles[0];
    std::memset(zeros, 0, bytes);
    return zeros;
}

// The coverage of a mix kernel's tile, with *in its input tile (zeros, in `zeros`, when the input
// has no data); null once a tile outside the text has been written as its input.
[[gnu::always_inline]] inline const uint8_t* mixTileCoverage(KernelJob* job, uint8_t* zeros, uint32_t bytes,
                                                             const uint8_t** in) {
    *in = inputTileOrZero(job, zeros, bytes);
    const uint8_t* coverage = coverageTile(setupOf(job->task), job->tileX, job->tileY);
    if (coverage == nullptr) std::memmove(job->outputTile, *in, bytes);
    return coverage;
}

void fillTile(uint8_t* out, uint32_t bytes, const void* pattern) {
    const I32x4 v = I32x4::load(pattern);
    for (uint32_t i = 0; i < bytes; i += 16) store(v, out + i);
}

// Coverage of the 16 pixels of row r as two vectors of 16-bit lanes: columns 0-7 and 8-15.
void coverageRow16(const uint8_t* tileRow, I16x8* left, I16x8* right) {
    const U8x16 c = U8x16::load(tileRow);
    *left = zeroExtendLow(c);
    *right = zeroExtendHigh(c);
}

// Coverage of four pixels as 32-bit lanes; reads those four bytes only (a row of the bitmap's last
// tile column may end the bitmap).
I32x4 coverage4(const uint8_t* bytes) {
    uint32_t four;
    std::memcpy(&four, bytes, 4);
    return zeroExtendBytes0To3(bitCast<U8x16>(I32x4::fromScalar(int32_t(four))));
}

// Stores 8 16-bit pixels of row r, columns 8h .. 8h + 7: two strips of four.
void storeRow8L16(uint8_t* out, uint32_t r, uint32_t h, I16x8 v) {
    store64At(v, out, int32_t(2 * tileIndex(8 * h, r)));
    store64At(shiftBytesRight<8>(v), out, int32_t(2 * tileIndex(8 * h + 4, r)));
}
I16x8 loadRow8L16(const uint8_t* in, uint32_t r, uint32_t h) {
    const I16x8 a = I16x8::load64At(in, int32_t(2 * tileIndex(8 * h, r)));
    const I16x8 b = I16x8::load64At(in, int32_t(2 * tileIndex(8 * h + 4, r)));
    return a | shiftBytesLeft<8>(b);
}

}  // namespace

// ---- Place kernels -----------------------------------------------------------------------------

void placeTextL16(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) {
        TextCompositeSetup* s = setUpCommon(task, 0);
        const uint32_t b = paramsOf(task).backgroundPacked, t = paramsOf(task).textPacked;
        s->flip = t < b ? 0xFFu : 0u;
        s->lo = (b < t ? b : t) & 0xFFFF;
        s->dPlusOne = ((b > t ? b - t : t - b) + 1) & 0xFFFF;
    }
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    const uint8_t* coverage = coverageTile(s, job->tileX, job->tileY);
    uint8_t* out = job->outputTile;
    if (coverage == nullptr) {
        const uint32_t b = paramsOf(task).backgroundPacked & 0xFFFF;
        const uint32_t word[4] = {b | b << 16, b | b << 16, b | b << 16, b | b << 16};
        fillTile(out, 512, word);
        return;
    }
    // v = lo + ((257 (c ^ flip)) (d + 1)) >> 16: one unsigned high multiply.
    const I16x8 flip = I16x8::broadcast(int(s->flip));
    const I16x8 lo = I16x8::broadcast(int(s->lo));
    const I16x8 dPlusOne = I16x8::broadcast(int(s->dPlusOne));
    const I16x8 k257 = I16x8::broadcast(257);
    for (uint32_t r = 0; r < 16; ++r) {
        I16x8 c[2];
        coverageRow16(coverage + r * s->pitch, &c[0], &c[1]);
        for (uint32_t h = 0; h < 2; ++h) {
            const I16x8 w = (c[h] ^ flip) * k257;
            storeRow8L16(out, r, h, lo + mulHighUnsigned(w, dPlusOne));
        }
    }
}

void placeTextL32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUpRamp<float>(task, kTextRampBytesL32f, rampL32f);
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    const uint8_t* coverage = coverageTile(s, job->tileX, job->tileY);
    auto* out = reinterpret_cast<float*>(job->outputTile);
    if (coverage == nullptr) {
        const float b = paramsOf(task).background[0];  // a gray node's level, in word 0
        const float words[4] = {b, b, b, b};
        fillTile(job->outputTile, 1024, words);
        return;
    }
    const auto* ramp = reinterpret_cast<const float*>(s->ramp);
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t* row = coverage + r * s->pitch;
        for (uint32_t x = 0; x < 16; ++x)
            out[tileIndex(x, r)] = ramp != nullptr ? ramp[row[x]] : rampL32f(paramsOf(task), row[x]);
    }
}

void placeTextRgba8(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUpRamp<uint32_t>(task, kTextRampBytesRgba8, rampRgba8);
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    const uint8_t* coverage = coverageTile(s, job->tileX, job->tileY);
    if (coverage == nullptr) {
        const uint32_t b = paramsOf(task).backgroundPacked;
        const uint32_t word[4] = {b, b, b, b};
        fillTile(job->outputTile, 1024, word);
        return;
    }
    const auto* ramp = reinterpret_cast<const uint32_t*>(s->ramp);
    auto* out = reinterpret_cast<uint32_t*>(job->outputTile);
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t* row = coverage + r * s->pitch;
        for (uint32_t x = 0; x < 16; x += 4) {
            const I32x4 c = coverage4(row + x);
            I32x4 v;
            if (ramp != nullptr) {
                v = gather(ramp, c);
            } else {
                v = I32x4::set(
                    int32_t(rampRgba8(paramsOf(task), row[x])), int32_t(rampRgba8(paramsOf(task), row[x + 1])),
                    int32_t(rampRgba8(paramsOf(task), row[x + 2])), int32_t(rampRgba8(paramsOf(task), row[x + 3])));
            }
            store(v, out + tileIndex(x, r));
        }
    }
}

void placeTextRgba32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUpRamp<F32x4>(task, kTextRampBytesRgba32f, rampRgba32f);
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    const uint8_t* coverage = coverageTile(s, job->tileX, job->tileY);
    if (coverage == nullptr) {
        fillTile(job->outputTile, 4096, paramsOf(task).background);
        return;
    }
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t* row = coverage + r * s->pitch;
        for (uint32_t x = 0; x < 16; ++x) {
            const F32x4 v =
                s->ramp != nullptr ? F32x4::load(s->ramp + 16 * row[x]) : rampRgba32f(paramsOf(task), row[x]);
            store(v, job->outputTile + 16 * tileIndex(x, r));
        }
    }
}

// ---- Mix kernels -------------------------------------------------------------------------------

void mixTextL16(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUpCommon(task, 0)->lo = paramsOf(task).textPacked & 0xFFFF;
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    alignas(16) uint8_t zeros[512];
    const uint8_t* in = nullptr;
    const uint8_t* coverage = mixTileCoverage(job, zeros, 512, &in);
    if (coverage == nullptr) return;
    // lo = min(I, T), d = |I - T|, w = 257 (I > T ? 255 - c : c), v = lo + (w (d + 1)) >> 16.
    const I16x8 t = I16x8::broadcast(int(s->lo));
    const I16x8 k255 = I16x8::broadcast(255), k257 = I16x8::broadcast(257), one = I16x8::broadcast(1);
    for (uint32_t r = 0; r < 16; ++r) {
        I16x8 c[2];
        coverageRow16(coverage + r * s->pitch, &c[0], &c[1]);
        for (uint32_t h = 0; h < 2; ++h) {
            const I16x8 i = loadRow8L16(in, r, h);
            const I16x8 flip = cmpGt(i, t) & k255;
            const I16x8 w = (c[h] ^ flip) * k257;
            const I16x8 d = absDiffSaturate(i, t);
            storeRow8L16(job->outputTile, r, h, min(i, t) + mulHighUnsigned(w, d + one));
        }
    }
}

void mixTextL32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) std::memcpy(setUpCommon(task, 0)->text, paramsOf(task).text, 16);
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    alignas(16) uint8_t zeros[1024];
    const uint8_t* in = nullptr;
    const uint8_t* coverage = mixTileCoverage(job, zeros, 1024, &in);
    if (coverage == nullptr) return;
    // (f32(c) (T - I)) k + I.
    const F32x4 t = F32x4::broadcast(s->text[0]);
    const F32x4 k = F32x4::broadcast(kOneOver255);
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t* row = coverage + r * s->pitch;
        for (uint32_t x = 0; x < 16; x += 4) {
            const F32x4 c = toF32x4(coverage4(row + x));
            const uint32_t at = 4 * tileIndex(x, r);
            const F32x4 i = F32x4::load(in + at);
            store((c * (t - i)) * k + i, job->outputTile + at);
        }
    }
}

void mixTextRgba8(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) {
        TextCompositeSetup* s = setUpCommon(task, 0);
        const uint32_t t = paramsOf(task).textPacked;
        for (uint32_t ch = 0; ch < 3; ++ch) s->text15[ch] = widen15((t >> (8 * ch)) & 0xFF);
        s->text15[3] = 32767;
        s->alphaPlusOne = widen15(t >> 24) + 1;
    }
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    alignas(16) uint8_t zeros[1024];
    const uint8_t* in = nullptr;
    const uint8_t* coverage = mixTileCoverage(job, zeros, 1024, &in);
    if (coverage == nullptr) return;
    // cc = ((257 c) (a15 + 1)) >> 16, cc16 = cc << 1 | cc >> 14; per channel w = cc16, or its
    // complement when I > T; v = min(I, T) + (w (|I - T| + 1)) >> 16; byte = min(v + 64, 32767) >> 7.
    const I16x8 t = I16x8::set(int(s->text15[0]), int(s->text15[1]), int(s->text15[2]), int(s->text15[3]),
                               int(s->text15[0]), int(s->text15[1]), int(s->text15[2]), int(s->text15[3]));
    const I16x8 alphaPlusOne = I16x8::broadcast(int(s->alphaPlusOne));
    const I16x8 k257 = I16x8::broadcast(257), one = I16x8::broadcast(1), k64 = I16x8::broadcast(64);
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t* row = coverage + r * s->pitch;
        for (uint32_t x = 0; x < 16; x += 4) {
            const uint32_t at = 4 * tileIndex(x, r);
            const U8x16 bytes = U8x16::load(in + at);
            I16x8 result[2];
            for (uint32_t h = 0; h < 2; ++h) {
                const I16x8 b = h == 0 ? zeroExtendLow(bytes) : zeroExtendHigh(bytes);
                const I16x8 i = shiftLeft<7>(b) | shiftRight<1>(b);
                const int c0 = row[x + 2 * h], c1 = row[x + 2 * h + 1];
                const I16x8 c = I16x8::set(c0, c0, c0, c0, c1, c1, c1, c1);
                const I16x8 cc = mulHighUnsigned(c * k257, alphaPlusOne);
                const I16x8 cc16 = shiftLeft<1>(cc) | shiftRight<14>(cc);
                const I16x8 w = cc16 ^ cmpGt(i, t);
                const I16x8 v = min(i, t) + mulHighUnsigned(w, absDiffSaturate(i, t) + one);
                result[h] = shiftRight<7>(addSaturate(v, k64));
            }
            store(packToU8Saturate(result[0], result[1]), job->outputTile + at);
        }
    }
}

void mixTextRgba32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) std::memcpy(setUpCommon(task, 0)->text, paramsOf(task).text, 16);
    if ((job->phase & PhaseTile) == 0) return;
    const TextCompositeSetup* s = setupOf(task);
    alignas(16) uint8_t zeros[4096];
    const uint8_t* in = nullptr;
    const uint8_t* coverage = mixTileCoverage(job, zeros, 4096, &in);
    if (coverage == nullptr) return;
    // t (T - I) + I per channel, t = f32(c) k.
    const F32x4 text = F32x4::load(s->text);
    for (uint32_t r = 0; r < 16; ++r) {
        const uint8_t* row = coverage + r * s->pitch;
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t at = 16 * tileIndex(x, r);
            const F32x4 t = F32x4::broadcast(float(row[x]) * kOneOver255);
            const F32x4 i = F32x4::load(in + at);
            store(t * (text - i) + i, job->outputTile + at);
        }
    }
}

}  // namespace velnorath
