// Sampling a program input image through its InputImageBlock at normalized coordinates (u, v),
// the image repeating in both directions: u = 1 is column 0 again. Nearest sampling reads the
// pixel under (u width, v height); bilinear sampling mixes the four pixel centres around it.
// Integer images give their samples scaled to [0, 1]: Rgba8 bytes by 1/255, 15-bit L16 by 1/32767.
//
// floor here is truncation toward zero, minus 1 for a negative value, so a negative whole number
// lands one below itself (-2.0 reads column -3).
#pragma once

#include <cstdint>

#include "graph/evaluation/program_inputs.h"

namespace velnorath {

inline constexpr uint32_t kSampleBilinear = 0x100;

// in: inOut[0] = u, inOut[1] = v; out: inOut[0..3] = the four channels. The block must be over an
// Rgba8 image (is-float 0) or an Rgba32f one (is-float 1). Flag kSampleBilinear filters, otherwise
// the nearest pixel is read.
void sampleColor(float* inOut, const InputImageBlock* block, uint32_t flags);
// in: inOut[0] = u, inOut[1] = v; out: inOut[0] = the sample. The block must be over an L16 image
// (is-float 0) or an L32f one (is-float 1).
void sampleGray(float* inOut, const InputImageBlock* block, uint32_t flags);

}  // namespace velnorath
