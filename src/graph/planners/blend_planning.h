// Blend nodes (kinds 2/3): a foreground composited over a background with an opacity, an optional
// mask, an alpha treatment and an optional clip rectangle, as one task of the blend family. The
// planner chooses the op from the node's blend mode and the output's working format, fetches the
// inputs in the formats the kernels read (the mask in L16, or L32f for a float output) and writes
// the family's BlendParams.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// BlendAlphaMode: bits 5-6 of the node's blendFlags.
enum BlendAlphaMode : uint32_t {
    AlphaWeightByAlpha = 0,
    AlphaIgnore = 1,
    AlphaComposite = 2,
    AlphaPremultiplied = 3,
};

// The op code of a node's blend (BlendOpCodeTable entry + variant of the output format): LerpAll
// becomes Copy for a gray output; a colour Copy with premultiplied alpha becomes PremultipliedOver.
uint32_t blendOpCodeOf(uint32_t blendMode, uint32_t alphaMode, uint32_t outputFormat);

// Kinds 2/3: the node's image with one reference.
ImageBuffer* planBlend(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
