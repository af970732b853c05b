// Uniform colour nodes (kinds 12/13): the node image is one colour in the node's working format,
// written by the workers as one uniform-fill task, which the shape and text planners queue for
// their uniform backgrounds too. fillImageUniform and fillImageFloats fill on the calling thread.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"
#include "image/image.h"

namespace velnorath {

// Writes value over every 32-bit word of the image's pixel memory, in memory order. For an L16
// image the value's low half is repeated in both halves of each word (two pixels a word); other
// formats get one word a pixel. For L16 and Rgba8 images; nothing happens without pixel memory.
void fillImageUniform(ImageBuffer* image, uint32_t value);

// Writes the channels floats of values over every pixel of an L32f (1) or Rgba32f (4) image; nothing
// happens without pixel memory.
void fillImageFloats(ImageBuffer* image, const float* values, uint32_t channels);

// The 15-bit L16 value and the packed Rgba8 word (R in the lowest byte) of a colour: each channel
// clamped to [0, 1] (NaN to 0), scaled and rounded half up.
uint32_t uniformL16Value(float gray);
uint32_t uniformRgba8Value(const float color[4]);

// Fills an L16, Rgba8, L32f or Rgba32f image with one colour in its format: L16 and Rgba8 as the
// two functions above give it, L32f the first value as it is, Rgba32f the four values, clamped to
// [0, 1] (NaN to 0) only when clampFloats is set. Nothing happens without pixel memory.
void fillImageColor(ImageBuffer* image, const float color[4], bool clampFloats);

// The 16 bytes that repeat over an image of the format filled with the colour (rounded and clamped
// as queueUniformFill fills it); false for a format without a fill.
bool uniformPattern(PixelFormat format, const float* colour, bool clampFloats, uint32_t pattern[4]);

// Queues the workers' fill of an image without pixel memory with a colour: L16 and Rgba8 rounded
// from [0, 1] as uniformL16Value and uniformRgba8Value round, L32f the first channel as given,
// Rgba32f as given or clamped to [0, 1] (NaN to 0) with clampFloats. The image gets its pixel memory when
// the task is flushed, at once; without it the image stays without data. Without a task record
// the evaluating thread fills it.
void queueUniformFill(Handle* handle, ImageBuffer* image, const float colour[4], bool clampFloats);
// The same fill of any image whose byte size is a multiple of 64 with a 16-byte pattern repeated
// over its bytes in memory order: the tiled order of its rectangles covers every byte once, so the
// pattern lands alike in the tiled and in the host layout.
void queueUniformPattern(Handle* handle, ImageBuffer* image, const uint32_t pattern[4]);

// Kinds 12/13: the node's image filled with its colour; one reference for the caller.
ImageBuffer* planUniformColor(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
