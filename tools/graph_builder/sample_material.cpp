// The sample material: a floor of worn square tiles, built as a material author builds one, from
// a pattern of tiles, noise from the graph's code and the filters between them.
#include <velnorath/velnorath.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>

#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/pattern_program_writer.h"
#include "graph_builder/sample_graphs.h"

namespace velnorath::tools {
namespace {

constexpr uint8_t kMaterialLog2Size = 11;  // 2048 x 2048; hosts render it smaller with SetMaxNodeSize
constexpr uint8_t kPrecision8 = 0;
constexpr uint8_t kPrecisionFloat = 2;

NodeHeadValues materialHead(uint8_t precision) {
    NodeHeadValues head;
    head.log2Width = kMaterialLog2Size;
    head.log2Height = kMaterialLog2Size;
    head.precision = precision;
    return head;
}

ParamValue floats(std::initializer_list<float> values) { return ParamValue::constantFloats(values); }

// The nodes of the graph that later steps need, by role.
struct MaterialNodes {
    uint32_t tiles = 0;      // colour: height in red, two tint fields in green and blue
    uint32_t noise = 0;      // the blended noise, stretched to 0..1
    uint32_t fineNoise = 0;  // the fine octave alone, stretched to 0..1
    uint32_t worn = 0;       // the blend that cuts the worn edges, the wear input's node
    uint32_t height = 0;
    uint32_t baseColour = 0;
    uint32_t normal = 0;
    uint32_t roughness = 0;
    uint32_t scatter = 0;   // the pattern-scatter node, whose program offset is set after the build
    uint32_t curves = 0;    // the curves node, whose data offset is set after the build
    uint32_t gradient = 0;  // the gradient map, whose key offset is set after the build
};

uint32_t addLevels(GraphBuilder& b, uint32_t input, uint8_t precision, bool color, float inLow, float inHigh,
                   float midtone, float outLow, float outHigh) {
    LevelsNode node;
    node.head = materialHead(precision);
    node.color = color;
    node.clampInput = true;
    node.input = input;
    if (color) {
        node.inLow = floats({inLow, inLow, inLow, 0.0f});
        node.inHigh = floats({inHigh, inHigh, inHigh, 1.0f});
        node.midtone = floats({midtone, midtone, midtone, 0.5f});
        node.outLow = floats({outLow, outLow, outLow, 0.0f});
        node.outHigh = floats({outHigh, outHigh, outHigh, 1.0f});
    } else {
        node.inLow = floats({inLow});
        node.inHigh = floats({inHigh});
        node.midtone = floats({midtone});
        node.outLow = floats({outLow});
        node.outHigh = floats({outHigh});
    }
    return b.addNode(encodeLevelsNode(node), {input});
}

uint32_t addBlur(GraphBuilder& b, uint32_t input, float intensity) {
    BlurNode node;
    node.head = materialHead(kPrecisionFloat);
    node.tiling = 3;
    node.input = input;
    node.sizeFactor = floats({1.0f, 1.0f});
    node.intensity = floats({intensity});
    return b.addNode(encodeBlurNode(node), {input});
}

uint32_t addBlend(GraphBuilder& b, uint8_t precision, bool color, uint8_t mode, uint32_t background,
                  uint32_t foreground, ParamValue opacity, std::optional<uint32_t> mask = std::nullopt) {
    BlendNode node;
    node.head = materialHead(precision);
    node.color = color;
    node.blendMode = mode;
    node.background = background;
    node.foreground = foreground;
    node.mask = mask;
    node.opacity = opacity;
    std::vector<uint32_t> inputs = {background, foreground};
    if (mask) inputs.push_back(*mask);
    return b.addNode(encodeBlendNode(node), inputs);
}

constexpr uint8_t kBlendSubtract = 2;
constexpr uint8_t kBlendMultiply = 3;
constexpr uint8_t kBlendCopy = 0;
constexpr uint8_t kBlendOverlay = 9;

// The tiles: a colour pattern scatter of one smooth box per cell of the 8 x 8 grid, each with the
// height and tint fields its seed gives, laid over the grout.
void addTiles(GraphBuilder& b, CodeEmitter& code, PatternProgramWriter& program, uint32_t* root, MaterialNodes* n) {
    QuadrantFields tile;
    tile.transformSource = 2;
    tile.transform = {code.tileTransform(kSampleTileExtent, 0.04f, kSampleTileHeightLow, kSampleTileHeightSpan)};
    tile.byte3 = 7;  // SmoothBox
    tile.mode = 1;   // over, so neighbouring boxes never add up
    *root = program.quadrant(tile);
    for (uint32_t level = 0; level < kSampleTileLevels; ++level) {
        QuadrantFields cell;
        cell.patternType = 0;
        cell.sharedChild = true;
        cell.children = {PatternProgramWriter::ref(*root)};
        *root = program.quadrant(cell);
    }
    PatternScatterNode scatter;
    scatter.head = materialHead(kPrecision8);
    scatter.color = true;
    scatter.tiling = 3;
    // Grout: height 0, and tint fields of 0.5, which the overlay leaves as they are.
    scatter.background = floats({0.0f, 0.5f, 0.5f, 1.0f});
    scatter.seriesRatio = floats({0.0f});
    n->scatter = n->tiles = b.addNode(encodePatternScatterNode(scatter));
}

// Noise: white noise on a 512 x 512 lattice from the graph's code, blurred at a fine and a coarse
// radius, the two blended and stretched back to the full range.
void addNoise(GraphBuilder& b, CodeEmitter& code, MaterialNodes* n) {
    ParameterProgramNode white;
    white.head = materialHead(kPrecisionFloat);
    white.programEntry = code.latticeNoise(512.0f);
    const uint32_t source = b.addNode(encodeParameterProgramNode(white));
    const uint32_t fine = addBlur(b, addBlur(b, source, 1.2f), 1.2f);  // twice: a tent, not a box
    const uint32_t coarse = addBlur(b, fine, 10.0f);
    n->fineNoise = addLevels(b, fine, kPrecisionFloat, false, 0.40f, 0.60f, 0.5f, 0.0f, 1.0f);
    const uint32_t coarseStretched = addLevels(b, coarse, kPrecisionFloat, false, 0.485f, 0.515f, 0.5f, 0.0f, 1.0f);
    n->noise = addBlend(b, kPrecisionFloat, false, kBlendCopy, coarseStretched, n->fineNoise, floats({0.3f}));
}

// The tiles with their outlines chipped: moved along a diagonal by the noise, so that the height
// and the tint are chipped alike.
uint32_t addChippedTiles(GraphBuilder& b, const MaterialNodes& n) {
    DirectionalWarpNode warp;
    warp.head = materialHead(kPrecision8);
    warp.color = true;
    warp.tiling = 3;
    warp.input = n.tiles;
    warp.intensityInput = n.noise;
    warp.sizeFactor = floats({1.0f, 1.0f});
    warp.intensity = floats({0.014f});
    warp.angle = floats({0.125f});
    warp.mapOffset = floats({0.5f});
    return b.addNode(encodeDirectionalWarpNode(warp), {n.tiles, n.noise});
}

// The height: the chipped tiles' red channel, edges worn by the distance to the grout where the
// noise says so, the noise itself blended in, and the label engraved.
void addHeight(GraphBuilder& b, CodeEmitter& code, MaterialNodes* n, std::optional<uint32_t> label) {
    GrayscaleNode tileHeight;
    tileHeight.head = materialHead(kPrecision8);
    tileHeight.input = n->tiles;
    tileHeight.weights = floats({1.0f, 0.0f, 0.0f, 0.0f});
    tileHeight.backgroundLevel = floats({0.0f});
    const uint32_t chipped = b.addNode(encodeGrayscaleNode(tileHeight), {n->tiles});
    // Grout is where the chipped height is below 0.1: there the mask is above one half.
    const uint32_t grout = addLevels(b, chipped, kPrecision8, false, 0.0f, 0.2f, 0.5f, 1.0f, 0.0f);
    DistanceNode distance;
    distance.head = materialHead(kPrecision8);
    distance.tiling = 3;
    distance.input = grout;
    distance.sizeFactor = floats({1.0f, 1.0f});
    distance.maxDistance = floats({3.0f});  // in 1/256 of the image
    const uint32_t edges = b.addNode(encodeDistanceNode(distance), {grout});
    const uint32_t wear = addLevels(b, n->noise, kPrecision8, false, 0.35f, 0.65f, 0.5f, 0.3f, 1.0f);
    // The wear, input kMaterialWearInput: how deep the worn edges are cut.
    const uint32_t worn = addBlend(b, kPrecision8, false, kBlendSubtract, chipped, edges,
                                   ParamValue::dynamic(code.copyValueWords(16, 1)), wear);
    n->worn = worn;
    // height x (1 - 0.15 + 0.15 noise): the grout stays at 0.
    uint32_t height = addBlend(b, kPrecision8, false, kBlendMultiply, worn, n->noise, floats({0.15f}));
    if (label) height = addBlend(b, kPrecision8, false, kBlendSubtract, height, *label, floats({0.3f}));
    n->height = height;
}

// The label: "velnorath" in the sample font, centred in one tile.
std::optional<uint32_t> addLabel(GraphBuilder& b) {
    TextNode text;
    text.head = materialHead(kPrecision8);
    text.text = 1;  // the offsets are set once the resources have their places
    text.font = 1;
    text.alignment = 1;
    text.background = floats({0.0f});
    text.textColor = floats({1.0f});
    text.textMatrix = floats({1.0f, 0.0f, 0.0f, 1.0f});
    // The centre of tile (2, 5) of the 8 x 8 grid, from the image centre, the baseline a little low.
    text.textOrigin = floats({2.5f / 8.0f - 0.5f, 5.5f / 8.0f - 0.5f + 0.008f});
    text.fontSize = floats({0.021f});
    return b.addNode(encodeTextNode(text));
}

// Base colour: a gradient map of the height from grout to fired clay, tinted per tile by an overlay
// of the tiles' tint fields, then curves for contrast and levels for the final range.
void addBaseColour(GraphBuilder& b, MaterialNodes* n) {
    GradientMapNode gradient;
    gradient.head = materialHead(kPrecision8);
    gradient.color = true;
    gradient.input = n->height;
    gradient.keyMode = 2;
    gradient.floatKeys = true;
    gradient.keyCount = 5;
    gradient.keyParam = std::bit_cast<uint32_t>(0.8f);
    n->gradient = b.addNode(encodeGradientMapNode(gradient), {n->height});

    ChannelShuffleNode tint;
    tint.head = materialHead(kPrecision8);
    tint.channelSource = {1, 2, 1, 3};  // green, blue, green, alpha
    tint.inputA = n->tiles;
    tint.inputB = n->tiles;
    const uint32_t tintNode = b.addNode(encodeChannelShuffleNode(tint), {n->tiles});
    // Only the tile tops take the tint: on the gray of the worn edges it would show as a rim.
    const uint32_t tops = addLevels(b, n->height, kPrecision8, false, 0.35f, 0.55f, 0.5f, 0.0f, 1.0f);
    const uint32_t tinted = addBlend(b, kPrecision8, true, kBlendOverlay, n->gradient, tintNode, floats({0.25f}), tops);
    const uint32_t dirty = addBlend(b, kPrecision8, true, kBlendMultiply, tinted, n->noise, floats({0.3f}));

    CurvesNode curves;
    curves.head = materialHead(kPrecision8);
    curves.color = true;
    curves.input = dirty;
    n->curves = b.addNode(encodeCurvesNode(curves), {dirty});
    n->baseColour = addLevels(b, n->curves, kPrecision8, true, 0.02f, 0.98f, 0.5f, 0.03f, 1.0f);
}

Bytes gradientKeys() {
    // position, r, g, b, a
    const float keys[5][5] = {
        {0.00f, 0.34f, 0.33f, 0.31f, 1.0f}, {0.15f, 0.46f, 0.44f, 0.41f, 1.0f}, {0.45f, 0.58f, 0.40f, 0.30f, 1.0f},
        {0.62f, 0.66f, 0.36f, 0.24f, 1.0f}, {0.90f, 0.80f, 0.50f, 0.34f, 1.0f},
    };
    Bytes out;
    for (const auto& key : keys) {
        for (float v : key) {
            const uint32_t bits = std::bit_cast<uint32_t>(v);
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(bits >> (8 * k)));
        }
    }
    return out;
}

// A curve key at (x, y) whose handles lie `reach` to either side along the slope; the end keys
// keep their outer handle on themselves.
CurveKeyValues curveKey(float x, float y, float slope, float reach) {
    const float before = x > 0.0f ? reach : 0.0f, after = x < 1.0f ? reach : 0.0f;
    return {x, y, x - before, y - before * slope, x + after, y + after * slope};
}

// The curves: a gentle S on the master curve, warmer reds and cooler blues; alpha as it is. Each
// curve runs from (0, 0) to (1, 1), since a curve is flat before its first key and after its last.
Bytes curveKeys() {
    const std::vector<CurveKeyValues> master = {curveKey(0.0f, 0.0f, 0.7f, 0.1f), curveKey(0.5f, 0.5f, 1.25f, 0.15f),
                                                curveKey(1.0f, 1.0f, 0.7f, 0.1f)};
    const std::vector<CurveKeyValues> red = {curveKey(0.0f, 0.0f, 1.1f, 0.1f), curveKey(0.5f, 0.54f, 1.0f, 0.15f),
                                             curveKey(1.0f, 1.0f, 0.9f, 0.1f)};
    const std::vector<CurveKeyValues> blue = {curveKey(0.0f, 0.0f, 0.9f, 0.1f), curveKey(0.5f, 0.46f, 1.0f, 0.15f),
                                              curveKey(1.0f, 1.0f, 1.1f, 0.1f)};
    return encodeCurveData({master, red, {}, blue, {}});
}

}  // namespace

std::optional<Bytes> readSampleFont() {
    std::ifstream file(kSampleFontPath, std::ios::binary);
    Bytes font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (font.empty()) return std::nullopt;
    return font;
}

GraphBlob materialSample(bool withLabel) {
    CodeEmitter code;
    PatternProgramWriter program;
    GraphBuilder b;
    MaterialNodes n;
    uint32_t root = 0;
    addTiles(b, code, program, &root, &n);
    addNoise(b, code, &n);
    n.tiles = addChippedTiles(b, n);
    const std::optional<Bytes> font = withLabel ? readSampleFont() : std::nullopt;
    std::optional<uint32_t> label;
    if (font) label = addLabel(b);
    addHeight(b, code, &n, label);
    addBaseColour(b, &n);

    NormalMapNode normal;
    normal.head = materialHead(kPrecision8);
    normal.tiling = 3;
    normal.input = n.height;
    normal.sizeFactor = floats({1.0f, 1.0f});
    normal.intensity = floats({6.0f});
    n.normal = b.addNode(encodeNormalMapNode(normal), {n.height});
    n.roughness = addLevels(b, n.noise, kPrecision8, false, 0.1f, 0.9f, 0.5f, 0.45f, 0.85f);

    b.addInput(kMaterialWearInput, VelnorathTypeFloat, 16, {n.worn});
    b.setInitialValues({std::bit_cast<uint32_t>(kMaterialWearDefault)});
    b.addOutput(kMaterialBaseColour, n.baseColour, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.addOutput(kMaterialNormal, n.normal, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.addOutput(kMaterialHeight, n.height, VelnorathFormatL16, VelnorathTypeImage, 1);
    b.addOutput(kMaterialRoughness, n.roughness, VelnorathFormatL8, VelnorathTypeImage, 1);

    const uint32_t programRoom = b.addResource(Bytes(program.size(), 0));
    const uint32_t keys = b.addResource(gradientKeys());
    const uint32_t curves = b.addResource(curveKeys());
    uint32_t text = 0, fontData = 0;
    if (label) {
        const std::string word = "velnorath";
        text = b.addResource(encodeTextData(std::vector<uint32_t>(word.begin(), word.end())));
        fontData = b.addResource(encodeFontData(0xF100F, *font));
    }
    b.setCode(code.code());
    GraphBlob blob = b.build();
    // Records that name blob data by offset get it once the blob is laid out.
    program.placeInBlob(blob, blob.resourceOffset(programRoom));
    blob.poke32(blob.nodeRecordOffset(n.scatter) + 8, program.blobOffset(root));
    blob.poke32(blob.nodeRecordOffset(n.gradient) + 16, uint32_t(blob.resourceOffset(keys)));
    blob.poke32(blob.nodeRecordOffset(n.curves) + 12, uint32_t(blob.resourceOffset(curves)));
    if (label) {
        blob.poke32(blob.nodeRecordOffset(*label) + 8, uint32_t(blob.resourceOffset(text)));
        blob.poke32(blob.nodeRecordOffset(*label) + 12, uint32_t(blob.resourceOffset(fontData)));
    }
    return blob;
}

}  // namespace velnorath::tools
