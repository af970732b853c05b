// Parameter record of the shape fill family (0x18). The list it names lives in the compiled graph
// data or in the host's memory, both of which outlive every task that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pattern/shape_commands.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// + variant L16, L32f, Rgba8, Rgba32f: drawn over the pixels the output image already holds.
inline constexpr uint16_t kOpFillShapes = 0x1800;
// + variant: drawn over a uniform background whose pixels repeat one 32-bit word, which each tile
// writes itself before it draws (the output image need hold nothing).
inline constexpr uint16_t kOpFillShapesOnColour = 0x1804;

// At the start of every family 0x18 task.
// NOTE: the list may start at any byte; its words are read unaligned.
struct ShapeFillParams {
    const uint8_t* commands;     // first word of the node's ShapeCommandList
    const uint8_t* commandsEnd;  // its checked end: the word that ends it; the kernels read nothing from here on
};
static_assert(sizeof(ShapeFillParams) == 16);
static_assert(offsetof(ShapeFillParams, commands) == 0);
static_assert(offsetof(ShapeFillParams, commandsEnd) == 8);
static_assert(sizeof(ShapeFillParams) <= kKernelParameterAreaSize);

// Ops 0x1804-0x1807: the background word, at this offset of the parameter area (right after
// ShapeFillParams), written by the planner with them: the word repeated over the tile's bytes is the
// uniform fill of the node's colour.
inline constexpr uint32_t kShapeBackgroundOffset = sizeof(ShapeFillParams);

}  // namespace velnorath
