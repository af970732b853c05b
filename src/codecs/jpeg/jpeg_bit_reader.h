// JpegBitReader: the entropy-coded data of a scan as a stream of bits, most significant first, with
// stuffed zero bytes removed and an end it never reads past.
//
// The unread bits are the low `count` bits of `buffer`. A refill reads whole bytes while fewer than
// 16 bits are left, so a 16-bit Huffman index and a magnitude of up to 15 bits can always be taken
// after one. At a marker (0xFF followed by anything but 0x00) or at the end the reader stops
// advancing and feeds zero bytes; restartJpegBitReader steps over a restart marker it stands at.
#pragma once

#include <cstdint>

#include "codecs/jpeg/jpeg_markers.h"

namespace velnorath {

struct JpegBitReader {
    const uint8_t* next;   // the next byte to read
    const uint8_t* limit;  // reading stops here: the end, or a marker the reader has met
    const uint8_t* end;    // the end of the stream
    uint32_t buffer;
    uint32_t count;  // unread bits, 0 to 23
};

inline void startJpegBitReader(JpegBitReader* r, const uint8_t* start, const uint8_t* end) {
    r->next = start < end ? start : end;
    r->limit = end;
    r->end = end;
    r->buffer = 0;
    r->count = 0;
}

inline void refillJpegBits(JpegBitReader* r) {
    while (r->count < 16) {
        uint32_t b = 0;
        if (r->next < r->limit) {
            b = *r->next;
            if (b != 0xFF) {
                r->next += 1;
            } else if (r->limit - r->next >= 2 && r->next[1] == 0) {
                r->next += 2;  // 0xFF 0x00: one data byte 0xFF
            } else {
                b = 0;
                r->limit = r->next;  // a marker: zeros from here on
            }
        }
        r->buffer = (r->buffer << 8) | b;
        r->count += 8;
    }
}

// The next s bits (s at most 16) of a refilled reader.
inline uint32_t takeJpegBits(JpegBitReader* r, uint32_t s) {
    r->count -= s;
    return (r->buffer >> r->count) & ((1u << s) - 1);
}

// The symbol of the code the next bits begin, through a JpegHuffmanLookup: one table read.
inline uint32_t decodeJpegSymbol(JpegBitReader* r, const uint16_t* lookup) {
    refillJpegBits(r);
    const uint32_t entry = lookup[(r->buffer >> (r->count - 16)) & 0xFFFF];
    r->count -= entry & 0xFF;
    return entry >> 8;
}

// The same through a JpegHuffmanFastLookup first; the full lookup only where it holds 0.
inline uint32_t decodeJpegSymbolFast(JpegBitReader* r, const uint16_t* fast, const uint16_t* lookup) {
    refillJpegBits(r);
    const uint32_t next16 = (r->buffer >> (r->count - 16)) & 0xFFFF;
    uint32_t entry = fast[next16 >> (16 - kJpegHuffmanFastBits)];
    if (entry == 0) entry = lookup[next16];
    r->count -= entry & 0xFF;
    return entry >> 8;
}

// The value an s-bit magnitude v codes (the EXTEND step): v when its top bit is set, else v + 1 - 2^s.
// Without a branch: the sign of a magnitude is as good as random.
inline uint32_t extendJpegMagnitude(uint32_t v, uint32_t s) {
    const uint32_t negative = 0u - uint32_t(v < ((1u << s) >> 1));  // s = 0: never
    return v + (uint32_t(int32_t(JpegSignExtendTable[s])) & negative);
}

// A refill, then the next s bits (s at most 15) as a signed value, as two's-complement bits.
inline uint32_t receiveJpegValue(JpegBitReader* r, uint32_t s) {
    refillJpegBits(r);
    return extendJpegMagnitude(takeJpegBits(r, s), s);
}

// At the end of a restart interval: drops the bits left (the padding before the marker, or zeros
// fed at it) and steps over fill bytes and the restart marker when the reader stands at one.
inline void restartJpegBitReader(JpegBitReader* r) {
    r->buffer = 0;
    r->count = 0;
    const uint8_t* p = r->next;
    while (r->end - p >= 2 && p[0] == 0xFF && p[1] == 0xFF) ++p;
    if (r->end - p >= 2 && p[0] == 0xFF && (p[1] & 0xF8) == 0xD0) {
        r->next = p + 2;
        r->limit = r->end;
    }
}

}  // namespace velnorath
