// Probes and walks over a JPEG stream that decode nothing: where its frame header and its end lie.
//
// A stream of unknown length (a host image, whose record carries none) is read at most
// kJpegSearchLimit bytes from its start; one whose start lies so high that this would wrap the
// address space is not read at all.
#pragma once

#include <cstdint>

namespace velnorath {

// JpegDecodeParams::length of a stream whose length the caller does not know.
inline constexpr uint64_t kJpegUnknownLength = ~uint64_t(0);
// How far a stream of unknown length is searched: 32 MiB.
inline constexpr uint64_t kJpegSearchLimit = 0x2000000;

struct JpegFrameHeader {
    uint32_t width, height;
    uint32_t components;  // Nf
};

// The first frame header of the stream, found by walking its marker segments from the SOI by their
// lengths (APPn segments, and the thumbnails inside them, are stepped over) up to the first SOFn,
// SOS or EOI, within `length` bytes or, for kJpegUnknownLength, within kJpegSearchLimit. True only
// when that is an 8-bit SOF0 header, whose width, height and component count go to `header`.
bool findJpegFrameHeader(const uint8_t* stream, uint64_t length, JpegFrameHeader* header);

// The byte count of the stream up to and including the EOI that ends its entropy-coded data, found
// by walking its segments and then its scans' data (stuffed bytes, restart markers and fill bytes
// stepped over), within the same bounds; 0 when there is none.
uint64_t findJpegStreamEnd(const uint8_t* stream, uint64_t length);

// The offset of the first 0xD9 that follows an 0xFF within kJpegSearchLimit of the start, plus 1;
// 0 when there is none, or when the search would wrap the address space.
uint32_t jpegStreamLength(const uint8_t* stream);

// 2 when the bytes from offset 0 to length - 10 hold 0xFF 0xC0 not followed by 0xFF whose precision
// byte is 8, else 0; for the first such header X, Y and Nf go through the pointers that are not
// null. A length below 10 searches nothing.
uint32_t readJpegFrameHeader(const uint8_t* data, uint64_t length, uint32_t* widthOut, uint32_t* heightOut,
                             uint32_t* componentsOut);

}  // namespace velnorath
