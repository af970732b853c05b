// The directional blur rows: the node at 10, 30, 45 and 80 degrees, radius 1 to 256 pixels along
// the line, wrapping and clamped, against cv::filter2D with the kernel of the same line (the
// node's passes cost the same at every radius, the peer's grows with it). Each angle and edge mode
// is a flat group: its rows of 4 pixels and more (box passes; radius 1 takes the three-tap pass)
// should take about the same time at every radius.
#include <string>

#include "bench_table.h"
#include "engine_fixture.h"
#include "kernel_rows.h"
#include "peer_cases.h"

namespace velnorath::bench {
namespace {

constexpr char kLineNote[] =
    "directional blur peers: cv::filter2D with a line kernel 2R + 1 long, REPLICATE for clamp; for wrap "
    "the image is padded by copyMakeBorder WRAP before timing";

// The node's half-length along its line is R pixels: intensity (256 R + 128) / size, both size
// factors 1, and the angle in turns.
NodeRun directionalBlur(PixelFormat format, uint32_t log2, float degrees, uint32_t radius, bool wrap) {
    const bool colour = format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f;
    const bool isFloat = format == PixelFormat::L32f || format == PixelFormat::Rgba32f;
    const float intensity = (256.0f * float(radius) + 128.0f) / float(1u << log2);
    return {uint8_t(22 + (colour ? 1 : 0)),
            isFloat ? 2u : 0u,
            log2,
            [=](NodeParams& p) {
                atUnitSize(p.directionalBlur, wrap ? 3 : 0);
                p.directionalBlur.intensity = intensity;
                p.directionalBlur.angle = degrees / 360.0f;
            },
            {format}};
}

}  // namespace

void addDirectionalBlurRows() {
    // The sweep, on 1024 x 1024.
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::L32f}) {
        for (float degrees : {10.0f, 30.0f, 45.0f, 80.0f}) {
            for (bool wrap : {true, false}) {
                const std::string group = "directional blur " + std::to_string(int(degrees)) + " deg " +
                                          (wrap ? "wrap " : "clamp ") + formatName(format);
                for (uint32_t radius : {1u, 4u, 16u, 64u, 256u}) {
                    addKernelRow({.name = "dir blur " + std::to_string(int(degrees)) + " deg r" +
                                          std::to_string(radius) + (wrap ? " wrap " : " clamp ") + formatName(format),
                                  .log2Size = 10,
                                  .goals = GoalBeatsPeer | (radius > 1 ? GoalFlat : GoalNone),
                                  .peerName = "cv::filter2D line",
                                  .peer = peerLineFilter(format, 10, degrees, radius, wrap),
                                  .note = kLineNote,
                                  .flatGroup = group},
                                 nodeBody(directionalBlur(format, 10, degrees, radius, wrap)));
                }
            }
        }
    }
    // The short lines in the other two formats: the three-tap pass (R 1) and the box pass with the
    // shear (R 4).
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::Rgba32f}) {
        for (uint32_t radius : {1u, 4u}) {
            addKernelRow({.name = "dir blur 30 deg r" + std::to_string(radius) + " wrap " + formatName(format),
                          .log2Size = 10,
                          .goals = GoalBeatsPeer,
                          .peerName = "cv::filter2D line",
                          .peer = peerLineFilter(format, 10, 30.0f, radius, true),
                          .note = kLineNote},
                         nodeBody(directionalBlur(format, 10, 30.0f, radius, true)));
        }
    }
    // Rgba32f's short line where y dominates: the three-tap pass down the image's own columns.
    addKernelRow({.name = "dir blur 80 deg r1 wrap Rgba32f",
                  .log2Size = 10,
                  .goals = GoalBeatsPeer,
                  .peerName = "cv::filter2D line",
                  .peer = peerLineFilter(PixelFormat::Rgba32f, 10, 80.0f, 1, true),
                  .note = kLineNote},
                 nodeBody(directionalBlur(PixelFormat::Rgba32f, 10, 80.0f, 1, true)));
    // Rgba32f's clamped box line where y dominates: the box pass into the double-width intermediate
    // and its unshear.
    addKernelRow({.name = "dir blur 80 deg r4 clamp Rgba32f",
                  .log2Size = 10,
                  .goals = GoalBeatsPeer,
                  .peerName = "cv::filter2D line",
                  .peer = peerLineFilter(PixelFormat::Rgba32f, 10, 80.0f, 4, false),
                  .note = kLineNote},
                 nodeBody(directionalBlur(PixelFormat::Rgba32f, 10, 80.0f, 4, false)));
    // The same line in L16: its box pass into the double-width intermediate and its unshear.
    addKernelRow({.name = "dir blur 80 deg r4 clamp L16",
                  .log2Size = 10,
                  .goals = GoalBeatsPeer,
                  .peerName = "cv::filter2D line",
                  .peer = peerLineFilter(PixelFormat::L16, 10, 80.0f, 4, false),
                  .note = kLineNote},
                 nodeBody(directionalBlur(PixelFormat::L16, 10, 80.0f, 4, false)));
    // Every working format on 4096 x 4096 at 30 degrees, wrapping: the scaling.
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f}) {
        for (uint32_t radius : {16u, 256u}) {
            addKernelRow({.name = "dir blur 30 deg r" + std::to_string(radius) + " wrap " + formatName(format),
                          .log2Size = 12,
                          .goals = GoalScales | (radius == 16 ? GoalBeatsPeer : GoalNone),
                          .peerName = radius == 16 ? "cv::filter2D line" : "",
                          .peer = radius == 16 ? peerLineFilter(format, 12, 30.0f, radius, true) : PeerSide(),
                          .note = kLineNote},
                         nodeBody(directionalBlur(format, 12, 30.0f, radius, true)));
        }
    }
}

}  // namespace velnorath::bench
