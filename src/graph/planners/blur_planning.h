// Blur nodes (kinds 20/21): a separable blur of the node's input along both axes, in two tasks of
// family 0x01: a vertical pass into an intermediate image, then a horizontal pass from it into the
// node image, whose bits are those of transposing, blurring down the columns and transposing back.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct KernelTask;

// The extent of one pass in 1/256 pixel from the node's intensity, the size factor of the axis and
// the length of the axis in pixels: trunc(max(min((intensity x factor) x length - 127.5,
// 128 x length), 0)) in f32, a NaN giving 128 x length; so the whole radius is at most length / 2.
uint32_t blurExtent(float intensity, float sizeFactor, uint32_t length);

// Writes the three words of the task's BlurParams for extent r, by the format of its input 0 (the
// output's when input 0 has none): box weights from r = 256, three-tap weights below; 0.16
// fixed-point weights for the integer three-tap passes and the Rgba8 box below radius 128. The
// words a pass does not read are left as they are. The edge-mode word is the caller's.
void fillBlurParams(KernelTask* task, uint32_t r);

// Kinds 20/21: the node's image with one reference.
ImageBuffer* planBlur(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
