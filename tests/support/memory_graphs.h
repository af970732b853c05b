// Graphs of real nodes for the tests of rendering under memory limits: every node a 64 x 64 Rgba8
// image and an output (output i is node i, delivered as Rgba8 without mip levels), and one float
// input that every node depends on.
#pragma once

#include <cstdint>

#include "graph_builder/graph_builder.h"

namespace velnorath::test {

inline constexpr uint32_t kMemoryGraphLog2Side = 6;
inline constexpr uint32_t kMemoryGraphSide = 1u << kMemoryGraphLog2Side;
inline constexpr uint64_t kMemoryGraphImageBytes = uint64_t(kMemoryGraphSide) * kMemoryGraphSide * 4;

// A colour, a shift of it over a border colour (a two-tone image), and six blurs in a row.
tools::GraphBlob chainGraph();
// The two-tone image feeds two blurs that a blend joins; the blend is blurred and blended over the
// two-tone image again, so that images are needed by nodes far apart; a last blur.
tools::GraphBlob diamondGraph();

}  // namespace velnorath::test
