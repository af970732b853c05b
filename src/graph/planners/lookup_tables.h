// Curve and gradient lookup tables: the sampled tables that curve nodes (kinds 44/45) and gradient
// map nodes (kinds 0/1) hand to their table kernels, built on the evaluating thread from the
// node's keys. Cubic Bezier segments are solved for their parameter by Newton iteration, gradient
// stops are interpolated linearly or smoothed, plain point lists are smoothed into Bezier keys, and
// per-channel curves are combined with a master curve.
//
// Key data comes from the graph and is not validated: unsorted keys give whatever the forward walk
// produces, but no key value can make a builder read or write outside the buffers it is given.
#pragma once

#include <cstdint>

namespace velnorath {

struct NodeParams;

// One key of a curve; the segment between keys A and B is the cubic Bezier with x control points
// (A.x, A.outX, B.inX, B.x) and y control points (A.y, A.outY, B.inY, B.y).
struct CurveKey {
    float x, y;
    float inX, inY;
    float outX, outY;
};
static_assert(sizeof(CurveKey) == 24);

// One key of a Bezier gradient: x control points (A.x, A.outX, B.inX, B.x) and, per channel c,
// (A.colour[c], A.outColour[c], B.inColour[c], B.colour[c]).
struct GradientKey {
    float x, inX, outX;
    float colour[4];
    float inColour[4];
    float outColour[4];
};
static_assert(sizeof(GradientKey) == 60);

// LutFormat: the element type of a table. Codes whose low three bits are 4 are RGBA.
enum LutFormat : uint32_t {
    LutRgba8 = 4,     // four bytes per entry, each value x 255
    LutL16 = 9,       // u16 per entry, value x 65535
    LutRgba16 = 12,   // four u16 per entry, each value x 65535 (stop tables only)
    LutL32f = 25,     // f32 per entry
    LutRgba32f = 28,  // four f32 per entry
};
inline constexpr uint32_t kGradientLutEntries = 1024;
inline bool isRgbaLutFormat(uint32_t format) { return (format & 7) == 4; }

float evalCubicBezier(float p0, float p1, float p2, float p3, float t);
float cubicBezierSlope(float p0, float p1, float p2, float p3, float t);
// t with Bezier(t) = x by Newton iteration from t0 (at most 50 steps; the last t, not clamped).
float solveBezierParameter(float p0, float p1, float p2, float p3, float x, float t0, float tolerance);

// n samples (n >= 2) of a curve of keyCount keys at x = i / (n - 1): flat before the first key and
// after the last, the identity without keys.
void buildCurveLut(uint32_t keyCount, const CurveKey* keys, float* out, uint32_t n);
// The same from keys stored as packed bytes (24 per key, any alignment), as graph records hold them.
void buildCurveLutFromBytes(uint32_t keyCount, const uint8_t* keys, float* out, uint32_t n);
// 1024 interleaved RGBA samples of a Bezier gradient.
void buildGradientLut(uint32_t keyCount, const GradientKey* keys, float* out);

// 1024 entries in lutFormat from the gradient stops of a kind 0/1 node (keyMode 0 linear, 1
// smoothed). Entry i stands for position i / 1023.
void buildGradientStopLut(const NodeParams* p, void* out, uint32_t lutFormat);

// Bezier keys through a point list of count points (x, y); out holds count + 2 keys (2 when count
// is 0). addStart adds a key (0, first y) and addEnd a key (1, last y), each joined to its
// neighbour by a straight, flat segment. The number of keys written.
uint32_t smoothCurvePoints(const float* points, float s, uint32_t count, bool addStart, bool addEnd, CurveKey* out);
// The same for points (x, R, G, B, A).
uint32_t smoothGradientPoints(const float* points, float s, uint32_t count, bool addStart, bool addEnd,
                              GradientKey* out);
// addStart when the first point's x is not 0, addEnd when the last point's x is not 1; both false
// without points. points holds count points of stride floats.
void pointListEndFlags(const float* points, uint32_t count, uint32_t stride, bool* addStart, bool* addEnd);

// The curve node's table of n entries: formats 9 and 25 the master curve alone (n = 1024); 4
// (n = 256) and 28 (n = 1024) the R, G, B and A curves interleaved, with the master applied to R,
// G and B when it has keys. Reads the node's curves fields.
void buildChannelCurveLuts(const NodeParams* p, void* out, uint32_t n, uint32_t lutFormat);

}  // namespace velnorath
