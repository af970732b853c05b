// Checks on font bytes from outside the engine (font inputs, fonts carried by a graph) before the
// TrueType library sees them. The library reads its tables without any bounds check, so every
// structure it reads while a font is initialised, while code points are mapped, metrics and kerning
// are read, and while glyph outlines are decoded must be shown to lie inside the bytes first.
//
// What is checked when a font is loaded (validateFontData): the collection header and its face
// offsets, the face's table directory, every table record, and the tables the library reads for
// any glyph: head, hhea, maxp, hmtx (sized for numberOfHMetrics and numGlyphs), loca (every glyph's
// extent inside glyf), the cmap encoding records and the one subtable the library picks (with its
// binary-search header and every glyph-id range it can reach), and GPOS pair adjustment (or kern
// when there is no GPOS) as far as the library's kerning lookup reads them.
// What is checked per glyph, when its outline is decoded (glyphDataInBounds): the glyf record's
// contour ends, instructions, flags and coordinates, and for a composite glyph its component
// records, the components' own data, their nesting and the size of the transformed coordinates.
// Fonts with CFF outlines (no glyf table) are refused: the library reads CFF data inside a fixed
// 512 MiB window instead of the table, and its INDEX arithmetic and charstring interpreter overflow
// on crafted values, so no load-time check can vouch for them.
#pragma once

#include <stb/stb_truetype.h>

#include <cstdint>

namespace velnorath {

// The library's offsets are ints: larger fonts are refused.
inline constexpr uint64_t kMaxFontDataSize = 0x7FFFFFFF;
// Limits on the work one glyph outline can cause (nesting, components visited, vertices decoded),
// and on the pair adjustment lookups one kerning query walks.
inline constexpr uint32_t kMaxCompositeDepth = 16;
inline constexpr uint32_t kMaxGlyphComponents = 1024;
inline constexpr uint64_t kMaxGlyphVertices = 1 << 18;
inline constexpr uint32_t kMaxKerningLookupSteps = 1 << 14;

// The first rule font bytes break; FontDataValid when the library may use them.
enum FontDataFault : uint32_t {
    FontDataValid = 0,
    FontFaultDataSize,      // shorter than an offset table, or longer than the library can address
    FontFaultCollection,    // 'ttcf' header or a face offset outside the data
    FontFaultOffsetTable,   // no font version tag at the face, or its table directory outside the data
    FontFaultTableRecord,   // a table whose offset + length lies outside the data
    FontFaultMissingTable,  // cmap, head, hhea, hmtx, maxp, loca or glyf absent
    FontFaultCffOutlines,   // outlines in CFF data, refused (see above)
    FontFaultHead,          // head too short, or an unknown indexToLocFormat
    FontFaultHhea,          // hhea too short, numberOfHMetrics 0, or ascent not above descent
    FontFaultMaxp,          // maxp too short
    FontFaultHmtx,          // hmtx shorter than numberOfHMetrics and numGlyphs need
    FontFaultLoca,          // loca too short, or a glyph extent reversed, too short or outside glyf
    FontFaultCmap,          // encoding records outside cmap, or none the library maps Unicode with
    FontFaultCmapSubtable,  // the chosen subtable, its search header or a glyph-id range out of bounds
    FontFaultKern,          // the first kern subtable's pairs outside the table
    FontFaultGpos,          // a GPOS structure the kerning lookup reads outside the table, or too many
};

// Checks the bytes of the face faceIndex selects as the library would find it (faceIndex of a
// single font other than 0, and of a collection at or past its face count, select offset 0).
FontDataFault validateFontData(const uint8_t* data, uint64_t size, uint32_t faceIndex);

// Where the face's offset table starts: 0 for a single font (any faceIndex), the face's offset in a
// 'ttcf' collection of version 1 or 2 when faceIndex is below its face count, else 0. Reads only
// inside the data.
uint32_t fontFaceOffset(const uint8_t* data, uint64_t size, uint32_t faceIndex);

// True when decoding the outline of glyph (stbtt_GetGlyphShape, and the rasteriser through it)
// reads only inside the glyph's glyf record and the records of its components, never past the
// points it allocates, and converts no coordinate outside 16 bits. The font must have passed
// validateFontData. A glyph at or past numGlyphs has no outline and passes.
bool glyphDataInBounds(const stbtt_fontinfo* font, int32_t glyph);

}  // namespace velnorath
