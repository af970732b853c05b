// The marker segments of a baseline JPEG stream and the tables the decoder builds from them: the
// frame header, the 16-bit Huffman lookups, the quantisation tables in JpegCoefficientOrder and the
// restart interval, up to the start of the one scan's entropy-coded data.
//
// Everything here reads untrusted bytes between a start and an end pointer and never past the end.
#pragma once

#include <array>
#include <cstdint>

namespace velnorath {

// JpegHuffmanLookup: 65536 u16 entries indexed by the next 16 bits of the entropy-coded data, most
// significant bit first; entry = code length (1-16) | symbol << 8, 0 where no code begins.
inline constexpr uint32_t kJpegHuffmanEntries = 65536;
inline constexpr uint64_t kJpegHuffmanSlotBytes = uint64_t(kJpegHuffmanEntries) * 2;
inline constexpr uint32_t kJpegHuffmanSlots = 4;  // 0, 1: DC tables 0, 1; 2, 3: AC tables 0, 1
// JpegHuffmanFastLookup: 512 u16 entries indexed by the next 9 bits, the lookup's entry for codes
// of at most 9 bits and 0 where a longer code (or none) begins, so that most symbols take one read
// of a table that stays in the first-level cache; the rest read the JpegHuffmanLookup.
inline constexpr uint32_t kJpegHuffmanFastBits = 9;
inline constexpr uint32_t kJpegHuffmanFastEntries = 1u << kJpegHuffmanFastBits;
// JpegAcValueLookup: 2^10 u32 entries indexed by the next 10 bits, for AC codes whose run/size
// symbol and magnitude bits together take at most 10 bits: total bits | zig-zag step << 8 |
// value << 16, the value the magnitude codes as a 16-bit two's-complement number and the step
// run + 1 (64 for the end of block, which passes position 63 whatever the position). 0 where the
// code and its magnitude are longer, or no code begins.
inline constexpr uint32_t kJpegAcValueBits = 10;
inline constexpr uint32_t kJpegAcValueEntries = 1u << kJpegAcValueBits;
inline constexpr uint32_t kJpegAcEndOfBlockStep = 64;
// JpegQuantTable: 64 u32 values in JpegCoefficientOrder; eight slots.
inline constexpr uint32_t kJpegQuantSlots = 8;
inline constexpr uint32_t kJpegQuantSlotWords = 64;
// JpegRestartIndex capacity: the entropy start, up to 2046 restart markers and the EOI.
inline constexpr uint32_t kJpegRestartIndexCapacity = 2048;
// Largest MCU-padded frame side the decoder takes.
inline constexpr uint32_t kJpegMaxPaddedSide = 32768;

// JpegCoefficientOrder: coefficient (row r, column c) lives at slot (r >> 2) 32 + p(c) 4 + (r & 3),
// p taking columns 0, 4, 6, 2, 1, 7, 5, 3 to 0..7, so each half of the block holds four rows as
// eight column vectors in the order the inverse DCT's butterflies take them.
constexpr uint32_t jpegCoefficientSlot(uint32_t row, uint32_t column) {
    constexpr uint8_t kColumnPosition[8] = {0, 4, 3, 7, 1, 6, 2, 5};  // p(c)
    return (row >> 2) * 32 + kColumnPosition[column] * 4 + (row & 3);
}
namespace jpeg_detail {
// Natural index (8 row + column) of each zig-zag position.
inline constexpr uint8_t kZigZagNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                               12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                               35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                               58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr std::array<uint8_t, 64> zigZagToSlot() {
    std::array<uint8_t, 64> slots{};
    for (uint32_t k = 0; k < 64; ++k)
        slots[k] = uint8_t(jpegCoefficientSlot(kZigZagNatural[k] >> 3, kZigZagNatural[k] & 7));
    return slots;
}
}  // namespace jpeg_detail

// The slot of each zig-zag position k of the stream's coefficient order.
inline constexpr std::array<uint8_t, 64> JpegZigZagToSlot = jpeg_detail::zigZagToSlot();

// JpegSignExtendTable: entry s = 1 - 2^s; added to an s-bit magnitude whose top bit is clear it
// gives the negative value that the magnitude codes. Constant, so any number of threads read it.
inline constexpr int16_t JpegSignExtendTable[16] = {0,    -1,    -3,    -7,    -15,   -31,   -63,    -127,
                                                     -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};

struct JpegComponent {
    uint32_t h, v;       // sampling factors
    uint32_t quantSlot;  // 0-7
    uint32_t dcSlot;     // Huffman lookup slot 0-1
    uint32_t acSlot;     // Huffman lookup slot 2-3
};

// What the marker segments say about the frame and its scan.
struct JpegFrame {
    uint32_t width, height;
    uint32_t mcusPerRow;        // N
    uint32_t mcuRows;           // M
    uint32_t restartInterval;   // MCUs per restart interval; 0 = none
    uint32_t chromaSubsampled;  // 1: luma 2 x 2, chroma at half resolution both ways
    uint32_t componentCount;    // 1 or 3 once a frame header is accepted, else 0
    JpegComponent components[3];
    uint32_t definedHuffman;  // bit s: lookup slot s has been filled by a DHT
    uint32_t definedQuant;    // bit q: quantisation slot q has been filled by a DQT
};

// The big-endian u16 at p: segment lengths and the fields of frame headers.
inline uint32_t loadBigEndianU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Pixels on a side of one MCU: 16 for a subsampled frame, else 8.
inline uint32_t jpegMcuSide(const JpegFrame& f) { return f.chromaSubsampled != 0 ? 16 : 8; }

// Fills one lookup from the 16 code counts and the symbols in stream order with the canonical code
// assignment: each code of length L fills the 2^(16 - L) entries its bits begin; entries no code
// covers get length 0 and symbol 0. False, with the lookup unchanged, when the counts claim more
// codes than 16 bits hold.
bool buildJpegHuffmanLookup(const uint8_t counts[16], const uint8_t* symbols, uint16_t* lookup);

// Fills a JpegHuffmanFastLookup from a filled JpegHuffmanLookup.
void buildJpegHuffmanFastLookup(const uint16_t* lookup, uint16_t* fast);

// Fills a JpegAcValueLookup from a filled JpegHuffmanLookup of an AC table.
void buildJpegAcValueLookup(const uint16_t* lookup, uint32_t* values);

// Parses the marker segments from *cursor (the stream's SOI) up to and including the scan header,
// reading nothing at or past end. On success *cursor is the entropy start (with headerOnly: where
// the frame header ended). The frame header's width and height go through widthOut and heightOut
// when those are not null, whether the frame is accepted or not. With headerOnly the parse ends
// after the frame header, and DHT, DQT, DRI and SOS segments are skipped. Returns 0, or -1 when the
// stream is refused.
int32_t parseJpegMarkers(bool headerOnly, uint32_t* widthOut, uint32_t* heightOut, const uint8_t** cursor,
                         const uint8_t* end, JpegFrame* frame, uint32_t* quantArea, uint16_t* huffmanArea);

}  // namespace velnorath
