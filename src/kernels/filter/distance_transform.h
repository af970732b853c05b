// Distance transform (op family 0x1b): jump flooding over a seed coordinate image, then a final
// pass that turns the nearest-seed positions into a distance falloff or a nearest-seed sample.
//
// A seed coordinate image is an Rgba8-sized container: per block of eight pixels (the four columns
// of one 4-pixel strip in rows r and r + 1, r even; eight consecutive tiled indices) the first 16
// bytes hold the eight u16 x coordinates of the pixels' seeds, the next 16 bytes the eight u16 y
// coordinates, in the order row r columns 0-3, row r + 1 columns 0-3. A pixel without a known seed
// holds the marker (32767, 32767), which counts as infinitely far from every pixel.
//
// Every kernel is a one-tile kernel: phase bit 1 runs setupDistancePass, phase bit 4 computes the
// tile (tileX, tileY) into the job's output tile, reading input slot 0 (and slot 1 for sampling)
// through their data pointers. Positions wrap around on both axes; DistanceParams::edgeFlags only
// decide whether an axis distance is measured around the image or straight.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/tiled_layout.h"
#include "kernels/filter/distance_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The pair stored by a pixel that knows no seed.
inline constexpr uint16_t kNoSeedMarker = 32767;

// Values derived once per task from DistanceParams and the header of input slot 0.
struct DistancePassSetup {
    TiledAddressMasks seedMasks;  // of input slot 0, always in the wrapping form
    uint32_t blockMasks[4];       // x mask, y mask, stripStep (+4 columns), rowPairStep (+2 rows)
    uint16_t stepX, stepY;        // the pass's step in pixels
    uint32_t offsetYMinus;        // tiled offsets of -max(stepY, 2) rows, -max(stepX, 4) columns,
    uint32_t offsetXMinus;        // +max(stepX, 4) columns and +max(stepY, 2) rows, each with the
    uint32_t offsetXPlus;         // filler bits of the other coordinate
    uint32_t offsetYPlus;
    float scaleX, scaleY;  // distance units per pixel
    uint32_t coordMaskX;   // W - 1
    uint32_t coordMaskY;   // H - 1
    uint32_t wrapX;        // W when x wraps, 0 when it is clamped
    uint32_t wrapY;        // H when y wraps, 0 when it is clamped
    float falloffScale;    // K = 32767 / maxDistance
    uint32_t weightBase;   // b: 0 when sampling fades by the falloff, else 32767
    uint32_t metric;       // DistanceParams::metric
    // The pass's step on x (y) where the input is the flood's own and every earlier pass stepped
    // that axis by a multiple of twice it, else 0: a candidate's seed then lies at least this far
    // along the axis from the pixel on every axis the candidate is offset along.
    uint32_t residueX, residueY;
};

// The set-up record follows DistanceParams in the task's parameter area.
inline constexpr uint32_t kDistanceSetupOffset = 32;
static_assert(sizeof(DistanceParams) <= kDistanceSetupOffset);
static_assert(kDistanceSetupOffset + sizeof(DistancePassSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

inline DistancePassSetup* distancePassSetup(KernelTask* task) {
    return reinterpret_cast<DistancePassSetup*>(task->parameters + kDistanceSetupOffset);
}
inline const DistancePassSetup* distancePassSetup(const KernelTask* task) {
    return reinterpret_cast<const DistancePassSetup*>(task->parameters + kDistanceSetupOffset);
}

// The steps of pass `pass` of a flood over 2^log2Width x 2^log2Height pixels (distance_flood.cpp).
void floodPassSteps(uint32_t log2Width, uint32_t log2Height, uint32_t pass, uint32_t* stepX, uint32_t* stepY);

// Fills the task's DistancePassSetup from its DistanceParams and input slot 0 (distance_flood.cpp).
void setupDistancePass(DistancePassSetup* setup, const KernelTask* task);

// 0x1b00 (distance_flood.cpp): mask (L32f: inside above 0.5; else 16-bit, inside with bit 14) ->
// seed coordinates.
void distanceSeedInit(KernelJob* job);
// 0x1b01 (distance_flood.cpp): one jump-flood pass, seed coordinates -> seed coordinates.
void distancePropagate(KernelJob* job);
// 0x1b02, 0x1b03 (distance_final_pass.cpp): falloff 1.0 on a seed, falling linearly to 0 at about
// maxDistance.
void distanceToSeedL16(KernelJob* job);
void distanceToSeedL32f(KernelJob* job);
// 0x1b04-0x1b07 (distance_final_pass.cpp): input slot 1 at the nearest seed, optionally faded by
// the falloff.
void nearestSeedSampleL16(KernelJob* job);
void nearestSeedSampleL32f(KernelJob* job);
void nearestSeedSampleRgba8(KernelJob* job);
void nearestSeedSampleRgba32f(KernelJob* job);

}  // namespace velnorath
