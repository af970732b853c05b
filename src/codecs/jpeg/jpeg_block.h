// One 8 x 8 block of a baseline scan: its Huffman-coded coefficients decoded and dequantised into
// JpegCoefficientOrder, then the integer inverse DCT, the level shift and the clamp to bytes.
#pragma once

#include <cstdint>

#include "codecs/jpeg/jpeg_bit_reader.h"

namespace velnorath {

// The tables one component decodes with.
struct JpegComponentTables {
    const uint16_t* dc;      // JpegHuffmanLookup
    const uint16_t* ac;      // JpegHuffmanLookup
    const uint32_t* quant;   // JpegQuantTable
    const uint16_t* fastDc;  // JpegHuffmanFastLookup of dc, or null to read dc alone
    const uint16_t* fastAc;  // JpegHuffmanFastLookup of ac, or null
    // JpegAcValueLookup of ac, taken first for each AC coefficient when fastDc and fastAc are set.
    const uint32_t* acValues = nullptr;
};

// Decodes one block's coefficients into `block` (64 values in JpegCoefficientOrder, dequantised):
// the DC difference is added to *dcPrediction, then the AC run/size symbols fill their zig-zag
// positions until an end of block, position 63, or a run that would pass 63. Prediction, products
// and sums wrap in 32 bits. True when an AC coefficient is not 0.
bool decodeJpegBlock(JpegBitReader* reader, const JpegComponentTables& tables, uint32_t* dcPrediction,
                     int32_t block[64]);

// The inverse DCT of a block in JpegCoefficientOrder (rows, then columns, 32-bit wrapping arithmetic
// with arithmetic shifts), plus 128 and clamped to 0..255: 8 rows of 8 bytes, row k at out + k stride.
void inverseDctJpegBlock(const int32_t block[64], uint32_t stride, uint8_t* out);

// decodeJpegBlock, then the inverse DCT into out (a block with only its DC value takes a shortcut
// with the same result).
void reconstructJpegBlock(JpegBitReader* reader, const JpegComponentTables& tables, uint32_t* dcPrediction,
                          uint32_t stride, uint8_t* out);

}  // namespace velnorath
