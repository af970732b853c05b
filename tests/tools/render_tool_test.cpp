// The render tool run as the host runs it: the sample graphs into a temporary folder, read back
// and checked pixel by pixel against the colours computed here (transforms, blends, shapes and a
// block format chain among them) or, for the embedded JPEG, against its picture; compiled graph
// files given on the command line, block formats included, with image inputs fed from PNG files;
// files it must refuse with an error code; and its block decoder on hand-made blocks.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

// The fixture declares stb_image's functions; their one implementation in the test program is here.
#include "tools/render_tool_fixture.h"
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/sample_graphs.h"
#include "render/block_decode.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;
using namespace velnorath::render_tool_test;

// A transform's border colour reaches Rgba8 truncated (x 255), a uniform colour rounded.
uint8_t truncByte(float v) { return uint8_t(std::trunc((v > 0 ? (v < 1 ? v : 1) : 0) * 255.0f)); }

// Where a source position lies against the rectangle [0, x1) x [0, y1): more than two pixels
// inside, more than two pixels outside, or near an edge (not judged).
enum class Region { Inside, Outside, Edge };

Region regionOf(double px, double py, double x1, double y1) {
    constexpr double kMargin = 2.0;
    if (px > kMargin && py > kMargin && px < x1 - kMargin && py < y1 - kMargin) return Region::Inside;
    if (px < -kMargin || py < -kMargin || px > x1 + kMargin || py > y1 + kMargin) return Region::Outside;
    return Region::Edge;
}

// The input position (in pixels) output pixel (x, y) of a side x side node samples under a turn
// by 30 degrees about the centre: p = (0.5 + R (u - 0.5, v - 0.5)) side, R = (cos, -sin; sin, cos).
void turnedSource(int x, int y, int side, double* px, double* py) {
    const double angle = 30.0 * 3.14159265358979323846 / 180.0;
    const double u = (x + 0.5) / side - 0.5;
    const double v = (y + 0.5) / side - 0.5;
    *px = (0.5 + std::cos(angle) * u - std::sin(angle) * v) * side;
    *py = (0.5 + std::sin(angle) * u + std::cos(angle) * v) * side;
}

// A colour moved by (1/4, 3/8) of the image without wrap covers x < 3W/4, y < 5H/8.
bool inMovedShape(int x, int y, int width, int height) { return 4 * x < 3 * width && 8 * y < 5 * height; }

TEST_F(RenderToolTest, RendersTheSamples) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.rfind("velnorath ", 0), 0u) << result.output;  // the version report comes first
    EXPECT_NE(result.output.find("processor features"), std::string::npos);
    EXPECT_NE(result.output.find(" ms"), std::string::npos);

    // The sample colours of the tool.
    const float uniform[4] = {0.9f, 0.45f, 0.1f, 1.0f};
    const float first[4] = {0.1f, 0.6f, 0.9f, 1.0f};
    const float second[4] = {1.0f, 0.2f, 0.6f, 0.5f};
    expectUniformPng(sampleSet().out() / "uniform_color.png", 256, 128, uniform);
    expectUniformPng(sampleSet().out() / "dynamic_color_0.png", 128, 128, first);
    expectUniformPng(sampleSet().out() / "dynamic_color_1.png", 128, 128, second);
}

// The per-pixel program sample: pixel (x, y) of 256 x 128 is called at u = (x + 0.5) / 256,
// v = (y + 0.5) / 128 and gives (fract(8u), fract(8v), u, 1), each channel rounded to a byte.
TEST_F(RenderToolTest, PixelProgramSample) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    const Png png = loadPng(sampleSet().out() / "pixel_program.png");
    ASSERT_EQ(png.width, 256);
    ASSERT_EQ(png.height, 128);
    ASSERT_EQ(png.channels, 4);
    auto fract = [](float t) { return t - std::trunc(t); };
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            const float u = (float(x) + 0.5f) / 256.0f;
            const float v = (float(y) + 0.5f) / 128.0f;
            const Rgba expected = {toByte(fract(u * 8.0f)), toByte(fract(v * 8.0f)), toByte(u), 255};
            ASSERT_EQ(rgbaAt(png, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

// The embedded JPEG sample: the sample picture encoded as a baseline JPEG stream embedded in the
// graph, decoded by the engine. It comes back within the stream's loss: at least 40 dB over the
// whole picture, within 4 of each channel away from the disc's and square's edges; alpha is 255.
TEST_F(RenderToolTest, EmbeddedJpegSample) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    const Png png = loadPng(sampleSet().out() / "embedded_jpeg.png");
    ASSERT_EQ(png.width, 256);
    ASSERT_EQ(png.height, 256);
    ASSERT_EQ(png.channels, 4);
    const std::vector<uint8_t> picture = tools::jpegSamplePicture();
    double squares = 0;
    for (int i = 0; i < 256 * 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(png.pixels[4 * size_t(i) + c]) - picture[3 * size_t(i) + c];
            squares += d * d;
        }
        ASSERT_EQ(png.pixels[4 * size_t(i) + 3], 255) << "pixel " << i;
    }
    EXPECT_GE(10 * std::log10(255.0 * 255.0 / (squares / (256 * 256 * 3))), 40.0);
    // Inside the disc, inside the square, and the sky at the top, on the left and at the bottom.
    const int probes[][2] = {{128, 112}, {110, 90}, {56, 200}, {240, 8}, {10, 120}, {230, 240}};
    for (const auto& p : probes) {
        const Rgba got = rgbaAt(png, p[0], p[1]);
        const uint8_t* want = &picture[(size_t(p[1]) * 256 + p[0]) * 3];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], 4) << "pixel (" << p[0] << ", " << p[1] << ") channel " << c;
    }
}

TEST_F(RenderToolTest, TransformSamples) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("transform: rendered 2 output(s)"), std::string::npos) << result.output;
    const Rgba colour = {toByte(0.9f), toByte(0.45f), toByte(0.1f), 255};
    const Rgba border = {truncByte(0.2f), truncByte(0.4f), truncByte(0.8f), 255};
    const Rgba white = {255, 255, 255, 255};

    // The moved colour: every pixel exact.
    const Png moved = loadPng(sampleSet().out() / "transform_1.png");
    ASSERT_EQ(moved.width, 256);
    ASSERT_EQ(moved.height, 256);
    ASSERT_EQ(moved.channels, 4);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const Rgba& expected = inMovedShape(x, y, 256, 256) ? colour : border;
            ASSERT_EQ(rgbaAt(moved, x, y), expected) << x << ", " << y;
        }
    }

    // The turned image: the shape, the border inside the image, white outside it.
    const Png turned = loadPng(sampleSet().out() / "transform_2.png");
    ASSERT_EQ(turned.width, 256);
    ASSERT_EQ(turned.height, 256);
    ASSERT_EQ(turned.channels, 4);
    int judged[3] = {};
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            double px = 0, py = 0;
            turnedSource(x, y, 256, &px, &py);
            const Region image = regionOf(px, py, 256, 256);
            const Region shape = regionOf(px, py, 192, 160);
            int kind = -1;
            if (shape == Region::Inside) kind = 0;
            if (image == Region::Inside && shape == Region::Outside) kind = 1;
            if (image == Region::Outside) kind = 2;
            if (kind < 0) continue;
            const Rgba& expected = kind == 0 ? colour : kind == 1 ? border : white;
            ASSERT_EQ(rgbaAt(turned, x, y), expected) << x << ", " << y;
            ++judged[kind];
        }
    }
    for (int count : judged) EXPECT_GT(count, 2000);
}

// One-channel blends at opacity 1/2 of background b (0.8 on 0.2) and foreground t (0.4 on 1.0):
// output 1 screens them under a mask m that is 1 inside the turned image, 0 in its corners,
// b + m/2 t (1 - b); output 2 multiplies them, b + (b t - b) / 2. The 15-bit one-channel arithmetic
// and the L8 delivery round on the way: each pixel within 2 of 255 x the value.
TEST_F(RenderToolTest, BlendSamples) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    constexpr int kSide = 128;
    const auto background = [](int x, int y) { return x < 96 && y < 80 ? 0.8 : 0.2; };
    const auto foreground = [](int x, int y) { return x >= 64 && y >= 32 ? 0.4 : 1.0; };
    const Png screened = loadPng(sampleSet().out() / "blend_1.png");
    const Png multiplied = loadPng(sampleSet().out() / "blend_2.png");
    for (const Png* png : {&screened, &multiplied}) {
        ASSERT_EQ(png->width, kSide);
        ASSERT_EQ(png->height, kSide);
        ASSERT_EQ(png->channels, 1);
    }
    int masked[2] = {};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double b = background(x, y);
            const double t = foreground(x, y);
            const double product = b + (b * t - b) / 2;
            ASSERT_NEAR(multiplied.at(x, y)[0], product * 255, 2.0) << x << ", " << y;

            double px = 0, py = 0;
            turnedSource(x, y, kSide, &px, &py);
            const Region mask = regionOf(px, py, kSide, kSide);
            if (mask == Region::Edge) continue;
            const double m = mask == Region::Inside ? 1.0 : 0.0;
            ASSERT_NEAR(screened.at(x, y)[0], (b + m / 2 * t * (1 - b)) * 255, 2.0) << x << ", " << y;
            ++masked[mask == Region::Inside ? 1 : 0];
        }
    }
    EXPECT_GT(masked[0], 500);
    EXPECT_GT(masked[1], 500);
}

// The text sample, drawn in DejaVu Sans: text pixels in the text colour, wrapped around the left
// and right edges in output 1, on a background of the node's colour; two gray lines in output 2.
TEST_F(RenderToolTest, TextSample) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    if (result.output.find("text sample skipped") != std::string::npos) GTEST_SKIP() << result.output;
    const Png turned = loadPng(sampleSet().out() / "text_1.png");
    ASSERT_EQ(turned.width, 256);
    ASSERT_EQ(turned.height, 256);
    ASSERT_EQ(turned.channels, 4);
    const Rgba text = {toByte(1.0f), toByte(0.6f), toByte(0.1f), 255};
    const Rgba background = {toByte(0.05f), toByte(0.1f), toByte(0.3f), 255};
    int inked[2] = {}, plain = 0;  // text pixels in the left and right halves
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = turned.at(x, y);
            // Full coverage reaches the text colour through 15 bits: a byte of 128..254 comes out one more.
            const auto near = [&](int c) { return std::abs(int(p[c]) - int(text[c])) <= 1; };
            if (near(0) && near(1) && near(2) && p[3] == 255) ++inked[x < 128 ? 0 : 1];
            if (std::equal(p, p + 4, background.begin())) ++plain;
        }
    }
    EXPECT_GT(inked[0], 200) << "the wrapped end of the word";
    EXPECT_GT(inked[1], 200);
    EXPECT_GT(plain, 50000);
    const Png lines = loadPng(sampleSet().out() / "text_2.png");
    ASSERT_EQ(lines.channels, 1);
    int light = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) light += lines.at(x, y)[0] == toByte(0.9f) ? 1 : 0;
    }
    EXPECT_GT(light, 300);
}

// The moved colour blurred along 30 degrees, about 12 pixels to each side along x (14 along the
// line): a pixel whose band along the line (18 pixels to each side, 2 across) lies inside the
// shape keeps the colour and one whose band lies outside it keeps the border, within the Rgba8
// passes' few levels; with wrapping the image repeats, without it the band must stay inside the
// image. A pixel on the shape's right edge lies between the two.
TEST_F(RenderToolTest, DirectionalBlurSample) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("directional_blur: rendered 2 output(s)"), std::string::npos) << result.output;
    const Rgba colour = {toByte(0.9f), toByte(0.45f), toByte(0.1f), 255};
    const Rgba border = {truncByte(0.2f), truncByte(0.4f), truncByte(0.8f), 255};
    constexpr int kSide = 256;
    const double ux = std::cos(3.14159265358979323846 / 6.0), uy = std::sin(3.14159265358979323846 / 6.0);
    for (const char* name : {"directional_blur_1.png", "directional_blur_2.png"}) {
        SCOPED_TRACE(name);
        const bool wraps = std::string(name) == "directional_blur_1.png";
        const Png png = loadPng(sampleSet().out() / name);
        ASSERT_EQ(png.width, kSide);
        ASSERT_EQ(png.height, kSide);
        ASSERT_EQ(png.channels, 4);
        int judged[2] = {};
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // The band 18 pixels to each side along the line and 2 across it.
                int inside = 0, outside = 0, beyond = 0;
                for (int t = -36; t <= 36; ++t) {
                    for (int n = -2; n <= 2; ++n) {
                        int sx = int(std::floor(x + 0.5 + 0.5 * t * ux - n * uy));
                        int sy = int(std::floor(y + 0.5 + 0.5 * t * uy + n * ux));
                        if (sx < 0 || sy < 0 || sx >= kSide || sy >= kSide) {
                            ++beyond;
                            sx = (sx + kSide) % kSide;
                            sy = (sy + kSide) % kSide;
                        }
                        ++(inMovedShape(sx, sy, kSide, kSide) ? inside : outside);
                    }
                }
                if ((!wraps && beyond > 0) || (inside > 0 && outside > 0)) continue;
                const Rgba& expected = inside > 0 ? colour : border;
                const Rgba got = rgbaAt(png, x, y);
                for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], expected[c], 3) << x << ", " << y << " channel " << c;
                ++judged[inside > 0 ? 0 : 1];
            }
        }
        EXPECT_GT(judged[0], 10000);
        EXPECT_GT(judged[1], 5000);
        const Rgba edge = rgbaAt(png, 192, 100);
        EXPECT_GT(edge[2], colour[2] + 20);
        EXPECT_LT(edge[2], border[2] - 20);
    }
}

// A block of one colour decodes within a few levels of it: the 565 endpoints and the thirds
// between them.
constexpr int kBlockColourError = 4;

// Bc3 and Bc1 chains of a translucent colour on a translucent border: level 0 decoded, the levels
// counted; Bc3's alpha ramp is exact for blocks of one value, Bc1 decodes opaque.
TEST_F(RenderToolTest, BlockChainSample) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("block_chain_1.png (256 x 256, format 0x0d, level 0 of 9)"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("block_chain_2.png (256 x 256, format 0x01, level 0 of 9)"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("uniform_color.png (256 x 128, format 0x00)\n"), std::string::npos) << result.output;

    const Rgba colour = {toByte(0.2f), toByte(0.6f), toByte(0.4f), toByte(0.6f)};
    const Rgba border = {truncByte(1.0f), truncByte(0.8f), truncByte(0.0f), truncByte(0.2f)};
    for (const char* name : {"block_chain_1.png", "block_chain_2.png"}) {
        SCOPED_TRACE(name);
        const bool bc1 = std::string(name) == "block_chain_2.png";
        const Png png = loadPng(sampleSet().out() / name);
        ASSERT_EQ(png.width, 256);
        ASSERT_EQ(png.height, 256);
        ASSERT_EQ(png.channels, 4);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const Rgba& expected = inMovedShape(x, y, 256, 256) ? colour : border;
                const uint8_t* p = png.at(x, y);
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], expected[c], kBlockColourError) << x << ", " << y;
                ASSERT_EQ(p[3], bc1 ? 255 : expected[3]) << x << ", " << y;
            }
        }
    }
}

// Output 1: 32 bands of 8 rows, band i of colour (20 + 230 t, 30 + 110 t, 90 - 70 t), t = i / 31,
// over every column. Output 2: the same with stars drawn over it, every pixel either the gradient's
// or one of the stars' colours.
TEST_F(RenderToolTest, ShapeSample) {
    const ToolRun& result = sampleSet().result();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("shapes: rendered 2 output(s)"), std::string::npos) << result.output;
    const Png sky = loadPng(sampleSet().out() / "shapes_1.png");
    const Png night = loadPng(sampleSet().out() / "shapes_2.png");
    for (const Png* png : {&sky, &night}) {
        ASSERT_EQ(png->width, 256);
        ASSERT_EQ(png->height, 256);
        ASSERT_EQ(png->channels, 4);
    }
    const std::vector<Rgba> starColours = {{255, 255, 255, 255}, {255, 250, 200, 255}, {255, 240, 150, 255},
                                           {255, 230, 120, 255}, {255, 255, 220, 255}, {255, 220, 100, 255},
                                           {255, 250, 230, 255}, {255, 210, 60, 255}};
    int starPixels = 0;
    for (int y = 0; y < 256; ++y) {
        const float t = float(y / 8) / 31.0f;
        const Rgba band = {uint8_t(20 + 230 * t), uint8_t(30 + 110 * t), uint8_t(90 - 70 * t), 255};
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(rgbaAt(sky, x, y), band) << x << ", " << y;
            const Rgba pixel = rgbaAt(night, x, y);
            if (pixel == band) continue;
            ASSERT_NE(std::find(starColours.begin(), starColours.end(), pixel), starColours.end()) << x << ", " << y;
            ++starPixels;
        }
    }
    EXPECT_GT(starPixels, 1500);
    // The centre of the largest star, at (0.5, 0.78).
    EXPECT_EQ(rgbaAt(night, 128, 199), (Rgba{255, 210, 60, 255}));
}

// A graph file with two image outputs of different formats, one PNG for each.
TEST_F(RenderToolTest, RendersAGraphFile) {
    tools::GraphBuilder builder;
    tools::UniformColorNode colour;
    colour.head.log2Width = 5;
    colour.head.log2Height = 4;
    colour.color = true;
    colour.value = tools::ParamValue::constantFloats({0.25f, 1.5f, -2.0f, 0.75f});
    builder.addNode(tools::encodeUniformColorNode(colour));
    tools::UniformColorNode gray;
    gray.head.log2Width = 4;
    gray.head.log2Height = 4;
    gray.value = tools::ParamValue::constantFloats({0.5f});
    builder.addNode(tools::encodeUniformColorNode(gray));
    builder.addOutput(7, 0, 0x00 /* Rgba8 */, 5 /* image */, 1);
    builder.addOutput(9, 1, 0x1C /* L16 */, 5, 1);
    writeFile(dir_ / "sample.graph", builder.build().bytes());

    const ToolRun result = run((dir_ / "sample.graph").string());
    ASSERT_EQ(result.status, 0) << result.output;
    const float expected[4] = {0.25f, 1.0f, 0.0f, 0.75f};
    expectUniformPng(dir_ / "out" / "sample_7.png", 32, 16, expected);

    // 0.5 is 16384 in 15 bits, 32768 widened to 16 bits: the high byte 128.
    int w = 0;
    int h = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load((dir_ / "out" / "sample_9.png").c_str(), &w, &h, &channels, 0), stbi_image_free);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    ASSERT_EQ(channels, 1);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(pixels.get()[i], 128) << "pixel " << i;
}

// --input 2=IMAGE feeds the image input of id 2 (the graph's second input) of a graph file: a
// 64 x 32 colour image input node of that size gives the PNG's pixels back. A missing image, a
// malformed option, the id of an input that takes no image and --input without a graph are refused.
TEST_F(RenderToolTest, FeedsAnImageInputFromAPng) {
    constexpr int kWidth = 64, kHeight = 32;
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + (i >> 8));
    const fs::path png = dir_ / "picture.png";
    ASSERT_NE(stbi_write_png(png.c_str(), kWidth, kHeight, 4, picture.data(), kWidth * 4), 0);

    tools::GraphBuilder builder;
    tools::ImageInputNode node;
    node.head.log2Width = 6;
    node.head.log2Height = 5;
    node.color = true;
    node.fromValues = true;
    node.index = 18;
    builder.addNode(tools::encodeImageInputNode(node));
    builder.addInput(1, VelnorathTypeFloat, 16, {});
    builder.addInput(2, VelnorathTypeImage, 18, {0});
    builder.addOutput(3, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    writeFile(dir_ / "input.graph", builder.build().bytes());

    const ToolRun result = run("--input 2=" + png.string() + " " + (dir_ / "input.graph").string());
    ASSERT_EQ(result.status, 0) << result.output;
    const Png out = loadPng(dir_ / "out" / "input.png");
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, kHeight);
    ASSERT_EQ(out.channels, 4);
    EXPECT_EQ(out.pixels, picture);

    const ToolRun missing = run("--input 2=" + (dir_ / "none.png").string() + " " + (dir_ / "input.graph").string());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("cannot read the image"), std::string::npos) << missing.output;
    const ToolRun noIndex = run("--input " + png.string() + " " + (dir_ / "input.graph").string());
    EXPECT_NE(noIndex.status, 0);
    EXPECT_NE(noIndex.output.find("usage"), std::string::npos) << noIndex.output;
    const ToolRun noGraph = run("--input 2=" + png.string());
    EXPECT_NE(noGraph.status, 0);
    fs::remove(dir_ / "out" / "input.png");
    const ToolRun notImage = run("--input 1=" + png.string() + " " + (dir_ / "input.graph").string());
    EXPECT_NE(notImage.status, 0);
    EXPECT_NE(notImage.output.find("input 1 is a float input: set it with --set 1=v[,v,v,v]"), std::string::npos)
        << notImage.output;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "input.png"));
}

// Every block format code of a graph file, from one 32 x 16 pattern (a colour over x < 24, y < 12,
// block-aligned, on a border): each PNG is level 0 decoded, in the format's channels.
TEST_F(RenderToolTest, BlockFormatsOfAGraphFile) {
    // What a decoded channel k of a pixel of colour e must be.
    enum Rule { Colour, Exact, FourBitAlpha, Opaque, Zero };
    const struct {
        uint32_t id;
        uint16_t code;
        uint8_t levels;
        int channels;
        std::array<Rule, 4> rules;
    } cases[] = {
        {1, 0x01, 1, 4, {Colour, Colour, Colour, Opaque}},        // Bc1
        {2, 0x05, 1, 4, {Colour, Colour, Colour, FourBitAlpha}},  // Bc2
        {3, 0x09, 1, 4, {Colour, Colour, Colour, FourBitAlpha}},  // Bc2
        {4, 0x0D, 3, 4, {Colour, Colour, Colour, Exact}},         // Bc3, three levels
        {5, 0x11, 1, 4, {Colour, Colour, Colour, Exact}},         // Bc3
        {6, 0x19, 1, 1, {Exact}},                                 // Bc4: red
        {7, 0x15, 0, 3, {Exact, Exact, Zero}},                    // Bc5: red, green; the full chain
    };
    tools::GraphBuilder builder;
    tools::UniformColorNode colour;
    colour.head.log2Width = 5;
    colour.head.log2Height = 4;
    colour.color = true;
    colour.value = tools::ParamValue::constantFloats({0.2f, 0.6f, 0.4f, 0.6f});
    const uint32_t source = builder.addNode(tools::encodeUniformColorNode(colour));
    tools::TransformNode move;
    move.head = colour.head;
    move.color = true;
    move.input = source;
    move.matrixSelector = 1;
    move.matrix = tools::ParamValue::constantFloats({1, 0, 0, 1});
    move.offsetSelector = 1;
    move.offset = tools::ParamValue::constantFloats({0.25f, 0.25f});
    move.borderSelector = 1;
    move.border = tools::ParamValue::constantFloats({1.0f, 0.8f, 0.0f, 0.2f});
    const uint32_t pattern = builder.addNode(tools::encodeTransformNode(move), {source});
    for (const auto& c : cases) builder.addOutput(c.id, pattern, uint16_t(c.code), 5 /* image */, c.levels);
    writeFile(dir_ / "blocks.graph", builder.build().bytes());

    const ToolRun result = run((dir_ / "blocks.graph").string());
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("blocks_4.png (32 x 16, format 0x0d, level 0 of 3)"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("blocks_7.png (32 x 16, format 0x15, level 0 of 6)"), std::string::npos)
        << result.output;
    const Rgba inside = {toByte(0.2f), toByte(0.6f), toByte(0.4f), toByte(0.6f)};
    const Rgba outside = {truncByte(1.0f), truncByte(0.8f), truncByte(0.0f), truncByte(0.2f)};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.code);
        const Png png = loadPng(dir_ / "out" / ("blocks_" + std::to_string(c.id) + ".png"));
        ASSERT_EQ(png.width, 32);
        ASSERT_EQ(png.height, 16);
        ASSERT_EQ(png.channels, c.channels);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) {
                const Rgba& e = x < 24 && y < 12 ? inside : outside;
                for (int k = 0; k < c.channels; ++k) {
                    const int v = png.at(x, y)[k];
                    switch (c.rules[k]) {
                        case Colour:
                            ASSERT_NEAR(v, e[k], kBlockColourError) << x << ", " << y << " channel " << k;
                            break;
                        case Exact:
                            ASSERT_EQ(v, e[k]) << x << ", " << y << " channel " << k;
                            break;
                        case FourBitAlpha:
                            ASSERT_EQ(v, (e[k] >> 4) * 17) << x << ", " << y;
                            break;
                        case Opaque:
                            ASSERT_EQ(v, 255) << x << ", " << y;
                            break;
                        case Zero:
                            ASSERT_EQ(v, 0) << x << ", " << y << " channel " << k;
                            break;
                    }
                }
            }
        }
    }
}

TEST_F(RenderToolTest, RefusesBadFiles) {
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.value = tools::ParamValue::constantFloats({0.5f});
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, 0x00, 5, 1);
    const tools::GraphBlob blob = builder.build();
    writeFile(dir_ / "truncated.graph", blob.prefix(blob.size() / 2).bytes());
    writeFile(dir_ / "empty.graph", {});
    tools::GraphBlob wrongVersion = blob;
    wrongVersion.poke16(wrongVersion.headerField(tools::HeaderField::LevelWord), 0x1234);
    writeFile(dir_ / "level.graph", wrongVersion.bytes());

    for (const char* name : {"truncated.graph", "empty.graph", "level.graph"}) {
        SCOPED_TRACE(name);
        const ToolRun result = run((dir_ / name).string());
        EXPECT_NE(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("error code"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir_ / "out" / (fs::path(name).stem().string() + ".png")));
    }
    const ToolRun missing = run((dir_ / "missing.graph").string());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("cannot read"), std::string::npos) << missing.output;
}

// ---- The block decoder on hand-made blocks ----------------------------------------------------------
// Pixel k = 4 j + x of a block; palettes worked out by hand from the 565 endpoints (31 and 63
// widen to 255) and the rounded thirds, halves, sevenths and fifths between them.

struct DecodedPixel {
    uint32_t x, y;
    std::vector<uint8_t> value;
};

struct DecodeCase {
    const char* name;
    tools::BlockFormat format;
    uint32_t width, height;
    tools::Bytes blocks;
    std::vector<DecodedPixel> pixels;
};

std::vector<DecodeCase> decodeCases() {
    using tools::BlockFormat;
    // A BC4 block of one value: both endpoints, every code 0.
    const auto flat = [](uint8_t v) { return tools::Bytes{v, v, 0, 0, 0, 0, 0, 0}; };
    tools::Bytes grid;  // 2 x 2 blocks of 10, 20 (right), 30, 40 (second block row)
    for (uint8_t v : {10, 20, 30, 40}) {
        const tools::Bytes b = flat(v);
        grid.insert(grid.end(), b.begin(), b.end());
    }
    return {
        // Red > dark purple (8, 0, 8): four colours, the thirds rounded to nearest; codes 0, 1, 2, 3
        // for pixels 0-3, then 0.
        {"Bc1FourColours",
         BlockFormat::Bc1,
         4,
         4,
         {0x00, 0xF8, 0x01, 0x08, 0xE4, 0, 0, 0},
         {{0, 0, {255, 0, 0, 255}},
          {1, 0, {8, 0, 8, 255}},
          {2, 0, {173, 0, 3, 255}},
          {3, 0, {90, 0, 5, 255}},
          {3, 3, {255, 0, 0, 255}}}},
        // Blue < red: three colours, the half way point and transparent black.
        {"Bc1ThreeColours",
         BlockFormat::Bc1,
         4,
         4,
         {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0},
         {{0, 0, {0, 0, 255, 255}}, {1, 0, {255, 0, 0, 255}}, {2, 0, {128, 0, 128, 255}}, {3, 0, {0, 0, 0, 0}}}},
        // Equal endpoints are three-colour mode too: code 3 of pixel 4 (row 1) is transparent.
        {"Bc1EqualEndpoints",
         BlockFormat::Bc1,
         4,
         4,
         {0xE0, 0x07, 0xE0, 0x07, 0, 0x03, 0, 0},
         {{0, 0, {0, 255, 0, 255}}, {0, 1, {0, 0, 0, 0}}}},
        // Explicit alpha, the even pixel in the low nibble; the colour half is four-colour even with
        // colour0 < colour1.
        {"Bc2",
         BlockFormat::Bc2,
         4,
         4,
         {0x3C, 0, 0, 0, 0, 0, 0, 0xF0, 0x1F, 0x00, 0x00, 0xF8, 0x0B, 0, 0, 0},
         {{0, 0, {170, 0, 85, 204}}, {1, 0, {85, 0, 170, 51}}, {3, 3, {0, 0, 255, 255}}}},
        // e0 > e1: eight values; code 2 is 6/7 of 255, code 7 1/7.
        {"Bc3EightValues",
         BlockFormat::Bc3,
         4,
         4,
         {255, 0, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{0, 0, {0, 0, 0, 219}}, {1, 0, {0, 0, 0, 36}}, {2, 0, {0, 0, 0, 255}}}},
        // e0 <= e1: six values, 0 and 255; pixel 0-3 codes 2, 5, 6, 7; pixel 5 code 1 straddles bytes
        // 3 and 4; pixel 15 code 7 in the top bits of byte 7.
        {"Bc4SixValues",
         BlockFormat::Bc4,
         4,
         4,
         {0, 255, 0xAA, 0x8F, 0, 0, 0, 0xE0},
         {{0, 0, {51}}, {1, 0, {204}}, {2, 0, {0}}, {3, 0, {255}}, {1, 1, {255}}, {3, 3, {255}}, {0, 1, {0}}}},
        // Red ramp at code 0, green ramp at code 1 (0b001 in every 3-bit field), blue 0.
        {"Bc5",
         BlockFormat::Bc5,
         4,
         4,
         {200, 100, 0, 0, 0, 0, 0, 0, 10, 20, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24},
         {{0, 0, {200, 20, 0}}, {3, 3, {200, 20, 0}}}},
        // Blocks row-major, two per row.
        {"BlockOrder",
         BlockFormat::Bc4,
         8,
         8,
         grid,
         {{0, 0, {10}}, {3, 3, {10}}, {4, 0, {20}}, {7, 3, {20}}, {0, 4, {30}}, {7, 7, {40}}}},
        // 6 x 6 still takes 2 x 2 blocks; their pixels past the edge are dropped.
        {"PartialBlocks", BlockFormat::Bc4, 6, 6, grid, {{3, 3, {10}}, {5, 0, {20}}, {0, 5, {30}}, {5, 5, {40}}}},
    };
}

TEST(RenderBlockDecodeTest, DecodesHandMadeBlocks) {
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.blocks.size(), tools::blockLevelBytes(c.format, c.width, c.height));
        const int channels = tools::decodedChannels(c.format);
        const std::vector<uint8_t> pixels = tools::decodeBlockLevel(c.format, c.blocks.data(), c.width, c.height);
        ASSERT_EQ(pixels.size(), size_t(c.width) * c.height * channels);
        for (const DecodedPixel& p : c.pixels) {
            ASSERT_EQ(p.value.size(), size_t(channels));
            const uint8_t* got = pixels.data() + (size_t(p.y) * c.width + p.x) * channels;
            EXPECT_EQ(std::vector<uint8_t>(got, got + channels), p.value) << p.x << ", " << p.y;
        }
    }
}

TEST(RenderBlockDecodeTest, FormatCodes) {
    using tools::BlockFormat;
    const struct {
        uint32_t code;
        std::optional<BlockFormat> format;
    } cases[] = {
        {0x01, BlockFormat::Bc1}, {0x05, BlockFormat::Bc2}, {0x09, BlockFormat::Bc2}, {0x0D, BlockFormat::Bc3},
        {0x11, BlockFormat::Bc3}, {0x19, BlockFormat::Bc4}, {0x15, BlockFormat::Bc5}, {0xA1, BlockFormat::Bc1},
        {0x00, std::nullopt},     {0x0C, std::nullopt},     {0x40, std::nullopt},     {0x02, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::blockFormatOf(c.code), c.format) << std::hex << c.code;
}

}  // namespace
