// Shape fill, ops 0x1800-0x1807: the polygons of a ShapeCommandList drawn over the output image,
// which already holds the background (0x1800-0x1803) or gets a uniform one tile by tile
// (0x1804-0x1807). Each 16 x 16 tile walks the list on its own: a polygon is a triangle strip
// (triangle i has vertices i, i + 1 and i + 2), a pixel is covered when its centre lies inside one
// of the triangles, and a covered pixel is replaced by the current colour, not blended. There is
// no antialiasing.
#pragma once

#include <cstdint>

#include "pattern/shape_fill_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// What one tile job needs of its task and output image.
struct ShapeTileSetup {
    uint8_t* tile;         // the job's output tile: 256 pixels in the tiled layout
    int32_t tileX, tileY;  // in 16-pixel units
    float xScale, yScale;  // 65536 x width, 65536 x height: image units to 16.16 pixels
    float left, top;       // the tile's bounds in image units
    float right, bottom;
};

// Word r is pixel row r of a tile; bit x (bit 0 the lowest) is pixel column x. A set bit is covered.
struct TileCoverageMask {
    alignas(16) uint16_t rows[16];
};

// The commands a tile walks: [begin, end), end the list's checked end.
struct ShapeCommandRange {
    const uint8_t* begin;
    const uint8_t* end;
};

// The tiles a polygon or a chunk of a strip can meet: columns x0..x1 and rows y0..y1. A box with
// x0 > x1 meets no tile.
struct ShapeTileBox {
    uint16_t x0, x1, y0, y1;
};

// Written by the set-up phase after the task's ShapeFillParams and background word: the boxes of
// the list's polygons in order, each followed, for a strip of more than kShapeCullTriangles
// triangles, by the boxes of its chunks of kShapeCullTriangles triangles. The polygons past the
// first `count` boxes (a list that needs more than the table holds) are walked whole, as a tile
// walks every polygon of a task whose set-up has not run (all zero). Once no box after the tile's
// place in the table meets the tile, it goes on at `resume`, just past the last boxed polygon, in
// the colour in force there.
inline constexpr uint32_t kShapeCullTriangles = 256;
inline constexpr uint32_t kShapeCullTableOffset = kShapeBackgroundOffset + 4;
inline constexpr uint32_t kShapeTileBoxes = (kKernelParameterAreaSize - kShapeCullTableOffset - 12) / 8;
struct ShapeCullTable {
    uint32_t count;
    uint32_t resume;        // byte offset from the list's first word
    uint32_t resumeColour;  // the ShapeSetColour word in force at `resume`, 0 before any
    ShapeTileBox boxes[kShapeTileBoxes];
};
static_assert(alignof(ShapeCullTable) == 4 && kShapeCullTableOffset % 4 == 0);
static_assert(kShapeCullTableOffset + sizeof(ShapeCullTable) <= kKernelParameterAreaSize);

// The boxes of the list [begin, end) over an image of 2^log2Width x 2^log2Height. A box holds the
// tiles whose bounds, in the tile walk's own f32 arithmetic, meet the box of the finite vertices
// (both coordinates finite) of its polygon or chunk: a triangle is drawn in a tile only when its
// vertices are finite and their box meets the tile's, so a tile outside the box draws nothing.
void buildShapeCullTable(ShapeCullTable& out, ShapeCommandRange list, uint32_t log2Width, uint32_t log2Height);

// Fills the tile record from a one-tile job and its task's output image, and returns the list of
// the task's ShapeFillParams (empty for a null list).
ShapeCommandRange setupShapeTile(ShapeTileSetup& out, const KernelJob& job);

// The coverage in the tile of the ShapePolygon command at `command`, whose 2 + 2n words the caller
// has checked lie inside the list; returns the address of the word after it. A polygon of fewer
// than 3 vertices covers nothing; a triangle with a NaN or infinite vertex is skipped. With
// `chunks`, the strip's chunk boxes from a ShapeCullTable, a chunk whose box misses the tile is
// passed over.
const uint8_t* polygonCoverageMask(TileCoverageMask& out, const ShapeTileSetup& tile, const uint8_t* command,
                                   const ShapeTileBox* chunks = nullptr);

// The pixels of tile (tileX, tileY) whose centres lie strictly right of the edge p0-p1, in the rows
// whose centre y satisfies ymin < y <= ymax; the vertices are 16.16 pixels. A horizontal edge covers
// nothing. In a triangle each crossed row is crossed by exactly two edges, so the exclusive or of
// its three edge masks is the set of centres between the two crossings: a centre exactly on the left
// crossing is outside, one exactly on the right crossing inside.
void edgeCoverageMask(TileCoverageMask& out, int32_t tileX, int32_t tileY, const int32_t p0[2], const int32_t p1[2]);

// The entries of ops 0x1800 (L16), 0x1801 (L32f), 0x1802 (Rgba8) and 0x1803 (Rgba32f). The set-up
// phase builds the task's ShapeCullTable; a one-tile job (phase bit 2) draws its tile, and a
// rectangle job (a task alone in its batch) every tile of its rectangle, each row of them finding
// the boxed polygons that meet it once.
void fillShapesL16(KernelJob* job);
void fillShapesL32f(KernelJob* job);
void fillShapesRgba8(KernelJob* job);
void fillShapesRgba32f(KernelJob* job);
// The entries of ops 0x1804-0x1807, the same over the task's background word: a tile that some
// polygon covers gets the background through the caches just before its first coverage, one that
// none covers only the background, past the caches on a large output image (streamsOutputTile).
void fillShapesOnColourL16(KernelJob* job);
void fillShapesOnColourL32f(KernelJob* job);
void fillShapesOnColourRgba8(KernelJob* job);
void fillShapesOnColourRgba32f(KernelJob* job);

}  // namespace velnorath
