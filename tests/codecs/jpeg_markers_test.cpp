// JPEG marker parsing, its tables and the stream probes: the zig-zag-to-slot table against the
// coefficient order, the 16-bit Huffman lookups against an enumeration of canonical codes, the
// frame header read alone, and the probes and walks on streams built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jpeg/jpeg_probes.h"
#include "codecs/jpeg_streams.h"

namespace velnorath {
namespace {

using test::Bytes;

TEST(JpegCoefficientOrder, ZigZagPositionsMapToTheirSlots) {
    const uint8_t first[] = {0, 16, 1, 2, 17, 12, 28, 13, 18, 3, 32};
    const uint8_t last[] = {59, 42, 53, 54, 43, 55};
    for (size_t k = 0; k < std::size(first); ++k) EXPECT_EQ(JpegZigZagToSlot[k], first[k]) << k;
    for (size_t k = 0; k < std::size(last); ++k) EXPECT_EQ(JpegZigZagToSlot[58 + k], last[k]) << 58 + k;

    // The zig-zag walk of the block's anti-diagonals, and slot (r >> 2) 32 + p(c) 4 + (r & 3).
    const uint32_t position[8] = {0, 4, 3, 7, 1, 6, 2, 5};  // columns 0, 4, 6, 2, 1, 7, 5, 3 -> 0..7
    uint32_t k = 0;
    std::vector<bool> seen(64, false);
    for (uint32_t d = 0; d < 15; ++d) {
        for (uint32_t i = 0; i <= d; ++i) {
            const uint32_t r = d % 2 == 0 ? d - i : i;  // even diagonals run upwards
            const uint32_t c = d - r;
            if (r > 7 || c > 7) continue;
            const uint32_t slot = (r >> 2) * 32 + position[c] * 4 + (r & 3);
            EXPECT_EQ(JpegZigZagToSlot[k], slot) << "position " << k;
            seen[slot] = true;
            ++k;
        }
    }
    EXPECT_EQ(k, 64u);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
}

// ---- Huffman lookups ----------------------------------------------------------------------------

struct Code {
    uint32_t bits, length, symbol;
};
// Canonical codes: codes of each length are consecutive, and the first code of the
// next length is (last + 1) << 1.
std::vector<Code> canonicalCodes(const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
    std::vector<Code> codes;
    uint32_t code = 0, k = 0;
    for (uint32_t length = 1; length <= 16; ++length) {
        for (uint32_t i = 0; i < counts[length - 1]; ++i) codes.push_back({code++, length, symbols[k++]});
        code <<= 1;
    }
    return codes;
}

struct HuffmanCase {
    const char* name;
    uint8_t counts[16];
};
const HuffmanCase kHuffmanCases[] = {
    {"DC luminance", {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    {"AC luminance", {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}},
    {"one code of one bit", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"complete to 16 bits", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
    {"only 16-bit codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200}},
};

TEST(JpegHuffmanLookup, EveryIndexFindsTheCanonicalCodeItBegins) {
    std::mt19937 random(7);
    for (const HuffmanCase& c : kHuffmanCases) {
        uint32_t total = 0;
        for (uint8_t n : c.counts) total += n;
        std::vector<uint8_t> symbols(total);
        for (uint8_t& s : symbols) s = uint8_t(random());
        std::vector<uint16_t> lookup(kJpegHuffmanEntries, 0xABCD);  // uncleared scratch
        ASSERT_TRUE(buildJpegHuffmanLookup(c.counts, symbols.data(), lookup.data())) << c.name;

        std::vector<uint16_t> want(kJpegHuffmanEntries, 0);  // no code: length 0, symbol 0
        for (const Code& code : canonicalCodes(c.counts, symbols)) {
            const uint32_t first = code.bits << (16 - code.length);
            for (uint32_t i = 0; i < (1u << (16 - code.length)); ++i) {
                want[first + i] = uint16_t(code.length | code.symbol << 8);
            }
        }
        for (uint32_t index = 0; index < kJpegHuffmanEntries; ++index) {
            ASSERT_EQ(lookup[index], want[index]) << c.name << ", index " << index;
        }
    }
}

TEST(JpegHuffmanLookup, OverSubscribedCountsAreRefusedAndWriteNothing) {
    const uint8_t cases[][16] = {
        {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                  // three 1-bit codes
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3},                  // one 16-bit code too many
        {0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 255 7-bit codes: twice the code space
    };
    const std::vector<uint8_t> symbols(16 * 255, 1);
    for (const auto& counts : cases) {
        std::vector<uint16_t> lookup(kJpegHuffmanEntries, 0x5A5A);
        EXPECT_FALSE(buildJpegHuffmanLookup(counts, symbols.data(), lookup.data()));
        EXPECT_TRUE(std::all_of(lookup.begin(), lookup.end(), [](uint16_t e) { return e == 0x5A5A; }));
    }
}

// ---- Frame header -------------------------------------------------------------------------------

TEST(JpegMarkers, HeaderOnlyReportsTheFrameSizeAndStopsThere) {
    const Bytes stream = test::encodeJpeg420(40, 24, 80);
    std::vector<uint16_t> huffman(kJpegHuffmanEntries * kJpegHuffmanSlots, 0);
    std::vector<uint32_t> quant(kJpegQuantSlots * kJpegQuantSlotWords, 0);
    JpegFrame frame{};
    uint32_t width = 0, height = 0;
    const uint8_t* cursor = stream.data();
    ASSERT_EQ(parseJpegMarkers(true, &width, &height, &cursor, stream.data() + stream.size(), &frame, quant.data(),
                               huffman.data()),
              0);
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(height, 24u);
    EXPECT_EQ(cursor, stream.data() + test::findSegment(stream, 0xC0) + 2 + 17);  // after the 3-component header
    EXPECT_EQ(frame.definedHuffman | frame.definedQuant, 0u);  // tables are skipped

    // A full parse ends at the entropy start with the frame's fields.
    cursor = stream.data();
    ASSERT_EQ(parseJpegMarkers(false, nullptr, nullptr, &cursor, stream.data() + stream.size(), &frame, quant.data(),
                               huffman.data()),
              0);
    EXPECT_EQ(frame.mcusPerRow, 3u);
    EXPECT_EQ(frame.mcuRows, 2u);
    EXPECT_EQ(frame.chromaSubsampled, 1u);
    EXPECT_EQ(frame.componentCount, 3u);
    EXPECT_EQ(frame.definedHuffman, 0xFu);
    const size_t sos = test::findSegment(stream, 0xDA);
    EXPECT_EQ(cursor, stream.data() + sos + 2 + 12);

    // A 12-bit frame is refused before its size is read: 0 and 0 go out.
    Bytes twelveBit = stream;
    twelveBit[test::findSegment(stream, 0xC0) + 4] = 12;
    cursor = twelveBit.data();
    width = height = 99;
    EXPECT_EQ(parseJpegMarkers(false, &width, &height, &cursor, twelveBit.data() + twelveBit.size(), &frame,
                               quant.data(), huffman.data()),
              -1);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
}

// ---- Probes -------------------------------------------------------------------------------------

TEST(JpegProbes, StreamLengthEndsAfterTheFirstEoi) {
    Bytes data(40000, 0x11);
    data[1000] = 0xFF;
    data[1001] = 0xD9;
    data[2000] = 0xFF;
    data[2001] = 0xD9;
    EXPECT_EQ(jpegStreamLength(data.data()), 1002u);
    data[999] = 0xFF;  // FF FF D9: the D9 still follows an FF
    EXPECT_EQ(jpegStreamLength(data.data()), 1002u);
    // A start so high that the search would wrap reads nothing.
    EXPECT_EQ(jpegStreamLength(reinterpret_cast<const uint8_t*>(UINTPTR_MAX - 100)), 0u);
}

TEST(JpegProbes, FrameHeaderSearchSkipsFalseAndTwelveBitHeaders) {
    // FF C0 FF (a length byte may not be FF), then a 12-bit SOF0, then the 8-bit one.
    const Bytes bytes = {0x00, 0xFF, 0xC0, 0xFF, 0x00, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0xFF, 0xC0, 0x00,
                         0x11, 0x0C, 0x00, 0x20, 0x00, 0x20, 0x01, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x2C,
                         0x02, 0x58, 0x03, 0x01, 0x22, 0x00};
    uint32_t width = 0, height = 0, components = 0;
    EXPECT_EQ(readJpegFrameHeader(bytes.data(), bytes.size(), &width, &height, &components), 2u);
    EXPECT_EQ(width, 600u);
    EXPECT_EQ(height, 300u);
    EXPECT_EQ(components, 3u);
    // The header must start 10 bytes before the end; below 10 bytes nothing is searched.
    EXPECT_EQ(readJpegFrameHeader(bytes.data(), 30, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(readJpegFrameHeader(bytes.data(), 31, nullptr, nullptr, nullptr), 2u);
    for (uint64_t length = 0; length < 10; ++length) {
        EXPECT_EQ(readJpegFrameHeader(bytes.data() + 21, length, nullptr, nullptr, nullptr), 0u) << length;
    }
}


TEST(JpegProbes, FrameHeaderWalkStepsOverSegmentsAndThumbnails) {
    const Bytes main = test::encodeJpeg444(300, 200, 90);
    const Bytes gray = test::encodeJpegGray(24, 16, 90);
    struct Case {
        const char* name;
        Bytes stream;
        bool found;
        JpegFrameHeader header;
    } cases[] = {
        {"plain colour", main, true, {300, 200, 3}},
        {"plain gray", gray, true, {24, 16, 1}},
        {"gray thumbnail in APP1", test::withThumbnail(main, gray), true, {300, 200, 3}},
        {"progressive", [] {
             test::JpegEncodeOptions o;
             o.progressive = true;
             return test::encodeJpeg(o);
         }(), false, {}},
        {"12-bit", [&] {
             Bytes s = main;
             s[test::findSegment(s, 0xC0) + 4] = 12;
             return s;
         }(), false, {}},
        {"no frame before SOS", [&] {
             test::JpegSegments parts = test::splitJpeg(main);
             std::erase_if(parts.segments, [](const test::JpegSegment& s) { return s.marker == 0xC0; });
             return test::joinJpeg(parts);
         }(), false, {}},
        {"no SOI", Bytes(main.begin() + 2, main.end()), false, {}},
    };
    for (const Case& c : cases) {
        JpegFrameHeader header{};
        EXPECT_EQ(findJpegFrameHeader(c.stream.data(), c.stream.size(), &header), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(header.width, c.header.width) << c.name;
        EXPECT_EQ(header.height, c.header.height) << c.name;
        EXPECT_EQ(header.components, c.header.components) << c.name;
        // A host stream (no length) finds the same header.
        EXPECT_TRUE(findJpegFrameHeader(c.stream.data(), kJpegUnknownLength, &header)) << c.name;
        EXPECT_EQ(header.width, c.header.width) << c.name;
    }
    // Bounded by the known length: a stream cut inside its frame header finds none, and every cut
    // reads only what it was given (the sanitizers see any byte past it).
    for (size_t cut = 0; cut < main.size(); cut += 7) {
        const Bytes part(main.begin(), main.begin() + long(cut));
        JpegFrameHeader header{};
        const bool found = findJpegFrameHeader(part.data(), part.size(), &header);
        EXPECT_EQ(found, cut >= test::findSegment(main, 0xC0) + 10) << cut;
    }
}

TEST(JpegProbes, StreamEndIsTheEoiAfterTheScanNotTheThumbnails) {
    const Bytes main = test::encodeJpeg420(64, 48, 75);
    const Bytes withThumb = test::withThumbnail(main, test::encodeJpegGray(16, 16, 50));
    test::JpegEncodeOptions restarts;
    restarts.restartInRows = 1;
    const Bytes withRestarts = test::addFillBeforeRestarts(test::encodeJpeg(restarts), 2);
    for (const Bytes* stream : {&main, &withThumb, &withRestarts}) {
        Bytes padded = *stream;
        padded.insert(padded.end(), 100, 0x00);  // whatever follows the stream is not read
        EXPECT_EQ(findJpegStreamEnd(padded.data(), kJpegUnknownLength), stream->size());
        EXPECT_EQ(findJpegStreamEnd(stream->data(), stream->size()), stream->size());
        EXPECT_EQ(findJpegStreamEnd(stream->data(), stream->size() - 1), 0u);  // the EOI cut
    }
    EXPECT_EQ(findJpegStreamEnd(main.data() + 1, main.size() - 1), 0u);
}

}  // namespace
}  // namespace velnorath
