// Emboss (kinds 16/17) and sharpen (kinds 26/27) nodes: filters driven by the slopes of an image
// and by per-axis scales, one kernel task per node.
//
//   planEmboss:  op 0x0200 + variant; input 0 the node's first input, input 1 its height input at
//                the node's size (L32f for float outputs, L16 otherwise); EmbossParams from the
//                light angle, intensity, size factors, colours and precision mode.
//   planSharpen: op 0x1300 + variant over the node's input, SharpenParams from the intensity and
//                size factors; an intensity of 0 (or NaN) queues nothing and the node's image is
//                its input.
//   planHeightWarp: op 0x1000 + variant (0x1004 / 0x1005 for an integer output over a float
//                height) over the source and the height at the node's size, HeightWarpParams
//                from the sizes, intensity and size factors; an intensity of 0 (or NaN) queues a
//                same-size copy of the source instead and fetches no height.
//   planGradientAlignedBlur: op 0x1400 + variant over the source and the guide at the node's size
//                (L32f for float outputs, L16 otherwise), GradientAlignedBlurParams from the
//                sizes, intensity, size factors and angle.
// Every task but the copy carries EdgeModeFlags = ~tiling: an axis the node does not tile clamps.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct EmbossFields;
struct SharpenFields;
struct HeightWarpFields;
struct GradientAlignedBlurFields;
struct KernelTask;

// floor(v) as an i32; NaN and values outside the range give -2^31.
int32_t floorToInt32(float v);

// Writes the EmbossParams record of an output in `format` (L16, L32f, Rgba8 or Rgba32f; nothing
// for another format) from the node's fields, the height's log2 size and the precision mode.
void fillEmbossParams(KernelTask* task, uint32_t format, const EmbossFields& f, uint32_t log2Width, uint32_t log2Height,
                      uint32_t precision);

// Writes the SharpenParams (or, for Rgba8, SharpenParamsRgba8) record of an output in `format`.
void fillSharpenParams(KernelTask* task, uint32_t format, const SharpenFields& f, uint32_t precision);

// Writes the HeightWarpParams record: the displacement scales from the height's and the source's
// sizes (the products of the two sizes as integers), scaled to 15-bit height steps for an integer
// output over an L16 height.
void fillHeightWarpParams(KernelTask* task, const HeightWarpFields& f, const ImageBuffer* height,
                          const ImageBuffer* source, bool integerOutputL16Height);

// Writes the GradientAlignedBlurParams record for a float output (scale 0.335, positions in 1/256
// pixel) or an integer one (5/3 x 2^-20, positions in 1/16 pixel).
void fillGradientAlignedBlurParams(KernelTask* task, const GradientAlignedBlurFields& f, const ImageBuffer* source,
                                   const ImageBuffer* guide, bool floatOutput);

// Kinds 14/15: the node's image with one reference.
ImageBuffer* planHeightWarp(Context* context, Handle* handle, NodeEvaluation* e);
// Kinds 18/19: the node's image with one reference.
ImageBuffer* planGradientAlignedBlur(Context* context, Handle* handle, NodeEvaluation* e);

// Kinds 16/17: the node's image with one reference.
ImageBuffer* planEmboss(Context* context, Handle* handle, NodeEvaluation* e);
// Kinds 26/27: the node's image with one reference (the input's image at intensity 0).
ImageBuffer* planSharpen(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
