// The sample graphs: small graphs of the node kinds that render, built with the graph builder. The
// render tool writes them to PNG files and the bench times them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::tools {

// A 256 x 128 colour node of a constant colour.
GraphBlob uniformColorSample();
// A 128 x 128 colour node whose colour the graph's code copies from input 0 (a float4 at value
// word 16).
GraphBlob dynamicColorSample();
// 256 x 256 Rgba8, two outputs: a colour moved without wrap over a border, and that image turned by
// 30 degrees.
GraphBlob transformSample();
// 128 x 128 one-channel blends at opacity 1/2 delivered as L8: a screen under a turned mask and a
// multiply without one.
GraphBlob blendSample();
// 256 x 256 with full mip chains as Bc3 and Bc1.
GraphBlob blockChainSample();
// 256 x 256 Rgba8: a gradient drawn as bands by a shape node, and stars drawn over it.
GraphBlob shapeSample();
// The font file the text sample carries.
extern const char* const kSampleFontPath;
// 256 x 256 text nodes in the sample font; empty when the font cannot be read.
std::optional<GraphBlob> textSample();
// 256 x 256 Rgba8: a colour blurred along 30 degrees, wrapping and not.
GraphBlob directionalBlurSample();
// 256 x 128 Rgba8 computed per pixel by the graph's code: a grid of 8 x 8 cells, red rising across
// each cell, green down it, and blue across the whole image.
GraphBlob pixelProgramSample();
// 256 x 256 Rgba8 from a JPEG stream embedded in the graph, made here: a sky, a red disc and a
// green square (jpegSamplePicture), encoded as a baseline 4:4:4 stream at quality 95.
GraphBlob embeddedJpegSample();
// The picture of the embedded JPEG sample, 256 x 256 RGB rows: a sky from blue at the top to orange
// at the bottom, a red disc of radius 64 about (128, 112) and a green square over [24, 88) x
// [168, 232).
std::vector<uint8_t> jpegSamplePicture();
// That picture as the sample's baseline 4:4:4 JPEG stream at quality 95.
Bytes jpegSampleStream();

// 256 x 256 Rgba8, wrapping: 1024 discs scattered by a pattern program, one in each 8 x 8 cell of
// a quadtree of depth 5, jittered by the graph's code from each cell's seed and added over a dark
// background, over 16 turned copies of a computed image, one in each 64 x 64 cell, laid over the
// background from the image's mip chain.
GraphBlob scatteredDiscsSample();

// 256 x 256 height filters over a field of 64 bells scattered by a one-channel pattern scatter,
// each in colour (over a colour ramp computed per pixel) and one-channel (over the bells): emboss,
// height warp, gradient-aligned blur and sharpen, as output ids 1-8 (odd ids colour, Rgba8; even
// ids L8).
GraphBlob reliefSample();
// 256 x 256 remappings of the same bells and ramp, as output ids 1-10: a gradient map and a curve
// of the bells, the ramp's hue turned, axis lookups into the ramp and into the curve, the ramp's
// colour at the nearest bump top (a distance node sampling a second input), a directional blur, a
// directional warp, a colour blur and a one-channel shape over the bells.
GraphBlob remapSample();

// Image inputs, as output ids 1-2: a 128 x 128 16-bit gray ramp carried as raw pixels, and a
// 256 x 256 colour image the host sets through input kImageSampleHostInput (a magenta fallback
// colour until it does).
inline constexpr uint32_t kImageSampleHostInput = 1;
GraphBlob imageInputSample();

// The sample material, a floor of worn tiles at 2048 x 2048 (SetMaxNodeSize renders it smaller):
// a pattern scatter of 8 x 8 tiles whose seeds give each a height and a tint, edges chipped by a
// directional warp and worn by the distance to the grout, noise from the graph's code blurred at
// two radii, normals from the height, base colour from a gradient map with curves and levels,
// roughness from levels of the noise, and "velnorath" engraved in one tile (when withLabel and the
// sample font can be read). One input, the depth of the wear; four image outputs, by id:
inline constexpr uint32_t kMaterialBaseColour = 1;  // Rgba8
inline constexpr uint32_t kMaterialNormal = 2;      // Rgba8
inline constexpr uint32_t kMaterialHeight = 3;      // L16
inline constexpr uint32_t kMaterialRoughness = 4;   // L8
// Its one input, a float at value word 16: how deep the worn edges are cut (0 none; 1 the whole
// falloff of the distance to the grout, where the noise wears them).
inline constexpr uint32_t kMaterialWearInput = 1;
inline constexpr float kMaterialWearDefault = 0.8f;
// The pattern: quadrant levels above the tiles (8 x 8 tiles), each tile's side in cell sizes, and
// the range of the tiles' heights before wear and noise.
inline constexpr uint32_t kSampleTileLevels = 3;
inline constexpr float kSampleTileExtent = 0.88f;
inline constexpr float kSampleTileHeightLow = 0.6f;
inline constexpr float kSampleTileHeightSpan = 0.3f;
GraphBlob materialSample(bool withLabel = true);
// The bytes of the sample font; empty when it cannot be read.
std::optional<Bytes> readSampleFont();

}  // namespace velnorath::tools
