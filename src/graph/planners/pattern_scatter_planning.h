// Pattern-scatter nodes (kinds 8/9): the node's PatternProgram places shapes and images over a
// background. The planner does the node's work itself: it draws into a float image (L32f for a
// one-channel node, Rgba32f for RGBA) that holds the background, prepares the images the graph's
// code and the image patterns read, interprets the program on the rendering thread and the workers
// through the handle's scatter scheduler, waits until every instance is splatted, and converts the
// float image into the node's own format with one kernel task (op 0x0608) when they differ.
// A uniform background under a program is not drawn first: the splats write it tile by tile as
// they reach the tiles (SplatBackground), and the tiles none reached get it after the run.
//
// Everything a run needs (its state, the scheduler, record buffers, image sources, the tables of
// large nodes) is had before the program starts; when anything cannot be had the node fails
// cleanly and gets no image.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct ImageBuffer;
struct ScatterRun;

// Kinds 8/9. Returns the node's image with one reference, or null when the run could not be set up.
ImageBuffer* planPatternScatter(Context* context, Handle* handle, NodeEvaluation* e);

// The mip levels of a source image: max(log2 width, log2 height), at most 15.
uint32_t patternMipLevels(const ImageBuffer* source);
// Builds chain[1 ..] from chain[0] and runs the queued kernels: level i halves both axes of level
// i - 1 down to one pixel, stored at least 16 x 16 (a level smaller than 16 pixels on an axis holds
// its reduced content stretched to 16). A level whose sizes both stay at 16 or more is one 2x
// reduction of the one before; any other is made by two bilinear sampling passes with a zero
// border, the first reducing, the second stretching. Returns the levels made (fewer than
// patternMipLevels only when an image or task record could not be had).
uint32_t buildPatternMipChain(Context* context, Handle* handle, ImageBuffer** chain);

// The run's constants from the node's frameRect and windowRect and the output's size: pixelSize,
// pixelStep, frameScale, frameOrigin, the placement bounds, wrapWindow and windowPeriod.
void setupScatterMapping(ScatterRun* run);

}  // namespace velnorath
