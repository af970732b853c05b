/*
 * Builds a complete TrueType font in memory: each table is written as big-endian bytes, then
 * makeTestFont joins them behind a directory with checksums and offsets aligned to four. The glyph
 * data comes first because writing it yields the offsets that the loca table stores. Character
 * map, metrics and kerning name glyphs by the order in which glyfTable writes them, so a change of
 * that order must be carried into them all. Collections are finished fonts laid end to end with
 * their table offsets moved. The read and write helpers at the end use at(), which throws when a
 * position lies outside the bytes.
 */
#include "support/test_font.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace velnorath::test {
namespace {

// Appends big-endian fields to a growing buffer. The wider writers split their value and call the
// narrower ones, high part first, so u32(0x00010000) appends the bytes 0, 1, 0, 0.
class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v >> 8));
        u8(uint8_t(v));
    }
    void s16(int16_t v) { u16(uint16_t(v)); }
    void u32(uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v));
    }
    // Reads exactly four characters, so a shorter tag must be padded with spaces by the caller.
    void tag(const char* t) {
        for (int i = 0; i < 4; ++i) u8(uint8_t(t[i]));
    }
    void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    // Pads relative to this writer's own start. That gives aligned positions in the file because
    // tables and faces are themselves placed at multiples of four.
    void pad4() {
        while (bytes_.size() % 4 != 0) u8(0);
    }
    void append(const FontBytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
    size_t size() const { return bytes_.size(); }
    // Moves the buffer out, so this is the last call to make on a writer.
    FontBytes take() { return std::move(bytes_); }

private:
    FontBytes bytes_;
};

// One contour per simple glyph: flags as given, coordinates already encoded.
struct SimpleGlyph {
    int16_t box[4];
    // The index of the contour's last point, not a count: 3 means four points.
    uint16_t lastPoint;
    std::vector<uint8_t> flags;
    std::vector<uint8_t> coordinates;
};

// A contour count of -1 marks a composite glyph, whose component records follow the box in place
// of points.
void writeGlyphHeader(ByteWriter& w, int16_t contours, const int16_t* box) {
    w.s16(contours);
    for (int i = 0; i < 4; ++i) w.s16(box[i]);
}

// The order is fixed by the format: contour end point, instruction length, flags, then all x
// deltas before all y deltas. The flags decide how many coordinate bytes a reader takes, so the
// two lists must agree.
void writeSimpleGlyph(ByteWriter& w, const SimpleGlyph& glyph) {
    writeGlyphHeader(w, 1, glyph.box);
    w.u16(glyph.lastPoint);
    w.u16(0);  // no instructions
    for (uint8_t f : glyph.flags) w.u8(f);
    for (uint8_t c : glyph.coordinates) w.u8(c);
}

void appendS16(std::vector<uint8_t>& out, int16_t v) {
    out.push_back(uint8_t(uint16_t(v) >> 8));
    out.push_back(uint8_t(v));
}

// .notdef: a rectangle of on-curve points with 16-bit deltas, its four equal flags as one repeat.
SimpleGlyph notdefGlyph() {
    // Flag 0x08 says that the next byte is a repeat count, so the two bytes stand for 1 + 3 = 4
    // flags.
    SimpleGlyph g{{0, 0, 500, 700}, 3, {0x01 | 0x08, 3}, {}};
    // Deltas add up from point to point: x runs 0, 500, 500, 0 and y runs 0, 0, 700, 700, the four
    // corners of the box.
    for (int16_t dx : {0, 500, 0, -500}) appendS16(g.coordinates, dx);
    for (int16_t dy : {0, 0, 700, 0}) appendS16(g.coordinates, dy);
    return g;
}

// A: three on-curve points and one off-curve point, 16-bit deltas.
SimpleGlyph glyphA() {
    SimpleGlyph g{{0, 0, 600, 700}, 3, {0x01, 0x01, 0x01, 0x00}, {}};
    // The points come to (0, 0), (300, 700), (600, 0) and the off-curve (300, 200), which bends
    // the closing edge back to the first point.
    for (int16_t dx : {0, 300, 300, -300}) appendS16(g.coordinates, dx);
    for (int16_t dy : {0, 700, -700, 200}) appendS16(g.coordinates, dy);
    return g;
}

// V: byte deltas with their signs in the flags, and an x that repeats.
SimpleGlyph glyphV() {
    // (0, 200), (100, 0), (200, 200)
    return {{0, 0, 200, 200}, 2, {0x35, 0x17, 0x37}, {100, 100, 200, 200, 200}};
}

FontBytes glyfTable(const TestFontOptions& options, std::vector<uint32_t>& offsets) {
    ByteWriter w;
    // The end of one glyph is the start of the next, so one offset more than there are glyphs is
    // recorded. Padding to four before recording also keeps the offsets even, as the short loca
    // format needs.
    auto glyphEnd = [&] {
        w.pad4();
        offsets.push_back(uint32_t(w.size()));
    };
    offsets.push_back(0);
    writeSimpleGlyph(w, notdefGlyph());
    glyphEnd();
    writeSimpleGlyph(w, glyphA());
    glyphEnd();
    writeSimpleGlyph(w, glyphV());
    glyphEnd();
    // A-acute: A at (0, 0), V at (200, 750), both with 16-bit offsets.
    writeGlyphHeader(w, -1, kTestBoxes[kTestGlyphAacute]);
    // The flags say that the arguments are 16-bit (0x0001), that they are x and y offsets (0x0002)
    // and that another component follows (0x0020). The second component leaves out 0x0020, which
    // ends the list.
    w.u16(0x0001 | 0x0002 | 0x0020);
    w.u16(kTestGlyphA);
    w.s16(0);
    w.s16(0);
    w.u16(0x0001 | 0x0002);
    w.u16(kTestGlyphV);
    w.s16(200);
    w.s16(750);
    glyphEnd();
    // Nothing was written since the last call, so the same offset is recorded twice; a zero length
    // is how loca marks a glyph without an outline.
    glyphEnd();  // space: empty
    if (options.extraGlyph) {
        // The caller's bytes go in unchecked, so a test can supply a malformed record.
        for (uint8_t b : *options.extraGlyph) w.u8(b);
        glyphEnd();
    }
    return w.take();
}

FontBytes locaTable(const std::vector<uint32_t>& offsets, bool longLoca) {
    ByteWriter w;
    for (uint32_t offset : offsets) {
        if (longLoca) {
            w.u32(offset);
        } else {
            // The short format stores half the offset. The five glyphs end at 32, 68, 92, 120 and
            // 120, stored as 16, 34, 46, 60 and 60. Offsets above 131070 would not fit.
            w.u16(uint16_t(offset / 2));
        }
    }
    return w.take();
}

FontBytes headTable(bool longLoca) {
    ByteWriter w;
    w.u32(0x00010000);  // version
    w.u32(0x00010000);  // fontRevision
    w.u32(0);           // checkSumAdjustment
    w.u32(0x5F0F3CF5);  // magicNumber
    w.u16(0x000B);      // flags
    w.u16(1000);        // unitsPerEm
    w.zeros(16);        // created, modified
    // The box around the whole font, x0, y0, x1, y1. Its top of 950 comes from the composite: V is
    // 200 high and is moved up by 750.
    w.s16(0);
    w.s16(kTestDescent);
    w.s16(600);
    w.s16(950);
    w.u16(0);  // macStyle
    w.u16(8);  // lowestRecPPEM
    w.s16(2);  // fontDirectionHint
    // Tells a reader which loca format to expect, so it must come from the same option as the one
    // given to locaTable.
    w.s16(longLoca ? 1 : 0);
    w.s16(0);  // glyphDataFormat
    return w.take();
}

// The count written to both hhea and maxp, and it must match the records in hmtx and the offsets
// in loca.
uint16_t glyphCount(const TestFontOptions& options) { return uint16_t(kTestGlyphCount + (options.extraGlyph ? 1 : 0)); }

FontBytes hheaTable(const TestFontOptions& options) {
    ByteWriter w;
    w.u32(0x00010000);
    w.s16(options.ascent);
    w.s16(kTestDescent);
    w.s16(kTestLineGap);
    w.u16(600);  // advanceWidthMax
    w.s16(0);    // minLeftSideBearing
    w.s16(0);    // minRightSideBearing
    w.s16(600);  // xMaxExtent
    w.s16(1);    // caretSlopeRise
    w.s16(0);    // caretSlopeRun
    w.s16(0);    // caretOffset
    w.zeros(8);  // reserved
    w.s16(0);    // metricDataFormat
    // As many full metric records as glyphs, so hmtx needs no trailing list of bare side bearings.
    w.u16(glyphCount(options));
    return w.take();
}

FontBytes hmtxTable(const TestFontOptions& options) {
    ByteWriter w;
    for (int32_t glyph = 0; glyph < kTestGlyphCount; ++glyph) {
        w.u16(uint16_t(kTestAdvances[glyph]));
        w.s16(kTestBoxes[glyph][0]);
    }
    // One 32-bit zero covers the extra glyph's advance and its left side bearing.
    if (options.extraGlyph) w.u32(0);
    return w.take();
}

FontBytes maxpTable(const TestFontOptions& options) {
    ByteWriter w;
    // Version 0.5 of the table, which ends after the glyph count.
    w.u32(0x00005000);
    w.u16(glyphCount(options));
    return w.take();
}

// Windows Unicode BMP, format 4: ' ', 'A', 'V' by idDelta, U+00C1 through glyphIdArray.
FontBytes cmapTable() {
    struct Segment {
        uint16_t code;
        int16_t delta;
        uint16_t rangeOffset;
    };
    // Segments ascend by code and must end with 0xFFFF. With a range offset of 0 the glyph is code
    // plus delta modulo 65536: 0x41 + (1 - 0x41) = 1, and 0xFFFF + 1 wraps to glyph 0. Another
    // range offset counts bytes from its own field, so the 4 for 0xC1 steps over that field and
    // the last segment's.
    const Segment segments[] = {{0x20, int16_t(kTestGlyphSpace - 0x20), 0},
                                {0x41, int16_t(kTestGlyphA - 0x41), 0},
                                {0x56, int16_t(kTestGlyphV - 0x56), 0},
                                {0xC1, 0, 4},  // to glyphIdArray[0], two segments on
                                {0xFFFF, 1, 0}};
    const uint16_t count = 5;
    ByteWriter w;
    w.u16(0);
    w.u16(1);
    w.u16(3);
    w.u16(1);
    w.u32(12);
    w.u16(4);
    // 14 bytes of fixed fields and 2 of padding, four arrays of five 16-bit words, and one glyph
    // id: 58 bytes.
    w.u16(16 + 8 * count + 2);  // length
    w.u16(0);                   // language
    w.u16(2 * count);
    // Derived from the five segments: the largest power of two within them is 4, so the range is 2
    // * 4 = 8, the selector is 2 and the shift is 10 - 8 = 2.
    w.u16(8);  // searchRange
    w.u16(2);  // entrySelector
    w.u16(2);  // rangeShift
    // End codes come first and start codes after the padding word. Both loops write the same value
    // because each segment covers a single character.
    for (const Segment& s : segments) w.u16(s.code);
    w.u16(0);
    for (const Segment& s : segments) w.u16(s.code);
    for (const Segment& s : segments) w.s16(s.delta);
    for (const Segment& s : segments) w.u16(s.rangeOffset);
    w.u16(kTestGlyphAacute);
    return w.take();
}

FontBytes kernTable() {
    ByteWriter w;
    w.u16(0);  // version
    w.u16(1);  // nTables
    w.u16(0);  // subtable version
    // 6 bytes of subtable header, 8 of pair count and search fields, and 6 for the one pair.
    w.u16(14 + 6);
    w.u16(0x0001);  // horizontal, format 0
    w.u16(1);       // nPairs
    w.u16(6);
    w.u16(0);
    w.u16(0);
    w.u16(kTestGlyphA);
    w.u16(kTestGlyphV);
    w.s16(kTestKernTableAV);
    return w.take();
}

// GPOS 1.0 with one pair adjustment lookup of one subtable (the script and feature lists are
// not read by the library and left out).
FontBytes gposTable(bool classes) {
    ByteWriter w;
    w.u16(1);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u16(10);  // lookupList
    w.u16(1);   // lookupCount
    w.u16(4);   // lookup at lookupList + 4
    w.u16(2);   // pair adjustment
    w.u16(0);
    w.u16(1);
    w.u16(8);  // subtable at lookup + 8
    // Offsets in a subtable count from its own start. Here six words of header put the coverage at
    // 12, and its three words put the pair set at 18.
    if (!classes) {
        w.u16(1);   // posFormat
        w.u16(12);  // coverage
        w.u16(4);   // valueFormat1: xAdvance
        w.u16(0);
        w.u16(1);   // pairSetCount
        w.u16(18);  // pairSet
        w.u16(1);   // coverage format 1: glyph A
        w.u16(1);
        w.u16(kTestGlyphA);
        w.u16(1);  // one pair: V
        w.u16(kTestGlyphV);
        w.s16(kTestGposPairsAV);
    } else {
        // Eight words of header and four values put the coverage at 24; its 6 bytes lead to 30 and
        // the 8 bytes of the first class table to 38.
        w.u16(2);   // posFormat
        w.u16(24);  // coverage
        w.u16(4);
        w.u16(0);
        w.u16(30);  // classDef1
        w.u16(38);  // classDef2
        w.u16(2);   // class1Count
        w.u16(2);   // class2Count
        // A row per first class and a column per second class. A then V is class 1 by class 1,
        // index 1 * 2 + 1 = 3, the last value.
        for (int16_t v : {int16_t(0), int16_t(0), int16_t(0), kTestGposClassesAV}) w.s16(v);
        w.u16(1);  // coverage format 1: glyph A
        w.u16(1);
        w.u16(kTestGlyphA);
        w.u16(1);  // classDef1 format 1: A is class 1
        w.u16(kTestGlyphA);
        w.u16(1);
        w.u16(1);
        w.u16(2);  // classDef2 format 2: V is class 1
        w.u16(1);
        w.u16(kTestGlyphV);
        w.u16(kTestGlyphV);
        w.u16(1);
    }
    return w.take();
}

// Adds the table up as big-endian 32-bit words, wrapping on overflow. Missing bytes of the last
// word count as zero, so the sum is the same before and after padding.
uint32_t tableChecksum(const FontBytes& table) {
    uint32_t sum = 0;
    for (size_t i = 0; i < table.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < table.size() ? table[i + k] : 0);
        sum += word;
    }
    return sum;
}

}  // namespace

FontBytes makeTestFont(const TestFontOptions& options) {
    std::vector<uint32_t> glyphOffsets;
    std::map<std::string, FontBytes> tables;  // sorted by tag, as the directory wants
    tables["glyf"] = glyfTable(options, glyphOffsets);
    tables["loca"] = locaTable(glyphOffsets, options.longLoca);
    tables["head"] = headTable(options.longLoca);
    tables["hhea"] = hheaTable(options);
    tables["hmtx"] = hmtxTable(options);
    tables["maxp"] = maxpTable(options);
    tables["cmap"] = cmapTable();
    if (options.kerning == TestKerning::KernTable) tables["kern"] = kernTable();
    if (options.kerning == TestKerning::GposPairs) tables["GPOS"] = gposTable(false);
    if (options.kerning == TestKerning::GposClasses) tables["GPOS"] = gposTable(true);

    const uint16_t count = uint16_t(tables.size());
    // Search fields of the directory: 7 tables give power 4 and log2 2, hence 64, 2 and 48; with a
    // kerning table there are 8, hence 128, 3 and 0.
    uint16_t power = 1, log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    ByteWriter w;
    w.u32(0x00010000);
    w.u16(count);
    w.u16(uint16_t(16 * power));
    w.u16(log2);
    w.u16(uint16_t(16 * (count - power)));
    uint32_t offset = 12 + 16 * uint32_t(count);
    for (const auto& [tag, table] : tables) {
        w.tag(tag.c_str());
        w.u32(tableChecksum(table));
        w.u32(offset);
        w.u32(uint32_t(table.size()));
        // The record keeps the true length while the offset moves on by the padded one. It must
        // match the pad4 of the next loop, which visits the map in the same order.
        offset += (uint32_t(table.size()) + 3) & ~3u;
    }
    for (const auto& [tag, table] : tables) {
        w.append(table);
        w.pad4();
    }
    return w.take();
}

FontBytes makeTestCollection(const std::vector<FontBytes>& faces) {
    ByteWriter w;
    w.tag("ttcf");
    w.u32(0x00010000);
    w.u32(uint32_t(faces.size()));
    // The header holds a 32-bit offset for each face, so with two faces the first starts at 12 + 8
    // = 20.
    uint32_t base = 12 + 4 * uint32_t(faces.size());
    std::vector<uint32_t> bases;
    for (const FontBytes& face : faces) {
        bases.push_back(base);
        w.u32(base);
        base += (uint32_t(face.size()) + 3) & ~3u;
    }
    for (size_t i = 0; i < faces.size(); ++i) {
        // Works on a copy, so the caller's face stays usable as a font of its own.
        FontBytes face = faces[i];
        const uint16_t count = readU16(face, 4);
        for (uint16_t t = 0; t < count; ++t) {
            const uint64_t record = 12 + 16 * uint64_t(t);
            // Table offsets in a collection count from the start of the file, not of the face. The
            // table checksums stay valid because they cover only table contents.
            writeU32(face, record + 8, readU32(face, record + 8) + bases[i]);
        }
        w.append(face);
        w.pad4();
    }
    return w.take();
}

std::optional<TestTable> findTestTable(const FontBytes& font, const char* tag, uint32_t faceStart) {
    const uint16_t count = readU16(font, faceStart + 4);
    for (uint16_t t = 0; t < count; ++t) {
        const uint32_t record = faceStart + 12 + 16 * uint32_t(t);
        if (std::memcmp(font.data() + record, tag, 4) == 0) {
            // The offset is returned as stored, so for a face of a collection it already counts
            // from the start of the file.
            return TestTable{record, readU32(font, record + 8), readU32(font, record + 12)};
        }
    }
    return std::nullopt;
}

uint16_t readU16(const FontBytes& bytes, uint64_t at) { return uint16_t(bytes.at(at) << 8 | bytes.at(at + 1)); }

uint32_t readU32(const FontBytes& bytes, uint64_t at) {
    return uint32_t(readU16(bytes, at)) << 16 | readU16(bytes, at + 2);
}

void writeU16(FontBytes& bytes, uint64_t at, uint16_t value) {
    bytes.at(at) = uint8_t(value >> 8);
    bytes.at(at + 1) = uint8_t(value);
}

void writeU32(FontBytes& bytes, uint64_t at, uint32_t value) {
    writeU16(bytes, at, uint16_t(value >> 16));
    writeU16(bytes, at + 2, uint16_t(value));
}

}  // namespace velnorath::test
