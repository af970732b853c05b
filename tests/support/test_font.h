// A small TrueType font written byte by byte, so that font tests need no font file of the machine:
// five glyphs (.notdef, A, V, a composite A-acute of A and V, and an empty space), cmap format 4,
// hhea and hmtx metrics, short or long loca, and kerning of the pair A V through kern or GPOS (pair
// sets or class pairs). Also 'ttcf' collections of such fonts, and the location of a table, so that
// tests can corrupt one field at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velnorath::test {

using FontBytes = std::vector<uint8_t>;

enum class TestKerning { None, KernTable, GposPairs, GposClasses };

struct TestFontOptions {
    bool longLoca = false;
    TestKerning kerning = TestKerning::KernTable;
    int16_t ascent = 800;  // another value gives another font of the same shape
    // A raw glyf record (header included) added as glyph kTestGlyphCount, unmapped, with advance 0.
    std::optional<std::vector<uint8_t>> extraGlyph = std::nullopt;
};

inline constexpr int32_t kTestGlyphNotdef = 0;
inline constexpr int32_t kTestGlyphA = 1;
inline constexpr int32_t kTestGlyphV = 2;
inline constexpr int32_t kTestGlyphAacute = 3;  // composite: A, and V moved by (200, 750)
inline constexpr int32_t kTestGlyphSpace = 4;   // no outline
inline constexpr int32_t kTestGlyphCount = 5;

inline constexpr int16_t kTestDescent = -200;
inline constexpr int16_t kTestLineGap = 100;
inline constexpr int16_t kTestAdvances[kTestGlyphCount] = {500, 600, 250, 600, 300};
// A box per glyph (x0, y0, x1, y1), as written in the glyf headers.
inline constexpr int16_t kTestBoxes[kTestGlyphCount][4] = {
    {0, 0, 500, 700}, {0, 0, 600, 700}, {0, 0, 200, 200}, {0, 0, 600, 950}, {0, 0, 0, 0}};
// Kerning of A followed by V, by the table that carries it.
inline constexpr int16_t kTestKernTableAV = -80;
inline constexpr int16_t kTestGposPairsAV = -50;
inline constexpr int16_t kTestGposClassesAV = -60;

FontBytes makeTestFont(const TestFontOptions& options = {});
// A 'ttcf' collection (version 1) of the faces, in order, with their table offsets moved.
FontBytes makeTestCollection(const std::vector<FontBytes>& faces);

struct TestTable {
    uint32_t record;  // position of the table record in the directory
    uint32_t offset;
    uint32_t length;
};
// The table with this tag of the face whose offset table starts at faceStart.
std::optional<TestTable> findTestTable(const FontBytes& font, const char* tag, uint32_t faceStart = 0);

// Big-endian field access for corrupting a font in place.
uint16_t readU16(const FontBytes& bytes, uint64_t at);
uint32_t readU32(const FontBytes& bytes, uint64_t at);
void writeU16(FontBytes& bytes, uint64_t at, uint16_t value);
void writeU32(FontBytes& bytes, uint64_t at, uint32_t value);

}  // namespace velnorath::test
