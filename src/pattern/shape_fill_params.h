// Parameter record of the shape fill family (0x18) and the command list it points to. The list
// lives in the compiled graph data, which outlives every task that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpFillShapes = 0x1800;  // + variant L16, L32f, Rgba8, Rgba32f

// Low byte of the first word of every command of a ShapeCommandList (little-endian u32 words).
enum ShapeOpcode : uint8_t {
    ShapeEnd = 0,        // 1 word: ends the list
    ShapePolygon = 1,    // 2 + 2n words: n, then n vertices (f32 x, f32 y) in image units 0..1
    ShapeRecord2 = 2,    // 2 + 2n words laid out like a polygon; skipped
    ShapeSetColour = 3,  // 1 word: bytes b0, b1, b2 in bits 8-15, 16-23, 24-31
    ShapeRecord4 = 4,    // (8 + 2 (3n + (n & 1))) / 4 words: n, then 3n u16 padded to even; skipped
    ShapeRecord5 = 5,    // 4 words; skipped
};

// At the start of every family 0x18 task. The output image already holds the background.
struct ShapeFillParams {
    const uint32_t* commands;  // first word of the node's ShapeCommandList
};
static_assert(sizeof(ShapeFillParams) == 8);
static_assert(offsetof(ShapeFillParams, commands) == 0);
static_assert(sizeof(ShapeFillParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
