// velnorath-render: renders graphs to PNG files through the engine's C interface.
//
//   velnorath-render [-o DIR]                               the sample graphs (built here with the
//                                                           graph builder)
//   velnorath-render [-o DIR] [--input INDEX=IMAGE]... GRAPH  every image output of a compiled graph
//                                                           file, image input INDEX fed IMAGE
//
// An input image (PNG, or anything else stb_image reads) goes to the engine as 8-bit RGBA rows.
// The first line reports the engine's version record and the processor features. The image outputs
// are found with the description functions, rendered synchronously and taken with GetOutputs.
// Level 0 of each is written as an 8-bit PNG, block formats (Bc1-Bc5) decoded; an output with a
// mip chain says how many levels it came with.
#include <velnorath/velnorath.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/shape_list_writer.h"
#include "render/block_decode.h"
#include "runtime/cpu_features.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;

std::string featureList(uint32_t flags) {
    struct Feature {
        uint32_t bit;
        const char* name;
    };
    const Feature features[] = {{velnorath::CpuMmx, "mmx"},     {velnorath::CpuSse, "sse"},
                                {velnorath::CpuSse2, "sse2"},   {velnorath::CpuSse3, "sse3"},
                                {velnorath::CpuSsse3, "ssse3"}, {velnorath::CpuSse41, "sse4.1"},
                                {velnorath::CpuAvx, "avx"},     {velnorath::CpuF16c, "f16c"}};
    std::string list;
    for (const Feature& feature : features) {
        if (flags & feature.bit) list += std::string(" ") + feature.name;
    }
    return list;
}

void printVersionAndFeatures() {
    VelnorathVersionRecord version{};
    velnorathGetCurrentVersionImpl(&version, VELNORATH_API_VERSION);
    const uint32_t flags = velnorath::cpuFeatureFlags();
    std::printf(
        "velnorath %u.%u.%u (build %u, %s), platform %s, graph format %u, target %u; processor features "
        "0x%03x:%s; MXCSR |= 0x%04x\n",
        version.major, version.minor, version.patch, version.buildNumber, version.buildDate, version.platform,
        version.formatVersion, version.target, flags, featureList(flags).c_str(), velnorath::mxcsrPolicyFor(flags));
}

// A compiled graph in 16-byte-aligned memory, as HandleInit wants it.
struct AlignedGraph {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    AlignedGraph() = default;
    AlignedGraph(const AlignedGraph&) = delete;
    AlignedGraph& operator=(const AlignedGraph&) = delete;
    ~AlignedGraph() { std::free(data); }

    bool assign(const uint8_t* bytes, uint64_t n) {
        std::free(data);
        size = n;
        // At least one 16-byte block, so an empty file still has memory for HandleInit to refuse.
        data = static_cast<uint8_t*>(std::aligned_alloc(16, n == 0 ? 16 : (n + 15) & ~uint64_t(15)));
        if (data == nullptr) return false;
        if (n != 0) std::memcpy(data, bytes, n);
        return true;
    }
};

bool readGraphFile(const char* path, AlignedGraph* graph) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) != 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok && graph->assign(bytes.data(), bytes.size());
}

float halfToFloat(uint16_t h) {
    const int exponent = (h >> 10) & 31;
    const int mantissa = h & 1023;
    float v = 0.0f;
    if (exponent == 0) {
        v = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        v = mantissa != 0 ? NAN : INFINITY;
    } else {
        v = std::ldexp(float(mantissa + 1024), exponent - 25);
    }
    return (h & 0x8000) != 0 ? -v : v;
}

uint8_t unitToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

// The host pixel layout of an uncompressed texture's format code: channels and channel type.
// Codes outside the table are Rgba8 (the engine delivers an unknown code as Rgba8).
struct HostLayout {
    int channels;
    int kind;  // 1 u8, 2 u16, 3 f16, 4 f32
};

HostLayout hostLayoutOf(uint32_t code) {
    switch (code & 0x5F) {
        case VelnorathFormatL8:
            return {1, 1};
        case VelnorathFormatRgba16:
            return {4, 2};
        case VelnorathFormatL16:
            return {1, 2};
        case VelnorathFormatRgba32f:
            return {4, 4};
        case VelnorathFormatL32f:
            return {1, 4};
        case VelnorathFormatRgba16f:
            return {4, 3};
        case VelnorathFormatL16f:
            return {1, 3};
        default:
            return {4, 1};
    }
}

// Level 0 of an uncompressed texture as 8-bit channels; wider formats are scaled to 8 bits.
std::vector<uint8_t> pixelsOfLevel0(const VelnorathTextureRecord& texture, const HostLayout& layout) {
    const uint32_t channelBytes = layout.kind == 1 ? 1 : layout.kind == 4 ? 4 : 2;
    const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
    std::vector<uint8_t> pixels(uint64_t(texture.width) * texture.height * layout.channels);
    for (uint64_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = bytes + i * channelBytes;
        switch (layout.kind) {
            case 1:
                pixels[i] = p[0];
                break;
            case 2:
                pixels[i] = p[1];
                break;  // the high byte of a little-endian u16
            case 3:
                pixels[i] = unitToByte(halfToFloat(uint16_t(p[0] | p[1] << 8)));
                break;
            default: {
                float v;
                std::memcpy(&v, p, 4);
                pixels[i] = unitToByte(v);
                break;
            }
        }
    }
    return pixels;
}

// Writes level 0 of the texture as an 8-bit PNG: gray or RGBA for uncompressed formats, the
// decoded blocks (RGBA, gray for BC4, RGB for BC5) for block formats. Levels 1 and on, which
// follow level 0 in the buffer, are not read.
bool writePng(const fs::path& path, const VelnorathTextureRecord& texture) {
    std::vector<uint8_t> pixels;
    int channels = 0;
    if (const std::optional<tools::BlockFormat> block = tools::blockFormatOf(texture.format)) {
        channels = tools::decodedChannels(*block);
        pixels =
            tools::decodeBlockLevel(*block, static_cast<const uint8_t*>(texture.buffer), texture.width, texture.height);
    } else {
        const HostLayout layout = hostLayoutOf(texture.format);
        channels = layout.channels;
        pixels = pixelsOfLevel0(texture, layout);
    }
    return stbi_write_png(path.c_str(), texture.width, texture.height, channels, pixels.data(),
                          texture.width * channels) != 0;
}

struct ImageOutput {
    uint32_t index;
    uint32_t id;
};

class Renderer {
public:
    ~Renderer() {
        if (handle_ != nullptr) velnorathHandleRelease(handle_);
        if (context_ != nullptr) velnorathContextRelease(context_);
    }

    // The current API version: its output descriptions carry the value type.
    VelnorathErrorCode open() {
        return velnorathContextInitImpl(&context_, nullptr, VELNORATH_API_VERSION, 0xFFFFFFFF);
    }

    VelnorathErrorCode load(const uint8_t* bytes, uint64_t size) {
        if (handle_ != nullptr) velnorathHandleRelease(handle_);
        handle_ = nullptr;
        if (!graph_.assign(bytes, size)) return VelnorathOutOfMemory;
        return velnorathHandleInit(&handle_, context_, graph_.data, graph_.size, nullptr);
    }

    VelnorathErrorCode setInput(uint32_t input, VelnorathValueType type, const void* value) {
        return velnorathHandlePushSetInput(handle_, 0, input, type, value, 0);
    }

    // Renders every image output and writes each as DIR/<stem>.png, or DIR/<stem>_<id>.png when the
    // graph has several. Returns the number of files written, or -1 after an error.
    int renderTo(const fs::path& dir, const std::string& stem) {
        std::vector<ImageOutput> outputs;
        VelnorathGraphDesc graph{};
        VelnorathErrorCode code = velnorathHandleGetDesc(handle_, &graph);
        for (uint32_t i = 0; code == VelnorathSuccess && i < graph.outputCount; ++i) {
            VelnorathOutputDesc desc{};
            code = velnorathHandleGetOutputDesc(handle_, i, &desc);
            if (code == VelnorathSuccess && desc.valueType == VelnorathTypeImage) outputs.push_back({i, desc.id});
        }
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: the outputs cannot be described, error code %d\n", stem.c_str(), int(code));
            return -1;
        }
        if (outputs.empty()) {
            std::printf("%s: no image outputs\n", stem.c_str());
            return 0;
        }
        std::vector<uint32_t> list;
        for (const ImageOutput& output : outputs) list.push_back(output.index);

        const auto start = std::chrono::steady_clock::now();
        code = velnorathHandlePushOutputs(handle_, 0, list.data(), uint32_t(list.size()), 0);
        if (code == VelnorathSuccess) code = velnorathHandleStart(handle_, 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: rendering failed, error code %d\n", stem.c_str(), int(code));
            return -1;
        }
        std::printf("%s: rendered %zu output(s) in %.3f ms\n", stem.c_str(), outputs.size(), ms);

        int files = 0;
        for (const ImageOutput& output : outputs) {
            const std::string name = outputs.size() == 1 ? stem : stem + "_" + std::to_string(output.id);
            const fs::path path = dir / (name + ".png");
            VelnorathTextureRecord texture{};
            code = velnorathHandleGetOutputs(handle_, 0, output.index, 1, &texture);
            if (code != VelnorathSuccess) {
                std::fprintf(stderr, "%s: output %u (id %u) not delivered, error code %d\n", stem.c_str(), output.index,
                             output.id, int(code));
                return -1;
            }
            const bool ok = texture.buffer != nullptr && texture.mipCount != 0 && writePng(path, texture);
            const VelnorathTextureRecord written = texture;  // the release may clear the record
            velnorathContextTextureRelease(context_, &texture);
            if (!ok) {
                std::fprintf(stderr, "%s: output %u (id %u) has no pixels or %s was not written\n", stem.c_str(),
                             output.index, output.id, path.c_str());
                return -1;
            }
            // A chain of levels: only level 0 is written, and the line says how many came.
            const std::string levels =
                written.mipCount > 1 ? ", level 0 of " + std::to_string(written.mipCount) : std::string();
            std::printf("  wrote %s (%u x %u, format 0x%02x%s)\n", path.c_str(), written.width, written.height,
                        written.format, levels.c_str());
            ++files;
        }
        return files;
    }

private:
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    AlignedGraph graph_;
};

// A 256 x 128 colour node of a constant colour.
tools::GraphBlob uniformColorSample() {
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.head.log2Width = 8;
    node.head.log2Height = 7;
    node.color = true;
    node.value = tools::ParamValue::constantFloats({0.9f, 0.45f, 0.1f, 1.0f});
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

// A 128 x 128 colour node whose colour the graph's code copies from input 0 (a float4 at value
// word 16).
tools::GraphBlob dynamicColorSample() {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.head.log2Width = 7;
    node.head.log2Height = 7;
    node.color = true;
    node.value = tools::ParamValue::dynamic(code.copyValueWords(16, 4));
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addInput(2, VelnorathTypeFloat4, 16, {0});
    builder.setInitialValues({0, 0, 0, 0});
    builder.setCode(code.code());
    return builder.build();
}

// A transform node without wrap: the colour of `input` moved by `offset` (in image sizes) after
// the linear map `matrix` about the centre, nearest sampling; texels from outside the input take
// `border`.
uint32_t addTransform(tools::GraphBuilder& builder, uint32_t input, tools::NodeHeadValues head, bool color,
                      std::initializer_list<float> matrix, std::initializer_list<float> offset,
                      std::initializer_list<float> border) {
    tools::TransformNode node;
    node.head = head;
    node.color = color;
    node.input = input;
    node.tiling = 0;
    node.matrixSelector = 1;
    node.matrix = tools::ParamValue::constantFloats(matrix);
    node.offsetSelector = 1;
    node.offset = tools::ParamValue::constantFloats(offset);
    node.borderSelector = 1;
    node.border = tools::ParamValue::constantFloats(border);
    return builder.addNode(tools::encodeTransformNode(node), {input});
}

uint32_t addUniform(tools::GraphBuilder& builder, tools::NodeHeadValues head, bool color,
                    std::initializer_list<float> value) {
    tools::UniformColorNode node;
    node.head = head;
    node.color = color;
    node.value = tools::ParamValue::constantFloats(value);
    return builder.addNode(tools::encodeUniformColorNode(node));
}

tools::NodeHeadValues sized(uint8_t log2Width, uint8_t log2Height) {
    tools::NodeHeadValues head;
    head.log2Width = log2Width;
    head.log2Height = log2Height;
    return head;
}

// The cosine and sine of a 30-degree turn.
constexpr float kCos30 = 0.866025404f;
constexpr float kSin30 = 0.5f;

// 256 x 256 Rgba8, two outputs. Output 1: a colour moved by (1/4, 3/8) without wrap, so it covers
// x < 192, y < 160 and the blue border fills the rest. Output 2: that image turned by 30 degrees
// about its centre, white outside.
tools::GraphBlob transformSample() {
    tools::GraphBuilder builder;
    const tools::NodeHeadValues head = sized(8, 8);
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
tools::GraphBlob blendSample() {
    tools::GraphBuilder builder;
    const tools::NodeHeadValues head = sized(7, 7);
    const uint32_t background = addTransform(builder, addUniform(builder, head, false, {0.8f}), head, false,
                                             {1, 0, 0, 1}, {0.25f, 0.375f}, {0.2f});
    const uint32_t foreground = addTransform(builder, addUniform(builder, head, false, {0.4f}), head, false,
                                             {1, 0, 0, 1}, {-0.5f, -0.25f}, {1.0f});
    const uint32_t mask = addTransform(builder, addUniform(builder, head, false, {1.0f}), head, false,
                                       {kCos30, kSin30, -kSin30, kCos30}, {0, 0}, {0.0f});
    tools::BlendNode blend;
    blend.head = head;
    blend.background = background;
    blend.foreground = foreground;
    blend.opacity = tools::ParamValue::constantFloats({0.5f});
    blend.blendMode = 10;  // Screen
    blend.mask = mask;
    const uint32_t screened = builder.addNode(tools::encodeBlendNode(blend), {background, foreground, mask});
    blend.blendMode = 3;  // Multiply
    blend.mask.reset();
    const uint32_t multiplied = builder.addNode(tools::encodeBlendNode(blend), {background, foreground});
    builder.addOutput(1, screened, VelnorathFormatL8, VelnorathTypeImage, 1);
    builder.addOutput(2, multiplied, VelnorathFormatL8, VelnorathTypeImage, 1);
    return builder.build();
}

// 256 x 256 with full mip chains: a translucent green over x < 192, y < 160 on a translucent
// orange, as Bc3 (output 1) and Bc1 (output 2). The shape's edges lie on block edges.
tools::GraphBlob blockChainSample() {
    tools::GraphBuilder builder;
    const tools::NodeHeadValues head = sized(8, 8);
    const uint32_t colour = addUniform(builder, head, true, {0.2f, 0.6f, 0.4f, 0.6f});
    const uint32_t moved =
        addTransform(builder, colour, head, true, {1, 0, 0, 1}, {0.25f, 0.375f}, {1.0f, 0.8f, 0.0f, 0.2f});
    builder.addOutput(1, moved, VelnorathFormatBc3, VelnorathTypeImage, 0);
    builder.addOutput(2, moved, VelnorathFormatBc1, VelnorathTypeImage, 0);
    return builder.build();
}

// The 21 vertices of a five-pointed star as a triangle strip: a fan around the centre, the centre
// repeated between the rim vertices (the triangles between two centres cover nothing).
std::vector<tools::ShapeVertex> starStrip(float cx, float cy, float radius, float turn) {
    std::vector<tools::ShapeVertex> rim;
    for (int i = 0; i < 10; ++i) {
        const float r = i % 2 == 0 ? radius : radius * 0.4f;
        const float a = turn + float(i) * 0.6283185f;  // 2 pi / 10
        rim.push_back({cx + r * std::sin(a), cy - r * std::cos(a)});
    }
    std::vector<tools::ShapeVertex> strip;
    for (int i = 0; i <= 10; ++i) {
        strip.push_back(rim[i % 10]);
        if (i < 10) strip.push_back({cx, cy});
    }
    return strip;
}

// 256 x 256 Rgba8: output 1 is a gradient from night blue at the top to orange at the bottom, drawn
// as 32 bands by a shape node over a uniform colour; output 2 is that image with twelve stars drawn
// over it by a second shape node, which takes it as its background input.
tools::GraphBlob shapeSample() {
    tools::ShapeListWriter bands;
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
    tools::ShapeListWriter starList;
    for (const Star& star : stars) {
        starList.setColour(star.r, star.g, star.b).polygon(starStrip(star.x, star.y, star.radius, star.turn));
    }
    starList.end();

    tools::GraphBuilder builder;
    tools::ShapeNode gradient;
    gradient.head = sized(8, 8);
    gradient.color = true;
    gradient.background = tools::ParamValue::constantFloats({0.0f, 0.0f, 0.0f, 1.0f});
    const uint32_t sky = builder.addNode(tools::encodeShapeNode(gradient));
    tools::ShapeNode starry;
    starry.head = sized(8, 8);
    starry.color = true;
    starry.backgroundInput = sky;
    const uint32_t night = builder.addNode(tools::encodeShapeNode(starry), {sky});
    const uint32_t bandsResource = builder.addResource(bands.bytes());
    const uint32_t starsResource = builder.addResource(starList.bytes());
    builder.addOutput(1, sky, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, night, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    tools::GraphBlob blob = builder.build();
    // Each node's record names its list by blob offset, known once the blob is laid out.
    blob.poke32(blob.nodeRecordOffset(sky) + 4, uint32_t(blob.resourceOffset(bandsResource)));
    blob.poke32(blob.nodeRecordOffset(night) + 4, uint32_t(blob.resourceOffset(starsResource)));
    return blob;
}

// The font of the text sample: DejaVu Sans from Debian's fonts-dejavu-core, carried in the graph.
constexpr const char* kSampleFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 256 x 256 text nodes in DejaVu Sans. Output 1: "velnorath" in orange over a dark blue input,
// turned by 10 degrees and wrapping around the image's left and right edges. Output 2: two centred
// lines in light gray over a darker gray. Empty when the font cannot be read.
std::optional<tools::GraphBlob> textSample() {
    std::ifstream file(kSampleFontPath, std::ios::binary);
    const std::vector<uint8_t> font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (font.empty()) return std::nullopt;
    tools::GraphBuilder builder;
    const tools::NodeHeadValues head = sized(8, 8);
    const uint32_t background = addUniform(builder, head, true, {0.05f, 0.1f, 0.3f, 1.0f});
    tools::TextNode turned;
    turned.head = head;
    turned.color = true;
    turned.textTiling = 1;
    turned.text = 1;  // the text and font offsets are set once the resources have their places
    turned.font = 1;
    turned.backgroundInput = background;
    turned.textColor = tools::ParamValue::constantFloats({1.0f, 0.6f, 0.1f, 1.0f});
    // The node's matrix maps pixels to text units; its inverse turns the text by 10 degrees.
    turned.textMatrix = tools::ParamValue::constantFloats({0.984807753f, -0.173648178f, 0.173648178f, 0.984807753f});
    turned.textOrigin = tools::ParamValue::constantFloats({0.1f, -0.1f});
    turned.fontSize = tools::ParamValue::constantFloats({0.16f});
    const uint32_t turnedNode = builder.addNode(tools::encodeTextNode(turned), {background});
    tools::TextNode lines;
    lines.head = head;
    lines.text = 1;
    lines.font = 1;
    lines.alignment = 1;
    lines.background = tools::ParamValue::constantFloats({0.25f});
    lines.textColor = tools::ParamValue::constantFloats({0.9f});
    lines.textOrigin = tools::ParamValue::constantFloats({0.0f, 0.15f});
    lines.fontSize = tools::ParamValue::constantFloats({0.1f});
    const uint32_t linesNode = builder.addNode(tools::encodeTextNode(lines));
    const std::string word = "velnorath", twoLines = "text nodes\nin two lines";
    const uint32_t wordText =
        builder.addResource(tools::encodeTextData(std::vector<uint32_t>(word.begin(), word.end())));
    const uint32_t linesText =
        builder.addResource(tools::encodeTextData(std::vector<uint32_t>(twoLines.begin(), twoLines.end())));
    const uint32_t fontData = builder.addResource(tools::encodeFontData(0xDE7A5A, font));
    builder.addOutput(1, turnedNode, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, linesNode, VelnorathFormatL8, VelnorathTypeImage, 1);
    tools::GraphBlob blob = builder.build();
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
tools::GraphBlob directionalBlurSample() {
    tools::GraphBuilder builder;
    const tools::NodeHeadValues head = sized(8, 8);
    const uint32_t colour = addUniform(builder, head, true, {0.9f, 0.45f, 0.1f, 1.0f});
    const uint32_t moved =
        addTransform(builder, colour, head, true, {1, 0, 0, 1}, {0.25f, 0.375f}, {0.2f, 0.4f, 0.8f, 1.0f});
    uint32_t blurred[2] = {};
    for (uint8_t tiling : {3, 0}) {
        tools::DirectionalBlurNode node;
        node.head = head;
        node.color = true;
        node.input = moved;
        node.tiling = tiling;
        node.sizeFactor = tools::ParamValue::constantFloats({1.0f, 1.0f});
        node.intensity = tools::ParamValue::constantFloats({14.5f});
        node.angle = tools::ParamValue::constantFloats({1.0f / 12.0f});
        blurred[tiling == 3 ? 0 : 1] = builder.addNode(tools::encodeDirectionalBlurNode(node), {moved});
    }
    builder.addOutput(1, blurred[0], VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, blurred[1], VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

// 256 x 128 Rgba8 computed per pixel by the graph's code: a grid of 8 x 8 cells, red rising
// across each cell, green down it, and blue across the whole image.
tools::GraphBlob pixelProgramSample() {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    tools::ParameterProgramNode node;
    node.head = sized(8, 7);
    node.color = true;
    node.programEntry = code.gradientCells(8.0f);
    builder.addNode(tools::encodeParameterProgramNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.setCode(code.code());
    return builder.build();
}

int renderSamples(Renderer& renderer, const fs::path& dir) {
    struct Sample {
        const char* name;
        tools::GraphBlob (*build)();
    };
    const Sample samples[] = {{"uniform_color", uniformColorSample},
                              {"transform", transformSample},
                              {"blend", blendSample},
                              {"block_chain", blockChainSample},
                              {"shapes", shapeSample},
                              {"directional_blur", directionalBlurSample},
                              {"pixel_program", pixelProgramSample}};
    for (const Sample& sample : samples) {
        const tools::GraphBlob blob = sample.build();
        const VelnorathErrorCode code = renderer.load(blob.data(), blob.size());
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: sample refused, error code %d\n", sample.name, int(code));
            return 1;
        }
        if (renderer.renderTo(dir, sample.name) < 0) return 1;
    }
    if (const std::optional<tools::GraphBlob> text = textSample()) {
        const VelnorathErrorCode code = renderer.load(text->data(), text->size());
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "text sample refused, error code %d\n", int(code));
            return 1;
        }
        if (renderer.renderTo(dir, "text") < 0) return 1;
    } else {
        std::printf("text sample skipped: %s cannot be read\n", kSampleFontPath);
    }

    const tools::GraphBlob dynamic = dynamicColorSample();
    VelnorathErrorCode code = renderer.load(dynamic.data(), dynamic.size());
    if (code != VelnorathSuccess) {
        std::fprintf(stderr, "dynamic colour sample refused, error code %d\n", int(code));
        return 1;
    }
    const float inputs[2][4] = {{0.1f, 0.6f, 0.9f, 1.0f}, {1.0f, 0.2f, 0.6f, 0.5f}};
    for (int i = 0; i < 2; ++i) {
        code = renderer.setInput(0, VelnorathTypeFloat4, inputs[i]);
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "dynamic colour input refused, error code %d\n", int(code));
            return 1;
        }
        if (renderer.renderTo(dir, "dynamic_color_" + std::to_string(i)) < 0) return 1;
    }
    return 0;
}

// An image given with --input INDEX=IMAGE: its pixels as 8-bit RGBA rows, kept (with the record the
// engine is given) until the graph is released.
struct InputImage {
    uint32_t input = 0;
    std::string path;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels{nullptr, stbi_image_free};
    VelnorathInputImageRecord record{};
};

// INDEX=IMAGE; false for any other form.
bool parseInputImage(const char* argument, InputImage* image) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(argument, &end, 10);
    if (end == argument || *end != '=' || end[1] == '\0' || index > UINT32_MAX) return false;
    image->input = uint32_t(index);
    image->path = end + 1;
    return true;
}

bool loadInputImage(InputImage* image) {
    int width = 0, height = 0, channels = 0;
    image->pixels.reset(stbi_load(image->path.c_str(), &width, &height, &channels, 4));
    if (!image->pixels) return false;
    image->record.pixels = image->pixels.get();
    image->record.width = uint32_t(width);
    image->record.height = uint32_t(height);
    image->record.format = VelnorathFormatRgba8;
    image->record.channelOrder = 0xE4;
    image->record.mipCount = 1;
    return true;
}

int renderFile(Renderer& renderer, const fs::path& dir, const char* path, std::vector<InputImage>& images) {
    AlignedGraph file;
    if (!readGraphFile(path, &file)) {
        std::fprintf(stderr, "%s: cannot read the file\n", path);
        return 1;
    }
    VelnorathErrorCode code = renderer.load(file.data, file.size);
    if (code != VelnorathSuccess) {
        std::fprintf(stderr, "%s: graph refused, error code %d\n", path, int(code));
        return 1;
    }
    for (InputImage& image : images) {
        if (!loadInputImage(&image)) {
            std::fprintf(stderr, "%s: cannot read the image: %s\n", image.path.c_str(), stbi_failure_reason());
            return 1;
        }
        code = renderer.setInput(image.input, VelnorathTypeImage, &image.record);
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: input %u refused, error code %d\n", image.path.c_str(), image.input, int(code));
            return 1;
        }
        std::printf("input %u: %s (%u x %u)\n", image.input, image.path.c_str(), image.record.width,
                    image.record.height);
    }
    return renderer.renderTo(dir, fs::path(path).stem().string()) < 0 ? 1 : 0;
}

void usage() { std::fprintf(stderr, "usage: velnorath-render [-o DIR] [--input INDEX=IMAGE]... [GRAPH]\n"); }

}  // namespace

int main(int argc, char** argv) {
    printVersionAndFeatures();
    fs::path dir = "out";
    const char* graphPath = nullptr;
    std::vector<InputImage> images;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "--input") == 0 && i + 1 < argc) {
            images.emplace_back();
            if (!parseInputImage(argv[++i], &images.back())) {
                usage();
                return 2;
            }
        } else if (argv[i][0] != '-' && graphPath == nullptr) {
            graphPath = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (graphPath == nullptr && !images.empty()) {
        std::fprintf(stderr, "--input feeds the inputs of a graph file\n");
        usage();
        return 2;
    }
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create the directory: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    Renderer renderer;
    const VelnorathErrorCode code = renderer.open();
    if (code != VelnorathSuccess) {
        std::fprintf(stderr, "context refused, error code %d\n", int(code));
        return 1;
    }
    return graphPath != nullptr ? renderFile(renderer, dir, graphPath, images) : renderSamples(renderer, dir);
}
