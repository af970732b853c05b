/*
 * Builds a single graph that runs many node kinds on small images, in gray and colour where a kind
 * has both, and lists the outputs it should deliver. Two uniform colours feed two transforms,
 * whose edged images are the inputs of most later nodes. Nodes, resources and code are gathered
 * first and the blob is built once. Record fields that hold blob offsets are noted along the way
 * and patched after the build, because those offsets do not exist before it.
 */
#include "support/every_kind_graph.h"

#include <velnorath/velnorath.h>

#include <functional>
#include <utility>

#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/pattern_program_writer.h"
#include "graph_builder/sample_graphs.h"
#include "graph_builder/shape_list_writer.h"
#include "support/test_font.h"

namespace velnorath::test {

namespace {

using tools::Bytes;
using tools::ParamValue;

constexpr uint8_t kLog2Side = 4;
// Derived from the log so that the two agree: 1 << 4 gives 16 pixels a side.
constexpr uint32_t kSide = 1u << kLog2Side;

tools::NodeHeadValues head() {
    tools::NodeHeadValues h;
    h.log2Width = kLog2Side;
    h.log2Height = kLog2Side;
    return h;
}

// Gray nodes take one value for a pixel quantity and colour nodes four, so the calls below choose
// the list length by the node's colour flag.
ParamValue floats(std::initializer_list<float> values) { return ParamValue::constantFloats(values); }

// The fields the filter kinds share: head, colour, first input, a unit size factor and the intensity.
template <class Node>
Node filterNode(bool colour, uint32_t input, float intensity) {
    // Fields not set here keep the defaults of the node type; callers add what is particular to
    // the kind, such as an angle or a second input, before encoding.
    Node node;
    node.head = head();
    node.color = colour;
    node.input = input;
    node.sizeFactor = floats({1, 1});
    node.intensity = floats({intensity});
    return node;
}

// Gradient-map keys of key mode 0: u16 position and u16 value per key.
Bytes gradientKeys() {
    Bytes bytes;
    // Three position and value pairs, low byte first, so 0x1000 is stored as 00 10 and the whole
    // list takes 12 bytes. The gradient map nodes state this number of keys in keyCount, so a key
    // added here must be counted there too.
    for (const uint16_t v : {uint16_t(0), uint16_t(0x1000), uint16_t(0x8000), uint16_t(0x7000), uint16_t(0xFFFF),
                             uint16_t(0x2000)}) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

}  // namespace

// Each node gets one output through the output lambda, and two more outputs at the end deliver
// existing nodes in other formats. That makes 44 nodes and 46 outputs. The kind numbers in the
// names run from 0 to 45, without 28 and 36.
EveryKindGraph everyKindGraph() {
    EveryKindGraph graph;
    tools::GraphBuilder b;
    tools::CodeEmitter code;
    // Record fields that hold blob offsets, written once the blob is laid out.
    struct Pointer {
        // byteOffset counts from the start of the node's record, and resource is the index
        // addResource returned. Both stay valid until the build, whereas an offset could not be
        // known yet.
        uint32_t node, byteOffset, resource;
    };
    std::vector<Pointer> pointers;
    // Pattern programs, placed in their resources once the blob is laid out.
    struct Program {
        // The writer is kept, not just its bytes, because it must write its records again for the
        // place where the resource ends up; root is the record that the node has to point to.
        uint32_t node;
        tools::PatternProgramWriter writer;
        uint32_t root, resource;
    };
    std::vector<Program> programs;
    // Adds the output to the graph and its expected size to the list in the same step, so that
    // entry i of graph.outputs describes the output with id i + 1. The kind goes into the name as
    // a number, for example "blur (20)" for gray and "blur (21)" for colour.
    const auto output = [&](uint32_t node, const char* name, uint8_t kind, bool colour) {
        // The id is taken from the list before the entry is appended, so the first output gets id
        // 1. The expected byte count further down is 256 for a gray image and 1024 for a colour
        // one.
        b.addOutput(uint32_t(graph.outputs.size() + 1), node, colour ? VelnorathFormatRgba8 : VelnorathFormatL8,
                    VelnorathTypeImage, 1);
        graph.outputs.push_back({std::string(name) + " (" + std::to_string(kind) + ")", kSide, kSide,
                                 uint64_t(kSide) * kSide * (colour ? 4 : 1)});
    };

    // Sources: uniform colours moved over a border colour, so that the images have edges.
    tools::UniformColorNode uniform;
    uniform.head = head();
    uniform.value = floats({0.7f});
    const uint32_t grayFlat = b.addNode(tools::encodeUniformColorNode(uniform));
    output(grayFlat, "uniform gray", 12, false);
    // The same struct is encoded a second time, so both fields that differ from the gray node have
    // to be set again.
    uniform.color = true;
    uniform.value = floats({0.9f, 0.45f, 0.1f, 1.0f});
    const uint32_t colourFlat = b.addNode(tools::encodeUniformColorNode(uniform));
    output(colourFlat, "uniform colour", 13, true);

    const auto transform = [&](uint32_t input, bool colour, std::initializer_list<float> matrix,
                               std::initializer_list<float> offset, std::initializer_list<float> border) {
        tools::TransformNode t;
        t.head = head();
        t.color = colour;
        t.input = input;
        t.bilinear = true;
        t.matrixSelector = 1;
        t.matrix = floats(matrix);
        t.offsetSelector = 1;
        t.offset = floats(offset);
        t.borderSelector = 1;
        t.border = floats(border);
        // The second argument of addNode names the nodes this one reads. It repeats the input
        // fields of the record, and the two must be kept in step when an input changes.
        return b.addNode(tools::encodeTransformNode(t), {input});
    };
    // The identity matrix leaves the shape alone, so only the offset moves the gray image and lets
    // the border value in.
    const uint32_t gray = transform(grayFlat, false, {1, 0, 0, 1}, {0.25f, 0.375f}, {0.1f});
    output(gray, "transform gray", 4, false);
    const uint32_t colour =
        transform(colourFlat, true, {0.866f, 0.5f, -0.5f, 0.866f}, {0.3f, 0.1f}, {0.2f, 0.4f, 0.8f, 1.0f});
    output(colour, "transform colour", 5, true);

    // One-input filters, gray and colour.
    for (const bool c : {false, true}) {
        const uint32_t in = c ? colour : gray;
        // Added to the gray kind number to get the colour one: sharpen is 26 with k 0 and 27 with
        // k 1.
        const uint8_t k = c ? 1 : 0;
        tools::GradientMapNode map;
        map.head = head();
        map.color = c;
        // The gray image feeds both variants, so for the colour node only the output is in colour;
        // the dependency below is gray as well, not in.
        map.input = gray;
        map.keyCount = 3;
        const uint32_t mapNode = b.addNode(tools::encodeGradientMapNode(map), {gray});
        // Byte 12 of the record receives the blob offset of the keys after the build.
        pointers.push_back({mapNode, 12, b.addResource(gradientKeys())});
        output(mapNode, "gradient map", uint8_t(0 + k), c);

        auto blur = filterNode<tools::BlurNode>(c, in, 3.5f);
        output(b.addNode(tools::encodeBlurNode(blur), {in}), "blur", uint8_t(20 + k), c);

        auto slanted = filterNode<tools::DirectionalBlurNode>(c, in, 6.0f);
        slanted.angle = floats({1.0f / 12.0f});
        output(b.addNode(tools::encodeDirectionalBlurNode(slanted), {in}), "directional blur", uint8_t(22 + k), c);

        auto sharpen = filterNode<tools::SharpenNode>(c, in, 0.8f);
        output(b.addNode(tools::encodeSharpenNode(sharpen), {in}), "sharpen", uint8_t(26 + k), c);

        tools::LevelsNode levels;
        levels.head = head();
        levels.color = c;
        levels.input = in;
        // The colour node needs four values per field. The first three repeat the gray node's
        // settings, while the fourth has an input range of 0 to 1 and a midtone of 0.5.
        if (c) {
            levels.inLow = floats({0.1f, 0.1f, 0.1f, 0});
            levels.inHigh = floats({0.9f, 0.9f, 0.9f, 1});
            levels.midtone = floats({0.3f, 0.3f, 0.3f, 0.5f});
            levels.outLow = floats({0, 0, 0, 0});
            levels.outHigh = floats({1, 1, 1, 1});
        } else {
            levels.inLow = floats({0.1f});
            levels.inHigh = floats({0.9f});
            levels.midtone = floats({0.3f});
            levels.outLow = floats({0});
            levels.outHigh = floats({1});
        }
        output(b.addNode(tools::encodeLevelsNode(levels), {in}), "levels", uint8_t(30 + k), c);

        tools::CurvesNode curves;
        curves.head = head();
        curves.color = c;
        curves.input = in;
        const uint32_t curvesNode = b.addNode(tools::encodeCurvesNode(curves), {in});
        const std::vector<tools::CurveKeyValues> curve = {{0, 0.1f, 0, 0.1f, 0.2f, 0.3f},
                                                          {1, 0.9f, 0.8f, 0.7f, 1, 0.9f}};
        // The colour node gets five curves and the gray node one, all copies of the same two keys
        // at positions 0 and 1.
        pointers.push_back(
            {curvesNode, 12,
             b.addResource(tools::encodeCurveData(std::vector<std::vector<tools::CurveKeyValues>>(c ? 5 : 1, curve)))});
        output(curvesNode, "curves", uint8_t(44 + k), c);

        tools::DistanceNode distance;
        distance.head = head();
        distance.color = c;
        distance.input = gray;
        distance.sizeFactor = floats({1, 1});
        distance.maxDistance = floats({0.25f});
        output(b.addNode(tools::encodeDistanceNode(distance), {gray}), "distance", uint8_t(42 + k), c);
    }

    // Two-input nodes.
    for (const bool c : {false, true}) {
        const uint32_t in = c ? colour : gray;
        const uint8_t k = c ? 1 : 0;
        tools::BlendNode blend;
        blend.head = head();
        blend.color = c;
        blend.background = in;
        // The flat image lies over its own transformed version, so foreground and background
        // differ where the transform brought in the border.
        blend.foreground = c ? colourFlat : grayFlat;
        blend.mask = gray;
        blend.opacity = floats({0.5f});
        blend.blendMode = c ? 0 : 10;
        // Background, foreground and mask are all listed, since the blend reads three images.
        output(b.addNode(tools::encodeBlendNode(blend), {in, blend.foreground, gray}), "blend", uint8_t(2 + k), c);

        auto warp = filterNode<tools::HeightWarpNode>(c, in, 0.2f);
        warp.heightInput = gray;
        output(b.addNode(tools::encodeHeightWarpNode(warp), {in, gray}), "height warp", uint8_t(14 + k), c);

        auto emboss = filterNode<tools::EmbossNode>(c, in, 2.0f);
        emboss.heightInput = gray;
        emboss.angle = floats({0.125f});
        emboss.highlightColor = floats({1, 1, 0.9f, 1});
        emboss.shadowColor = floats({0, 0, 0.1f, 1});
        output(b.addNode(tools::encodeEmbossNode(emboss), {in, gray}), "emboss", uint8_t(16 + k), c);

        auto aligned = filterNode<tools::GradientAlignedBlurNode>(c, in, 4.0f);
        aligned.guideInput = gray;
        aligned.angle = floats({0.25f});
        output(b.addNode(tools::encodeGradientAlignedBlurNode(aligned), {in, gray}), "gradient-aligned blur",
               uint8_t(18 + k), c);

        auto directional = filterNode<tools::DirectionalWarpNode>(c, in, 0.1f);
        directional.intensityInput = gray;
        directional.angle = floats({0.3f});
        output(b.addNode(tools::encodeDirectionalWarpNode(directional), {in, gray}), "directional warp",
               uint8_t(24 + k), c);

        tools::AxisLookupNode lookup;
        lookup.head = head();
        lookup.color = c;
        lookup.mapInput = gray;
        lookup.input = in;
        lookup.position = floats({0.4f});
        // The map comes first in this list and the looked-up image second, the order in which the
        // fields were set.
        output(b.addNode(tools::encodeAxisLookupNode(lookup), {gray, in}), "axis lookup", uint8_t(38 + k), c);
    }

    tools::GrayscaleNode grayscale;
    grayscale.head = head();
    grayscale.input = colour;
    // The weights of the first three channels add up to 1 and the fourth channel does not count.
    grayscale.weights = floats({0.3f, 0.59f, 0.11f, 0});
    output(b.addNode(tools::encodeGrayscaleNode(grayscale), {colour}), "grayscale", 6, false);

    tools::ChannelShuffleNode shuffle;
    shuffle.head = head();
    shuffle.channelSource = {2, 5, 0, 7};
    shuffle.inputA = colour;
    shuffle.inputB = colourFlat;
    output(b.addNode(tools::encodeChannelShuffleNode(shuffle), {colour, colourFlat}), "channel shuffle", 7, true);

    tools::HslNode hsl;
    hsl.head = head();
    hsl.input = colour;
    hsl.hue = floats({0.1f});
    hsl.saturation = floats({0.6f});
    hsl.lightness = floats({0.45f});
    output(b.addNode(tools::encodeHslNode(hsl), {colour}), "hue-saturation-lightness", 29, true);

    tools::NormalMapNode normal;
    normal.head = head();
    normal.input = gray;
    normal.sizeFactor = floats({1, 1});
    normal.intensity = floats({3.0f});
    output(b.addNode(tools::encodeNormalMapNode(normal), {gray}), "normal map", 37, true);

    // Generators: pattern scatter, shapes, text, image inputs and per-pixel programs.
    for (const bool c : {false, true}) {
        const uint8_t k = c ? 1 : 0;
        // Discs jittered by the graph's code, one per cell of a 4 x 4 grid, composited by max (gray)
        // or over (colour): add would make the sum's order, and so its last bits, follow the workers.
        tools::PatternProgramWriter patterns;
        tools::QuadrantFields disc;
        disc.transformSource = 2;
        // This adds a function to the code emitter shared by the whole graph, which is why setCode
        // waits until both rounds of this loop are over.
        disc.transform = {code.jitteredTransform(0.7f, 0.3f, {1.0f, 0.7f, 0.3f, 0.9f})};
        disc.byte3 = 1;  // a disc
        disc.mode = 1;   // the blend bit: max or over
        uint32_t root = patterns.quadrant(disc);
        // Each round wraps the current root in a record whose one child serves all its quadrants:
        // the first gives 2 x 2 cells, the second 4 x 4. Sixteen discs thus come from three
        // records.
        for (int level = 0; level < 2; ++level) {
            tools::QuadrantFields cell;
            cell.patternType = 0;
            cell.sharedChild = true;
            cell.children = {tools::PatternProgramWriter::ref(root)};
            root = patterns.quadrant(cell);
        }
        tools::PatternScatterNode scatter;
        scatter.head = head();
        scatter.color = c;
        scatter.tiling = 3;
        scatter.imageInputs = {c ? colour : gray};
        scatter.background = c ? floats({0.1f, 0.2f, 0.3f, 1}) : floats({0.2f});
        scatter.seriesRatio = floats({0.0f});
        const uint32_t scatterNode = b.addNode(tools::encodePatternScatterNode(scatter), {c ? colour : gray});
        // Zero bytes hold the place, since the final records depend on where the resource lands.
        // The size has to be read before the writer is moved away on the next line, and no record
        // may be added after it.
        const uint32_t resource = b.addResource(tools::Bytes(patterns.size(), 0));
        programs.push_back({scatterNode, std::move(patterns), root, resource});
        output(scatterNode, "pattern scatter", uint8_t(8 + k), c);

        tools::ShapeListWriter shapes;
        shapes.setColour(250, 120, 30).polygon({{0.1f, 0.1f}, {0.9f, 0.2f}, {0.3f, 0.8f}}).end();
        tools::ShapeNode shape;
        shape.head = head();
        shape.color = c;
        shape.backgroundInput = c ? colour : gray;
        const uint32_t shapeNode = b.addNode(tools::encodeShapeNode(shape), {c ? colour : gray});
        pointers.push_back({shapeNode, 4, b.addResource(shapes.bytes())});
        output(shapeNode, "shape", uint8_t(10 + k), c);

        tools::TextNode text;
        text.head = head();
        text.color = c;
        text.text = 1;
        text.font = 1;
        text.background = c ? floats({0.05f, 0.1f, 0.3f, 1}) : floats({0.25f});
        text.textColor = c ? floats({1, 0.6f, 0.1f, 1}) : floats({0.9f});
        text.textOrigin = floats({0.05f, 0.3f});
        text.fontSize = floats({0.5f});
        const uint32_t textNode = b.addNode(tools::encodeTextNode(text));
        // The text data goes to byte 8 of the record and the font, added next, to byte 12.
        pointers.push_back({textNode, 8, b.addResource(tools::encodeTextData({'A', 'V', 'a', 0xC1}))});
        pointers.push_back({textNode, 12, b.addResource(tools::encodeFontData(0x7E57F0, makeTestFont()))});
        output(textNode, "text", uint8_t(34 + k), c);

        tools::ParameterProgramNode program;
        program.head = head();
        program.color = c;
        program.programEntry = code.gradientCells(4.0f);
        output(b.addNode(tools::encodeParameterProgramNode(program)), "per-pixel program", uint8_t(40 + k), c);
    }

    // Raw pixels of the node's working format (L16), and a 256 x 256 JPEG stream reduced to 16 x 16.
    tools::ImageInputNode raw;
    raw.head = head();
    raw.sourceFormat = 0;
    Bytes pixels(uint64_t(kSide) * kSide * 2);
    // The product is shifted, then cut to a byte: index 1 gives 18, index 2 gives 37, and index 14
    // gives 259, which wraps to 3. The pixels therefore vary, yet are the same on every run.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 >> 1);
    raw.index = b.addResource(pixels);
    output(b.addNode(tools::encodeImageInputNode(raw)), "image input, raw pixels", 32, false);
    tools::ImageInputNode jpeg;
    jpeg.head = head();
    jpeg.color = true;
    jpeg.sourceFormat = 4;
    jpeg.streamCount = 1;
    jpeg.index = b.addResource(tools::encodeJpegResource(tools::jpegSampleStream()));
    const uint32_t jpegNode = b.addNode(tools::encodeImageInputNode(jpeg));
    output(jpegNode, "image input, JPEG", 33, true);

    // Deliveries that convert: a block-compressed full chain, and half floats.
    b.addOutput(uint32_t(graph.outputs.size() + 1), jpegNode, VelnorathFormatBc1, VelnorathTypeImage, 0);
    // BC1 stores 8 bytes per 4 x 4 block, and levels smaller than a block still take a whole one:
    // 128 + 32 + 8 + 8 + 8 = 184 for sides 16, 8, 4, 2 and 1.
    graph.outputs.push_back({"image input, JPEG as Bc1 with its mip chain", kSide, kSide, 184});
    b.addOutput(uint32_t(graph.outputs.size() + 1), colour, VelnorathFormatRgba16f, VelnorathTypeImage, 1);
    // Four half floats make 8 bytes a pixel, 2048 in all.
    graph.outputs.push_back({"transform colour as Rgba16f", kSide, kSide, uint64_t(kSide) * kSide * 8});

    b.setCode(code.code());
    // The JPEG node is the last one added, so its index plus one is the count; a node added after
    // it would have to take its place here.
    graph.nodeCount = jpegNode + 1;
    graph.blob = b.build();
    for (const Pointer& p : pointers) {
        // From here on the blob is edited in place. Each noted field gets the offset of its
        // resource, and nothing may be added to the builder any more, as the blob would not show
        // it.
        graph.blob.poke32(graph.blob.nodeRecordOffset(p.node) + p.byteOffset,
                          uint32_t(graph.blob.resourceOffset(p.resource)));
    }
    for (Program& p : programs) {
        // Overwrites the zero bytes reserved for this program with its records, given the offset
        // at which they now lie.
        p.writer.placeInBlob(graph.blob, graph.blob.resourceOffset(p.resource));
        // The node points to the root record, not to the start of the resource: the disc was
        // written first and the root last.
        graph.blob.poke32(graph.blob.nodeRecordOffset(p.node) + 8, p.writer.blobOffset(p.root));
    }
    return graph;
}

}  // namespace velnorath::test
