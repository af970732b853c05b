// Levels kernels (op family 0x0a): t = (x - inLow) / (inHigh - inLow), raised to the midtone's
// gamma, stretched onto outLow .. outHigh, per channel. One 16 x 16 tile per call; pixel i of the
// output tile comes from pixel i of the input 0 tile.
//
// The LevelsParams record is read through the data pointer of the task's input 2 (an 8 x 8 Rgba8
// scratch image), the table of the integer gamma kernels through that of input 1. The task's own
// parameter area holds only the private values each kernel's set-up computes (records below).
//
// Safety: a task without params memory, a gamma task of an integer format without table memory,
// and a tile without input pixels write zero pixels.
#pragma once

#include <cstdint>

#include "kernels/color/levels_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// Phase bit 0: set-up (table and private values); phase bit 2: one tile.
void levelsGammaL16(KernelJob* job);       // 0x0a00: 15-bit t, interpolation in the 65-point table
void levelsGammaL32f(KernelJob* job);      // 0x0a01: powApprox
void levelsGammaRgba8(KernelJob* job);     // 0x0a02: one table byte per channel
void levelsGammaRgba32f(KernelJob* job);   // 0x0a03: powApprox per channel
void levelsLinearL16(KernelJob* job);      // 0x0a04: every midtone 0.5, clamped t
void levelsLinearL32f(KernelJob* job);     // 0x0a05
void levelsLinearRgba8(KernelJob* job);    // 0x0a06: clamped t, saturating byte arithmetic
void levelsLinearRgba32f(KernelJob* job);  // 0x0a07
void levelsUnclampedL16(KernelJob* job);   // 0x0a08: clampInput 0, the runtime's powf per lane

// ---- Private set-up values, at the start of the task's parameter area ------------------------------

// 0x0a00. For inLow > inHigh both ends are mirrored (1 - v) and the input is read as 32767 - x.
struct LevelsGammaL16Private {
    uint32_t inLow16;  // trunc(inLow * 32767), in both 16-bit halves
    uint32_t mask;     // 0x7fff7fff for a reversed ramp, else 0
    float invRange;    // 1 / (inHigh - inLow), the range 0 taken as 0.0001
    uint32_t ready;    // 1 once set-up found its params and table
};

// 0x0a01 and 0x0a05 (gamma unused by the linear kernel).
struct LevelsScalarPrivate {
    float inLow;
    float gamma;
    float inv;  // guarded reciprocal of inHigh - inLow
    float outLow;
    float outHigh;   // 0x0a01
    float outRange;  // 0x0a05: outHigh - outLow
    uint32_t clampInput;
    uint32_t ready;
};

// 0x0a04, in 15-bit units.
struct LevelsLinearL16Private {
    float inLow15;     // inLow * 32767
    float scale;       // 3.051851e-5 / range, the range 0 taken as 0.0001
    float outLow15;    // outLow * 32767
    float outRange15;  // (outHigh - outLow) * 32767
    uint32_t ready;
};

// 0x0a06, per channel, each repeated for four pixels.
struct alignas(16) LevelsLinearRgba8Private {
    uint8_t loByte[16];    // trunc(lo * 255 + 0.5), lo the lower input end clamped to [0, 1]
    uint8_t spanByte[16];  // trunc(span * 255 + 0.5), span at least 1/256
    float slope[4];        // (outEnd - outStart) / span
    float base[4];         // outStart * 255 + 0.5
    uint32_t ready;
};

// 0x0a07, one lane per channel.
struct alignas(16) LevelsLinearRgba32fPrivate {
    float inLow[4];
    float inv[4];
    float outLow[4];
    float outRange[4];
    uint32_t clampInput;
    uint32_t clampOutput;
    uint32_t ready;
};

// 0x0a08.
struct LevelsUnclampedL16Private {
    float outLow;
    float outRange;
    float inLow;
    float inv;    // guarded reciprocal of inHigh - inLow
    float lower;  // 0 with clampInput, else -FLT_MAX
    float upper;  // 1 with clampInput, else FLT_MAX
    float gamma;
    uint32_t ready;
    uint32_t tabled;  // 1: input 1 is the table of every 16-bit input value's result, filled by the tiles
};

// Input values an unclamped L16 result table holds (every u16), and the L16 image that holds them.
// Set-up marks every entry missing; a tile that meets a missing value computes its group of eight.
inline constexpr uint32_t kUnclampedL16TableEntries = 65536;
inline constexpr uint32_t kUnclampedL16TableLog2Size = 8;  // 256 x 256

// 0x0a02 keeps only its ready word.
struct LevelsTablePrivate {
    uint32_t ready;
};

static_assert(sizeof(LevelsGammaL16Private) <= 64 && sizeof(LevelsScalarPrivate) <= 64);
static_assert(sizeof(LevelsLinearL16Private) <= 64 && sizeof(LevelsUnclampedL16Private) <= 64);
static_assert(sizeof(LevelsLinearRgba8Private) <= kKernelParameterAreaSize);
static_assert(sizeof(LevelsLinearRgba32fPrivate) <= kKernelParameterAreaSize);

}  // namespace velnorath
