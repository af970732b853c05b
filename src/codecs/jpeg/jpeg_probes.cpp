#include "codecs/jpeg/jpeg_probes.h"

#include <cstring>

#include "codecs/jpeg/jpeg_markers.h"

namespace velnorath {
namespace {

// The bytes that may be read of a stream: its length, or the search limit when it has none; 0
// when a search from this start would wrap the address space.
uint64_t readableBytes(const uint8_t* stream, uint64_t length) {
    if (length != kJpegUnknownLength) return length;
    if (uintptr_t(stream) > UINTPTR_MAX - kJpegSearchLimit) return 0;
    return kJpegSearchLimit;
}

bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool isStandaloneMarker(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// Where a segment walk stopped.
struct WalkStop {
    uint64_t offset;  // of the marker's 0xFF
    uint8_t marker;   // 0: the walk ran out of bytes or met something that is not a marker
};

// Walks segments from `offset` (at a marker) until a frame marker, SOS or EOI, all within `bytes`.
WalkStop walkSegments(const uint8_t* s, uint64_t offset, uint64_t bytes) {
    while (offset + 2 <= bytes) {
        if (s[offset] != 0xFF) break;
        const uint8_t m = s[offset + 1];
        if (m == 0xFF) {  // fill byte before a marker
            offset += 1;
            continue;
        }
        if (isFrameMarker(m) || m == 0xDA || m == 0xD9) return {offset, m};
        if (isStandaloneMarker(m)) {
            offset += 2;
            continue;
        }
        if (offset + 4 > bytes) break;
        const uint32_t length = loadBigEndianU16(s + offset + 2);
        if (length < 2) break;
        offset += 2 + length;
    }
    return {offset, 0};
}

bool startsWithSoi(const uint8_t* s, uint64_t bytes) { return bytes >= 2 && s[0] == 0xFF && s[1] == 0xD8; }

}  // namespace

bool findJpegFrameHeader(const uint8_t* stream, uint64_t length, JpegFrameHeader* header) {
    const uint64_t bytes = readableBytes(stream, length);
    if (!startsWithSoi(stream, bytes)) return false;
    const WalkStop stop = walkSegments(stream, 2, bytes);
    // SOF0: FF C0, length, P, Y, X, Nf.
    if (stop.marker != 0xC0 || stop.offset + 10 > bytes) return false;
    const uint8_t* p = stream + stop.offset;
    if (loadBigEndianU16(p + 2) < 8 || p[4] != 8) return false;
    header->height = loadBigEndianU16(p + 5);
    header->width = loadBigEndianU16(p + 7);
    header->components = p[9];
    return true;
}

uint64_t findJpegStreamEnd(const uint8_t* stream, uint64_t length) {
    const uint64_t bytes = readableBytes(stream, length);
    if (!startsWithSoi(stream, bytes)) return 0;
    uint64_t offset = 2;
    for (;;) {
        WalkStop stop = walkSegments(stream, offset, bytes);
        if (stop.marker == 0xD9) return stop.offset + 2;
        if (stop.marker == 0) return 0;
        // A frame header or a scan header: step over it; after a scan header its entropy-coded
        // data run to the next marker that is neither a stuffed byte, a restart marker nor fill.
        if (stop.offset + 4 > bytes) return 0;
        offset = stop.offset + 2 + loadBigEndianU16(stream + stop.offset + 2);
        if (stop.marker != 0xDA) continue;
        while (offset + 1 < bytes) {
            // The next 0xFF that has a byte after it, or the last byte when none.
            const void* found = std::memchr(stream + offset, 0xFF, size_t(bytes - 1 - offset));
            if (found == nullptr) {
                offset = bytes - 1;
                break;
            }
            offset = uint64_t(static_cast<const uint8_t*>(found) - stream);
            const uint8_t n = stream[offset + 1];
            if (n == 0xFF) {
                offset += 1;
            } else if (n == 0 || (n >= 0xD0 && n <= 0xD7)) {
                offset += 2;
            } else {
                break;
            }
        }
    }
}

uint32_t jpegStreamLength(const uint8_t* stream) {
    if (uintptr_t(stream) > UINTPTR_MAX - kJpegSearchLimit - 1) return 0;
    for (uint32_t i = 0; i <= kJpegSearchLimit; ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xD9) return i + 2;
    }
    return 0;
}

uint32_t readJpegFrameHeader(const uint8_t* data, uint64_t length, uint32_t* widthOut, uint32_t* heightOut,
                             uint32_t* componentsOut) {
    if (length < 10) return 0;
    // FF C0, then the length field (whose first byte must not be 0xFF), P, Y, X, Nf.
    for (uint64_t i = 0; i <= length - 10; ++i) {
        const uint8_t* p = data + i;
        if (p[0] != 0xFF || p[1] != 0xC0 || p[2] == 0xFF || p[4] != 8) continue;
        if (widthOut != nullptr) *widthOut = loadBigEndianU16(p + 7);
        if (heightOut != nullptr) *heightOut = loadBigEndianU16(p + 5);
        if (componentsOut != nullptr) *componentsOut = p[9];
        return 2;
    }
    return 0;
}

}  // namespace velnorath
