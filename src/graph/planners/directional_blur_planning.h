// Directional blur nodes (kinds 22/23): a one-dimensional blur of the node's input along an angle.
// Every blur kernel runs down columns, so the planner works in a frame: the node image when the
// direction is closer to y, its transpose (0x0f1c) when it is closer to x. Along a frame column the
// direction is straight (a vertical pass, family 0x01) or slanted by a slope (family 0x04). A
// slanted box pass leaves its result sheared, so a shear (0x1900, or 0x1906 when it transposes the
// frame back) or, when the frame does not wrap in x, an affine sampling (0x0f00) of the double-width intermediate
// undoes it; a gray square image blurred exactly diagonally is sheared by whole pixels (0x1904) around a straight pass
// instead.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct KernelTask;

// The 16.16 slope word of a slanted pass: |s| x 65536 + 0.5 in f32, truncated, with the sign of s
// restored (so -1.2 / 65536 gives -1, -1.5 / 65536 gives -2, 2.5 / 65536 gives 3). A NaN or an
// out-of-range slope gives -2^31, as the processor's truncation does.
int32_t slantedSlopeWord(float slope);

// Writes the four words of the task's SlantedBlurParams for extent r (1/256 pixel) and slope s
// (frame columns per row), by the format of its input 0 (the output's when input 0 has none):
// the Rgba8 form W1 = trunc(16776960 / (2r + 256) + 0.5), E = ((r & 255) + 1) x 256, else f32
// w = 256 / (2r + 256), e = (r & 255) / 256. The edge-mode word is the caller's.
void fillSlantedBlurParams(KernelTask* task, uint32_t r, float slope);

// Kinds 22/23: the node's image with one reference; the fetched input itself when the blur is
// negligible.
ImageBuffer* planDirectionalBlur(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
