// Font bytes from outside: every structure the TrueType library reads must be found inside the
// bytes before it reads it. Each corrupt font lives in an allocation of exactly its size, so a read
// past it is an AddressSanitizer report, not a silent pass.
#include "pattern/font_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pattern/truetype.h"
#include "support/test_font.h"

namespace velnorath {
namespace {

using test::FontBytes;
using test::readU16;
using test::readU32;
using test::writeU16;
using test::writeU32;

// A missing tag fails the test through EXPECT_TRUE but does not stop it: 0 comes back, and the
// caller then reads or writes near the start of the font. The offset counts from the start of the
// bytes, so callers add field offsets to it directly. faceStart tells findTestTable which face's
// directory to look in; 0 fits a font that is not in a collection.
uint32_t tableOffset(const FontBytes& font, const char* tag, uint32_t faceStart = 0) {
    const auto table = test::findTestTable(font, tag, faceStart);
    EXPECT_TRUE(table.has_value()) << tag;
    return table ? table->offset : 0;
}

// Gives the table's entry in the directory, not the table itself. The rows below patch that entry
// by its fields: the tag in bytes 0 to 3, the table's offset at +8 and its length at +12.
uint32_t tableRecord(const FontBytes& font, const char* tag) {
    const auto table = test::findTestTable(font, tag);
    EXPECT_TRUE(table.has_value()) << tag;
    return table ? table->record : 0;
}

// The face loaded as the font cache loads it, or false when validation refuses it.
bool loadFace(const FontBytes& bytes, uint32_t face, FontInfo& font) {
    // Validation has to come first, because initTrueTypeFont gets a pointer and an offset but no
    // size and so cannot check bounds itself. The accessors later get only the FontInfo, so each
    // test keeps its font bytes alive for as long as it uses the info.
    if (validateFontData(bytes.data(), bytes.size(), face) != FontDataValid) return false;
    return initTrueTypeFont(&font, bytes.data(), fontFaceOffset(bytes.data(), bytes.size(), face)) != 0;
}

// --- Whole fonts --------------------------------------------------------------------------------

TEST(FontValidation, WellFormedFontsAndFacesAreAccepted) {
    // Four kinds of kerning with two loca widths make eight fonts. Each is first validated on its
    // own and then loaded, so a font that passes the rules but that the library cannot open still
    // fails here.
    for (auto kerning : {test::TestKerning::None, test::TestKerning::KernTable, test::TestKerning::GposPairs,
                         test::TestKerning::GposClasses}) {
        for (bool longLoca : {false, true}) {
            const FontBytes font = test::makeTestFont({.longLoca = longLoca, .kerning = kerning});
            SCOPED_TRACE(testing::Message() << "kerning " << int(kerning) << " long loca " << longLoca);
            EXPECT_EQ(validateFontData(font.data(), font.size(), 0), FontDataValid);
            FontInfo info{};
            EXPECT_TRUE(loadFace(font, 0, info));
        }
    }
    // The two faces differ in ascent. In a collection the face count sits at byte 8 and the face
    // offsets follow from byte 12, so face 0 is read from byte 12 and face 1 from byte 16.
    const FontBytes first = test::makeTestFont();
    const FontBytes second = test::makeTestFont({.ascent = 700});
    const FontBytes collection = test::makeTestCollection({first, second});
    EXPECT_EQ(validateFontData(collection.data(), collection.size(), 0), FontDataValid);
    EXPECT_EQ(validateFontData(collection.data(), collection.size(), 1), FontDataValid);
    EXPECT_EQ(fontFaceOffset(collection.data(), collection.size(), 0), readU32(collection, 12));
    EXPECT_EQ(fontFaceOffset(collection.data(), collection.size(), 1), readU32(collection, 16));
    // A face past the count selects offset 0, where the collection header is no font.
    EXPECT_EQ(fontFaceOffset(collection.data(), collection.size(), 2), 0u);
    EXPECT_EQ(validateFontData(collection.data(), collection.size(), 2), FontFaultOffsetTable);
    // Any face of a single font is its only face.
    EXPECT_EQ(validateFontData(first.data(), first.size(), 1), FontDataValid);
    EXPECT_EQ(fontFaceOffset(first.data(), first.size(), 7), 0u);
}

// One way to break a font and the exact fault it must produce. The last two members have defaults,
// so a row for a single font leaves them out. Since the fault is compared exactly, a row must
// damage nothing that an earlier rule would refuse under another code.
struct CorruptCase {
    const char* name;
    test::TestFontOptions options;
    // Edits the finished bytes in place and may also shorten them. For a collection it sees the
    // whole file, so offsets such as 8 or 16 are those of the collection header.
    std::function<void(FontBytes&)> corrupt;
    FontDataFault expected;
    // The face to validate, which need not be the damaged one: the row that breaks the offset of
    // face 1 asks for face 0 and still expects a refusal.
    uint32_t face = 0;
    bool collection = false;  // the font is face 0 and 1 of a collection
};

// Most rows change a single field and keep the rest well-formed, so that the named rule is the one
// that refuses the font. A new row should be held to the same standard, or it may pass because of
// some other rule with the same code.
std::vector<CorruptCase> corruptCases() {
    // The default options already build a font with a kern table and a short loca. The kern rows
    // and the rows that write 16-bit loca entries depend on both.
    const test::TestFontOptions kern{};
    const test::TestFontOptions pairs{.kerning = test::TestKerning::GposPairs};
    const test::TestFontOptions classes{.kerning = test::TestKerning::GposClasses};
    // cmap format 4 subtable, right after the one encoding record.
    auto cmap4 = [](FontBytes& f) { return tableOffset(f, "cmap") + 12; };
    // Fields counted from the start of GPOS, as the rows use them: lookup list offset at 8, lookup
    // count at 10, first lookup offset at 12, subtable count at 18, coverage offset at 24. With
    // glyph pairs, the first pair set offset is at 32, the coverage table at 34 and the pair set
    // at 40. With classes, the first class definition offset is at 30 and the second class count
    // at 36. A change to the layout makeTestFont writes moves these numbers.
    auto gpos = [](FontBytes& f) { return tableOffset(f, "GPOS"); };
    // A short loca entry is 2 bytes and holds half the glyph's offset in glyf, so entry n is at
    // +2n; a long one is 4 bytes, at +4n. Entry 5 is therefore at +10 in the short form and at +20
    // in the long one.
    auto loca = [](FontBytes& f) { return tableOffset(f, "loca"); };
    return {
        {"empty", kern, [](FontBytes& f) { f.clear(); }, FontFaultDataSize},
        {"shorter than an offset table", kern, [](FontBytes& f) { f.resize(11); }, FontFaultDataSize},
        {"unknown version tag", kern, [](FontBytes& f) { writeU32(f, 0, 0x61626364); }, FontFaultOffsetTable},
        {"table directory past the end", kern, [](FontBytes& f) { writeU16(f, 4, 200); }, FontFaultOffsetTable},
        {"table offset past the end", kern,
         [](FontBytes& f) { writeU32(f, tableRecord(f, "glyf") + 8, uint32_t(f.size())); }, FontFaultTableRecord},
        {"table length past the end", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "hmtx") + 12, 0x10000); },
         FontFaultTableRecord},
        {"table offset + length past 2^32", kern,
         [](FontBytes& f) {
             // In 32 bits 0xFFFFFFF0 + 0x20 wraps round to 0x10, which looks like a table end well
             // inside the font. The row is refused only if the sum is taken in more bits or
             // compared without adding.
             writeU32(f, tableRecord(f, "kern") + 8, 0xFFFFFFF0);
             writeU32(f, tableRecord(f, "kern") + 12, 0x20);
         },
         FontFaultTableRecord},
        {"unused table past the end", kern,
         [](FontBytes& f) { writeU32(f, tableRecord(f, "kern") + 12, uint32_t(f.size())); }, FontFaultTableRecord},
        {"no cmap", kern, [](FontBytes& f) { f[tableRecord(f, "cmap") + 3] = 'q'; }, FontFaultMissingTable},
        {"cmap at offset 0", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "cmap") + 8, 0); },
         FontFaultMissingTable},
        {"no maxp", kern, [](FontBytes& f) { f[tableRecord(f, "maxp") + 3] = 'q'; }, FontFaultMissingTable},
        {"no loca", kern, [](FontBytes& f) { f[tableRecord(f, "loca") + 3] = 'q'; }, FontFaultMissingTable},
        {"CFF outlines", kern,
         [](FontBytes& f) {
             // The record keeps its offset and length and only its tag changes, so the font now
             // lacks glyf as well. The expected code shows that outlines of the CFF kind are
             // reported as such, not as a missing table.
             const uint32_t record = tableRecord(f, "glyf");
             f[record] = 'C', f[record + 1] = 'F', f[record + 2] = 'F', f[record + 3] = ' ';
         },
         FontFaultCffOutlines},
        {"head too short", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "head") + 12, 50); }, FontFaultHead},
        {"indexToLocFormat 2", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "head") + 50, 2); }, FontFaultHead},
        {"hhea too short", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "hhea") + 12, 34); }, FontFaultHhea},
        {"numberOfHMetrics 0", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "hhea") + 34, 0); }, FontFaultHhea},
        {"ascent equal to descent", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "hhea") + 4, 0xFF38); },
         FontFaultHhea},
        {"ascent below descent", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "hhea") + 4, 0x8000); },
         FontFaultHhea},
        {"maxp too short", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "maxp") + 12, 4); }, FontFaultMaxp},
        {"hmtx shorter than numberOfHMetrics", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "hmtx") + 12, 19); },
         FontFaultHmtx},
        {"numGlyphs past hmtx", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "maxp") + 4, 20); }, FontFaultHmtx},
        {"numGlyphs past loca", kern,
         [](FontBytes& f) {
             // Raising numGlyphs alone can stop at the hmtx rule, as in the row with 20 glyphs.
             // With one full metric, 7 glyphs need 4 + 6 * 2 = 16 bytes of hmtx, which it has,
             // while a short loca needs 8 entries, or 16 bytes, which it has not.
             writeU16(f, tableOffset(f, "hhea") + 34, 1);  // hmtx then covers 7 glyphs
             writeU16(f, tableOffset(f, "maxp") + 4, 7);
         },
         FontFaultLoca},
        {"glyph extent past glyf", kern, [&](FontBytes& f) { writeU16(f, loca(f) + 10, 0xFFFF); }, FontFaultLoca},
        {"glyph extents reversed", kern,
         [&](FontBytes& f) { writeU16(f, loca(f) + 4, uint16_t(readU16(f, loca(f) + 6) + 2)); }, FontFaultLoca},
        {"glyph shorter than its header", kern,
         [&](FontBytes& f) { writeU16(f, loca(f) + 2, uint16_t(readU16(f, loca(f) + 4) - 2)); }, FontFaultLoca},
        {"long loca past glyf",
         {.longLoca = true},
         [&](FontBytes& f) { writeU32(f, loca(f) + 20, 0x7FFFFFF0); },
         FontFaultLoca},
        {"encoding records past cmap", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "cmap") + 2, 100); },
         FontFaultCmap},
        {"no Unicode encoding", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "cmap") + 4, 1); }, FontFaultCmap},
        {"subtable offset past cmap", kern,
         [](FontBytes& f) { writeU32(f, tableOffset(f, "cmap") + 8, test::findTestTable(f, "cmap")->length); },
         FontFaultCmapSubtable},
        {"subtable offset past 2^32", kern, [](FontBytes& f) { writeU32(f, tableOffset(f, "cmap") + 8, 0xFFFFFFF8); },
         FontFaultCmapSubtable},
        {"format 4 length past cmap", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 2, 0xFFFF); },
         FontFaultCmapSubtable},
        {"format 4 segments past its length", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 6, 40); },
         FontFaultCmapSubtable},
        {"format 4 without segments", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 6, 0); }, FontFaultCmapSubtable},
        {"format 4 rangeShift past the segments", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 12, 20); },
         FontFaultCmapSubtable},
        {"format 4 searchRange past the segments", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 8, 0x8000); },
         FontFaultCmapSubtable},
        {"format 4 entrySelector 0xFFFF", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 10, 0xFFFF); },
         FontFaultCmapSubtable},
        {"glyphIdArray range past the subtable", kern, [&](FontBytes& f) { writeU16(f, cmap4(f) + 52, 100); },
         FontFaultCmapSubtable},
        {"format 6 range past its length", kern,
         [&](FontBytes& f) {
             // Format 6 keeps its length in the same word as format 4, so the 58 already there
             // stays in force and only the format and the entry count need writing.
             writeU16(f, cmap4(f), 6);
             writeU16(f, cmap4(f) + 8, 40);  // entryCount: 10 + 80 bytes in 58
         },
         FontFaultCmapSubtable},
        {"format 12 groups past its length", kern,
         [&](FontBytes& f) {
             writeU16(f, cmap4(f), 12);
             // Format 12 has a 32-bit length at +4, where format 4 keeps other fields. Without
             // this write the length itself would be nonsense and the row would no longer test the
             // group count.
             writeU32(f, cmap4(f) + 4, 58);
             writeU32(f, cmap4(f) + 12, 4);  // 16 + 48 bytes in 58
         },
         FontFaultCmapSubtable},
        {"format 0 length past cmap", kern,
         [&](FontBytes& f) {
             // 262 is the correct length of a format 0 subtable: 6 bytes of header and 256 glyph
             // bytes. Only the end of the cmap table, which holds 58 bytes from here, can refuse
             // it.
             writeU16(f, cmap4(f), 0);
             writeU16(f, cmap4(f) + 2, 262);
         },
         FontFaultCmapSubtable},
        {"kern pairs past the table", kern, [](FontBytes& f) { writeU16(f, tableOffset(f, "kern") + 10, 50); },
         FontFaultKern},
        {"kern table too short", kern, [](FontBytes& f) { writeU32(f, tableRecord(f, "kern") + 12, 8); },
         FontFaultKern},
        {"lookup list past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 8, 0xFFF0); }, FontFaultGpos},
        {"lookups past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 10, 2000); }, FontFaultGpos},
        {"lookup past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 12, 0xFF00); }, FontFaultGpos},
        {"subtables past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 18, 3000); }, FontFaultGpos},
        {"coverage past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 24, 0xFF00); }, FontFaultGpos},
        {"coverage glyphs past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 36, 1000); }, FontFaultGpos},
        {"coverage index past the pair set offsets", pairs,
         [&](FontBytes& f) {
             // Rewrites the coverage table as format 2, whose range record holds first glyph, last
             // glyph and the index of the first. Glyph 3 then gets index 0x7000 + 3 - 1 = 0x7002,
             // and its pair set offset would be read some 57,000 bytes past the start of that
             // array.
             writeU16(f, gpos(f) + 34, 2);  // one range: glyphs 1 to 3 give indices up to 0x7000
             writeU16(f, gpos(f) + 36, 1);
             writeU16(f, gpos(f) + 38, 1);
             writeU16(f, gpos(f) + 40, 3);
             writeU16(f, gpos(f) + 42, 0x7000);
         },
         FontFaultGpos},
        {"pair set past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 32, 0xFF00); }, FontFaultGpos},
        {"pairs past GPOS", pairs, [&](FontBytes& f) { writeU16(f, gpos(f) + 40, 100); }, FontFaultGpos},
        {"class definition past GPOS", classes, [&](FontBytes& f) { writeU16(f, gpos(f) + 30, 0xFF00); },
         FontFaultGpos},
        {"class values past GPOS", classes, [&](FontBytes& f) { writeU16(f, gpos(f) + 56, 500); }, FontFaultGpos},
        {"class records past GPOS", classes, [&](FontBytes& f) { writeU16(f, gpos(f) + 36, 200); }, FontFaultGpos},
        {"face count past the data", kern, [](FontBytes& f) { writeU32(f, 8, 1000); }, FontFaultCollection, 0, true},
        {"face offset past the data", kern, [](FontBytes& f) { writeU32(f, 16, uint32_t(f.size()) - 4); },
         FontFaultCollection, 0, true},
        {"face directory past the data", kern, [](FontBytes& f) { writeU16(f, readU32(f, 16) + 4, 0x1000); },
         FontFaultOffsetTable, 1, true},
        {"face index past the count", kern, [](FontBytes&) {}, FontFaultOffsetTable, 2, true},
    };
}

// Builds a fresh font for each row, so damage never carries over from one row to the next.
// SCOPED_TRACE puts the row's name into a failure, as all rows share one EXPECT_EQ.
TEST(FontValidation, CorruptFontsAreRefusedByTheirRule) {
    for (const CorruptCase& c : corruptCases()) {
        SCOPED_TRACE(c.name);
        FontBytes font = test::makeTestFont(c.options);
        // Both faces are built from the same options, so they differ only by what the row damages
        // afterwards.
        if (c.collection) font = test::makeTestCollection({font, test::makeTestFont(c.options)});
        // Damage comes after the collection is put together; done before, it could not reach the
        // collection header or the face offsets.
        c.corrupt(font);
        const FontBytes exact(font.begin(), font.end());  // an allocation of exactly its size
        // The copy matters for rows that shorten the font: resize(11) keeps the vector's old
        // capacity, where a read of byte 12 could go unnoticed. For the empty row the size is 0
        // and data() may be null.
        EXPECT_EQ(validateFontData(exact.data(), exact.size(), c.face), c.expected);
    }
}

// Values the rules must not mistake for faults.
TEST(FontValidation, StructuresTheLibraryNeverReadsAreNotChecked) {
    // GPOS of another version is not read, and with GPOS present kern is not read either.
    FontBytes font = test::makeTestFont({.kerning = test::TestKerning::GposPairs});
    // The bad lookup list offset below is the value that gets a version 1 table refused in the
    // rows above. It makes the test tell a GPOS that is skipped from one that is checked and
    // happens to be well-formed.
    writeU16(font, tableOffset(font, "GPOS"), 2);
    writeU16(font, tableOffset(font, "GPOS") + 8, 0xFFF0);
    EXPECT_EQ(validateFontData(font.data(), font.size(), 0), FontDataValid);
    // A vertical first kern subtable is not searched.
    font = test::makeTestFont();
    // Bit 0 of this coverage word marks horizontal kerning, and 0 clears it. The 5000 pairs of 6
    // bytes written next would need 30,000 bytes, so the font passes only if the count is left
    // unread.
    writeU16(font, tableOffset(font, "kern") + 8, 0);
    writeU16(font, tableOffset(font, "kern") + 10, 5000);
    EXPECT_EQ(validateFontData(font.data(), font.size(), 0), FontDataValid);
    // A subtable format the library does not map with reads only its format word.
    font = test::makeTestFont();
    // The rest of the subtable stays as format 4 wrote it, and its fields must not be judged by
    // the rules of another format.
    writeU16(font, tableOffset(font, "cmap") + 12, 14);
    EXPECT_EQ(validateFontData(font.data(), font.size(), 0), FontDataValid);
    // A non-canonical search header that stays within the segments.
    font = test::makeTestFont();
    // The subtable has 5 segments: 16 bytes of fixed fields, 5 * 8 of segment data and one glyph
    // id make its 58 bytes. A start moved 4 segments on, with a step of one, still lands on the
    // fifth and last, so the search stays inside although a font tool would write other values.
    writeU16(font, tableOffset(font, "cmap") + 12 + 8, 2);   // searchRange 1 segment
    writeU16(font, tableOffset(font, "cmap") + 12 + 10, 0);  // entrySelector 0
    writeU16(font, tableOffset(font, "cmap") + 12 + 12, 8);  // rangeShift 4 segments
    EXPECT_EQ(validateFontData(font.data(), font.size(), 0), FontDataValid);
}

// Cut anywhere before the end of the collection header, the face offset tables or the face's last
// table, a font is refused; past that only padding is lost.
TEST(FontValidation, TruncationAtEveryLengthIsRefused) {
    // Its GPOS goes into the collection next to a face that has kern, so the two faces have
    // different tables and can need different lengths.
    const FontBytes pairs = test::makeTestFont({.kerning = test::TestKerning::GposPairs});
    const std::vector<FontBytes> fonts = {test::makeTestFont(), test::makeTestFont({.longLoca = true}),
                                          test::makeTestFont({.kerning = test::TestKerning::GposClasses}),
                                          test::makeTestCollection({pairs, test::makeTestFont()})};
    for (const FontBytes& font : fonts) {
        // The four bytes spell ttcf, the tag that opens a collection.
        const bool collection = readU32(font, 0) == 0x74746366;
        const uint32_t faceCount = collection ? readU32(font, 8) : 1;
        // Stays 0 for a single font, whose requirement then comes from its table records alone.
        uint64_t headerEnd = 0;
        if (collection) {
            // Two faces give 12 + 4 * 2 = 20 bytes of header.
            headerEnd = 12 + 4 * faceCount;
            for (uint32_t face = 0; face < faceCount; ++face) {
                // Each face's 12-byte offset table must lie inside the data whichever face is
                // asked for. Cutting into the header of face 1 thus refuses face 0 too, so the
                // bound is shared by all faces.
                headerEnd = std::max<uint64_t>(headerEnd, readU32(font, 12 + 4 * face) + 12);
            }
        }
        for (uint32_t face = 0; face < faceCount; ++face) {
            const uint32_t start = collection ? readU32(font, 12 + 4 * face) : 0;
            uint64_t required = headerEnd;
            // Goes through every record of the directory, including tables the library never uses,
            // because validation refuses those as well when they run past the end. The largest
            // offset + length is the shortest size at which this face is whole.
            for (uint32_t t = 0; t < readU16(font, start + 4); ++t) {
                const uint32_t record = start + 12 + 16 * t;
                required =
                    std::max<uint64_t>(required, uint64_t(readU32(font, record + 8)) + readU32(font, record + 12));
            }
            // Includes the full size, so the test also fails if the computed requirement were more
            // than the font has.
            for (size_t length = 0; length <= font.size(); ++length) {
                // A new vector for each length gives the cut its own allocation, so reading on
                // past the cut is a report and not a look at the rest of the font.
                const FontBytes cut(font.begin(), font.begin() + length);
                const bool valid = validateFontData(cut.data(), cut.size(), face) == FontDataValid;
                // The comparison works both ways: one byte under the requirement must be refused,
                // and the requirement itself or anything longer must be accepted.
                EXPECT_EQ(valid, length >= required)
                    << "length " << length << " of " << font.size() << " face " << face;
            }
        }
    }
}

// --- Glyph outlines -----------------------------------------------------------------------------

class GlyphRecord {
public:
    // Returns the record itself so that calls can be chained in the order the bytes are laid out.
    GlyphRecord& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // TrueType numbers are big-endian, so the high byte goes first: 600, or 0x0258, becomes 02 58.
    GlyphRecord& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    GlyphRecord& s16(int16_t v) { return u16(uint16_t(v)); }
    // Ten bytes: the contour count, then the box from (0, 0) to (600, 700). The box is the same
    // for every record and is not worked out from its points. A count of -1 marks a composite.
    GlyphRecord& header(int16_t contours) { return s16(contours).s16(0).s16(0).s16(600).s16(700); }
    // Returns a copy, so a chain that starts from a temporary GlyphRecord can end with this call
    // and keep the bytes.
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Points with 16-bit deltas: flags first, then every x, then every y.
GlyphRecord simpleGlyph(std::vector<uint16_t> ends, std::vector<uint8_t> flags, size_t coordinateBytes) {
    GlyphRecord g;
    // The contour count follows from the ends, but flags and coordinate bytes are given
    // separately, so a row can make them disagree. The ends {9} announce 10 points even if only
    // one flag is written.
    g.header(int16_t(ends.size()));
    for (uint16_t e : ends) g.u16(e);
    // Instruction length 0, so the flags follow at once.
    g.u16(0);
    for (uint8_t f : flags) g.u8(f);
    // The bytes run 0, 50, 0, 50, so every big-endian pair is a delta of 50. A point takes 2 bytes
    // for x and 2 for y: four points need 16 bytes, and the row with two points and 2 bytes falls
    // 6 short.
    for (size_t i = 0; i < coordinateBytes; ++i) g.u8(i % 2 == 0 ? 0 : 50);
    return g;
}

// Writes one component: flags, glyph index, then the arguments as 16-bit words. Nothing checks
// that the arguments match the flags, which lets a row announce an offset or a scale and leave it
// out.
GlyphRecord compositeOf(int32_t component, uint16_t flags, std::vector<uint16_t> arguments) {
    GlyphRecord g;
    g.header(-1).u16(flags).u16(uint16_t(component));
    for (uint16_t a : arguments) g.u16(a);
    return g;
}

// An outline added to the test font, and whether it may be decoded. inBounds is compared with
// glyphDataInBounds and also decides what the shape and bitmap calls must do.
struct GlyphCase {
    const char* name;
    std::vector<uint8_t> record;
    bool inBounds;
};

// In the flags of simple glyphs, bit 1 means on the curve and bit 8 says that a repeat count
// follows. A lone off-curve point is refused when it ends the glyph because finding the start of
// such a contour takes the point after it, and there is none.
std::vector<GlyphCase> glyphCases() {
    // The extra glyph comes right after the built-in ones, so its index equals their count. A
    // composite naming this index contains itself and would be followed without end.
    const int32_t self = test::kTestGlyphCount;
    // Composite flags add up from 1 for 16-bit arguments, 2 for x and y offsets, 8 for one scale,
    // 0x20 for more components, 0x40 for two scales and 0x80 for a matrix. Scales have 14 fraction
    // bits, so 0x4000 is 1.0 and 0x7FFF just under 2. A is 600 wide: moved by 32700 it reaches
    // 33300, past 32767. In the scaled row 30000 + 2 * 600 would fit, but the library scales the
    // offset too, giving about 62400.
    return {
        {"single on-curve point ends the glyph", simpleGlyph({2, 3}, {1, 1, 1, 1}, 16).bytes(), true},
        {"single off-curve point ends the glyph", simpleGlyph({2, 3}, {1, 1, 1, 0}, 16).bytes(), false},
        {"glyph of one off-curve point", simpleGlyph({0}, {0}, 4).bytes(), false},
        {"two off-curve points", simpleGlyph({1}, {0, 0}, 8).bytes(), true},
        {"off-curve start, on-curve end", simpleGlyph({1}, {0, 1}, 8).bytes(), true},
        {"more points than flags", simpleGlyph({9}, {1}, 0).bytes(), false},
        {"repeat count past the record", simpleGlyph({5}, {1 | 8}, 0).bytes(), false},
        {"coordinates past the record", simpleGlyph({1}, {1, 1}, 2).bytes(), false},
        {"contour ends past the record", GlyphRecord().header(100).u16(0).bytes(), false},
        {"instructions past the record", GlyphRecord().header(1).u16(0).u16(1000).u8(1).bytes(), false},
        {"component moved", compositeOf(test::kTestGlyphA, 0x0003, {1000, 0xFF00}).bytes(), true},
        {"component scaled by one", compositeOf(test::kTestGlyphA, 0x000B, {1000, 0, 0x4000}).bytes(), true},
        {"component through a matrix",
         compositeOf(test::kTestGlyphV, 0x0083, {0, 0, 0x4000, 0x2000, 0xE000, 0x4000}).bytes(), true},
        {"component of a composite", compositeOf(test::kTestGlyphAacute, 0x0003, {10, 10}).bytes(), true},
        {"component past numGlyphs", compositeOf(900, 0x0003, {0, 0}).bytes(), true},
        {"component scaled past 16 bits", compositeOf(test::kTestGlyphA, 0x000B, {30000, 0, 0x7FFF}).bytes(), false},
        {"component moved past 16 bits", compositeOf(test::kTestGlyphA, 0x0043, {32700, 0, 0x4000, 0x4000}).bytes(),
         false},
        {"component of itself", compositeOf(self, 0x0003, {0, 0}).bytes(), false},
        {"component placed by point numbers", compositeOf(test::kTestGlyphA, 0x0001, {0, 0}).bytes(), false},
        {"more components announced", compositeOf(test::kTestGlyphA, 0x0023, {0, 0}).bytes(), false},
        {"offsets past the record", compositeOf(test::kTestGlyphA, 0x0003, {}).bytes(), false},
        {"scale past the record", compositeOf(test::kTestGlyphA, 0x0083, {0, 0, 0x4000}).bytes(), false},
    };
}

TEST(FontValidation, GlyphOutlinesAreDecodedOnlyWhenInBounds) {
    for (const GlyphCase& c : glyphCases()) {
        SCOPED_TRACE(c.name);
        test::TestFontOptions options;
        options.extraGlyph = c.record;
        const FontBytes font = test::makeTestFont(options);
        FontInfo info{};
        // The font must load even when its extra glyph is corrupt. Whole-font validation does not
        // decode outlines; that check is made for each glyph when it is asked for.
        ASSERT_TRUE(loadFace(font, 0, info));
        const int32_t glyph = test::kTestGlyphCount;
        EXPECT_EQ(glyphDataInBounds(&info.library, glyph), c.inBounds);

        // Asked twice: the second answer comes from the pass the record keeps, or from the check
        // made again for a glyph it refused; both decode the same outline, or none.
        std::vector<stbtt_vertex> first;
        for (int ask = 0; ask < 2; ++ask) {
            SCOPED_TRACE(ask);
            stbtt_vertex* vertices = nullptr;
            const int32_t count = glyphShapeChecked(&info, glyph, &vertices);
            if (c.inBounds) {
                // Reads every vertex the count promises, so a count larger than the array is
                // caught, and no type may lie above the last one the library defines.
                for (int32_t i = 0; i < count; ++i) EXPECT_LE(vertices[i].type, STBTT_vcubic);
            } else {
                EXPECT_EQ(count, 0);
                EXPECT_EQ(vertices, nullptr);
            }
            // Copied before the library's array is freed, so the two answers can be compared
            // later. For a refused glyph this is an empty range from a null pointer, and the free
            // call below gets null.
            const std::vector<stbtt_vertex> decoded(vertices, vertices + count);
            freeGlyphShape(&info, vertices);
            if (ask == 0) first = decoded;
            // Stops the test on a size mismatch, because the loop below indexes both vectors by
            // the size of one.
            ASSERT_EQ(decoded.size(), first.size());
            for (size_t i = 0; i < decoded.size(); ++i) {
                // The library sets the control points only of the vertex types that have them.
                const stbtt_vertex &a = decoded[i], &b = first[i];
                const bool curve = a.type == STBTT_vcurve || a.type == STBTT_vcubic;
                const bool cubic = a.type == STBTT_vcubic;
                EXPECT_TRUE(a.type == b.type && a.x == b.x && a.y == b.y &&
                            (!curve || (a.cx == b.cx && a.cy == b.cy)) &&
                            (!cubic || (a.cx1 == b.cx1 && a.cy1 == b.cy1)))
                    << "vertex " << i;
            }
            // The filler is neither 0 nor full coverage, so even a call that only cleared the
            // bitmap would show. At scale 0.05 the 600 x 700 box is 30 x 35 pixels and fits the
            // 100 x 60 buffer.
            std::vector<uint8_t> bitmap(100 * 60, 0xA5);
            makeGlyphBitmapChecked(&info, bitmap.data(), 100, 60, 100, 0.05f, 0.05f, 0, 0, glyph);
            // For a glyph in bounds no pixel is compared here; drawing it without a stray read or
            // write is the test.
            if (!c.inBounds) {
                EXPECT_TRUE(std::all_of(bitmap.begin(), bitmap.end(), [](uint8_t b) { return b == 0xA5; }));
            }
        }
    }
}

// --- The checked accessors ----------------------------------------------------------------------

TEST(FontAccessors, MetricsKerningAndBoxesOfTheTestFont) {
    struct KerningCase {
        test::TestKerning kerning;
        int32_t expected;
    };
    for (const KerningCase k : {KerningCase{test::TestKerning::None, 0},
                                {test::TestKerning::KernTable, test::kTestKernTableAV},
                                {test::TestKerning::GposPairs, test::kTestGposPairsAV},
                                {test::TestKerning::GposClasses, test::kTestGposClassesAV}}) {
        const FontBytes font = test::makeTestFont({.kerning = k.kerning});
        FontInfo info{};
        ASSERT_TRUE(loadFace(font, 0, info));
        EXPECT_EQ(glyphKernAdvanceChecked(&info, test::kTestGlyphA, test::kTestGlyphV), k.expected);
        // Kerning depends on the order of the pair: the fonts kern A before V, not V before A.
        EXPECT_EQ(glyphKernAdvanceChecked(&info, test::kTestGlyphV, test::kTestGlyphA), 0);
        // 70000 does not fit the 16-bit glyph ids of the tables, and such an index must give no
        // kerning.
        EXPECT_EQ(glyphKernAdvanceChecked(&info, test::kTestGlyphA, 70000), 0);
    }

    const FontBytes font = test::makeTestFont();
    FontInfo info{};
    ASSERT_TRUE(loadFace(font, 0, info));
    int32_t ascent = 0, descent = 0, lineGap = 0;
    fontVerticalMetrics(&info, &ascent, &descent, &lineGap);
    EXPECT_EQ(ascent, 800);
    EXPECT_EQ(descent, test::kTestDescent);
    EXPECT_EQ(lineGap, test::kTestLineGap);
    // The line height is 800 - (-200) = 1000 and leaves out the line gap. With ascent equal to
    // descent this would divide by zero, which the hhea rows above refuse.
    EXPECT_EQ(info.inverseLineHeight, 1.0f / 1000.0f);

    // Code points through cmap format 4, by idDelta and (U+00C1) through glyphIdArray; anything
    // unmapped, past Unicode or past 2^31 is glyph 0.
    const std::pair<uint32_t, int32_t> mapping[] = {{'A', test::kTestGlyphA},
                                                    {'V', test::kTestGlyphV},
                                                    {0xC1, test::kTestGlyphAacute},
                                                    {' ', test::kTestGlyphSpace},
                                                    {'Z', 0},
                                                    {0xFFFF, 0},
                                                    {0x10FFFF, 0},
                                                    {0x110000, 0},
                                                    {0xFFFFFFFF, 0}};
    for (const auto& [codePoint, glyph] : mapping) EXPECT_EQ(findGlyphChecked(&info, codePoint), glyph) << codePoint;

    for (int32_t glyph = 0; glyph < test::kTestGlyphCount; ++glyph) {
        int32_t advance = 0, bearing = 0;
        glyphHMetricsChecked(&info, glyph, &advance, &bearing);
        EXPECT_EQ(advance, test::kTestAdvances[glyph]);
        int32_t box[4] = {};
        // The space has an advance but no outline, so it is the one glyph here without a box.
        const bool hasBox = glyphBoxChecked(&info, glyph, &box[0], &box[1], &box[2], &box[3]);
        EXPECT_EQ(hasBox, glyph != test::kTestGlyphSpace);
        if (hasBox) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(box[i], test::kTestBoxes[glyph][i]) << "glyph " << glyph;
        }
    }
    // Indices the font does not have read glyph 0's metrics and have no box.
    for (int32_t glyph : {-1, test::kTestGlyphCount, 0x7FFFFFFF}) {
        // The largest index matters because a glyph's extent is found from entries n and n + 1,
        // and 0x7FFFFFFF + 1 overflows. One variable serves for all four box sides since only the
        // refusal is checked.
        int32_t advance = 0, bearing = 0, x = 0;
        glyphHMetricsChecked(&info, glyph, &advance, &bearing);
        EXPECT_EQ(advance, test::kTestAdvances[0]);
        EXPECT_FALSE(glyphBoxChecked(&info, glyph, &x, &x, &x, &x));
    }
}

TEST(FontAccessors, OutlinesAndCoverageOfTheTestFont) {
    const FontBytes font = test::makeTestFont();
    FontInfo info{};
    ASSERT_TRUE(loadFace(font, 0, info));
    // The composite A-acute holds A's contour and V's, moved up by 750.
    stbtt_vertex* vertices = nullptr;
    const int32_t count = glyphShapeChecked(&info, test::kTestGlyphAacute, &vertices);
    ASSERT_GT(count, 0);
    int32_t moves = 0, top = -1;
    for (int32_t i = 0; i < count; ++i) {
        // Every contour opens with one move, so counting moves counts contours; the comparison
        // adds 1 or 0.
        moves += vertices[i].type == STBTT_vmove;
        top = std::max<int32_t>(top, vertices[i].y);
    }
    EXPECT_EQ(moves, 2);
    // The top comes from the raised V, whose own top is 950 - 750 = 200; A alone reaches only 700.
    // A lost component offset would change this number.
    EXPECT_EQ(top, 950);
    freeGlyphShape(&info, vertices);
    EXPECT_EQ(glyphShapeChecked(&info, test::kTestGlyphSpace, &vertices), 0);

    // A at 1/10 scale covers a 60 x 70 pixel box; 80 columns make the rasteriser allocate.
    int32_t box[4] = {};
    // Bitmap rows run downwards while font units run upwards, so A's top at 700 becomes row -70
    // and the baseline row 0.
    glyphBitmapBoxChecked(&info, test::kTestGlyphA, 0.1f, 0.1f, 0, 0, &box[0], &box[1], &box[2], &box[3]);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], -70);
    EXPECT_EQ(box[2], 60);
    EXPECT_EQ(box[3], 0);
    std::vector<uint8_t> bitmap(80 * 70, 0);
    makeGlyphBitmapChecked(&info, bitmap.data(), 80, 70, 80, 0.1f, 0.1f, 0, 0, test::kTestGlyphA);
    uint32_t inked = 0, outside = 0;
    for (int32_t y = 0; y < 70; ++y) {
        for (int32_t x = 0; x < 80; ++x) {
            if (bitmap[y * 80 + x] == 0) continue;
            ++inked;
            // The buffer is 20 columns wider than the glyph, so ink in column 60 or later means
            // coverage spilled past the box.
            outside += x >= 60;
        }
    }
    // A loose floor, as the box has 60 * 70 = 4200 pixels: it rules out an empty or nearly empty
    // glyph without fixing the exact antialiasing.
    EXPECT_GT(inked, 500u);
    EXPECT_EQ(outside, 0u);
    // Row 40 counts from the top, so this pixel lies 30 rows above the baseline, halfway across
    // the box, and must be fully covered.
    EXPECT_EQ(bitmap[40 * 80 + 30], 255);  // well inside
}

}  // namespace
}  // namespace velnorath
