// Parameter record of the distance transform (family 0x1b). Every task of one distance node
// carries the same record except the pass number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpDistanceSeedInit = 0x1b00;    // mask -> seed coordinates, pass 1
inline constexpr uint16_t kOpDistancePropagate = 0x1b01;   // jump flood, passes 2 to L - 1
inline constexpr uint16_t kOpDistanceToSeedL16 = 0x1b02;   // falloff, pass L
inline constexpr uint16_t kOpDistanceToSeedL32f = 0x1b03;  // falloff, pass L
inline constexpr uint16_t kOpNearestSeedSample = 0x1b04;   // + variant L16, L32f, Rgba8, Rgba32f

// DistanceParams::metric. (The node decoder has its own DistanceMetric with the same codes.)
enum DistanceMeasure : uint32_t {
    MeasureEuclidean = 0,
    MeasureAxisSum = 1,  // |dx| + |dy|
    MeasureAxisMax = 2,  // max(|dx|, |dy|); any value other than 0 and 1 acts as this one
};

// At the start of every family 0x1b task; W x H is the node's size, L = max(log2 W, log2 H).
struct DistanceParams {
    uint32_t edgeFlags;            // EdgeModeFlags: NoWrapX clamps x, NoWrapY clamps y (read here,
                                   // not from the task's edge-mode word)
    uint32_t passNumber;           // 1 seed pass, 2 to L - 1 propagation, L final pass
    float scaleX;                  // distance units per pixel along x: 256 / (W x size factor x),
                                   // a size factor of 0 or NaN taken as 0.0001
    float scaleY;                  // distance units per pixel along y: 256 / (H x size factor y)
    float maxDistance;             // distance units where the falloff ends
    uint32_t attenuateByDistance;  // non-zero: the sampling passes fade their samples by the falloff
    uint32_t metric;               // DistanceMeasure
    uint32_t floodInput;           // non-zero: input slot 0 is what passes 1 to passNumber - 1 of
                                   // this node's flood wrote, so its seeds keep the flood's residues
};
static_assert(sizeof(DistanceParams) == 32);
static_assert(offsetof(DistanceParams, edgeFlags) == 0);
static_assert(offsetof(DistanceParams, passNumber) == 4);
static_assert(offsetof(DistanceParams, scaleX) == 8);
static_assert(offsetof(DistanceParams, scaleY) == 12);
static_assert(offsetof(DistanceParams, maxDistance) == 16);
static_assert(offsetof(DistanceParams, attenuateByDistance) == 20);
static_assert(offsetof(DistanceParams, metric) == 24);
static_assert(offsetof(DistanceParams, floodInput) == 28);
static_assert(sizeof(DistanceParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
