// The peers of the kernel rows, on row-major images of the same size and sample type as the
// engine's (L16 as 16-bit, L32f and Rgba32f as float, Rgba8 as 8-bit RGBA) and the same thread
// counts. Each returns an empty PeerSide when the bench was built without OpenCV. The peers' own
// inputs are made before timing; only the operation is timed (the engine's import and export are
// not part of a kernel row either).
#pragma once

#include <cstdint>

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
// cv::remap, bilinear, BORDER_WRAP, through float maps: `along` moves every pixel by a random
// fraction of `reach` pixels (the directional warp over a random map); else each pixel samples a
// random column of one fixed row (the axis lookup).
enum class PeerRemap { Along, OneRow };
PeerSide peerRemap(PixelFormat format, uint32_t log2Size, PeerRemap kind, float reach);
// cv::filter2D of the 3 x 3 sharpen kernel (centre 1 + 4g, edges -g), BORDER_REPLICATE.
PeerSide peerSharpen(PixelFormat format, uint32_t log2Size, float gain);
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
