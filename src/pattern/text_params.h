// Records of text nodes: the parameter record of the text composite family (0x1d), and the draw
// record that planText hands to layoutText and renderText (not a task record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpPlaceText = 0x1d00;  // + variant: over a uniform background
inline constexpr uint16_t kOpMixText = 0x1d04;    // + variant: over the background in input 0

// The format byte of a TextCoverageBitmap: L8 in plain rows (HostLayoutFlag), one byte of coverage
// per pixel (0 none, 255 full), the row pitch its power-of-two width.
inline constexpr uint8_t kTextCoverageFormat = 0x20;

// At the start of every family 0x1d task; the kernels' private set-up values follow it. Inside
// the tile rectangle a pixel is background + coverage x (text - background), outside it the
// background.
struct TextCompositeParams {
    float background[4];        // R, G, B, A (gray: the level four times); place ops only
    float text[4];              // R, G, B, A (gray: the level four times)
    uint32_t backgroundPacked;  // colour: bytes R, G, B, A, each trunc(clamp(v, 0, 1) x 255 + 0.5);
                                // gray: trunc(clamp(v, 0, 1) x 32767 + 0.5); place ops only
    uint32_t textPacked;        // the text colour packed the same way
    int32_t tileX0;             // coverage bitmap rectangle in 16-pixel tiles: first column
    int32_t tileY0;             // first row
    int32_t tileX1;             // end column, exclusive
    int32_t tileY1;             // end row, exclusive
};
static_assert(sizeof(TextCompositeParams) == 56);
static_assert(offsetof(TextCompositeParams, background) == 0);
static_assert(offsetof(TextCompositeParams, text) == 16);
static_assert(offsetof(TextCompositeParams, backgroundPacked) == 32);
static_assert(offsetof(TextCompositeParams, textPacked) == 36);
static_assert(offsetof(TextCompositeParams, tileX0) == 40);
static_assert(offsetof(TextCompositeParams, tileY0) == 44);
static_assert(offsetof(TextCompositeParams, tileX1) == 48);
static_assert(offsetof(TextCompositeParams, tileY1) == 52);
static_assert(sizeof(TextCompositeParams) <= kKernelParameterAreaSize);

// TextDrawParams::alignment.
enum TextAlignment : uint32_t {
    TextAlignLeft = 0,
    TextAlignCentre = 1,
    TextAlignRight = 2,
};

// A text-space point (x, y) (font units, y down, origin at the first baseline's start) lands at
// pixel X = originX + s (Xx x + Xy y), Y = originY + s (Yx x + Yy y), s = size / (ascent - descent).
// layoutText reads the fields up to originY; renderText also draws into the window.
struct TextDrawParams {
    float size;          // font size
    uint32_t alignment;  // TextAlignment
    float Xx;            // pixel x offset of one unit along text x (before s)
    float Yx;            // pixel y offset of one unit along text x
    float Xy;            // pixel x offset of one unit along text y
    float Yy;            // pixel y offset of one unit along text y
    float originX;       // pixel position of the text-space origin, relative to the window
    float originY;
    uint8_t* coverage;  // first byte of the window to draw into
    uint32_t width;     // window width in pixels
    uint32_t height;    // window height in pixels
    uint32_t stride;    // bytes from one window row to the next
};
static_assert(sizeof(TextDrawParams) == 56);
static_assert(offsetof(TextDrawParams, size) == 0);
static_assert(offsetof(TextDrawParams, alignment) == 4);
static_assert(offsetof(TextDrawParams, Xx) == 8);
static_assert(offsetof(TextDrawParams, Yx) == 12);
static_assert(offsetof(TextDrawParams, Xy) == 16);
static_assert(offsetof(TextDrawParams, Yy) == 20);
static_assert(offsetof(TextDrawParams, originX) == 24);
static_assert(offsetof(TextDrawParams, originY) == 28);
static_assert(offsetof(TextDrawParams, coverage) == 32);
static_assert(offsetof(TextDrawParams, width) == 40);
static_assert(offsetof(TextDrawParams, height) == 44);
static_assert(offsetof(TextDrawParams, stride) == 48);

}  // namespace velnorath
