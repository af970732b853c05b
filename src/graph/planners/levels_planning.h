// Levels nodes (kinds 30/31): one levels task (family 0x0a) from the node's input into the node
// image. The LevelsParams record travels in an 8 x 8 Rgba8 scratch image (input 2); the gamma
// kernels of integer outputs also get a 256 x 4 table image in the output's format (input 1),
// which their set-up phase fills.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct LevelsFields;
struct LevelsParams;

// The record a node of this precision and output format hands its kernel: midtones clamped to
// [0, 1] always, the other range values too unless the output is float and not (RGBA with
// precision 1); clampOutput = 1 for an RGBA output of precision 1. Every clamp maps NaN to 0.
void fillLevelsParams(const LevelsFields& fields, uint32_t precision, uint32_t outputFormat, LevelsParams* params);

// The op code for that record and output format (0x0a00-0x0a08).
uint32_t levelsOpCode(const LevelsParams& params, uint32_t outputFormat);

// Kinds 30/31. Returns the node's image with one reference, or null when the parameter block or the
// table could not get memory (the node then fails).
ImageBuffer* planLevels(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
