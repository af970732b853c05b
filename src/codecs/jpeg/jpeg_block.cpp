#include "codecs/jpeg/jpeg_block.h"

#include <cstring>

#include "image/simd.h"

namespace velnorath {
namespace {

// Arithmetic right shift of a wrapped 32-bit value.
inline int32_t shiftRightSigned(uint32_t v, uint32_t n) { return int32_t(v) >> n; }

I32x4 constant(int32_t c) { return I32x4::broadcast(c); }

// The pass's own rounding of stage 1 and 2 products: none in the row pass, (p + 4) >> 3 in the
// column pass, whose inputs carry 3 more fraction bits.
template <bool kColumnPass>
inline I32x4 scaled(I32x4 p) {
    if constexpr (kColumnPass) {
        return shiftRightArithmetic<3>(p);
    } else {
        return p;
    }
}

// (a, b) as one 16-bit pair per lane, for lanes that fit in 16 bits.
inline I16x8 pairLanes(I32x4 a, I32x4 b) { return bitCast<I16x8>((a & constant(0xFFFF)) | shiftLeft<16>(b)); }

// c0 a + c1 b per lane, the pairs of pairLanes(a, b) against (c0, c1) by PMADDWD.
inline I32x4 weighPair(I16x8 pair, int16_t c0, int16_t c1) {
    return mulAddPairs(pair, I16x8::set(c0, c1, c0, c1, c0, c1, c0, c1));
}

// True when every lane of the vectors is in -32768..32767: v + 2^15 is then below 2^16.
inline bool fitInt16(const I32x4* v, uint32_t count) {
    I32x4 any = constant(0);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < count; ++i) any = any | (v[i] + constant(32768));
    return allLanesEqual(shiftRight<16>(any), constant(0));
}

// One pass of the inverse DCT over four lines at once, one line per lane. The eight inputs come
// in butterfly order (positions 0, 4, 6, 2, 1, 7, 5, 3 of the line); the outputs in natural order,
// shifted (>> 8 in the row pass, >> 14 in the column pass). With kPairs, inputs 2-7 fit in 16
// bits and each rotation takes two 16-bit pair products: c (a + b) + d a = (c + d) a + c b has no
// wrap there, so both forms give the same sums.
template <bool kColumnPass, bool kPairs>
inline void transformLines(const I32x4 in[8], I32x4 out[8]) {
    const I32x4 bias = constant(kColumnPass ? 4 : 0);
    // x0 = (in0 << 11) + 128 and x1 = in4 << 11 for rows, (in0 << 8) + 8192 and in4 << 8 for columns.
    I32x4 x0, x1;
    if constexpr (kColumnPass) {
        x0 = shiftLeft<8>(in[0]) + constant(8192);
        x1 = shiftLeft<8>(in[1]);
    } else {
        x0 = shiftLeft<11>(in[0]) + constant(128);
        x1 = shiftLeft<11>(in[1]);
    }
    I32x4 x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
    I32x4 x8;

    if constexpr (kPairs) {
        // The rotations of stages 1 and 2 below, each as one pair product.
        const I16x8 p45 = pairLanes(x4, x5), p67 = pairLanes(x6, x7), p23 = pairLanes(x2, x3);
        x4 = scaled<kColumnPass>(weighPair(p45, 565 + 2276, 565) + bias);
        x5 = scaled<kColumnPass>(weighPair(p45, 565, 565 - 3406) + bias);
        x6 = scaled<kColumnPass>(weighPair(p67, 2408 - 799, 2408) + bias);
        x7 = scaled<kColumnPass>(weighPair(p67, 2408, 2408 - 4017) + bias);
        x2 = scaled<kColumnPass>(weighPair(p23, 1108 - 3784, 1108) + bias);
        x3 = scaled<kColumnPass>(weighPair(p23, 1108, 1108 + 1568) + bias);
        x8 = x0 + x1;
        x0 = x0 - x1;
    } else {
        // Stage 1: the odd part's rotations.
        x8 = constant(565) * (x4 + x5) + bias;
        x4 = scaled<kColumnPass>(x8 + constant(2276) * x4);
        x5 = scaled<kColumnPass>(x8 - constant(3406) * x5);
        x8 = constant(2408) * (x6 + x7) + bias;
        x6 = scaled<kColumnPass>(x8 - constant(799) * x6);
        x7 = scaled<kColumnPass>(x8 - constant(4017) * x7);
        // Stage 2: the even part's rotation.
        x8 = x0 + x1;
        x0 = x0 - x1;
        x1 = constant(1108) * (x3 + x2) + bias;
        x2 = scaled<kColumnPass>(x1 - constant(3784) * x2);
        x3 = scaled<kColumnPass>(x1 + constant(1568) * x3);
    }
    // Stage 2: the odd part's butterflies.
    x1 = x4 + x6;
    x4 = x4 - x6;
    x6 = x5 + x7;
    x5 = x5 - x7;
    // Stage 3: x2 = (181 (x4 + x5) + 128) >> 8, x4 = (181 (x4 - x5) + 128) >> 8 (181 / 256 ~ 1 / sqrt 2).
    x7 = x8 + x3;
    x8 = x8 - x3;
    x3 = x0 + x2;
    x0 = x0 - x2;
    x2 = shiftRightArithmetic<8>(constant(181) * (x4 + x5) + constant(128));
    x4 = shiftRightArithmetic<8>(constant(181) * (x4 - x5) + constant(128));

    const I32x4 sums[8] = {x7 + x1, x3 + x2, x0 + x4, x8 + x6, x8 - x6, x0 - x4, x3 - x2, x7 - x1};
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) {
        out[i] = kColumnPass ? shiftRightArithmetic<14>(sums[i]) : shiftRightArithmetic<8>(sums[i]);
    }
}

}  // namespace

namespace {

// The block's coefficients with the tables it is given: kLookups takes the DC symbol through the
// fast lookup and each AC coefficient through the JpegAcValueLookup first, the others through the
// fast (or full) symbol lookup and the magnitude bits after it. Both give the same symbols, values
// and bits consumed. Each coefficient takes one refill: its code and magnitude are at most 31 bits.
// The reader is a local copy while the block decodes: the coefficient stores could alias its
// count, which would otherwise go through memory between every two coefficients.
template <bool kLookups>
bool decodeCoefficients(JpegBitReader* stream, const JpegComponentTables& tables, uint32_t* dcPrediction,
                        int32_t block[64]) {
    // Sixteen vector stores: a memset of the block compiles to REP STOSQ, whose start-up took a
    // tenth of the block's time.
#pragma GCC unroll 16
    for (uint32_t i = 0; i < 64; i += 4) store(constant(0), block + i);
    JpegBitReader local = *stream;
    JpegBitReader* reader = &local;
    refillJpegBits(reader);
    const uint32_t dcSymbol =
        kLookups ? takeJpegSymbolFast(reader, tables.fastDc, tables.dc) : takeJpegSymbol(reader, tables.dc);
    *dcPrediction += takeJpegValue(reader, dcSymbol & 15);
    block[0] = int32_t(*dcPrediction * tables.quant[0]);

    uint32_t acBits = 0;
    uint32_t k = 0;
    for (;;) {
        refillJpegBits(reader);
        uint32_t entry = kLookups ? tables.acValues[peekJpegBits(reader, kJpegAcValueBits)] : 0;
        uint32_t value, step;
        if (entry != 0) {
            reader->count -= entry & 0xFF;
            value = uint32_t(int32_t(entry) >> 16);
            step = (entry >> 8) & 0xFF;
        } else {
            // rs = run << 4 | size; 0x00 ends the block, 0xF0 skips 16 zeros.
            const uint32_t rs =
                kLookups ? takeJpegSymbolFast(reader, tables.fastAc, tables.ac) : takeJpegSymbol(reader, tables.ac);
            value = takeJpegValue(reader, rs & 15);
            step = rs == 0 ? kJpegAcEndOfBlockStep : (rs >> 4) + 1;
        }
        k += step;
        if (k > 63) break;  // the end of block, or a run past the block's end: nothing is stored
        const uint32_t slot = JpegZigZagToSlot[k];
        const uint32_t coefficient = value * tables.quant[slot];
        block[slot] = int32_t(coefficient);
        acBits |= coefficient;
        if (k == 63) break;
    }
    *stream = local;
    return acBits != 0;
}

}  // namespace

bool decodeJpegBlock(JpegBitReader* reader, const JpegComponentTables& tables, uint32_t* dcPrediction,
                     int32_t block[64]) {
    if (tables.fastDc != nullptr && tables.fastAc != nullptr && tables.acValues != nullptr) {
        return decodeCoefficients<true>(reader, tables, dcPrediction, block);
    }
    return decodeCoefficients<false>(reader, tables, dcPrediction, block);
}

void inverseDctJpegBlock(const int32_t block[64], uint32_t stride, uint8_t* out) {
    // Rows: each half of the block is eight vectors of four rows, already in butterfly order.
    I32x4 rows[2][8];
#pragma GCC unroll 8
    for (uint32_t half = 0; half < 2; ++half) {
        I32x4 in[8];
#pragma GCC unroll 8
        for (uint32_t i = 0; i < 8; ++i) in[i] = I32x4::load(block + half * 32 + i * 4);
        if (fitInt16(in + 2, 6)) {
            transformLines<false, true>(in, rows[half]);
        } else {
            transformLines<false, false>(in, rows[half]);
        }
    }
    // Columns: rows[half][c] holds column c of four rows; transposing 4 x 4 quarters gives row
    // vectors of four columns, taken in butterfly order 0, 4, 6, 2, 1, 7, 5, 3.
    I32x4 samples[2][8];
#pragma GCC unroll 8
    for (uint32_t group = 0; group < 2; ++group) {
        I32x4 top[4], bottom[4];
        transpose4x4(rows[0][4 * group], rows[0][4 * group + 1], rows[0][4 * group + 2], rows[0][4 * group + 3], top);
        transpose4x4(rows[1][4 * group], rows[1][4 * group + 1], rows[1][4 * group + 2], rows[1][4 * group + 3],
                     bottom);
        const I32x4 in[8] = {top[0], bottom[0], bottom[2], top[2], top[1], bottom[3], bottom[1], top[3]};
        if (fitInt16(in + 2, 6)) {
            transformLines<true, true>(in, samples[group]);
        } else {
            transformLines<true, false>(in, samples[group]);
        }
    }
    // Level shift, then the two saturating packs clamp to 0..255.
    const I32x4 levelShift = constant(128);
#pragma GCC unroll 8
    for (uint32_t k = 0; k < 8; ++k) {
        const I16x8 words = packToI16Saturate(samples[0][k] + levelShift, samples[1][k] + levelShift);
        store64At(packToU8Saturate(words, words), out, int32_t(k * stride));
    }
}

void reconstructJpegBlock(JpegBitReader* reader, const JpegComponentTables& tables, uint32_t* dcPrediction,
                          uint32_t stride, uint8_t* out) {
    alignas(16) int32_t block[64];
    if (decodeJpegBlock(reader, tables, dcPrediction, block)) {
        inverseDctJpegBlock(block, stride, out);
        return;
    }
    // Only the DC value d: the row pass gives ((d << 11) + 128) >> 8 in row 0 and 0 elsewhere, the
    // column pass (that value << 8) + 8192 >> 14 in every sample, wrapping as the full transform does.
    const int32_t row = shiftRightSigned((uint32_t(block[0]) << 11) + 128, 8);
    const int32_t sample = shiftRightSigned((uint32_t(row) << 8) + 8192, 14) + 128;
    const uint8_t value = uint8_t(sample < 0 ? 0 : sample > 255 ? 255 : sample);
    for (uint32_t k = 0; k < 8; ++k) std::memset(out + uint64_t(k) * stride, value, 8);
}

}  // namespace velnorath
