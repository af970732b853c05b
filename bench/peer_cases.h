// The peers of the kernel rows, on row-major images of the same size and sample type as the
// engine's (L16 as 16-bit, L32f and Rgba32f as float, Rgba8 as 8-bit RGBA) and the same thread
// counts. Each returns an empty PeerSide when the bench was built without OpenCV. The peers' own
// inputs are made before timing; only the operation is timed (the engine's import and export are
// not part of a kernel row either).
#pragma once

#include <cstdint>
#include <vector>

#include "bench_table.h"
#include "image/image.h"

namespace velnorath::bench {

// A memcpy of this many bytes over the threads (the peer of copies and of deliveries).
PeerSide peerMemcpy(uint64_t bytes);
// cv::resize from 2^log2Source to 2^log2Target on both axes: INTER_AREA or INTER_LINEAR.
PeerSide peerResize(PixelFormat format, uint32_t log2Source, uint32_t log2Target, bool area);
// Successive cv::resize INTER_AREA halvings down to 16 x 16.
PeerSide peerMipChain(PixelFormat format, uint32_t log2Size);
// cv::warpAffine, WARP_INVERSE_MAP, bilinear, BORDER_WRAP, with the inverse map scaled by `scale`
// and turned by `degrees` about the centre.
PeerSide peerWarpAffine(PixelFormat format, uint32_t log2Size, float degrees, float scale);
enum class PeerBlend { AddWeighted, Multiply, Min };
PeerSide peerBlend(PixelFormat format, uint32_t log2Size, PeerBlend op);
// cv::blur with a (2 radius + 1) square box, BORDER_REPLICATE.
PeerSide peerBoxBlur(PixelFormat format, uint32_t log2Size, uint32_t radius);
// cv::filter2D with the kernel of a line 2 radius + 1 pixels long through the centre, turned by
// `degrees` (y down), its weights summing to 1; BORDER_REPLICATE, or for a wrapping blur on an
// image padded by cv::copyMakeBorder BORDER_WRAP (filter2D has no wrap of its own).
PeerSide peerLineFilter(PixelFormat format, uint32_t log2Size, float degrees, uint32_t radius, bool wrap);
// cv::remap, bilinear, BORDER_WRAP, through float maps: `Along` moves every pixel by a random
// fraction of `reach` pixels (the directional warp over a random map); `OneRow` has each pixel
// sample a random column of one fixed row (the axis lookup); `Slopes` moves pixel (x, y) by `reach`
// pixels times the backward differences (h(x, y) - h(x - 1, y), h(x, y) - h(x, y - 1)) of a random
// height in [0, 1) (the height warp over the fixture's random height), its map wrapped into the
// image so that the samples take remap's in-image path as the engine's wrapped ones do.
enum class PeerRemap { Along, OneRow, Slopes };
PeerSide peerRemap(PixelFormat format, uint32_t log2Size, PeerRemap kind, float reach);
// cv::filter2D of the 3 x 3 sharpen kernel (centre 1 + 4g, edges -g), BORDER_REPLICATE.
PeerSide peerSharpen(PixelFormat format, uint32_t log2Size, float gain);
// The emboss of a `format` image by a random height (L16 or L32f, as the engine's) lit from
// `angle` turns with `intensity`: cv::filter2D of the relief D = lx (h - h(x - 1)) + ly (h - h(y - 1))
// (the 3 x 3 kernel: centre lx + ly, left -lx, top -ly; BORDER_REPLICATE) into float, then cv::add
// of D to the image (a colour image through cv::merge of D into the colour channels and a zero
// alpha). Left out: the choice between highlight and shadow by the sign of D, which for the bench's
// white highlight and black shadow is a factor of 1 on the colour channels, and the engine's
// alpha gain where D >= 0.
PeerSide peerEmboss(PixelFormat format, PixelFormat heightFormat, uint32_t log2Size, float angle, float intensity);
// The normal map of a random height (L16 to Rgba8, L32f to Rgba32f) with `intensity`: cv::filter2D
// of the kernel's own two-tap backward differences for sx and sy (BORDER_REPLICATE), the length
// sqrt(sx sx + sy sy + 1) as two cv::magnitude passes, r = 0.5 / length by cv::divide, cv::multiply
// of sx and sy by r, cv::merge of (r sx, r sy, r, 1), and the offset to a colour: cv::add of 0.5
// (float) or Mat::convertTo x 254 + 127 (8-bit). All of the kernel's work, in nine passes.
PeerSide peerNormalMap(PixelFormat heightFormat, uint32_t log2Size, float intensity);
// cv::cvtColor RGBA to HLS, the engine's shifts (hue by 2 hue - 1 turns, wrapping; saturation and
// lightness by 2 s - 1 and 2 l - 1, clamped to [0, 1]) and cv::cvtColor HLS back to RGBA, alpha
// copied back by cv::mixChannels. The 8-bit shifts are one cv::LUT of the HLS bytes (hue on the
// full 0..255 circle), the float ones cv::add, cv::min and cv::max on the channels.
PeerSide peerHsl(PixelFormat format, uint32_t log2Size, float hue, float saturation, float lightness);

// A triangle strip of a shape list: (x, y) vertex pairs in image units 0..1 and its colour.
struct PeerStrip {
    uint8_t colour[3];
    std::vector<float> xy;
};
// A 2^log2Size Rgba8 image filled with the background colour (Mat::setTo), then every triangle of
// every strip by cv::fillConvexPoly in the strip's colour, not antialiased (the engine's coverage
// is a pixel centre inside a triangle, with no antialiasing either). The drawing has no threads.
PeerSide peerFillStrips(uint32_t log2Size, std::vector<PeerStrip> strips, const uint8_t background[4]);
// A 2^log2Size L32f image filled with `background` (Mat::setTo), then cv::circle, filled, not
// antialiased, of every centre ((x, y) pairs in pixels) with `radius`, written as `value`. The
// centres are rounded to whole pixels: with fraction bits OpenCV draws every disc as a polygon
// instead of by its own circle fill. The drawing has no threads.
PeerSide peerDiscs(uint32_t log2Size, std::vector<float> centres, float radius, float value, float background);
// cv::LUT of an 8-bit RGBA image through one table per channel.
PeerSide peerLut(uint32_t log2Size);
// cv::cvtColor RGBA to gray (8-bit or float).
PeerSide peerGray(PixelFormat format, uint32_t log2Size);
// cv::distanceTransform, L2 with a 5 x 5 mask, of a mask with a few seeds.
PeerSide peerDistance(uint32_t log2Size);
// Mat::convertTo of float RGBA to 8-bit RGBA, x 255.
PeerSide peerConvertFloatToRgba8(uint32_t log2Size);

// squish::CompressImage of a seeded random row-major RGBA8 image into BC1 (kind 1, kDxt1), BC2 (2,
// kDxt3), BC3 (3, kDxt5), BC4 (4, kBc4) or BC5 (5, kBc5), with kColourRangeFit for the colour
// kinds, on the peer's OpenMP threads. Empty when the bench was built without libsquish.
PeerSide peerSquishCompress(uint32_t log2Size, int kind);

}  // namespace velnorath::bench
