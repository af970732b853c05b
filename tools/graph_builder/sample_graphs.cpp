#include "graph_builder/sample_graphs.h"

#include <velnorath/velnorath.h>

// The JPEG sample's stream is made with stb_image_write's encoder, kept to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/pattern_program_writer.h"
#include "graph_builder/shape_list_writer.h"

namespace velnorath::tools {
namespace {

// A transform node without wrap: the colour of `input` moved by `offset` (in image sizes) after
// the linear map `matrix` about the centre, nearest sampling; texels from outside the input take
// `border`.
uint32_t addTransform(GraphBuilder& builder, uint32_t input, NodeHeadValues head, bool color,
                      std::initializer_list<float> matrix, std::initializer_list<float> offset,
                      std::initializer_list<float> border) {
    TransformNode node;
    node.head = head;
    node.color = color;
    node.input = input;
    node.tiling = 0;
    node.matrixSelector = 1;
    node.matrix = ParamValue::constantFloats(matrix);
    node.offsetSelector = 1;
    node.offset = ParamValue::constantFloats(offset);
    node.borderSelector = 1;
    node.border = ParamValue::constantFloats(border);
    return builder.addNode(encodeTransformNode(node), {input});
}

uint32_t addUniform(GraphBuilder& builder, NodeHeadValues head, bool color, std::initializer_list<float> value) {
    UniformColorNode node;
    node.head = head;
    node.color = color;
    node.value = ParamValue::constantFloats(value);
    return builder.addNode(encodeUniformColorNode(node));
}

NodeHeadValues sized(uint8_t log2Width, uint8_t log2Height) {
    NodeHeadValues head;
    head.log2Width = log2Width;
    head.log2Height = log2Height;
    return head;
}

// The cosine and sine of a 30-degree turn.
constexpr float kCos30 = 0.866025404f;
constexpr float kSin30 = 0.5f;

// The 21 vertices of a five-pointed star as a triangle strip: a fan around the centre, the centre
// repeated between the rim vertices (the triangles between two centres cover nothing).
std::vector<ShapeVertex> starStrip(float cx, float cy, float radius, float turn) {
    std::vector<ShapeVertex> rim;
    for (int i = 0; i < 10; ++i) {
        const float r = i % 2 == 0 ? radius : radius * 0.4f;
        const float a = turn + float(i) * 0.6283185f;  // 2 pi / 10
        rim.push_back({cx + r * std::sin(a), cy - r * std::cos(a)});
    }
    std::vector<ShapeVertex> strip;
    for (int i = 0; i <= 10; ++i) {
        strip.push_back(rim[i % 10]);
        if (i < 10) strip.push_back({cx, cy});
    }
    return strip;
}

}  // namespace

// A 256 x 128 colour node of a constant colour.
GraphBlob uniformColorSample() {
    GraphBuilder builder;
    UniformColorNode node;
    node.head.log2Width = 8;
    node.head.log2Height = 7;
    node.color = true;
    node.value = ParamValue::constantFloats({0.9f, 0.45f, 0.1f, 1.0f});
    builder.addNode(encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

// A 128 x 128 colour node whose colour the graph's code copies from input 0 (a float4 at value
// word 16).
GraphBlob dynamicColorSample() {
    CodeEmitter code;
    GraphBuilder builder;
    UniformColorNode node;
    node.head.log2Width = 7;
    node.head.log2Height = 7;
    node.color = true;
    node.value = ParamValue::dynamic(code.copyValueWords(16, 4));
    builder.addNode(encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addInput(2, VelnorathTypeFloat4, 16, {0});
    builder.setInitialValues({0, 0, 0, 0});
    builder.setCode(code.code());
    return builder.build();
}

// 256 x 256 Rgba8, two outputs. Output 1: a colour moved by (1/4, 3/8) without wrap, so it covers
// x < 192, y < 160 and the blue border fills the rest. Output 2: that image turned by 30 degrees
// about its centre, white outside.
GraphBlob transformSample() {
    GraphBuilder builder;
    const NodeHeadValues head = sized(8, 8);
    const uint32_t colour = addUniform(builder, head, true, {0.9f, 0.45f, 0.1f, 1.0f});
    const uint32_t moved =
        addTransform(builder, colour, head, true, {1, 0, 0, 1}, {0.25f, 0.375f}, {0.2f, 0.4f, 0.8f, 1.0f});
    const uint32_t turned =
        addTransform(builder, moved, head, true, {kCos30, kSin30, -kSin30, kCos30}, {0, 0}, {1.0f, 1.0f, 1.0f, 1.0f});
    builder.addOutput(1, moved, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, turned, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

// 128 x 128 one-channel blends at opacity 1/2, delivered as L8. Background: 0.8 over x < 96,
// y < 80 on 0.2; foreground: 0.4 over x >= 64, y >= 32 on 1.0. Output 1 screens them under a
// mask that is 1 inside the image turned by 30 degrees and 0 in its corners; output 2 multiplies
// them without a mask.
// NOTE: one-channel on purpose; the colour kernels of Screen and Multiply are not wired yet.
GraphBlob blendSample() {
    GraphBuilder builder;
    const NodeHeadValues head = sized(7, 7);
    const uint32_t background = addTransform(builder, addUniform(builder, head, false, {0.8f}), head, false,
                                             {1, 0, 0, 1}, {0.25f, 0.375f}, {0.2f});
    const uint32_t foreground = addTransform(builder, addUniform(builder, head, false, {0.4f}), head, false,
                                             {1, 0, 0, 1}, {-0.5f, -0.25f}, {1.0f});
    const uint32_t mask = addTransform(builder, addUniform(builder, head, false, {1.0f}), head, false,
                                       {kCos30, kSin30, -kSin30, kCos30}, {0, 0}, {0.0f});
    BlendNode blend;
    blend.head = head;
    blend.background = background;
    blend.foreground = foreground;
    blend.opacity = ParamValue::constantFloats({0.5f});
    blend.blendMode = 10;  // Screen
    blend.mask = mask;
    const uint32_t screened = builder.addNode(encodeBlendNode(blend), {background, foreground, mask});
    blend.blendMode = 3;  // Multiply
    blend.mask.reset();
    const uint32_t multiplied = builder.addNode(encodeBlendNode(blend), {background, foreground});
    builder.addOutput(1, screened, VelnorathFormatL8, VelnorathTypeImage, 1);
    builder.addOutput(2, multiplied, VelnorathFormatL8, VelnorathTypeImage, 1);
    return builder.build();
}

// 256 x 256 with full mip chains: a translucent green over x < 192, y < 160 on a translucent
// orange, as Bc3 (output 1) and Bc1 (output 2). The shape's edges lie on block edges.
GraphBlob blockChainSample() {
    GraphBuilder builder;
    const NodeHeadValues head = sized(8, 8);
    const uint32_t colour = addUniform(builder, head, true, {0.2f, 0.6f, 0.4f, 0.6f});
    const uint32_t moved =
        addTransform(builder, colour, head, true, {1, 0, 0, 1}, {0.25f, 0.375f}, {1.0f, 0.8f, 0.0f, 0.2f});
    builder.addOutput(1, moved, VelnorathFormatBc3, VelnorathTypeImage, 0);
    builder.addOutput(2, moved, VelnorathFormatBc1, VelnorathTypeImage, 0);
    return builder.build();
}

// 256 x 256 Rgba8: output 1 is a gradient from night blue at the top to orange at the bottom, drawn
// as 32 bands by a shape node over a uniform colour; output 2 is that image with twelve stars drawn
// over it by a second shape node, which takes it as its background input.
GraphBlob shapeSample() {
    ShapeListWriter bands;
    for (int i = 0; i < 32; ++i) {
        const float t = float(i) / 31.0f;
        bands.setColour(uint8_t(20 + 230 * t), uint8_t(30 + 110 * t), uint8_t(90 - 70 * t));
        const float top = float(i) / 32.0f, bottom = float(i + 1) / 32.0f;
        bands.polygon({{0.0f, top}, {1.0f, top}, {0.0f, bottom}, {1.0f, bottom}});
    }
    bands.end();
    struct Star {
        float x, y, radius, turn;
        uint8_t r, g, b;
    };
    const Star stars[] = {
        {0.12f, 0.10f, 0.05f, 0.0f, 255, 255, 255}, {0.30f, 0.22f, 0.03f, 0.3f, 255, 250, 200},
        {0.52f, 0.08f, 0.04f, 0.7f, 255, 255, 255}, {0.78f, 0.16f, 0.07f, 0.2f, 255, 240, 150},
        {0.92f, 0.35f, 0.03f, 0.9f, 255, 255, 255}, {0.64f, 0.34f, 0.05f, 0.5f, 255, 230, 120},
        {0.18f, 0.40f, 0.06f, 1.1f, 255, 255, 220}, {0.42f, 0.50f, 0.02f, 0.0f, 255, 255, 255},
        {0.85f, 0.60f, 0.04f, 0.4f, 255, 220, 100}, {0.08f, 0.70f, 0.03f, 0.8f, 255, 250, 230},
        {0.50f, 0.78f, 0.09f, 0.1f, 255, 210, 60},  {0.97f, 0.02f, 0.05f, 0.6f, 255, 255, 255},
    };
    ShapeListWriter starList;
    for (const Star& star : stars) {
        starList.setColour(star.r, star.g, star.b).polygon(starStrip(star.x, star.y, star.radius, star.turn));
    }
    starList.end();

    GraphBuilder builder;
    ShapeNode gradient;
    gradient.head = sized(8, 8);
    gradient.color = true;
    gradient.background = ParamValue::constantFloats({0.0f, 0.0f, 0.0f, 1.0f});
    const uint32_t sky = builder.addNode(encodeShapeNode(gradient));
    ShapeNode starry;
    starry.head = sized(8, 8);
    starry.color = true;
    starry.backgroundInput = sky;
    const uint32_t night = builder.addNode(encodeShapeNode(starry), {sky});
    const uint32_t bandsResource = builder.addResource(bands.bytes());
    const uint32_t starsResource = builder.addResource(starList.bytes());
    builder.addOutput(1, sky, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, night, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    GraphBlob blob = builder.build();
    // Each node's record names its list by blob offset, known once the blob is laid out.
    blob.poke32(blob.nodeRecordOffset(sky) + 4, uint32_t(blob.resourceOffset(bandsResource)));
    blob.poke32(blob.nodeRecordOffset(night) + 4, uint32_t(blob.resourceOffset(starsResource)));
    return blob;
}

// The font of the text sample: DejaVu Sans from Debian's fonts-dejavu-core, carried in the graph.
const char* const kSampleFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 256 x 256 text nodes in DejaVu Sans. Output 1: "velnorath" in orange over a dark blue input,
// turned by 10 degrees and wrapping around the image's left and right edges. Output 2: two centred
// lines in light gray over a darker gray. Empty when the font cannot be read.
std::optional<GraphBlob> textSample() {
    std::ifstream file(kSampleFontPath, std::ios::binary);
    const std::vector<uint8_t> font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (font.empty()) return std::nullopt;
    GraphBuilder builder;
    const NodeHeadValues head = sized(8, 8);
    const uint32_t background = addUniform(builder, head, true, {0.05f, 0.1f, 0.3f, 1.0f});
    TextNode turned;
    turned.head = head;
    turned.color = true;
    turned.textTiling = 1;
    turned.text = 1;  // the text and font offsets are set once the resources have their places
    turned.font = 1;
    turned.backgroundInput = background;
    turned.textColor = ParamValue::constantFloats({1.0f, 0.6f, 0.1f, 1.0f});
    // The node's matrix maps pixels to text units; its inverse turns the text by 10 degrees.
    turned.textMatrix = ParamValue::constantFloats({0.984807753f, -0.173648178f, 0.173648178f, 0.984807753f});
    turned.textOrigin = ParamValue::constantFloats({0.1f, -0.1f});
    turned.fontSize = ParamValue::constantFloats({0.16f});
    const uint32_t turnedNode = builder.addNode(encodeTextNode(turned), {background});
    TextNode lines;
    lines.head = head;
    lines.text = 1;
    lines.font = 1;
    lines.alignment = 1;
    lines.background = ParamValue::constantFloats({0.25f});
    lines.textColor = ParamValue::constantFloats({0.9f});
    lines.textOrigin = ParamValue::constantFloats({0.0f, 0.15f});
    lines.fontSize = ParamValue::constantFloats({0.1f});
    const uint32_t linesNode = builder.addNode(encodeTextNode(lines));
    const std::string word = "velnorath", twoLines = "text nodes\nin two lines";
    const uint32_t wordText = builder.addResource(encodeTextData(std::vector<uint32_t>(word.begin(), word.end())));
    const uint32_t linesText =
        builder.addResource(encodeTextData(std::vector<uint32_t>(twoLines.begin(), twoLines.end())));
    const uint32_t fontData = builder.addResource(encodeFontData(0xDE7A5A, font));
    builder.addOutput(1, turnedNode, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, linesNode, VelnorathFormatL8, VelnorathTypeImage, 1);
    GraphBlob blob = builder.build();
    blob.poke32(blob.nodeRecordOffset(turnedNode) + 8, uint32_t(blob.resourceOffset(wordText)));
    blob.poke32(blob.nodeRecordOffset(linesNode) + 8, uint32_t(blob.resourceOffset(linesText)));
    for (const uint32_t node : {turnedNode, linesNode})
        blob.poke32(blob.nodeRecordOffset(node) + 12, uint32_t(blob.resourceOffset(fontData)));
    return blob;
}

// 256 x 256 Rgba8, two outputs: the colour moved by (1/4, 3/8) on the blue border, blurred along
// 30 degrees by about 12 pixels to each side along x. Output 1 tiles both ways (a slanted box pass
// along x and a shear back); output 2 tiles neither way (the double-width intermediate and an
// affine sampling back).
GraphBlob directionalBlurSample() {
    GraphBuilder builder;
    const NodeHeadValues head = sized(8, 8);
    const uint32_t colour = addUniform(builder, head, true, {0.9f, 0.45f, 0.1f, 1.0f});
    const uint32_t moved =
        addTransform(builder, colour, head, true, {1, 0, 0, 1}, {0.25f, 0.375f}, {0.2f, 0.4f, 0.8f, 1.0f});
    uint32_t blurred[2] = {};
    for (uint8_t tiling : {3, 0}) {
        DirectionalBlurNode node;
        node.head = head;
        node.color = true;
        node.input = moved;
        node.tiling = tiling;
        node.sizeFactor = ParamValue::constantFloats({1.0f, 1.0f});
        node.intensity = ParamValue::constantFloats({14.5f});
        node.angle = ParamValue::constantFloats({1.0f / 12.0f});
        blurred[tiling == 3 ? 0 : 1] = builder.addNode(encodeDirectionalBlurNode(node), {moved});
    }
    builder.addOutput(1, blurred[0], VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, blurred[1], VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

GraphBlob pixelProgramSample() {
    CodeEmitter code;
    GraphBuilder builder;
    ParameterProgramNode node;
    node.head = sized(8, 7);
    node.color = true;
    node.programEntry = code.gradientCells(8.0f);
    builder.addNode(encodeParameterProgramNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.setCode(code.code());
    return builder.build();
}

std::vector<uint8_t> jpegSamplePicture() {
    constexpr int kSide = 256;
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const float t = float(y) / float(kSide - 1);
            uint8_t pixel[3] = {uint8_t(40 + 210 * t), uint8_t(90 + 90 * t), uint8_t(200 - 110 * t)};
            const int dx = x - 128, dy = y - 112;
            if (dx * dx + dy * dy < 64 * 64) {
                pixel[0] = 230, pixel[1] = 40, pixel[2] = 60;
            } else if (x >= 24 && x < 88 && y >= 168 && y < 232) {
                pixel[0] = 20, pixel[1] = 160, pixel[2] = 80;
            }
            std::memcpy(&rgb[(size_t(y) * kSide + x) * 3], pixel, 3);
        }
    }
    return rgb;
}

Bytes jpegSampleStream() {
    const std::vector<uint8_t> picture = jpegSamplePicture();
    Bytes stream;
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<Bytes*>(context);
        out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    stbi_write_jpg_to_func(append, &stream, 256, 256, 3, picture.data(), 95);
    return stream;
}

GraphBlob embeddedJpegSample() {
    const Bytes stream = jpegSampleStream();
    GraphBuilder builder;
    ImageInputNode node;
    node.head = sized(8, 8);
    node.color = true;
    node.sourceFormat = 4;
    node.streamCount = 1;
    node.index = builder.addResource(encodeJpegResource(stream));
    builder.addNode(encodeImageInputNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

}  // namespace velnorath::tools

namespace velnorath::tools {

GraphBlob scatteredDiscsSample() {
    CodeEmitter code;
    GraphBuilder builder;
    // The image pattern: a 64 x 64 grid of coloured cells computed by the graph's code.
    ParameterProgramNode cells;
    cells.head = sized(6, 6);
    cells.color = true;
    cells.programEntry = code.gradientCells(8.0f);
    const uint32_t source = builder.addNode(encodeParameterProgramNode(cells));

    PatternProgramWriter program;
    QuadrantFields disc;
    disc.transformSource = 2;
    disc.transform = {code.jitteredTransform(0.7f, 0.3f, {1.0f, 0.7f, 0.3f, 0.9f})};
    disc.byte3 = 1;  // Disc
    uint32_t root = program.quadrant(disc);
    // The cells of 64 x 64 pixels each get the image, 48 pixels wide and turned by 1/16, laid over
    // the background from its mip chain (the box derived from the scale and the turn); the discs
    // go on top.
    std::array<uint32_t, 16> tile{};
    const float tileWords[16] = {1.0f, 1.0f, 1.0f, 0.85f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.75f, 0.75f, 0.0625f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 16; ++i) tile[i] = std::bit_cast<uint32_t>(tileWords[i]);
    for (int level = 0; level < 5; ++level) {
        QuadrantFields cell;
        cell.patternType = 0;
        cell.sharedChild = true;
        cell.children = {PatternProgramWriter::ref(root)};
        if (level == 2) {
            cell.patternType = 2;  // image input 0
            cell.byte3 = 0;
            cell.mode = 1;  // over, the colour weighted by its alpha, bilinear with mip levels
            cell.transformSource = 1;
            cell.transform = PatternProgramWriter::ref(program.transform(tile));
        }
        root = program.quadrant(cell);
    }
    PatternScatterNode scatter;
    scatter.head = sized(8, 8);
    scatter.color = true;
    scatter.tiling = 3;
    scatter.imageInputs = {source};
    scatter.background = ParamValue::constantFloats({0.05f, 0.1f, 0.25f, 1.0f});
    scatter.seriesRatio = ParamValue::constantFloats({0.0f});  // every level at full intensity
    const uint32_t node = builder.addNode(encodePatternScatterNode(scatter), {source});
    builder.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    const uint32_t resource = builder.addResource(Bytes(program.size(), 0));
    builder.setCode(code.code());
    GraphBlob blob = builder.build();
    program.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(node) + 8, program.blobOffset(root));
    return blob;
}

}  // namespace velnorath::tools
