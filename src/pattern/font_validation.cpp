#include "pattern/font_validation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velnorath {
namespace {

inline uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Bytes known to lie inside the font data: the whole data, or one table. Positions are relative to
// its start; every read is preceded by holds().
struct ByteRange {
    const uint8_t* bytes = nullptr;  // null: the table is absent
    uint64_t size = 0;

    bool present() const { return bytes != nullptr; }
    bool holds(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
    uint16_t u16(uint64_t offset) const { return readU16(bytes + offset); }
    uint32_t u32(uint64_t offset) const { return readU32(bytes + offset); }
};

bool hasTag(const uint8_t* p, const char* tag) {
    return p[0] == uint8_t(tag[0]) && p[1] == uint8_t(tag[1]) && p[2] == uint8_t(tag[2]) && p[3] == uint8_t(tag[3]);
}

// The version tags the library takes for a font (TrueType, OpenType, Apple, Type 1 wrapper).
bool isFontTag(const uint8_t* p) {
    static constexpr uint8_t kTrueTypeOne[4] = {'1', 0, 0, 0};
    static constexpr uint8_t kOpenType[4] = {0, 1, 0, 0};
    return std::equal(p, p + 4, kTrueTypeOne) || std::equal(p, p + 4, kOpenType) || hasTag(p, "typ1") ||
           hasTag(p, "OTTO") || hasTag(p, "true");
}

bool isCollection(const ByteRange& data) {
    if (!data.holds(0, 12) || !hasTag(data.bytes, "ttcf")) return false;
    const uint32_t version = data.u32(4);
    return version == 0x00010000 || version == 0x00020000;
}

// --- The table directory ------------------------------------------------------------------------

// A collection's face count and every face offset (each face needs at least its offset table).
FontDataFault checkCollection(const ByteRange& data) {
    if (!isCollection(data)) return FontDataValid;
    const uint64_t faceCount = data.u32(8);
    if (!data.holds(12, 4 * faceCount)) return FontFaultCollection;
    for (uint64_t face = 0; face < faceCount; ++face) {
        if (!data.holds(data.u32(12 + 4 * face), 12)) return FontFaultCollection;
    }
    return FontDataValid;
}

// The face's version tag, and its directory of 16-byte table records.
FontDataFault checkOffsetTable(const ByteRange& data, uint64_t start) {
    if (!data.holds(start, 12) || !isFontTag(data.bytes + start)) return FontFaultOffsetTable;
    if (!data.holds(start + 12, 16 * uint64_t(data.u16(start + 4)))) return FontFaultOffsetTable;
    return FontDataValid;
}

FontDataFault checkTableRecords(const ByteRange& data, uint64_t start) {
    const uint32_t count = data.u16(start + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t record = start + 12 + 16 * uint64_t(i);
        if (!data.holds(data.u32(record + 8), data.u32(record + 12))) return FontFaultTableRecord;
    }
    return FontDataValid;
}

// The first record with this tag, as the library looks tables up; a table at offset 0 counts as
// absent there, so it does here.
ByteRange findTable(const ByteRange& data, uint64_t start, const char* tag) {
    const uint32_t count = data.u16(start + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t record = start + 12 + 16 * uint64_t(i);
        if (!hasTag(data.bytes + record, tag)) continue;
        const uint32_t offset = data.u32(record + 8);
        if (offset == 0) return {};
        return {data.bytes + offset, data.u32(record + 12)};
    }
    return {};
}

struct FontTables {
    ByteRange cmap, head, hhea, hmtx, maxp, loca, glyf, kern, gpos;
};

FontDataFault findRequiredTables(const ByteRange& data, uint64_t start, FontTables& tables) {
    tables.cmap = findTable(data, start, "cmap");
    tables.head = findTable(data, start, "head");
    tables.hhea = findTable(data, start, "hhea");
    tables.hmtx = findTable(data, start, "hmtx");
    tables.maxp = findTable(data, start, "maxp");
    tables.loca = findTable(data, start, "loca");
    tables.glyf = findTable(data, start, "glyf");
    tables.kern = findTable(data, start, "kern");
    tables.gpos = findTable(data, start, "GPOS");
    if (!tables.cmap.present() || !tables.head.present() || !tables.hhea.present() || !tables.hmtx.present()) {
        return FontFaultMissingTable;
    }
    // Without glyf the library would read the outlines from CFF data.
    if (!tables.glyf.present()) {
        const bool cff = findTable(data, start, "CFF ").present() || findTable(data, start, "CFF2").present();
        return cff ? FontFaultCffOutlines : FontFaultMissingTable;
    }
    if (!tables.loca.present() || !tables.maxp.present()) return FontFaultMissingTable;
    return FontDataValid;
}

// --- Metrics and glyph locations ----------------------------------------------------------------

// unitsPerEm at 18, the bounding box at 36-43, indexToLocFormat at 50.
FontDataFault checkHead(const ByteRange& head) {
    if (!head.holds(0, 54) || head.u16(50) > 1) return FontFaultHead;
    return FontDataValid;
}

// ascent, descent and lineGap at 4-9, numberOfHMetrics at 34. Glyphs past the long metrics take
// the advance of the last one, so there must be one. Text is scaled by 1 / (ascent - descent),
// so the ascent must lie above the descent.
FontDataFault checkHhea(const ByteRange& hhea) {
    if (!hhea.holds(0, 36) || hhea.u16(34) == 0) return FontFaultHhea;
    if (int16_t(hhea.u16(4)) <= int16_t(hhea.u16(6))) return FontFaultHhea;
    return FontDataValid;
}

FontDataFault checkMaxp(const ByteRange& maxp) { return maxp.holds(0, 6) ? FontDataValid : FontFaultMaxp; }

// Long metrics (4 bytes) for the first numberOfHMetrics glyphs, a left side bearing (2 bytes) for
// each further glyph below numGlyphs.
FontDataFault checkHmtx(const ByteRange& hmtx, uint32_t longMetrics, uint32_t glyphCount) {
    const uint64_t shortMetrics = glyphCount > longMetrics ? glyphCount - longMetrics : 0;
    return hmtx.holds(0, 4 * uint64_t(longMetrics) + 2 * shortMetrics) ? FontDataValid : FontFaultHmtx;
}

// numGlyphs + 1 offsets into glyf; each glyph's extent runs forwards, ends inside glyf, and is
// empty or holds at least the 10-byte glyph header the box is read from.
FontDataFault checkLoca(const ByteRange& loca, const ByteRange& glyf, uint32_t format, uint32_t glyphCount) {
    const uint64_t entrySize = format == 0 ? 2 : 4;
    if (!loca.holds(0, entrySize * (uint64_t(glyphCount) + 1))) return FontFaultLoca;
    auto entry = [&](uint64_t glyph) -> uint64_t {
        return format == 0 ? 2 * uint64_t(loca.u16(2 * glyph)) : uint64_t(loca.u32(4 * glyph));
    };
    uint64_t start = entry(0);
    for (uint64_t glyph = 0; glyph < glyphCount; ++glyph) {
        const uint64_t end = entry(glyph + 1);
        if (end < start || end > glyf.size || (end != start && end - start < 10)) return FontFaultLoca;
        start = end;
    }
    return FontDataValid;
}

// --- Character map ------------------------------------------------------------------------------

// The segment search of format 4 starts at rangeShift, then halves searchRange entrySelector times:
// the segments it can reach are below rangeShift + max(searchRange, 1), so that must not pass the
// segment count. An entrySelector above 16 only repeats reads of the table's own header.
// Every segment whose glyph ids come from glyphIdArray must find all of them inside the subtable.
FontDataFault checkCmapFormat4(const ByteRange& table) {
    if (!table.holds(0, 14) || !table.holds(0, table.u16(2))) return FontFaultCmapSubtable;
    const ByteRange sub{table.bytes, table.u16(2)};
    const uint64_t segments = table.u16(6) >> 1;
    const uint64_t searchRange = table.u16(8) >> 1;
    const uint64_t entrySelector = table.u16(10);
    const uint64_t rangeShift = table.u16(12) >> 1;
    if (segments == 0 || entrySelector > 16 || rangeShift + std::max<uint64_t>(searchRange, 1) > segments) {
        return FontFaultCmapSubtable;
    }
    // endCode[seg], reservedPad, startCode[seg], idDelta[seg], idRangeOffset[seg]
    if (!sub.holds(14, 8 * segments + 2)) return FontFaultCmapSubtable;
    const uint64_t endCodes = 14;
    const uint64_t startCodes = 16 + 2 * segments;
    const uint64_t rangeOffsets = 16 + 6 * segments;
    for (uint64_t segment = 0; segment < segments; ++segment) {
        const uint64_t end = sub.u16(endCodes + 2 * segment);
        const uint64_t start = sub.u16(startCodes + 2 * segment);
        const uint64_t rangeOffset = sub.u16(rangeOffsets + 2 * segment);
        if (rangeOffset == 0 || start > end) continue;
        // glyph = *(&idRangeOffset[segment] + idRangeOffset / 2 + (c - start)), c up to end
        if (!sub.holds(rangeOffsets + 2 * segment + rangeOffset + 2 * (end - start), 2)) {
            return FontFaultCmapSubtable;
        }
    }
    return FontDataValid;
}

// The subtable the library chose. Format 0 maps code points below its length - 6 through a byte
// array, 6 a contiguous range, 12 and 13 sorted groups; other formats map nothing and read only
// their format word.
FontDataFault checkCmapSubtable(const ByteRange& table) {
    if (!table.holds(0, 2)) return FontFaultCmapSubtable;
    switch (table.u16(0)) {
        case 0: {
            if (!table.holds(0, 4)) return FontFaultCmapSubtable;
            return table.holds(0, table.u16(2)) ? FontDataValid : FontFaultCmapSubtable;
        }
        case 6: {
            if (!table.holds(0, 10) || !table.holds(0, table.u16(2))) return FontFaultCmapSubtable;
            const uint64_t length = table.u16(2);
            return 10 + 2 * uint64_t(table.u16(8)) <= length ? FontDataValid : FontFaultCmapSubtable;
        }
        case 4:
            return checkCmapFormat4(table);
        case 12:
        case 13: {
            if (!table.holds(0, 16) || !table.holds(0, table.u32(4))) return FontFaultCmapSubtable;
            const uint64_t length = table.u32(4);
            return 16 + 12 * uint64_t(table.u32(12)) <= length ? FontDataValid : FontFaultCmapSubtable;
        }
        default:
            return FontDataValid;
    }
}

// The library takes the last encoding record that is Unicode (platform 0, any encoding) or
// Windows Unicode (platform 3, encoding 1 or 10).
FontDataFault checkCmap(const ByteRange& cmap) {
    if (!cmap.holds(0, 4)) return FontFaultCmap;
    const uint32_t records = cmap.u16(2);
    if (!cmap.holds(4, 8 * uint64_t(records))) return FontFaultCmap;
    bool chosen = false;
    uint64_t subtable = 0;
    for (uint32_t i = 0; i < records; ++i) {
        const uint64_t record = 4 + 8 * uint64_t(i);
        const uint32_t platform = cmap.u16(record);
        const uint32_t encoding = cmap.u16(record + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            chosen = true;
            subtable = cmap.u32(record + 4);
        }
    }
    if (!chosen) return FontFaultCmap;
    if (subtable >= cmap.size) return FontFaultCmapSubtable;
    return checkCmapSubtable({cmap.bytes + subtable, cmap.size - subtable});
}

// --- Kerning ------------------------------------------------------------------------------------

// Only the first subtable counts, and only when it is horizontal format 0: its pairs (6 bytes
// each, from 18) are searched.
FontDataFault checkKern(const ByteRange& kern) {
    if (!kern.holds(0, 4)) return FontFaultKern;
    if (kern.u16(2) < 1) return FontDataValid;
    if (!kern.holds(0, 10)) return FontFaultKern;
    if (kern.u16(8) != 1) return FontDataValid;
    if (!kern.holds(0, 12) || !kern.holds(18, 6 * uint64_t(kern.u16(10)))) return FontFaultKern;
    return FontDataValid;
}

// The GPOS walk of a kerning query: every lookup, every subtable of the pair adjustment lookups,
// each one's coverage table, and for the formats the library reads (value formats 4 and 0) the pair
// sets or class records a coverage index or class can reach. Positions are relative to GPOS.
struct GposCheck {
    ByteRange gpos;
    uint64_t lookupSteps = 0;  // lookups and pair subtables one query may walk
    uint64_t work = 0;         // entries this check reads, bounded so that loading stays cheap
};

inline constexpr uint64_t kMaxGposCheckWork = 1 << 22;

// The largest index the coverage table can give (-1: none), or false when it lies outside GPOS.
// Format 1 lists glyphs; format 2 lists ranges, each giving startCoverageIndex + (glyph - start);
// a range whose start lies past its end never matches.
bool coverageMaxIndex(GposCheck& check, uint64_t coverage, int64_t& maxIndex) {
    const ByteRange& gpos = check.gpos;
    maxIndex = -1;
    if (!gpos.holds(coverage, 2)) return false;
    const uint32_t format = gpos.u16(coverage);
    if (format != 1 && format != 2) return true;
    if (!gpos.holds(coverage, 4)) return false;
    const uint64_t count = gpos.u16(coverage + 2);
    if (format == 1) {
        if (!gpos.holds(coverage + 4, 2 * count)) return false;
        maxIndex = int64_t(count) - 1;
        return true;
    }
    if (!gpos.holds(coverage + 4, 6 * count)) return false;
    check.work += count;
    if (check.work > kMaxGposCheckWork) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t range = coverage + 4 + 6 * i;
        const int64_t start = gpos.u16(range);
        const int64_t end = gpos.u16(range + 2);
        if (start <= end) maxIndex = std::max(maxIndex, int64_t(gpos.u16(range + 4)) + end - start);
    }
    return true;
}

bool checkClassDef(const ByteRange& gpos, uint64_t classDef) {
    if (!gpos.holds(classDef, 2)) return false;
    switch (gpos.u16(classDef)) {
        case 1:
            return gpos.holds(classDef, 6) && gpos.holds(classDef + 6, 2 * uint64_t(gpos.u16(classDef + 4)));
        case 2:
            return gpos.holds(classDef, 4) && gpos.holds(classDef + 4, 6 * uint64_t(gpos.u16(classDef + 2)));
        default:
            return true;
    }
}

// Pair sets by glyph (format 1). NOTE: the library reads the pair set offset and the pair count of
// the coverage index before comparing the index with pairSetCount, so every reachable index needs
// both inside GPOS; only those below pairSetCount have their pairs searched.
bool checkPairSets(GposCheck& check, uint64_t table, int64_t maxIndex) {
    const ByteRange& gpos = check.gpos;
    if (!gpos.holds(table, 10)) return false;
    const uint64_t pairSetCount = gpos.u16(table + 8);
    if (!gpos.holds(table + 10, 2 * uint64_t(maxIndex + 1))) return false;
    check.work += uint64_t(maxIndex + 1);
    if (check.work > kMaxGposCheckWork) return false;
    for (uint64_t index = 0; index <= uint64_t(maxIndex); ++index) {
        const uint64_t pairSet = table + gpos.u16(table + 10 + 2 * index);
        if (!gpos.holds(pairSet, 2)) return false;
        // secondGlyph and xAdvance: 4 bytes per pair
        if (index < pairSetCount && !gpos.holds(pairSet + 2, 4 * uint64_t(gpos.u16(pairSet)))) return false;
    }
    return true;
}

// Class pairs (format 2): two class definitions and class1Count x class2Count records of 2 bytes.
bool checkClassPairs(const ByteRange& gpos, uint64_t table) {
    if (!gpos.holds(table, 16)) return false;
    if (!checkClassDef(gpos, table + gpos.u16(table + 8)) || !checkClassDef(gpos, table + gpos.u16(table + 10))) {
        return false;
    }
    const uint64_t class1Count = gpos.u16(table + 12);
    const uint64_t class2Count = gpos.u16(table + 14);
    return gpos.holds(table + 16, 2 * class1Count * class2Count);
}

bool checkPairSubtable(GposCheck& check, uint64_t table) {
    const ByteRange& gpos = check.gpos;
    if (!gpos.holds(table, 4)) return false;
    int64_t maxIndex = -1;
    if (!coverageMaxIndex(check, table + gpos.u16(table + 2), maxIndex)) return false;
    // A coverage table that matches no glyph ends the subtable's reads.
    if (maxIndex < 0) return true;
    const uint32_t format = gpos.u16(table);
    if (format != 1 && format != 2) return true;
    if (!gpos.holds(table, 8)) return false;
    if (gpos.u16(table + 4) != 4 || gpos.u16(table + 6) != 0) return true;
    return format == 1 ? checkPairSets(check, table, maxIndex) : checkClassPairs(gpos, table);
}

FontDataFault checkGpos(const ByteRange& gpos) {
    GposCheck check{gpos};
    if (!gpos.holds(0, 4)) return FontFaultGpos;
    if (gpos.u16(0) != 1 || gpos.u16(2) != 0) return FontDataValid;  // the library reads no other version
    if (!gpos.holds(0, 10)) return FontFaultGpos;
    const uint64_t lookupList = gpos.u16(8);
    if (!gpos.holds(lookupList, 2)) return FontFaultGpos;
    const uint64_t lookupCount = gpos.u16(lookupList);
    if (!gpos.holds(lookupList + 2, 2 * lookupCount) || lookupCount > kMaxKerningLookupSteps) return FontFaultGpos;
    check.lookupSteps = lookupCount;
    for (uint64_t i = 0; i < lookupCount; ++i) {
        const uint64_t lookup = lookupList + gpos.u16(lookupList + 2 + 2 * i);
        // lookupType at 0 and subTableCount at 4 are read for every lookup.
        if (!gpos.holds(lookup, 6)) return FontFaultGpos;
        if (gpos.u16(lookup) != 2) continue;
        const uint64_t subtableCount = gpos.u16(lookup + 4);
        if (!gpos.holds(lookup + 6, 2 * subtableCount)) return FontFaultGpos;
        check.lookupSteps += subtableCount;
        if (check.lookupSteps > kMaxKerningLookupSteps) return FontFaultGpos;
        for (uint64_t s = 0; s < subtableCount; ++s) {
            if (!checkPairSubtable(check, lookup + gpos.u16(lookup + 6 + 2 * s))) return FontFaultGpos;
        }
    }
    return FontDataValid;
}

// --- Glyph outlines -----------------------------------------------------------------------------

// The flag stream of a simple glyph as the library reads it: a flag byte, followed by a repeat
// count when bit 3 is set.
struct FlagReader {
    const uint8_t* p;
    const uint8_t* end;
    uint8_t flags = 0;
    uint8_t repeat = 0;

    bool next(uint8_t& out) {
        if (repeat == 0) {
            if (p >= end) return false;
            flags = *p++;
            if (flags & 8) {
                if (p >= end) return false;
                repeat = *p++;
            }
        } else {
            --repeat;
        }
        out = flags;
        return true;
    }
};

struct GlyphWalk {
    const stbtt_fontinfo* font;
    uint32_t components = 0;
    uint64_t vertices = 0;
};

// The glyph's extent in the data (start == end: no outline); false for an index without one.
bool glyphExtent(const stbtt_fontinfo* font, int32_t glyph, uint64_t& start, uint64_t& end) {
    if (glyph < 0 || glyph >= font->numGlyphs) return false;
    const uint8_t* loca = font->data + font->loca;
    if (font->indexToLocFormat == 0) {
        start = 2 * uint64_t(readU16(loca + 2 * glyph));
        end = 2 * uint64_t(readU16(loca + 2 * glyph + 2));
    } else {
        start = readU32(loca + 4 * glyph);
        end = readU32(loca + 4 * glyph + 4);
    }
    start += uint64_t(font->glyf);
    end += uint64_t(font->glyf);
    return true;
}

// One coordinate array: a byte with its sign in flag bit `shortSign` when `shortBit` is set, no
// change when only `sameBit` is set, else a signed 16-bit delta. The library sums the deltas in 32
// bits and keeps the low 16; bound becomes the largest magnitude of those.
bool readCoordinates(const uint8_t* flagsStart, const uint8_t* end, uint32_t pointCount, const uint8_t*& p,
                     uint8_t shortBit, uint8_t sameBit, int32_t& bound) {
    FlagReader flags{flagsStart, end};
    int32_t value = 0;
    for (uint32_t i = 0; i < pointCount; ++i) {
        uint8_t f = 0;
        flags.next(f);
        if (f & shortBit) {
            if (p >= end) return false;
            const int32_t delta = *p++;
            value += (f & sameBit) ? delta : -delta;
        } else if (!(f & sameBit)) {
            if (end - p < 2) return false;
            value += int16_t(readU16(p));
            p += 2;
        }
        bound = std::max<int32_t>(bound, std::abs(int32_t(int16_t(value))));
    }
    return true;
}

// A simple glyph: contour ends, instructions, flags and both coordinate arrays inside the extent.
// NOTE: the library looks one point ahead when a contour starts off the curve; a contour that
// starts off the curve on the glyph's last point would make it read past its point array.
bool checkSimpleGlyph(GlyphWalk& walk, const uint8_t* glyph, const uint8_t* end, int32_t contours, double& bound) {
    const uint64_t length = uint64_t(end - glyph);
    const uint64_t endsAt = 10;
    if (length < endsAt + 2 * uint64_t(contours) + 2) return false;
    const uint64_t instructions = readU16(glyph + endsAt + 2 * contours);
    if (length - (endsAt + 2 * contours + 2) < instructions) return false;
    const uint8_t* flagsStart = glyph + endsAt + 2 * contours + 2 + instructions;
    const uint32_t pointCount = 1 + uint32_t(readU16(glyph + endsAt + 2 * contours - 2));

    walk.vertices += pointCount + 2 * uint64_t(contours);
    if (walk.vertices > kMaxGlyphVertices) return false;

    // The flags, and the library's walk over contour starts: a contour starts at point 0 and after
    // each end it reaches; an off-curve start followed by an on-curve point consumes both.
    FlagReader flags{flagsStart, end};
    uint32_t nextStart = 0;
    uint32_t endIndex = 0;
    bool pendingOffStart = false;
    for (uint32_t i = 0; i < pointCount; ++i) {
        uint8_t f = 0;
        if (!flags.next(f)) return false;
        if (pendingOffStart) {
            pendingOffStart = false;
            if (f & 1) continue;  // this point became the contour's start and is skipped
        }
        if (i != nextStart) continue;
        if (endIndex >= uint32_t(contours)) return false;
        nextStart = 1 + uint32_t(readU16(glyph + endsAt + 2 * endIndex));
        ++endIndex;
        pendingOffStart = (f & 1) == 0;
    }
    if (pendingOffStart) return false;

    const uint8_t* p = flags.p;
    int32_t coordinateBound = 0;
    if (!readCoordinates(flagsStart, end, pointCount, p, 2, 16, coordinateBound)) return false;
    if (!readCoordinates(flagsStart, end, pointCount, p, 4, 32, coordinateBound)) return false;
    bound = coordinateBound;
    return true;
}

bool checkGlyph(GlyphWalk& walk, int32_t glyph, uint32_t depth, double& bound, bool& empty);

// A composite glyph: component records (flags, glyph index, offsets, optional scale or matrix).
// The library transforms each component's vertices by x' = m (a x + c y + e), y' = n (b x + d y + f)
// with m = |(a, b)|, n = |(c, d)| and stores them in 16 bits, so the transformed bound must fit.
// Components positioned by point numbers (flag bit 1 clear) are refused: the library does not skip
// their arguments and would read the following bytes as records.
bool checkCompositeGlyph(GlyphWalk& walk, const uint8_t* glyph, const uint8_t* end, uint32_t depth, double& bound,
                         bool& empty) {
    if (depth >= kMaxCompositeDepth) return false;
    const uint8_t* p = glyph + 10;
    bool more = true;
    while (more) {
        if (end - p < 4) return false;
        const uint32_t flags = readU16(p);
        const int32_t component = readU16(p + 2);
        p += 4;
        if (!(flags & 2)) return false;
        double e = 0, f = 0;
        if (flags & 1) {
            if (end - p < 4) return false;
            e = int16_t(readU16(p));
            f = int16_t(readU16(p + 2));
            p += 4;
        } else {
            if (end - p < 2) return false;
            e = int8_t(p[0]);
            f = int8_t(p[1]);
            p += 2;
        }
        double a = 1, b = 0, c = 0, d = 1;
        auto f2dot14 = [](const uint8_t* q) { return int16_t(readU16(q)) / 16384.0; };
        if (flags & 0x08) {
            if (end - p < 2) return false;
            a = d = f2dot14(p);
            p += 2;
        } else if (flags & 0x40) {
            if (end - p < 4) return false;
            a = f2dot14(p);
            d = f2dot14(p + 2);
            p += 4;
        } else if (flags & 0x80) {
            if (end - p < 8) return false;
            a = f2dot14(p);
            b = f2dot14(p + 2);
            c = f2dot14(p + 4);
            d = f2dot14(p + 6);
            p += 8;
        }
        if (++walk.components > kMaxGlyphComponents) return false;

        double componentBound = 0;
        bool componentEmpty = true;
        if (!checkGlyph(walk, component, depth + 1, componentBound, componentEmpty)) return false;
        if (!componentEmpty) {
            const double m = std::sqrt(a * a + b * b);
            const double n = std::sqrt(c * c + d * d);
            const double x = m * ((std::abs(a) + std::abs(c)) * componentBound + std::abs(e));
            const double y = n * ((std::abs(b) + std::abs(d)) * componentBound + std::abs(f));
            // One unit of margin covers the library's single-precision rounding.
            if (std::max(x, y) > 32766.0) return false;
            bound = std::max({bound, x, y});
            empty = false;
        }
        more = (flags & 0x20) != 0;
    }
    return true;
}

bool checkGlyph(GlyphWalk& walk, int32_t glyph, uint32_t depth, double& bound, bool& empty) {
    bound = 0;
    empty = true;
    uint64_t start = 0, end = 0;
    // An index past numGlyphs, or an empty extent, decodes to no vertices.
    if (!glyphExtent(walk.font, glyph, start, end) || start == end) return true;
    const uint8_t* bytes = walk.font->data + start;
    const int32_t contours = int16_t(readU16(bytes));
    if (contours == 0) return true;
    if (contours > 0) {
        empty = false;
        return checkSimpleGlyph(walk, bytes, walk.font->data + end, contours, bound);
    }
    return checkCompositeGlyph(walk, bytes, walk.font->data + end, depth, bound, empty);
}

}  // namespace

uint32_t fontFaceOffset(const uint8_t* data, uint64_t size, uint32_t faceIndex) {
    const ByteRange range{data, size};
    if (!range.holds(0, 4) || isFontTag(data) || !isCollection(range)) return 0;
    // The library compares with a signed face count; a count at or above 2^31 holds no face.
    const uint32_t faceCount = range.u32(8);
    if (faceCount > 0x7FFFFFFF || faceIndex >= faceCount) return 0;
    const uint64_t entry = 12 + 4 * uint64_t(faceIndex);
    return range.holds(entry, 4) ? range.u32(entry) : 0;
}

FontDataFault validateFontData(const uint8_t* data, uint64_t size, uint32_t faceIndex) {
    if (data == nullptr || size < 12 || size > kMaxFontDataSize) return FontFaultDataSize;
    const ByteRange range{data, size};
    FontDataFault fault = checkCollection(range);
    if (fault != FontDataValid) return fault;
    const uint64_t start = fontFaceOffset(data, size, faceIndex);
    if ((fault = checkOffsetTable(range, start)) != FontDataValid) return fault;
    if ((fault = checkTableRecords(range, start)) != FontDataValid) return fault;

    FontTables tables;
    if ((fault = findRequiredTables(range, start, tables)) != FontDataValid) return fault;
    if ((fault = checkHead(tables.head)) != FontDataValid) return fault;
    if ((fault = checkHhea(tables.hhea)) != FontDataValid) return fault;
    if ((fault = checkMaxp(tables.maxp)) != FontDataValid) return fault;
    const uint32_t glyphCount = tables.maxp.u16(4);
    if ((fault = checkHmtx(tables.hmtx, tables.hhea.u16(34), glyphCount)) != FontDataValid) return fault;
    if ((fault = checkLoca(tables.loca, tables.glyf, tables.head.u16(50), glyphCount)) != FontDataValid) {
        return fault;
    }
    if ((fault = checkCmap(tables.cmap)) != FontDataValid) return fault;
    // Kerning reads GPOS when the font has it, and kern only otherwise.
    if (tables.gpos.present()) return checkGpos(tables.gpos);
    if (tables.kern.present()) return checkKern(tables.kern);
    return FontDataValid;
}

bool glyphDataInBounds(const stbtt_fontinfo* font, int32_t glyph) {
    if (font->cff.size != 0) return false;
    GlyphWalk walk{font};
    double bound = 0;
    bool empty = true;
    return checkGlyph(walk, glyph, 0, bound, empty);
}

}  // namespace velnorath
