// Parameter record of the shape fill family (0x18). The list it names lives in the compiled graph
// data or in the host's memory, both of which outlive every task that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pattern/shape_commands.h"
#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpFillShapes = 0x1800;  // + variant L16, L32f, Rgba8, Rgba32f

// At the start of every family 0x18 task. The output image already holds the background.
// NOTE: the list may start at any byte; its words are read unaligned.
struct ShapeFillParams {
    const uint8_t* commands;     // first word of the node's ShapeCommandList
    const uint8_t* commandsEnd;  // its checked end: the word that ends it; the kernels read nothing from here on
};
static_assert(sizeof(ShapeFillParams) == 16);
static_assert(offsetof(ShapeFillParams, commands) == 0);
static_assert(offsetof(ShapeFillParams, commandsEnd) == 8);
static_assert(sizeof(ShapeFillParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
