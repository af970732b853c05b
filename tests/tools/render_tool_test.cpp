// The render tool run as the host runs it: the sample graphs into a temporary folder, read back
// and checked pixel by pixel against the colours computed here; a compiled graph file given on
// the command line; and files it must refuse with an error code.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;

struct ToolRun {
    int status;
    std::string output;
};

class RenderToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               (std::string("velnorath-render-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    ToolRun run(const std::string& arguments) const {
        const std::string command =
            std::string(VELNORATH_RENDER_TOOL) + " -o " + (dir_ / "out").string() + " " + arguments + " 2>&1";
        ToolRun result{-1, {}};
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) return result;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) != 0) result.output.append(buffer, n);
        result.status = pclose(pipe.release());
        return result;
    }

    void writeFile(const fs::path& path, const tools::Bytes& bytes) const {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    fs::path dir_;
};

uint8_t toByte(float v) { return uint8_t(std::floor((v > 0 ? (v < 1 ? v : 1) : 0) * 255.0f + 0.5f)); }

// Every pixel of the PNG is the RGBA colour (each channel of the float colour rounded as the
// engine's Rgba8 working format does).
void expectUniformPng(const fs::path& path, int width, int height, const float colour[4]) {
    SCOPED_TRACE(path.string());
    int w = 0;
    int h = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &w, &h, &channels, 0), stbi_image_free);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    ASSERT_EQ(channels, 4);
    const uint8_t expected[4] = {toByte(colour[0]), toByte(colour[1]), toByte(colour[2]), toByte(colour[3])};
    for (int i = 0; i < w * h; ++i) {
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(pixels.get()[4 * i + k], expected[k]) << "pixel " << i << " channel " << k;
    }
}

TEST_F(RenderToolTest, RendersTheSamples) {
    const ToolRun result = run("");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.rfind("velnorath ", 0), 0u) << result.output;  // the version report comes first
    EXPECT_NE(result.output.find("processor features"), std::string::npos);
    EXPECT_NE(result.output.find(" ms"), std::string::npos);

    // The sample colours of the tool.
    const float uniform[4] = {0.9f, 0.45f, 0.1f, 1.0f};
    const float first[4] = {0.1f, 0.6f, 0.9f, 1.0f};
    const float second[4] = {1.0f, 0.2f, 0.6f, 0.5f};
    expectUniformPng(dir_ / "out" / "uniform_color.png", 256, 128, uniform);
    expectUniformPng(dir_ / "out" / "dynamic_color_0.png", 128, 128, first);
    expectUniformPng(dir_ / "out" / "dynamic_color_1.png", 128, 128, second);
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

}  // namespace
