// Transform nodes (kinds 4/5): the input resampled through an affine map in relative image
// coordinates, with a mip-style prefilter for minification, wrap-around or a border value outside
// the source, and nearest or bilinear sampling.
//
// For an output pixel centre at relative (u, v) the source is sampled at
//   x' = 0.5 + a (u - 0.5) + c (v - 0.5) + offset.x,  y' = 0.5 + b (u - 0.5) + d (v - 0.5) + offset.y,
// so the matrix (a, b, c, d) maps output to source about the image centre and the offset is in
// source-relative units. The planner picks the cheapest exact form: no work for the identity, a
// whole-tile copy for a tile shift of a wrapping image, else affine sampling (0x0f00 + variant),
// preceded by a format conversion, by 2x reductions down to the 16-pixel floor and by same-size
// halving passes for the remaining levels.
//
// NOTE: runs on the evaluating thread only; scratch matrices are written before their tasks are
// submitted, since enqueueing runs the transform's set-up at once.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct KernelTask;
struct TransformFields;

// Kinds 4/5. Returns the node's image with one reference: the input itself for an identity, else
// the node image written by the queued tasks.
ImageBuffer* planTransform(Context* context, Handle* handle, NodeEvaluation* e);

// Writes the TransformBorderValue (ResampleParams words 0-3) of the node's borderColor in the
// given format: Rgba8 the low bytes of trunc(channel x 255), L16 e | e << 16 with
// e = trunc(gray x 32767), floats as they are. No clamp and no rounding.
void packUniformColor(uint32_t format, const NodeEvaluation* e, KernelTask* task);

// Zero offset and a matrix (+-1, 0, 0, +-1) or (0, +-1, +-1, 0), compared exactly.
bool isSignedPermutation(const TransformFields* t);
// Zero offset and the matrix (1, 0, 0, 1) exactly.
bool isIdentityTransform(const TransformFields* t);
// The prefilter level of a matrix from a source of log2 size (iw, ih) to an output of (ow, oh):
// log2 of the longer of the two source-axis lengths of the map in pixels, rounded half up; 0 when
// the map does not stretch at all (or is NaN). Not clamped.
int32_t transformLevel(const float matrix[4], uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh);

}  // namespace velnorath
