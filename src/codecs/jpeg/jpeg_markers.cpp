#include "codecs/jpeg/jpeg_markers.h"

#include <cstring>

#include "codecs/jpeg/jpeg_bit_reader.h"

namespace velnorath {
namespace {

enum JpegMarker : uint8_t {
    MarkerSof0 = 0xC0,
    MarkerDht = 0xC4,
    MarkerSoi = 0xD8,
    MarkerSos = 0xDA,
    MarkerDqt = 0xDB,
    MarkerDri = 0xDD,
    MarkerApp0 = 0xE0,
    MarkerApp15 = 0xEF,
    MarkerCom = 0xFE,
};

bool isAllowedSamplingFactor(uint32_t f) { return f == 1 || f == 2 || f == 4 || f == 8; }

uint32_t divideRoundingUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The frame header's payload (after the length field), `bytes` long. Refused unless it is an 8-bit
// frame of one or three components in one of the sampling layouts the decoder has, at least 8
// pixels wide and 1 high, whose MCU-padded sides stay within kJpegMaxPaddedSide.
bool readFrameHeader(const uint8_t* p, uint32_t bytes, bool headerOnly, uint32_t* widthOut, uint32_t* heightOut,
                     JpegFrame* frame) {
    uint32_t width = 0, height = 0;
    const bool eightBit = bytes >= 5 && p[0] == 8;
    if (eightBit) {
        height = loadBigEndianU16(p + 1);
        width = loadBigEndianU16(p + 3);
    }
    if (widthOut != nullptr) *widthOut = width;
    if (heightOut != nullptr) *heightOut = height;
    if (headerOnly) return true;
    if (!eightBit || bytes < 6) return false;

    const uint32_t count = p[5];
    if ((count != 1 && count != 3) || bytes < 6 + 3 * count || width < 8 || height < 1) return false;
    JpegComponent components[3] = {};
    for (uint32_t j = 0; j < count; ++j) {
        const uint8_t* fields = p + 6 + 3 * j;  // identifier (not read), sampling byte, Tq
        components[j].h = fields[1] >> 4;
        components[j].v = fields[1] & 15;
        components[j].quantSlot = fields[2];
        if (!isAllowedSamplingFactor(components[j].h) || !isAllowedSamplingFactor(components[j].v) ||
            components[j].quantSlot >= kJpegQuantSlots) {
            return false;
        }
    }
    uint32_t subsampled = 0;
    if (count == 3) {
        const bool chroma1x1 = components[1].h == 1 && components[1].v == 1 && components[2].h == 1 &&
                               components[2].v == 1;
        const bool luma1x1 = components[0].h == 1 && components[0].v == 1;
        const bool luma2x2 = components[0].h == 2 && components[0].v == 2;
        if (!chroma1x1 || !(luma1x1 || luma2x2)) return false;
        subsampled = luma2x2 ? 1 : 0;
    }
    const uint32_t side = subsampled != 0 ? 16 : 8;
    const uint32_t n = divideRoundingUp(width, side);
    const uint32_t m = divideRoundingUp(height, side);
    if (n * side > kJpegMaxPaddedSide || m * side > kJpegMaxPaddedSide) return false;

    frame->width = width;
    frame->height = height;
    frame->mcusPerRow = n;
    frame->mcuRows = m;
    frame->chromaSubsampled = subsampled;
    frame->componentCount = count;
    for (uint32_t j = 0; j < 3; ++j) {
        frame->components[j].h = components[j].h;
        frame->components[j].v = components[j].v;
        frame->components[j].quantSlot = components[j].quantSlot;
    }
    return true;
}

// One DHT segment's payload: tables of a header byte, 16 counts and the symbols, back to back. A
// class above 1 or a destination above 1 is refused, and so is a table that does not fit the
// segment or whose counts over-subscribe the code space.
bool readHuffmanTables(const uint8_t* p, uint32_t bytes, JpegFrame* frame, uint16_t* huffmanArea) {
    while (bytes >= 17) {
        const uint32_t tableClass = p[0] >> 4;
        const uint32_t destination = p[0] & 15;
        if (tableClass > 1 || destination > 1) return false;
        uint32_t symbolCount = 0;
        for (uint32_t i = 0; i < 16; ++i) symbolCount += p[1 + i];
        if (symbolCount > 256 || 17 + symbolCount > bytes) return false;
        const uint32_t slot = 2 * tableClass + destination;
        if (!buildJpegHuffmanLookup(p + 1, p + 17, huffmanArea + uint64_t(slot) * kJpegHuffmanEntries)) return false;
        frame->definedHuffman |= 1u << slot;
        p += 17 + symbolCount;
        bytes -= 17 + symbolCount;
    }
    return true;
}

// One DQT segment's payload: floor(bytes / 65) tables of a byte Pq << 4 | Tq and 64 values in
// zig-zag order. Only 8-bit tables (Pq 0) of destinations 0-7 are taken.
bool readQuantTables(const uint8_t* p, uint32_t bytes, JpegFrame* frame, uint32_t* quantArea) {
    for (; bytes >= 65; p += 65, bytes -= 65) {
        const uint32_t slot = p[0];
        if (slot >= kJpegQuantSlots) return false;
        uint32_t* table = quantArea + slot * kJpegQuantSlotWords;
        for (uint32_t k = 0; k < 64; ++k) table[JpegZigZagToSlot[k]] = p[1 + k];
        frame->definedQuant |= 1u << slot;
    }
    return true;
}

// The scan header's payload. The scan must hold every component of the frame in frame order (the
// selectors are not read), name tables that a DHT or DQT has defined, and cover the full spectrum.
bool readScanHeader(const uint8_t* p, uint32_t bytes, JpegFrame* frame) {
    const uint32_t count = frame->componentCount;
    if (count == 0 || bytes < 1 || p[0] != count || bytes < 1 + 2 * count + 3) return false;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t tables = p[2 + 2 * j];
        JpegComponent* c = &frame->components[j];
        if ((tables >> 4) > 1) return false;
        c->dcSlot = tables >> 4;
        c->acSlot = 2 + (tables & 1);
        const uint32_t needed = (1u << c->dcSlot) | (1u << c->acSlot);
        if ((frame->definedHuffman & needed) != needed || (frame->definedQuant & (1u << c->quantSlot)) == 0) {
            return false;
        }
    }
    const uint8_t* spectral = p + 1 + 2 * count;  // Ss, Se, Ah << 4 | Al
    return spectral[0] == 0 && spectral[1] == 63 && spectral[2] == 0;
}

}  // namespace

void buildJpegHuffmanFastLookup(const uint16_t* lookup, uint16_t* fast) {
    constexpr uint32_t kStep = kJpegHuffmanEntries / kJpegHuffmanFastEntries;
    for (uint32_t i = 0; i < kJpegHuffmanFastEntries; ++i) {
        // A code of L <= 9 bits fills all 2^(16 - L) entries its bits begin, so this whole run.
        const uint16_t entry = lookup[i * kStep];
        fast[i] = (entry & 0xFF) <= kJpegHuffmanFastBits ? entry : 0;
    }
}

void buildJpegAcValueLookup(const uint16_t* lookup, uint32_t* values) {
    constexpr uint32_t kStep = kJpegHuffmanEntries / kJpegAcValueEntries;
    for (uint32_t i = 0; i < kJpegAcValueEntries; ++i) {
        // As for the fast lookup, a code of L <= 10 bits owns the whole run of entries from i kStep.
        const uint32_t entry = lookup[i * kStep];
        const uint32_t length = entry & 0xFF, rs = entry >> 8, size = rs & 15;
        if (length == 0 || length + size > kJpegAcValueBits) {
            values[i] = 0;
            continue;
        }
        // The magnitude: the `size` bits after the code's `length` bits of the index.
        const uint32_t shift = kJpegAcValueBits - length - size;
        const uint32_t value = extendJpegMagnitude((i >> shift) & ((1u << size) - 1), size);
        const uint32_t step = rs == 0 ? kJpegAcEndOfBlockStep : (rs >> 4) + 1;
        values[i] = (length + size) | step << 8 | (value & 0xFFFF) << 16;
    }
}

bool buildJpegHuffmanLookup(const uint8_t counts[16], const uint8_t* symbols, uint16_t* lookup) {
    // Each code of length L takes 2^(16 - L) entries; the code space is full at 65536.
    uint32_t used = 0;
    for (uint32_t i = 1; i <= 16; ++i) used += uint32_t(counts[i - 1]) << (16 - i);
    if (used > kJpegHuffmanEntries) return false;

    uint32_t entry = 0;
    uint32_t symbol = 0;
    for (uint32_t length = 1; length <= 16; ++length) {
        const uint32_t span = 1u << (16 - length);
        for (uint32_t i = 0; i < counts[length - 1]; ++i, ++symbol) {
            const uint16_t value = uint16_t(length | uint32_t(symbols[symbol]) << 8);
            for (uint32_t e = 0; e < span; ++e) lookup[entry + e] = value;
            entry += span;
        }
    }
    // Bits that begin no code consume nothing and read as symbol 0: a zero DC difference, an end of
    // block.
    std::memset(lookup + entry, 0, (kJpegHuffmanEntries - entry) * sizeof(uint16_t));
    return true;
}

int32_t parseJpegMarkers(bool headerOnly, uint32_t* widthOut, uint32_t* heightOut, const uint8_t** cursor,
                         const uint8_t* end, JpegFrame* frame, uint32_t* quantArea, uint16_t* huffmanArea) {
    const uint8_t* p = *cursor;
    if (end - p < 2 || p[0] != 0xFF || p[1] != MarkerSoi) return -1;
    p += 2;
    for (;;) {
        // A marker (its first byte is taken to be 0xFF) and a length field that counts itself; the
        // segment must end by `end`.
        if (end - p < 4) return -1;
        const uint8_t marker = p[1];
        const uint32_t length = loadBigEndianU16(p + 2);
        if (length < 2 || uint64_t(length) > uint64_t(end - p) - 2) return -1;
        const uint8_t* payload = p + 4;
        const uint32_t bytes = length - 2;
        p += 2 + length;

        if (marker == MarkerSof0) {
            if (!readFrameHeader(payload, bytes, headerOnly, widthOut, heightOut, frame)) return -1;
            if (headerOnly) {
                *cursor = p;
                return 0;
            }
        } else if (marker == MarkerDht || marker == MarkerDqt || marker == MarkerDri || marker == MarkerSos) {
            if (headerOnly) continue;
            if (marker == MarkerDht) {
                if (!readHuffmanTables(payload, bytes, frame, huffmanArea)) return -1;
            } else if (marker == MarkerDqt) {
                if (!readQuantTables(payload, bytes, frame, quantArea)) return -1;
            } else if (marker == MarkerDri) {
                if (bytes < 2) return -1;
                frame->restartInterval = loadBigEndianU16(payload);
            } else {
                if (!readScanHeader(payload, bytes, frame)) return -1;
                *cursor = p;
                return 0;
            }
        } else if (!((marker >= MarkerApp0 && marker <= MarkerApp15) || marker == MarkerCom)) {
            // SOF1-SOF15 (progressive, lossless, extended, arithmetic), DAC, RSTn, SOI, EOI, DNL,
            // DHP, EXP, JPGn and fill bytes.
            return -1;
        }
    }
}

}  // namespace velnorath
