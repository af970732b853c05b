// Shape fill kernels (family 0x18): one 16 x 16 tile per call. The tile walks the command list,
// turns each polygon into a TileCoverageMask (one 16-bit word per row) from the edge masks of its
// strip's triangles, and writes the current colour into the pixels whose bits are set.
//
// Vertices become 16.16 fixed-point pixels, and each edge is rasterised as a crossing per row: the
// crossing at tile row 0 plus half a pixel, stepped by a 16.16 slope. The integer arithmetic wraps
// in 32 bits, so coordinates or slopes too large for 16.16 give some mask, never a read or write
// outside the tile.
#include "pattern/shape_fill.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/uniform_fill.h"

namespace velnorath {

namespace {

constexpr float kOneOver65535 = std::bit_cast<float>(0x37800080u);  // the f32 nearest to 1/65535
constexpr float kOneOver255 = std::bit_cast<float>(0x3B808081u);    // the f32 nearest to 1/255

// 32-bit arithmetic that wraps, as the edge formulas are defined.
inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// ---- Masks ---------------------------------------------------------------------------------------

inline I16x8 lowRows(const TileCoverageMask& m) { return I16x8::loadAligned(m.rows); }
inline I16x8 highRows(const TileCoverageMask& m) { return I16x8::loadAligned(m.rows + 8); }
inline void storeRows(TileCoverageMask& m, I16x8 low, I16x8 high) {
    storeAligned(low, m.rows);
    storeAligned(high, m.rows + 8);
}

// All ones in the lanes of rows first..last, for the rows r, r + 1, r + 2, r + 3 of `rows`.
inline I32x4 rowsBetween(I32x4 rows, int32_t first, int32_t last) {
    return ~(cmpLt(rows, I32x4::broadcast(first)) | cmpGt(rows, I32x4::broadcast(last)));
}

// Words rowStart..rowEnd all ones, the others 0: the edge lies left of every centre of those rows.
void setFullRows(TileCoverageMask& out, int32_t rowStart, int32_t rowEnd) {
    I32x4 words[4];
    for (int32_t k = 0; k < 4; ++k) {
        words[k] = rowsBetween(I32x4::laneIndex() + I32x4::broadcast(4 * k), rowStart, rowEnd);
    }
    storeRows(out, packLowHalves(words[0], words[1]), packLowHalves(words[2], words[3]));
}

// ---- Vertices ------------------------------------------------------------------------------------

// A vertex in 16.16 pixels: X = trunc(x x xScale + 0.5), Y = trunc(y x yScale + 0.5), in f32.
struct Vertex {
    int32_t fixed[2];
};
inline Vertex loadVertex(const uint8_t* p, const ShapeTileSetup& tile) {
    const float x = std::bit_cast<float>(loadShapeWord(p)), y = std::bit_cast<float>(loadShapeWord(p + 4));
    return Vertex{{truncateToInt32(x * tile.xScale + 0.5f), truncateToInt32(y * tile.yScale + 0.5f)}};
}

// Triangles culled together: the codes of their vertices sit on the stack.
constexpr uint32_t kCullTriangles = kShapeCullTriangles;

// A triangle is drawn when its vertices are finite and its bounding box, in image units, meets the
// tile: some x < right, some x >= left, some y < bottom and some y >= top. A triangle that fails adds
// nothing; the test only saves its edges.
//
// A vertex's code: bit 0 x < right, bit 1 x >= left, bit 2 y < bottom, bit 3 y >= top, bit 4 both
// coordinates finite. A triangle passes the test exactly when the and of its vertices' codes has
// bit 4 and their or has bits 0-3 (for finite coordinates x >= left is not x < left).
inline I32x4 codesOfFour(F32x4 x, F32x4 y, I32x4 finite, const ShapeTileSetup& t) {
    const I32x4 one = I32x4::broadcast(1);
    const I32x4 right = bitCast<I32x4>(cmpLt(x, F32x4::broadcast(t.right))) & one;
    const I32x4 left = andNot(bitCast<I32x4>(cmpLt(x, F32x4::broadcast(t.left))), I32x4::broadcast(2));
    const I32x4 bottom = bitCast<I32x4>(cmpLt(y, F32x4::broadcast(t.bottom))) & I32x4::broadcast(4);
    const I32x4 top = andNot(bitCast<I32x4>(cmpLt(y, F32x4::broadcast(t.top))), I32x4::broadcast(8));
    return (right | left) | (bottom | top) | (finite & I32x4::broadcast(16));
}

// All ones in the lanes whose x and y bits are both finite (exponent not all ones).
inline I32x4 finiteLanes(I32x4 xBits, I32x4 yBits) {
    const I32x4 exponent = I32x4::broadcast(0x7F800000);
    return ~(cmpEq(xBits & exponent, exponent) | cmpEq(yBits & exponent, exponent));
}

// The codes of the four vertices (f32 x, f32 y pairs) of v0 and v1.
inline I32x4 codesOfVertices(I32x4 v0, I32x4 v1, const ShapeTileSetup& t) {
    const F32x4 x = evenLanes(bitCast<F32x4>(v0), bitCast<F32x4>(v1));
    const F32x4 y = oddLanes(bitCast<F32x4>(v0), bitCast<F32x4>(v1));
    return codesOfFour(x, y, finiteLanes(bitCast<I32x4>(x), bitCast<I32x4>(y)), t);
}

// The codes of k (0..4) vertices from q in lanes 0..k-1, 0 in the others; reads only those
// vertices.
inline I32x4 codesOfUpToFour(const uint8_t* q, uint32_t k, const ShapeTileSetup& t) {
    I32x4 v0 = I32x4::zero(), v1 = I32x4::zero();
    if (k >= 2) {
        v0 = I32x4::load(q);
        if (k == 4) v1 = I32x4::load(q + 16);
        if (k == 3) v1 = I32x4::load64(q + 16);
    } else if (k == 1) {
        v0 = I32x4::load64(q);
    }
    const I32x4 present = cmpLt(I32x4::laneIndex(), I32x4::broadcast(int32_t(k)));
    return codesOfVertices(v0, v1, t) & present;
}

// The codes of count (1..kCullTriangles + 2) vertices from p into codes[0, count), sixteen to an
// aligned store, and zero codes up to the second multiple of 16 past count: the triangles that
// would use them fail. Reads no byte past the last vertex.
void vertexCodes(uint8_t* codes, const uint8_t* p, uint32_t count, const ShapeTileSetup& t) {
    uint32_t i = 0;
    const auto four = [&](const uint8_t* q) { return codesOfVertices(I32x4::load(q), I32x4::load(q + 16), t); };
    for (; i + 16 <= count; i += 16) {
        const uint8_t* q = p + 8 * i;
        storeAligned(
            packToU8Saturate(packToI16Saturate(four(q), four(q + 32)), packToI16Saturate(four(q + 64), four(q + 96))),
            codes + i);
    }
    if (i < count) {
        const uint8_t* q = p + 8 * i;
        I32x4 c[4] = {I32x4::zero(), I32x4::zero(), I32x4::zero(), I32x4::zero()};
        for (uint32_t j = 0; 4 * j < count - i; ++j)
            c[j] = codesOfUpToFour(q + 32 * j, std::min(4u, count - i - 4 * j), t);
        storeAligned(packToU8Saturate(packToI16Saturate(c[0], c[1]), packToI16Saturate(c[2], c[3])), codes + i);
        i += 16;
    }
    storeAligned(U8x16::zero(), codes + i);
}

// Bit j set for each of the sixteen triangles t + j (t a multiple of 16) whose vertices' codes are
// codes[t + j], codes[t + j + 1] and codes[t + j + 2] and that are drawn. The codes are read with
// the two aligned loads their stores wrote, and shifted into place.
inline uint32_t trianglesMeetingTile(const uint8_t* codes, uint32_t t) {
    const U8x16 a = U8x16::loadAligned(codes + t), next = U8x16::loadAligned(codes + t + 16);
    const U8x16 b = shiftBytesRight<1>(a) | shiftBytesLeft<15>(next);
    const U8x16 c = shiftBytesRight<2>(a) | shiftBytesLeft<14>(next);
    const U8x16 sides = ((a | b) | c) & U8x16::broadcast(15);
    const U8x16 finite = ((a & b) & c) & U8x16::broadcast(16);
    return uint32_t(moveMask(cmpEq(sides | finite, U8x16::broadcast(31))));
}

// ---- Cull table ----------------------------------------------------------------------------------

// The bounds in image units of tile `index` along an axis of `size` pixels: the tile record's left
// (top) and right (bottom). Both grow with the index.
inline float tileStart(uint32_t index, float size) { return float(16 * index) / size; }
inline float tileEnd(uint32_t index, float size) { return tileStart(index, size) + 16.0f / size; }

// The chunks of kCullTriangles triangles of a polygon of n vertices.
inline uint64_t stripChunks(uint64_t n) { return n < 3 ? 0 : (n - 2 + kCullTriangles - 1) / kCullTriangles; }

// The boxes a polygon of n vertices takes in the table: its own, and its chunks' when it has more
// than one.
inline uint64_t polygonBoxes(uint64_t n) {
    const uint64_t chunks = stripChunks(n);
    return 1 + (chunks > 1 ? chunks : 0);
}

// The box in image units of a run of vertices, over those whose coordinates are both finite; empty
// (lo > hi) when there is none.
struct VertexBox {
    float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    float hi[2] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
};
VertexBox boxOfVertices(const uint8_t* p, uint64_t count) {
    VertexBox box;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t xBits = loadShapeWord(p + 8 * i), yBits = loadShapeWord(p + 8 * i + 4);
        if ((xBits & 0x7F800000u) == 0x7F800000u || (yBits & 0x7F800000u) == 0x7F800000u) continue;
        const float v[2] = {std::bit_cast<float>(xBits), std::bit_cast<float>(yBits)};
        for (int a = 0; a < 2; ++a) {
            box.lo[a] = std::min(box.lo[a], v[a]);
            box.hi[a] = std::max(box.hi[a], v[a]);
        }
    }
    return box;
}
void uniteBoxes(VertexBox& into, const VertexBox& b) {
    for (int a = 0; a < 2; ++a) {
        into.lo[a] = std::min(into.lo[a], b.lo[a]);
        into.hi[a] = std::max(into.hi[a], b.hi[a]);
    }
}

// The first t in [0, tiles] for which `past(t)` holds, `past` being false up to some t and true
// from there on (tiles when it never holds).
template <typename Past>
uint32_t firstTilePast(uint32_t tiles, Past past) {
    uint32_t a = 0, b = tiles;
    while (a < b) {
        const uint32_t m = a + (b - a) / 2;
        if (past(m))
            b = m;
        else
            a = m + 1;
    }
    return a;
}

// The tiles t of an axis of `tiles` tiles (at most 65535) with lo < end(t) and hi >= start(t), the
// cull test of a triangle whose coordinates span [lo, hi]: first..last, first > last for none.
// Both tests are monotonic in t, so each bound is a binary search over the tile walk's own bounds.
void tileSpan(float lo, float hi, uint32_t tiles, float size, uint16_t& first, uint16_t& last) {
    const uint32_t a = lo <= hi ? firstTilePast(tiles, [&](uint32_t t) { return lo < tileEnd(t, size); }) : 1;
    const uint32_t c = lo <= hi ? firstTilePast(tiles, [&](uint32_t t) { return hi < tileStart(t, size); }) : 0;
    if (a >= c) {
        first = 1;
        last = 0;
        return;
    }
    first = uint16_t(a);
    last = uint16_t(c - 1);
}

struct TableAxes {
    uint32_t tiles[2];
    float size[2];
};
ShapeTileBox tileBox(const VertexBox& box, const TableAxes& axes) {
    ShapeTileBox out;
    tileSpan(box.lo[0], box.hi[0], axes.tiles[0], axes.size[0], out.x0, out.x1);
    tileSpan(box.lo[1], box.hi[1], axes.tiles[1], axes.size[1], out.y0, out.y1);
    return out;
}

inline bool boxMeetsTile(const ShapeTileBox& b, const ShapeTileSetup& tile) {
    return tile.tileX >= b.x0 && tile.tileX <= b.x1 && tile.tileY >= b.y0 && tile.tileY <= b.y1;
}

// Bit i set for each box i of boxes[0, count) (count at most 128) that meets the tile.
struct MeetingBoxes {
    uint64_t bits[2] = {0, 0};
    bool has(uint32_t i) const { return ((bits[i >> 6] >> (i & 63)) & 1) != 0; }
    // One past the last box that meets the tile; 0 when none does.
    uint32_t end() const {
        if (bits[1] != 0) return 128 - uint32_t(std::countl_zero(bits[1]));
        return 64 - uint32_t(std::countl_zero(bits[0]));
    }
};
static_assert(kShapeTileBoxes <= 128);

// The boxes of 8 ShapeTileBoxes from p that meet `at`, as bits 0-7: those none of whose lanes
// (x0, ~x1, y0, ~y1) is greater than at's (lastColumn, ~firstColumn, row, ~row) as i16 (tile
// indices are below 2^15). Each pack keeps a lane not 0 where either of its halves is not 0, down
// to one byte a box.
inline uint32_t eightBoxesMeeting(const ShapeTileBox* p, I16x8 flip, I16x8 at) {
    const I16x8 miss0 = cmpGt(I16x8::load(p) ^ flip, at), miss1 = cmpGt(I16x8::load(p + 2) ^ flip, at);
    const I16x8 miss2 = cmpGt(I16x8::load(p + 4) ^ flip, at), miss3 = cmpGt(I16x8::load(p + 6) ^ flip, at);
    const U8x16 twoBytes = packToI8Saturate(bitCast<I16x8>(packToI8Saturate(miss0, miss1)),
                                            bitCast<I16x8>(packToI8Saturate(miss2, miss3)));
    const I16x8 met = cmpEq(bitCast<I16x8>(twoBytes), I16x8::zero());
    return uint32_t(moveMask(packToI8Saturate(met, met))) & 0xFF;
}

// The boxes of boxes[0, count) that meet some tile of columns first..last of tile row ty, eight to
// a test; the last 1-7 boxes of a table of 8 or more are tested with the 8 boxes that end it. A box
// meets them when x0 <= last, x1 >= first and y0 <= ty <= y1.
MeetingBoxes meetingBoxes(const ShapeTileBox* boxes, uint32_t count, int first, int last, int ty) {
    const I16x8 flip = I16x8::set(0, -1, 0, -1, 0, -1, 0, -1);
    const I16x8 at = I16x8::set(last, ~first, ty, ~ty, last, ~first, ty, ~ty);
    MeetingBoxes out;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) out.bits[i >> 6] |= uint64_t(eightBoxesMeeting(boxes + i, flip, at)) << (i & 63);
    if (i < count) {
        const uint32_t left = count - i;
        uint32_t bits;
        if (count >= 8) {
            bits = eightBoxesMeeting(boxes + count - 8, flip, at) >> (8 - left);
        } else {
            ShapeTileBox last[8] = {};
            for (uint32_t k = 0; k < left; ++k) last[k] = boxes[k];
            bits = eightBoxesMeeting(last, flip, at) & ((1u << left) - 1);
        }
        out.bits[i >> 6] |= uint64_t(bits) << (i & 63);
    }
    return out;
}

// The task's command list; empty for a null list or one that ends before it starts.
ShapeCommandRange commandsOf(const KernelTask* task) {
    const ShapeFillParams* p = taskParams<ShapeFillParams>(task);
    if (p->commands == nullptr || p->commandsEnd < p->commands) return {nullptr, nullptr};
    return {p->commands, p->commandsEnd};
}

inline ShapeCullTable* cullTableOf(KernelTask* task) {
    return reinterpret_cast<ShapeCullTable*>(task->parameters + kShapeCullTableOffset);
}

// Where the walk goes on once it is past the boxed polygons: the table's resume offset, held to the
// list.
inline const uint8_t* resumeOf(ShapeCommandRange list, const ShapeCullTable& table) {
    return list.begin + std::min<uint64_t>(table.resume, uint64_t(list.end - list.begin));
}

// ---- Pixels --------------------------------------------------------------------------------------

// Each variant's colour as one 16-byte pattern of whole pixels and the size of its pixels. A
// ShapeSetColour word holds bytes b0, b1, b2 in bits 8-15, 16-23 and 24-31.
struct PixelsL16 {
    static constexpr uint32_t kBytes = 2;
    // (b0 << 7) | (b0 >> 1): 0..255 onto 0..32767.
    static I32x4 colour(uint32_t word) {
        const uint32_t b0 = (word >> 8) & 0xFF;
        const uint32_t v = (b0 << 7) | (b0 >> 1);
        return I32x4::broadcast(int32_t(v | v << 16));
    }
};
struct PixelsL32f {
    static constexpr uint32_t kBytes = 4;
    // f32(257 b0) x f32(1/65535)
    static I32x4 colour(uint32_t word) {
        const float b0 = float(257 * ((word >> 8) & 0xFF));
        return bitCast<I32x4>(F32x4::broadcast(b0) * F32x4::broadcast(kOneOver65535));
    }
};
struct PixelsRgba8 {
    static constexpr uint32_t kBytes = 4;
    // (b0, b1, b2, 255)
    static I32x4 colour(uint32_t word) { return I32x4::broadcast(int32_t((word >> 8) | 0xFF000000u)); }
};
struct PixelsRgba32f {
    static constexpr uint32_t kBytes = 16;
    // (b0, b1, b2) x f32(1/255), alpha 1
    static I32x4 colour(uint32_t word) {
        const F32x4 bytes =
            toF32x4(I32x4::set(int32_t((word >> 8) & 0xFF), int32_t((word >> 16) & 0xFF), int32_t(word >> 24), 0));
        const F32x4 rgb = bytes * F32x4::broadcast(kOneOver255);
        return bitCast<I32x4>(select(bitCast<F32x4>(I32x4::maskLane3()), F32x4::one(), rgb));
    }
};

// Lanes 0-3 all ones where bits 0-3 of the nibble are set.
inline I32x4 nibbleLanes(uint32_t nibble) {
    const I32x4 bits = I32x4::set(1, 2, 4, 8);
    return cmpEq(I32x4::broadcast(int32_t(nibble)) & bits, bits);
}

// The colour pattern of a ShapeSetColour word; the zero pattern for 0, the colour before any.
template <typename Pixels>
inline I32x4 colourOf(uint32_t word) {
    return word != 0 ? Pixels::colour(word) : I32x4::zero();
}

// Replaces the covered pixels of the tile with the colour of the ShapeSetColour word. Row y of strip
// k (columns 4k..4k+3) is the four pixels from index 64k + 4y of the tile; their bits are bits
// 4k..4k+3 of word y.
template <typename Pixels>
void writeCoverage(uint8_t* tile, const TileCoverageMask& mask, uint32_t colourWord) {
    constexpr uint32_t kBytes = Pixels::kBytes;
    const I16x8 low = lowRows(mask), high = highRows(mask);
    if (allLanesEqual(low | high, I16x8::zero())) return;
    const I32x4 colour = colourOf<Pixels>(colourWord);
    if (allLanesEqual(low & high, I16x8::allOnes())) {
        for (uint32_t b = 0; b < 256 * kBytes; b += 16) store(colour, tile + b);
        return;
    }
    for (uint32_t k = 0; k < 4; ++k) {
        if constexpr (kBytes == 2) {
            // Two rows of a strip fill one vector.
            for (uint32_t y = 0; y < 16; y += 2) {
                const uint32_t n0 = (uint32_t(mask.rows[y]) >> (4 * k)) & 15;
                const uint32_t n1 = (uint32_t(mask.rows[y + 1]) >> (4 * k)) & 15;
                if ((n0 | n1) == 0) continue;
                uint8_t* p = tile + (64 * k + 4 * y) * kBytes;
                const I16x8 m = packToI16Saturate(nibbleLanes(n0), nibbleLanes(n1));
                store(select(m, bitCast<I16x8>(colour), I16x8::load(p)), p);
            }
        } else {
            for (uint32_t y = 0; y < 16; ++y) {
                const uint32_t nibble = (uint32_t(mask.rows[y]) >> (4 * k)) & 15;
                if (nibble == 0) continue;
                uint8_t* p = tile + (64 * k + 4 * y) * kBytes;
                if constexpr (kBytes == 4) {
                    store(select(nibbleLanes(nibble), colour, I32x4::load(p)), p);
                } else {
                    for (uint32_t j = 0; j < 4; ++j) {
                        if (((nibble >> j) & 1) != 0) store(colour, p + 16 * j);
                    }
                }
            }
        }
    }
}

// One tile's drawing over its background: with `onColour` the task's background word is still to be
// written until the first polygon that covers some of the tile, or the end.
template <typename Pixels, bool onColour>
struct TileDraw {
    const KernelTask* task;
    ShapeTileSetup tile;
    bool backgroundDue = onColour;

    void background(bool pastTheCaches) {
        uint32_t word;
        std::memcpy(&word, task->parameters + kShapeBackgroundOffset, 4);
        alignas(16) const uint32_t pattern[4] = {word, word, word, word};
        fillWithPattern(tile.tile, 256 * Pixels::kBytes, pattern, pastTheCaches);
        backgroundDue = false;
    }
    void polygon(const uint8_t* command, const ShapeTileBox* chunks, uint32_t colour) {
        TileCoverageMask mask;
        polygonCoverageMask(mask, tile, command, chunks);
        if (backgroundDue && !allLanesEqual(lowRows(mask) | highRows(mask), I16x8::zero())) background(false);
        writeCoverage<Pixels>(tile.tile, mask, colour);
    }
    // The commands from `at` on, in the colour word given: every polygon walked whole.
    void walkUnboxed(const uint8_t* at, const uint8_t* end, uint32_t colour) {
        while (uint64_t(end - at) >= 4) {
            const uint64_t words = shapeCommandWords(at, uint64_t(end - at) / 4);
            if (words == 0) break;
            if (at[0] == ShapePolygon) polygon(at, nullptr, colour);
            if (at[0] == ShapeSetColour) colour = loadShapeWord(at);
            at += 4 * words;
        }
    }
};

// The walk of one tile job: every command of the list in order; a word that ends the list, or a
// command cut off by the checked end, stops it. A polygon whose box in the task's cull table misses
// the tile is passed over: it would cover nothing. A tile goes on past the boxed polygons as soon
// as no box after it meets the tile. The colour in force is kept as its word, made a pattern only
// for a polygon that covers some of the tile. With `onColour` the tile gets the task's background
// word first: just before the first coverage it draws, or alone at the end when it draws none.
template <typename Pixels, bool onColour>
void fillShapesTile(KernelJob* job) {
    if (job->outputTile == nullptr) return;
    ShapeTileSetup tile;
    const ShapeCommandRange list = setupShapeTile(tile, *job);
    const ShapeCullTable& table = *cullTableOf(job->task);
    const uint32_t boxes = std::min(table.count, kShapeTileBoxes);
    uint32_t box = 0, colour = 0;
    const uint8_t* at = list.begin;
    // A chunk's box lies inside its polygon's, so a polygon whose box lies past the last box that
    // meets the tile covers none of it, nor does any boxed polygon after it: the walk goes on
    // past them all, in the colour in force there.
    const MeetingBoxes met = boxes != 0 && list.begin != nullptr
                                 ? meetingBoxes(table.boxes, boxes, tile.tileX, tile.tileX, tile.tileY)
                                 : MeetingBoxes{};
    const uint32_t meeting = met.end();
    const auto skipTheRest = [&] {
        box = boxes;
        at = resumeOf(list, table);
        colour = table.resumeColour;
    };
    TileDraw<Pixels, onColour> draw{job->task, tile};
    while (uint64_t(list.end - at) >= 4) {
        const uint64_t words = shapeCommandWords(at, uint64_t(list.end - at) / 4);
        if (words == 0) break;
        switch (at[0]) {
            case ShapePolygon: {
                const ShapeTileBox* chunks = nullptr;
                if (box < boxes) {
                    if (box >= meeting) {
                        skipTheRest();
                        continue;
                    }
                    const uint64_t n = loadShapeWord(at + 4);
                    const uint64_t need = polygonBoxes(n);
                    if (need > boxes - box) {
                        box = boxes;  // the table ends before this polygon's boxes
                    } else {
                        const bool meets = met.has(box);
                        if (need > 1) chunks = &table.boxes[box + 1];
                        box += uint32_t(need);
                        if (!meets) break;
                    }
                }
                draw.polygon(at, chunks, colour);
                break;
            }
            case ShapeSetColour:
                colour = loadShapeWord(at);
                break;
            default:  // records 2, 4 and 5 are skipped
                break;
        }
        at += 4 * words;
    }
    if (draw.backgroundDue) draw.background(streamsOutputTile(job));
}

// A boxed polygon that meets a row of tiles: its command, the colour word in force there, its box
// and its chunks' boxes (null for one box).
struct RowPolygon {
    const uint8_t* command;
    uint32_t colour;
    uint32_t box;
    const ShapeTileBox* chunks;
};

// The boxed polygons of `met` in list order, into row; returns their number. The walk stops at the
// last of them.
uint32_t boxedPolygonsMeeting(RowPolygon* row, ShapeCommandRange list, const ShapeCullTable& table, uint32_t boxes,
                              const MeetingBoxes& met) {
    const uint32_t meeting = met.end();
    uint32_t count = 0, box = 0, colour = 0;
    for (const uint8_t* at = list.begin; box < meeting && uint64_t(list.end - at) >= 4;) {
        const uint64_t words = shapeCommandWords(at, uint64_t(list.end - at) / 4);
        if (words == 0) break;
        if (at[0] == ShapeSetColour) colour = loadShapeWord(at);
        if (at[0] == ShapePolygon) {
            const uint64_t need = polygonBoxes(loadShapeWord(at + 4));
            if (need > boxes - box) break;  // the table ends before this polygon's boxes
            if (met.has(box)) row[count++] = {at, colour, box, need > 1 ? &table.boxes[box + 1] : nullptr};
            box += uint32_t(need);
        }
        at += 4 * words;
    }
    return count;
}

// A rectangle job of a task alone in its batch: its tiles row by row. Each row finds the boxed
// polygons that meet it once; each tile draws those of them whose box holds its column, then walks
// the polygons past the table whole, exactly as its own tile job would.
template <typename Pixels, bool onColour>
void fillShapesRectangle(KernelJob* job) {
    KernelTask* task = job->task;
    ImageBuffer* image = task->output;
    if (image->data == nullptr || job->x1 <= job->x0) return;
    const ShapeCommandRange list = commandsOf(task);
    const ShapeCullTable& table = *cullTableOf(task);
    const uint32_t boxes = list.begin != nullptr ? std::min(table.count, kShapeTileBoxes) : 0;
    const uint8_t* rest = boxes != 0 ? resumeOf(list, table) : list.begin;
    const uint32_t restColour = boxes != 0 ? table.resumeColour : 0;
    const bool pastTheCaches = streamsOutput(image);
    RowPolygon row[kShapeTileBoxes];
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        uint32_t count = 0;
        if (boxes != 0) {
            const MeetingBoxes met = meetingBoxes(table.boxes, boxes, int(job->x0), int(job->x1 - 1), int(ty));
            count = boxedPolygonsMeeting(row, list, table, boxes, met);
        }
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            KernelJob tileJob = *job;
            tileJob.phase = PhaseTile;
            tileJob.tileX = tx;
            tileJob.tileY = ty;
            tileJob.outputTile = image->data + tileByteOffset(image, tx, ty);
            TileDraw<Pixels, onColour> draw{task, {}};
            setupShapeTile(draw.tile, tileJob);
            for (uint32_t k = 0; k < count; ++k) {
                const ShapeTileBox& b = table.boxes[row[k].box];
                if (int32_t(tx) >= b.x0 && int32_t(tx) <= b.x1)
                    draw.polygon(row[k].command, row[k].chunks, row[k].colour);
            }
            draw.walkUnboxed(rest, list.end, restColour);
            if (draw.backgroundDue) draw.background(pastTheCaches);
        }
    }
    // The job's end is published to other threads by ordinary stores, which may pass streaming ones.
    if (pastTheCaches) storeFence();
}

// A kernel entry: the set-up builds the cull table, a tile job or a rectangle job draws.
template <typename Pixels, bool onColour>
void fillShapes(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) {
        const ImageBuffer* image = job->task->output;
        buildShapeCullTable(*cullTableOf(job->task), commandsOf(job->task), image->log2Width, image->log2Height);
    }
    if ((job->phase & PhaseTile) != 0) fillShapesTile<Pixels, onColour>(job);
    if ((job->phase & PhaseRectangle) != 0) fillShapesRectangle<Pixels, onColour>(job);
}

}  // namespace

void buildShapeCullTable(ShapeCullTable& out, ShapeCommandRange list, uint32_t log2Width, uint32_t log2Height) {
    out.count = 0;
    out.resume = 0;
    out.resumeColour = 0;
    const uint32_t tileLog2[2] = {log2Width - std::min(log2Width, 4u), log2Height - std::min(log2Height, 4u)};
    if (list.begin == nullptr || tileLog2[0] > 15 || tileLog2[1] > 15) return;
    const TableAxes axes{{1u << tileLog2[0], 1u << tileLog2[1]},
                         {float(uint64_t(1) << log2Width), float(uint64_t(1) << log2Height)}};
    uint32_t count = 0, colour = 0;
    const uint8_t* at = list.begin;
    while (uint64_t(list.end - at) >= 4) {
        const uint64_t words = shapeCommandWords(at, uint64_t(list.end - at) / 4);
        if (words == 0) break;
        const uint64_t next = uint64_t(at - list.begin) + 4 * words;
        if (at[0] == ShapeSetColour) colour = loadShapeWord(at);
        if (at[0] == ShapePolygon) {
            const uint64_t n = loadShapeWord(at + 4);
            const uint64_t need = polygonBoxes(n);
            // The resume offset is 32-bit: a polygon that ends past 4 GiB ends the table.
            if (need > kShapeTileBoxes - count || next > UINT32_MAX) break;
            const uint8_t* vertices = at + 8;
            VertexBox whole;
            if (need > 1) {
                for (uint64_t c = 0; c + 1 < need; ++c) {
                    // Chunk c: triangles from c x kCullTriangles, with their vertices up to two past them.
                    const uint64_t first = c * kCullTriangles;
                    const uint64_t triangles = std::min<uint64_t>(kCullTriangles, n - 2 - first);
                    const VertexBox chunk = boxOfVertices(vertices + 8 * first, triangles + 2);
                    out.boxes[count + 1 + c] = tileBox(chunk, axes);
                    uniteBoxes(whole, chunk);
                }
            } else if (n >= 3) {
                whole = boxOfVertices(vertices, n);
            }
            out.boxes[count] = tileBox(whole, axes);
            count += uint32_t(need);
            out.resume = uint32_t(next);
            out.resumeColour = colour;
        }
        at += 4 * words;
    }
    out.count = count;
}

ShapeCommandRange setupShapeTile(ShapeTileSetup& out, const KernelJob& job) {
    const ImageBuffer* image = job.task->output;
    out.tile = job.outputTile;
    out.tileX = int32_t(job.tileX);
    out.tileY = int32_t(job.tileY);
    out.xScale = float(uint64_t(65536) << image->log2Width);
    out.yScale = float(uint64_t(65536) << image->log2Height);
    const float width = float(imageWidth(image)), height = float(imageHeight(image));
    out.left = tileStart(job.tileX, width);
    out.top = tileStart(job.tileY, height);
    out.right = tileEnd(job.tileX, width);
    out.bottom = tileEnd(job.tileY, height);
    return commandsOf(job.task);
}

const uint8_t* polygonCoverageMask(TileCoverageMask& out, const ShapeTileSetup& tile, const uint8_t* command,
                                   const ShapeTileBox* chunks) {
    const uint64_t n = loadShapeWord(command + 4);
    const uint8_t* vertices = command + 8;
    storeRows(out, I16x8::zero(), I16x8::zero());
    if (n < 3) return vertices + 8 * n;

    // The strip is culled kCullTriangles triangles at a time from the codes of their vertices
    // (vertexCodes), sixteen triangles to a test; only the triangles whose box meets the tile are
    // loaded whole and rasterised, in order.
    alignas(16) uint8_t codes[kCullTriangles + 32];
    // e(b, c) of the triangle just drawn: the first edge e(a, b) of the next one, triangle
    // sharedFor - 1 (0: none).
    TileCoverageMask shared;
    uint64_t sharedFor = 0;
    I16x8 low = I16x8::zero(), high = I16x8::zero();
    for (uint64_t first = 0; first + 2 < n; first += kCullTriangles) {
        // Triangles first + t, t < triangles: vertices first + t, first + t + 1 and first + t + 2.
        const uint64_t triangles = std::min<uint64_t>(kCullTriangles, n - 2 - first);
        const uint32_t count = uint32_t(triangles) + 2;
        // A chunk whose box misses the tile draws none of its triangles and leaves `shared` as is.
        if (chunks != nullptr && !boxMeetsTile(chunks[first / kCullTriangles], tile)) continue;
        vertexCodes(codes, vertices + 8 * first, count, tile);
        for (uint32_t t = 0; t < triangles; t += 16) {
            uint32_t meets = trianglesMeetingTile(codes, t);
            for (; meets != 0; meets &= meets - 1) {
                const uint64_t i = first + t + uint32_t(std::countr_zero(meets));
                const uint8_t* p = vertices + 8 * i;
                const Vertex a = loadVertex(p, tile), b = loadVertex(p + 8, tile), c = loadVertex(p + 16, tile);
                TileCoverageMask ab, ac, bc;
                if (sharedFor == i + 1) {
                    ab = shared;
                } else {
                    edgeCoverageMask(ab, tile.tileX, tile.tileY, a.fixed, b.fixed);
                }
                edgeCoverageMask(ac, tile.tileX, tile.tileY, a.fixed, c.fixed);
                edgeCoverageMask(bc, tile.tileX, tile.tileY, b.fixed, c.fixed);
                // coverage = e(a, b) ^ e(a, c) ^ e(b, c); the polygon is the union of its triangles.
                low |= lowRows(ab) ^ lowRows(ac) ^ lowRows(bc);
                high |= highRows(ab) ^ highRows(ac) ^ highRows(bc);
                shared = bc;
                sharedFor = i + 2;
            }
        }
    }
    storeRows(out, low, high);
    return vertices + 8 * n;
}

void edgeCoverageMask(TileCoverageMask& out, int32_t tileX, int32_t tileY, const int32_t p0[2], const int32_t p1[2]) {
    storeRows(out, I16x8::zero(), I16x8::zero());
    const int32_t x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1];
    // The image rows whose centre (row + 0.5) satisfies ymin < centre <= ymax.
    const int32_t firstRow = wrapAdd(std::min(y0, y1), 32768) >> 16;
    const int32_t lastRow = wrapSub(std::max(y0, y1), 32768) >> 16;
    if (firstRow > lastRow || (firstRow >> 4) > tileY || (lastRow >> 4) < tileY) return;
    // Every crossing lies right of the tile's last pixel centre.
    if ((wrapAdd(std::min(x0, x1), 32768) >> 20) > tileX) return;
    const int32_t rowStart = std::clamp(firstRow - 16 * tileY, 0, 15);
    const int32_t rowEnd = std::clamp(lastRow - 16 * tileY, 0, 15);
    // Every crossing lies left of the tile's first pixel centre.
    if ((wrapSub(std::max(x0, x1), 32768) >> 20) < tileX) {
        setFullRows(out, rowStart, rowEnd);
        return;
    }

    // d = dx / dy; slope = trunc(d x 65536 + 0.5) per row; the crossing of tile row r, plus half a
    // pixel: X(r) = xTop + 32768 + trunc(f32(16 ty x 65536 - yTop + 32768) x d) + r x slope.
    const float d = float(wrapSub(x0, x1)) / float(wrapSub(y0, y1));
    const int32_t slope = truncateToInt32(d * 65536.0f + 0.5f);
    const bool firstOnTop = y0 < y1;
    const int32_t xTop = firstOnTop ? x0 : x1, yTop = firstOnTop ? y0 : y1;
    const int32_t toRowZero = wrapAdd(wrapSub(int32_t(uint32_t(tileY) << 20), yTop), 32768);
    const int32_t travel = truncateToInt32(float(toRowZero) * d);
    int32_t xBase = wrapAdd(wrapAdd(xTop, 32768), travel);
    // NOTE: a flat edge that starts inside the tile is extrapolated up to row 0 over as much as
    // 16 x |d| pixels, which for |d| of 2048 or more does not fit 32 bits (the conversion gives
    // INT32_MIN and the rows would get a crossing from nowhere). Such an edge is anchored at its
    // first row in the tile instead, less than a row below its top vertex, so that
    // X(r) = X(rowStart) + (r - rowStart) x slope.
    if (travel == INT32_MIN) {
        const int32_t toRowStart = wrapAdd(toRowZero, int32_t(uint32_t(rowStart) << 16));
        const int32_t xStart = wrapAdd(wrapAdd(xTop, 32768), truncateToInt32(float(toRowStart) * d));
        xBase = wrapSub(xStart, wrapMul(rowStart, slope));
    }

    // The crossings' tile columns at the first and last rows: the whole edge on one side of the tile.
    const int32_t cs = wrapAdd(xBase, wrapMul(rowStart, slope)) >> 20;
    const int32_t ce = wrapAdd(xBase, wrapMul(rowEnd, slope)) >> 20;
    if (std::min(cs, ce) > tileX) return;
    if (std::max(cs, ce) < tileX) {
        setFullRows(out, rowStart, rowEnd);
        return;
    }

    // c(r) = clamp((X(r) - tx 2^20) >> 16, 0, 16); word r = (0xFFFF << c(r)) & 0xFFFF. Clamping the
    // 32-bit value equals saturating it to 16 bits first. 2^c comes from the float whose exponent
    // field is c + 127, truncated; -2^c holds the bits from c up.
    const I32x4 base = I32x4::broadcast(wrapSub(xBase, int32_t(uint32_t(tileX) << 20)));
    const I32x4 step = I32x4::broadcast(slope);
    I32x4 words[4];
    for (int32_t k = 0; k < 4; ++k) {
        const I32x4 rows = I32x4::laneIndex() + I32x4::broadcast(4 * k);
        const I32x4 c = clamp(shiftRightArithmetic<16>(base + rows * step), I32x4::zero(), I32x4::broadcast(16));
        const I32x4 power = toI32x4Truncate(bitCast<F32x4>(shiftLeft<23>(c + I32x4::broadcast(127))));
        words[k] = (I32x4::zero() - power) & rowsBetween(rows, rowStart, rowEnd);
    }
    storeRows(out, packLowHalves(words[0], words[1]), packLowHalves(words[2], words[3]));
}

void fillShapesL16(KernelJob* job) { fillShapes<PixelsL16, false>(job); }
void fillShapesL32f(KernelJob* job) { fillShapes<PixelsL32f, false>(job); }
void fillShapesRgba8(KernelJob* job) { fillShapes<PixelsRgba8, false>(job); }
void fillShapesRgba32f(KernelJob* job) { fillShapes<PixelsRgba32f, false>(job); }
void fillShapesOnColourL16(KernelJob* job) { fillShapes<PixelsL16, true>(job); }
void fillShapesOnColourL32f(KernelJob* job) { fillShapes<PixelsL32f, true>(job); }
void fillShapesOnColourRgba8(KernelJob* job) { fillShapes<PixelsRgba8, true>(job); }
void fillShapesOnColourRgba32f(KernelJob* job) { fillShapes<PixelsRgba32f, true>(job); }

}  // namespace velnorath
