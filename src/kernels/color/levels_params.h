// Parameter record of the levels family (0x0a). It does not travel in the task: planLevels writes
// it at the start of the pixel memory of an 8 x 8 Rgba8 scratch image given as the task's input 2,
// and the task's own parameter area holds only the kernels' private set-up values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath {

// Group first codes, + variant L16, L32f, Rgba8, Rgba32f.
inline constexpr uint16_t kOpLevelsGamma = 0x0a00;         // some midtone is not 0.5
inline constexpr uint16_t kOpLevelsLinear = 0x0a04;        // every midtone used is 0.5
inline constexpr uint16_t kOpLevelsUnclampedL16 = 0x0a08;  // gray integer node, clampInput 0

// Index c is the channel R, G, B, A; one-channel kernels read index 0 only (the planner fills
// all four). t runs from 0 at inLow to 1 at inHigh, is raised to the midtone's gamma and stretched
// onto outLow to outHigh.
struct LevelsParams {
    float inLow[4];        // input value mapping to t = 0
    float inHigh[4];       // input value mapping to t = 1; below inLow reverses the ramp
    float midtone[4];      // in [0, 1]; 0.5 is gamma 1
    float outLow[4];       // output at t = 0
    float outHigh[4];      // output at t = 1; below outLow inverts the output
    uint32_t clampInput;   // non-zero clamps t to [0, 1]
    uint32_t clampOutput;  // non-zero clamps the float colour kernels' results to [0, 1]
};
static_assert(sizeof(LevelsParams) == 88);
static_assert(offsetof(LevelsParams, inLow) == 0);
static_assert(offsetof(LevelsParams, inHigh) == 16);
static_assert(offsetof(LevelsParams, midtone) == 32);
static_assert(offsetof(LevelsParams, outLow) == 48);
static_assert(offsetof(LevelsParams, outHigh) == 64);
static_assert(offsetof(LevelsParams, clampInput) == 80);
static_assert(offsetof(LevelsParams, clampOutput) == 84);
static_assert(sizeof(LevelsParams) <= 8 * 8 * 4, "must fit the 8 x 8 Rgba8 scratch image");

}  // namespace velnorath
