// JpegBitReader: the entropy-coded data of a scan as a stream of bits, most significant first, with
// stuffed zero bytes removed and an end it never reads past.
//
// The unread bits are the low `count` bits of a 64-bit `buffer`. A refill tops the buffer up to at
// least 49 bits whenever fewer than 32 are left, so one refill covers a Huffman code of up to 16
// bits and a magnitude of up to 15. Where the next 8 bytes lie before the limit and the bytes it
// takes hold no 0xFF, the refill is one load; otherwise it reads byte by byte. At a marker (0xFF
// followed by anything but 0x00) or at the end the reader stops advancing and feeds zero bytes;
// restartJpegBitReader steps over a restart marker it stands at.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/jpeg/jpeg_markers.h"

namespace velnorath {

struct JpegBitReader {
    const uint8_t* next;   // the next byte to read
    const uint8_t* limit;  // reading stops here: the end, or a marker the reader has met
    const uint8_t* end;    // the end of the stream
    uint64_t buffer;
    uint32_t count;  // unread bits, 0 to 63
};

inline void startJpegBitReader(JpegBitReader* r, const uint8_t* start, const uint8_t* end) {
    r->next = start < end ? start : end;
    r->limit = end;
    r->end = end;
    r->buffer = 0;
    r->count = 0;
}

// The byte-by-byte refill: up to 49-56 bits, stuffed bytes dropped, zeros from a marker on. (A
// 64th bit would make a shift by the count undefined.)
inline void refillJpegBitsSlowly(JpegBitReader* r) {
    while (r->count <= 48) {
        uint64_t b = 0;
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

// At least 32 unread bits afterwards. The fast path takes n = (63 - count) / 8 bytes (4 to 7) of
// one 8-byte load when none of them is 0xFF: data bytes, which the byte-by-byte path would take
// as they stand.
// NOTE: the load runs only with 8 bytes before the limit; GCC cannot see that for the short
// streams of callers it inlines into, hence the silenced bounds warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline void refillJpegBits(JpegBitReader* r) {
    if (r->count >= 32) return;
    if (r->limit - r->next >= 8) {
        uint64_t word;
        std::memcpy(&word, r->next, 8);  // stream byte i in bits 8i .. 8i + 7
        const uint32_t bytes = (63 - r->count) >> 3;
        // A 0xFF byte is a zero byte of ~word; the lowest flagged byte is always a true zero, so
        // masking to the bytes taken keeps the test exact.
        const uint64_t inverted = ~word;
        const uint64_t zeroBytes = (inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u;
        const uint64_t taken = ~uint64_t(0) >> (64 - 8 * bytes);
        if ((zeroBytes & taken) == 0) {
            const uint64_t ordered = __builtin_bswap64(word);  // stream byte 0 on top
            r->buffer = (r->buffer << (8 * bytes)) | (ordered >> (64 - 8 * bytes));
            r->count += 8 * bytes;
            r->next += bytes;
            return;
        }
    }
    refillJpegBitsSlowly(r);
}
#pragma GCC diagnostic pop

// The next n bits (n at most 16) of a refilled reader, left unread.
inline uint32_t peekJpegBits(const JpegBitReader* r, uint32_t n) {
    return uint32_t(r->buffer >> (r->count - n)) & ((1u << n) - 1);
}

// The next s bits (s at most 16) of a refilled reader.
inline uint32_t takeJpegBits(JpegBitReader* r, uint32_t s) {
    r->count -= s;
    return uint32_t(r->buffer >> r->count) & ((1u << s) - 1);
}

// The symbol of the code the next bits of a refilled reader begin, through a JpegHuffmanLookup: one
// table read.
inline uint32_t takeJpegSymbol(JpegBitReader* r, const uint16_t* lookup) {
    const uint32_t entry = lookup[peekJpegBits(r, 16)];
    r->count -= entry & 0xFF;
    return entry >> 8;
}

// The same through a JpegHuffmanFastLookup first; the full lookup only where it holds 0.
inline uint32_t takeJpegSymbolFast(JpegBitReader* r, const uint16_t* fast, const uint16_t* lookup) {
    const uint32_t next16 = peekJpegBits(r, 16);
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

// The next s bits (s at most 15) of a refilled reader as a signed value, as two's-complement bits.
inline uint32_t takeJpegValue(JpegBitReader* r, uint32_t s) { return extendJpegMagnitude(takeJpegBits(r, s), s); }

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
