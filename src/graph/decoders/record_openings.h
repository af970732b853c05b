// The fixed opening two families of filter records share, read once for all their kinds: the
// displacement records (height warp, emboss, directional warp) and the blur records (blur,
// gradient-aligned blur, directional blur).
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// Kinds 14-17, 24/25: the tiling (bits 0-1 of byte 2), the pair skip flag (bit 6 of byte 3), the
// input and the second input (bytes 8 and 12), then the size tail, the size factor (mode in bits
// 4-5 of byte 3) and the 8 bytes the skip flag passes over. False, with the cursor untouched,
// when an input names no node; a short record leaves the cursor failed instead.
bool readDisplacementOpening(EvaluationContext* c, NodeRecordHead* head, NodeParams* p, uint32_t* tiling,
                             uint32_t* skipPair, uint64_t* input, uint64_t* secondInput, float sizeFactor[2]);

// Kinds 18-23: the tiling (bits 3-4 of byte 2), the input (byte 4) and, when guideInput is not
// null, the guide input (byte 8), then the size tail and the size factor (mode in bits 0-1 of
// byte 2). False, with the cursor untouched, when an input names no node.
bool readBlurOpening(EvaluationContext* c, NodeRecordHead* head, NodeParams* p, uint32_t* tiling, uint64_t* input,
                     uint64_t* guideInput, float sizeFactor[2]);

}  // namespace velnorath
