// Graphs for the rendered checks: source images built from the graph builder's nodes alone (uniform
// colours, copies of one colour over another inside clip rectangles, which give step edges, and
// bilinear transforms of those, which give ramps), the nodes under test on top, and every output
// rendered through the public interface and read back as the working format's values.
//
//   test::SourceGraph g;
//   const uint32_t src = g.patches(colour, precision, 6, 5, {0.2f, 0.3f, 0.4f, 1}, test::randomPatches(7, 6, 5, 4));
//   const uint32_t node = g.builder.addNode(tools::encodeSharpenNode(sharpen), {src});
//   g.output(node, ...); g.output(src, ...);
//   const std::vector<RowImage> images = g.render();  // images[1] is what the sharpen node read
//
// Each output is taken in the host format that carries its working format unchanged (L16 as
// 0..65535, read back >> 1, which undoes the export exactly), so a check compares the node's
// pixels with a reference computed from the very pixels its inputs held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "support/test_images.h"

namespace velnorath::test {

// The working format of a node of the given colour bit and precision (0 8-bit, 1 16-bit, 2 and 3
// float): L16 or L32f one-channel, Rgba8 or Rgba32f colour.
PixelFormat workingFormatOf(bool colour, uint8_t precision);
// The output format code whose host pixels carry the working format's values unchanged.
uint16_t hostFormatOf(PixelFormat working);

// A node's working format as its head states it (the colour bit and the precision), named for the
// traces; and the four working formats at their lowest precisions.
struct NodeFormat {
    const char* name;
    bool colour;
    uint8_t precision;
};
inline constexpr NodeFormat kWorkingFormats[] = {
    {"L16", false, 0}, {"L32f", false, 2}, {"Rgba8", true, 0}, {"Rgba32f", true, 2}};

// A rectangle of pixels [x0, x1) x [y0, y1) and the colour copied into it.
struct Patch {
    uint32_t x0, y0, x1, y1;
    std::array<float, 4> colour;
};
// count seeded rectangles inside an image of 2^lw x 2^lh pixels, from one pixel wide up to half the
// image, with channel values in [0, 1] (colours with varied alpha); rectangles overlap and cross
// tile edges.
std::vector<Patch> randomPatches(uint32_t seed, uint32_t lw, uint32_t lh, uint32_t count);

struct Shape2D {
    uint8_t log2Width, log2Height;
};

class SourceGraph {
public:
    tools::GraphBuilder builder;

    // The head of a node of this size and precision.
    static tools::NodeHeadValues head(uint8_t precision, Shape2D size);

    // A uniform colour (one channel: value[0]).
    uint32_t uniform(bool colour, uint8_t precision, Shape2D size, const std::array<float, 4>& value);
    // The foreground copied over the background inside the rectangle (a LerpAll blend of opacity 1
    // with an inline clip rectangle: exact copies of either input, alpha included).
    uint32_t clipCopy(bool colour, uint8_t precision, Shape2D size, uint32_t background, uint32_t foreground,
                      const Patch& rectangle);
    // A uniform base with each patch's colour copied over its rectangle, in order.
    uint32_t patches(bool colour, uint8_t precision, Shape2D size, const std::array<float, 4>& base,
                     const std::vector<Patch>& patches);
    // A bilinear affine transform of input (matrix a, b, c, d and offset in relative units, both
    // axes wrapping): over a step image, ramps across every edge.
    uint32_t transformed(bool colour, uint8_t precision, Shape2D size, uint32_t input,
                         const std::array<float, 4>& matrix, const std::array<float, 2>& offset);

    // Appends data to the blob's resources; pointAt makes the 32-bit record field at byteOffset
    // of node hold that resource's offset from the blob start once the blob is built (the key and
    // curve lists of gradient maps and curves).
    uint32_t resource(const std::vector<uint8_t>& data) { return builder.addResource(data); }
    void pointAt(uint32_t node, uint32_t byteOffset, uint32_t resource) {
        pointers_.push_back({node, byteOffset, resource});
    }

    // Adds an output of the node in the host format of its working format (one mip level);
    // returns its index among the outputs.
    uint32_t output(uint32_t node, bool colour, uint8_t precision, Shape2D size);
    // Renders every output synchronously through the public interface: one image per output, in
    // the working format's values; empty (with a failure reported) when the graph does not render.
    std::vector<RowImage> render() const;

private:
    struct Pointer {
        uint32_t node, byteOffset, resource;
    };
    std::vector<ImageShape> outputs_;
    std::vector<Pointer> pointers_;
};

}  // namespace velnorath::test
