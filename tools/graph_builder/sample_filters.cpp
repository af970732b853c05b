// Two small samples of the filters the material does not use, each kind in its one-channel and
// colour form where it has both: height filters over a field of bumps, and remappings of it.
#include <velnorath/velnorath.h>

#include <cmath>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/pattern_program_writer.h"
#include "graph_builder/sample_graphs.h"
#include "graph_builder/shape_list_writer.h"

namespace velnorath::tools {
namespace {

NodeHeadValues head256() {
    NodeHeadValues head;
    head.log2Width = 8;
    head.log2Height = 8;
    return head;
}

ParamValue floats(std::initializer_list<float> values) { return ParamValue::constantFloats(values); }

// A filter of the kind Node over input: 256 x 256, tiled both ways, at a size factor of 1.
template <class Node>
Node filterOver(uint32_t input, bool color) {
    Node node;
    node.head = head256();
    node.color = color;
    node.tiling = 3;
    node.input = input;
    node.sizeFactor = floats({1.0f, 1.0f});
    return node;
}

// The shared sources: a field of bumps (a one-channel pattern scatter of 64 bells jittered in
// their cells, added over black) and a colour ramp computed per pixel by the graph's code (red
// across each of 2 x 2 cells, green down it, blue across the image).
struct FilterSources {
    uint32_t bumps = 0;
    uint32_t ramp = 0;
    uint32_t programRoot = 0;  // the scatter's program, placed after the build
    uint32_t programRoom = 0;
};

FilterSources addSources(GraphBuilder& b, CodeEmitter& code, PatternProgramWriter& program) {
    FilterSources s;
    QuadrantFields bell;
    bell.transformSource = 2;
    bell.transform = {code.jitteredTransform(1.1f, 0.5f, {1.0f, 1.0f, 1.0f, 0.8f})};
    bell.byte3 = 3;  // Bell
    s.programRoot = program.quadrant(bell);
    for (int level = 0; level < 3; ++level) {
        QuadrantFields cell;
        cell.patternType = 0;
        cell.sharedChild = true;
        cell.children = {PatternProgramWriter::ref(s.programRoot)};
        s.programRoot = program.quadrant(cell);
    }
    PatternScatterNode scatter;
    scatter.head = head256();
    scatter.tiling = 3;
    scatter.background = floats({0.0f});
    scatter.seriesRatio = floats({0.0f});
    s.bumps = b.addNode(encodePatternScatterNode(scatter));
    s.programRoom = b.addResource(Bytes(program.size(), 0));

    ParameterProgramNode ramp;
    ramp.head = head256();
    ramp.color = true;
    ramp.programEntry = code.gradientCells(2.0f);
    s.ramp = b.addNode(encodeParameterProgramNode(ramp));
    return s;
}

void placeProgram(GraphBlob& blob, PatternProgramWriter& program, const FilterSources& s) {
    program.placeInBlob(blob, blob.resourceOffset(s.programRoom));
    blob.poke32(blob.nodeRecordOffset(s.bumps) + 8, program.blobOffset(s.programRoot));
}

}  // namespace

GraphBlob reliefSample() {
    CodeEmitter code;
    PatternProgramWriter program;
    GraphBuilder b;
    const FilterSources s = addSources(b, code, program);
    std::vector<uint32_t> outputs;

    for (const bool color : {true, false}) {
        EmbossNode emboss = filterOver<EmbossNode>(color ? s.ramp : s.bumps, color);
        emboss.heightInput = s.bumps;
        emboss.intensity = floats({5.0f});
        emboss.angle = floats({0.125f});
        emboss.highlightColor = color ? floats({1.0f, 0.95f, 0.8f, 1.0f}) : floats({1.0f});
        emboss.shadowColor = color ? floats({0.1f, 0.1f, 0.3f, 1.0f}) : floats({0.0f});
        outputs.push_back(b.addNode(encodeEmbossNode(emboss), {emboss.input, s.bumps}));
    }
    for (const bool color : {true, false}) {
        HeightWarpNode warp = filterOver<HeightWarpNode>(color ? s.ramp : s.bumps, color);
        warp.heightInput = s.bumps;
        warp.intensity = floats({0.05f});
        outputs.push_back(b.addNode(encodeHeightWarpNode(warp), {warp.input, s.bumps}));
    }
    for (const bool color : {true, false}) {
        GradientAlignedBlurNode blur = filterOver<GradientAlignedBlurNode>(color ? s.ramp : s.bumps, color);
        blur.guideInput = s.bumps;
        blur.intensity = floats({4.0f});
        blur.angle = floats({0.25f});
        outputs.push_back(b.addNode(encodeGradientAlignedBlurNode(blur), {blur.input, s.bumps}));
    }
    for (const bool color : {true, false}) {
        // The gradient-aligned blurs, sharpened again.
        SharpenNode sharpen = filterOver<SharpenNode>(outputs[color ? 4 : 5], color);
        sharpen.intensity = floats({2.0f});
        outputs.push_back(b.addNode(encodeSharpenNode(sharpen), {sharpen.input}));
    }
    // Output ids 1..8: emboss, height warp, gradient-aligned blur and sharpen, colour then gray.
    for (uint32_t i = 0; i < outputs.size(); ++i) {
        const bool color = i % 2 == 0;
        b.addOutput(i + 1, outputs[i], color ? VelnorathFormatRgba8 : VelnorathFormatL8, VelnorathTypeImage, 1);
    }
    b.setCode(code.code());
    GraphBlob blob = b.build();
    placeProgram(blob, program, s);
    return blob;
}

GraphBlob remapSample() {
    CodeEmitter code;
    PatternProgramWriter program;
    GraphBuilder b;
    const FilterSources s = addSources(b, code, program);
    std::vector<std::pair<uint32_t, bool>> outputs;  // node, colour

    // The bumps in a linear gradient of three stops.
    GradientMapNode gradient;
    gradient.head = head256();
    gradient.input = s.bumps;
    gradient.keyCount = 3;
    const uint32_t gradientNode = b.addNode(encodeGradientMapNode(gradient), {s.bumps});
    outputs.push_back({gradientNode, false});
    // The bumps through a curve that folds them back down above 0.6.
    CurvesNode curves;
    curves.head = head256();
    curves.input = s.bumps;
    const uint32_t curvesNode = b.addNode(encodeCurvesNode(curves), {s.bumps});
    outputs.push_back({curvesNode, false});
    // The ramp's hue turned by a third, more saturated and a little darker.
    HslNode hsl;
    hsl.head = head256();
    hsl.input = s.ramp;
    hsl.hue = floats({0.5f + 1.0f / 3.0f});
    hsl.saturation = floats({0.7f});
    hsl.lightness = floats({0.45f});
    outputs.push_back({b.addNode(encodeHslNode(hsl), {s.ramp}), true});
    // The bumps as x coordinates into the ramp's middle row, and into the curve's.
    for (const bool color : {true, false}) {
        AxisLookupNode lookup;
        lookup.head = head256();
        lookup.color = color;
        lookup.mapInput = s.bumps;
        lookup.input = color ? s.ramp : curvesNode;
        lookup.position = floats({0.5f});
        outputs.push_back({b.addNode(encodeAxisLookupNode(lookup), {s.bumps, lookup.input}), color});
    }
    // The ramp's colour at the nearest bump top: cells of flat colour around each bump.
    LevelsNode tops;
    tops.head = head256();
    tops.clampInput = true;
    tops.input = s.bumps;
    tops.inLow = floats({0.7f});
    tops.inHigh = floats({0.75f});
    tops.midtone = floats({0.5f});
    tops.outLow = floats({0.0f});
    tops.outHigh = floats({1.0f});
    const uint32_t topsNode = b.addNode(encodeLevelsNode(tops), {s.bumps});
    DistanceNode cells = filterOver<DistanceNode>(topsNode, true);
    cells.secondInput = s.ramp;
    cells.maxDistance = floats({100.0f});
    outputs.push_back({b.addNode(encodeDistanceNode(cells), {topsNode, s.ramp}), true});
    // The bumps blurred along 30 degrees, and moved along it by themselves.
    DirectionalBlurNode streak = filterOver<DirectionalBlurNode>(s.bumps, false);
    streak.intensity = floats({10.0f});
    streak.angle = floats({1.0f / 12.0f});
    outputs.push_back({b.addNode(encodeDirectionalBlurNode(streak), {s.bumps}), false});
    DirectionalWarpNode moved = filterOver<DirectionalWarpNode>(s.bumps, false);
    moved.intensityInput = s.bumps;
    moved.intensity = floats({0.06f});
    moved.angle = floats({1.0f / 12.0f});
    outputs.push_back({b.addNode(encodeDirectionalWarpNode(moved), {s.bumps, s.bumps}), false});
    // The ramp blurred both ways.
    BlurNode soft = filterOver<BlurNode>(s.ramp, true);
    soft.intensity = floats({6.0f});
    outputs.push_back({b.addNode(encodeBlurNode(soft), {s.ramp}), true});
    // A one-channel shape node: a white diamond on the bumps.
    ShapeListWriter diamond;
    diamond.setColour(255, 255, 255).polygon({{0.5f, 0.2f}, {0.2f, 0.5f}, {0.8f, 0.5f}, {0.5f, 0.8f}});
    diamond.end();
    ShapeNode shape;
    shape.head = head256();
    shape.backgroundInput = s.bumps;
    const uint32_t shapeNode = b.addNode(encodeShapeNode(shape), {s.bumps});
    outputs.push_back({shapeNode, false});

    // Output ids 1..10 in the order above.
    for (uint32_t i = 0; i < outputs.size(); ++i) {
        b.addOutput(i + 1, outputs[i].first, outputs[i].second ? VelnorathFormatRgba8 : VelnorathFormatL8,
                    VelnorathTypeImage, 1);
    }
    // Stops (position, value) in 1/65535: dark at 0, bright at 0.5, mid-gray at 1.
    Bytes stops;
    for (const uint16_t word : {0, 3000, 32768, 60000, 65535, 30000}) {
        stops.push_back(uint8_t(word));
        stops.push_back(uint8_t(word >> 8));
    }
    const uint32_t stopData = b.addResource(stops);
    const uint32_t curveData = b.addResource(encodeCurveData({{{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                                               {0.6f, 1.0f, 0.6f, 1.0f, 0.6f, 1.0f},
                                                               {1.0f, 0.2f, 1.0f, 0.2f, 1.0f, 0.2f}}}));
    const uint32_t shapeData = b.addResource(diamond.bytes());
    b.setCode(code.code());
    GraphBlob blob = b.build();
    placeProgram(blob, program, s);
    blob.poke32(blob.nodeRecordOffset(gradientNode) + 12, uint32_t(blob.resourceOffset(stopData)));
    blob.poke32(blob.nodeRecordOffset(curvesNode) + 12, uint32_t(blob.resourceOffset(curveData)));
    blob.poke32(blob.nodeRecordOffset(shapeNode) + 4, uint32_t(blob.resourceOffset(shapeData)));
    return blob;
}

}  // namespace velnorath::tools
