// The render tool's options run end to end on graphs written by the graph builder: inputs set by
// id (numbers, an image, a font) and seen in the numeric outputs, the pixels and the listing; the
// refusals of unknown ids, bad values and files that are not compiled graphs; the node size cap,
// the output formats and full mip chains, the worker count; the progress (plain lines through a
// pipe, one line rewritten on a terminal) and the timing table; and the help.
#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include "tools/render_tool_fixture.h"

// A private stb_image_write for the PNG files the tests feed the tool.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "support/text_fonts.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;
using namespace velnorath::render_tool_test;

uint32_t bits(float v) {
    uint32_t word = 0;
    std::memcpy(&word, &v, 4);
    return word;
}

// Runs of spaces made one, so that a listing or table line can be found without its padding.
std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Inputs 7 (float3, words 16-18), 9 (int2, words 20-21, read by no node) and 2 (float4, words
// 24-27). Node 0, a value program, copies words 16-18 to the numeric output 1 (float3); node 1, a
// 64 x 32 colour node, takes its colour from words 24-27 (image output 3, Rgba8).
tools::GraphBlob valuesGraph() {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    tools::ParameterProgramNode program;
    program.valueCount = 3;
    program.programEntry = code.copyValueWords(16, 3);
    builder.addNode(tools::encodeParameterProgramNode(program));
    tools::UniformColorNode colour;
    colour.head.log2Width = 6;
    colour.head.log2Height = 5;
    colour.color = true;
    colour.value = tools::ParamValue::dynamic(code.copyValueWords(24, 4));
    builder.addNode(tools::encodeUniformColorNode(colour));
    builder.addInput(7, VelnorathTypeFloat3, 16, {0});
    builder.addInput(9, VelnorathTypeInt2, 20, {});
    builder.addInput(2, VelnorathTypeFloat4, 24, {1});
    builder.addOutput(1, 0, 0, VelnorathTypeFloat3);
    builder.addOutput(3, 1, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.setInitialValues(
        {bits(0.5f), bits(1.0f), bits(2.0f), 0, 3, uint32_t(-4), 0, 0, bits(0.2f), bits(0.4f), bits(0.6f), bits(1.0f)});
    builder.setCode(code.code());
    return builder.build();
}

// Image input 5 (words 16-17) read by a 64 x 32 colour image input node (image output 3, Rgba8),
// and image input 6 (words 18-19) that no node reads.
tools::GraphBlob imageGraph() {
    tools::GraphBuilder builder;
    tools::ImageInputNode node;
    node.head.log2Width = 6;
    node.head.log2Height = 5;
    node.color = true;
    node.fromValues = true;
    node.index = 16;
    builder.addNode(tools::encodeImageInputNode(node));
    builder.addInput(5, VelnorathTypeImage, 16, {0});
    builder.addInput(6, VelnorathTypeImage, 18, {});
    builder.addOutput(3, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

// A 128 x 128 gray text node: "velnorath" in 0.9 over 0.25, its font from font input 4 (words
// 16-17); L8 output 1.
tools::GraphBlob fontGraph() {
    tools::GraphBuilder builder;
    tools::TextNode node;
    node.head.log2Width = 7;
    node.head.log2Height = 7;
    node.text = 1;  // the text's offset is set once the resource has its place
    node.fontFromValues = true;
    node.font = 16;
    node.background = tools::ParamValue::constantFloats({0.25f});
    node.textColor = tools::ParamValue::constantFloats({0.9f});
    node.textOrigin = tools::ParamValue::constantFloats({0.05f, 0.4f});
    node.fontSize = tools::ParamValue::constantFloats({0.15f});
    const uint32_t text = builder.addNode(tools::encodeTextNode(node));
    const std::string word = "velnorath";
    const uint32_t resource =
        builder.addResource(tools::encodeTextData(std::vector<uint32_t>(word.begin(), word.end())));
    builder.addInput(4, VelnorathTypeFont, 16, {text});
    builder.addOutput(1, text, VelnorathFormatL8, VelnorathTypeImage, 1);
    tools::GraphBlob blob = builder.build();
    blob.poke32(blob.nodeRecordOffset(text) + 8, uint32_t(blob.resourceOffset(resource)));
    return blob;
}

// Two 32 x 16 uniform nodes: colour (0.2, 0.4, 0.6, 0.8) as output 1 (Rgba8) and gray 0.5 as
// output 2 (L8), one level each.
tools::GraphBlob formatsGraph() {
    tools::GraphBuilder builder;
    tools::UniformColorNode colour;
    colour.head.log2Width = 5;
    colour.head.log2Height = 4;
    colour.color = true;
    colour.value = tools::ParamValue::constantFloats({0.2f, 0.4f, 0.6f, 0.8f});
    builder.addNode(tools::encodeUniformColorNode(colour));
    tools::UniformColorNode gray;
    gray.head = colour.head;
    gray.value = tools::ParamValue::constantFloats({0.5f});
    builder.addNode(tools::encodeUniformColorNode(gray));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, 1, VelnorathFormatL8, VelnorathTypeImage, 1);
    return builder.build();
}

class RenderOptionsTest : public RenderToolTest {
protected:
    std::string graph(const char* name, const tools::GraphBlob& blob) const {
        writeFile(dir_ / name, blob.bytes());
        return (dir_ / name).string();
    }

    // The PNG files the last run left in the output folder (or in another folder).
    std::vector<std::string> writtenFiles() const { return writtenFiles(dir_ / "out"); }
    static std::vector<std::string> writtenFiles(const fs::path& folder) {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        return names;
    }
};

// Every pixel of the PNG has the given channel values.
void expectUniform(const Png& png, int width, int height, const std::vector<uint8_t>& channels, int tolerance = 0) {
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, height);
    ASSERT_EQ(png.channels, int(channels.size()));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (size_t k = 0; k < channels.size(); ++k) {
                ASSERT_NEAR(png.at(x, y)[k], channels[k], tolerance) << x << ", " << y << " channel " << k;
            }
        }
    }
}

TEST_F(RenderOptionsTest, SetsInputsByIdAndTheRenderUsesThem) {
    const std::string values = graph("values.graph", valuesGraph());

    // The graph's own values first.
    ToolRun result = run(values);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "  output 1 (float3) = 0.5, 1, 2\n")) << result.output;
    expectUniform(loadPng(dir_ / "out" / "values.png"), 64, 32, {toByte(0.2f), toByte(0.4f), toByte(0.6f), 255});

    // The numbers reach the value program's output and the colour node; a later --set of an id
    // overrides an earlier one; int inputs take whole numbers, in hexadecimal too.
    result = run("--set 7=9,9,9 --set 2=0.1,0.6,0.9,1 --set 9=-3,0x10 --set 7=0.25,-2,1.5 " + values);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    for (const char* line :
         {"input 7 (float3) = 9, 9, 9\n", "input 2 (float4) = 0.1, 0.6, 0.9, 1\n", "input 9 (int2) = -3, 16\n",
          "input 7 (float3) = 0.25, -2, 1.5\n", "  output 1 (float3) = 0.25, -2, 1.5\n"}) {
        EXPECT_TRUE(contains(result.output, line)) << line << result.output;
    }
    expectUniform(loadPng(dir_ / "out" / "values.png"), 64, 32, {toByte(0.1f), toByte(0.6f), toByte(0.9f), 255});
}

TEST_F(RenderOptionsTest, ListsInputsAndOutputsAndRendersNothing) {
    const std::string values = graph("values.graph", valuesGraph());
    ToolRun result = run("--list " + values);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    std::string text = squeezed(result.output);
    for (const std::string& line : std::vector<std::string>{
             values + ": 3 input(s), 2 output(s); graph format 14, target 19\n", " inputs:\n id type value\n",
             " 7 float3 0.5, 1, 2\n", " 9 int2 3, -4\n", " 2 float4 0.2, 0.4, 0.6, 1\n",
             " outputs:\n id type size format levels\n", " 1 float3\n", " 3 image 64 x 32 rgba8 1\n"}) {
        EXPECT_TRUE(contains(text, line)) << line << result.output;
    }
    EXPECT_FALSE(contains(result.output, "nodes (")) << "no render";
    EXPECT_FALSE(fs::exists(dir_ / "out")) << "no output folder";

    // The values given are applied before the listing.
    result = run("--set 7=0.25,-2,1.5 --set 9=8,-9 --list " + values);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    text = squeezed(result.output);
    EXPECT_TRUE(contains(text, " 7 float3 0.25, -2, 1.5\n")) << result.output;
    EXPECT_TRUE(contains(text, " 9 int2 8, -9\n")) << result.output;

    // An image input gives the size and format its node expects; one no node reads says so. The
    // full chain and an output without a fixed size read as such.
    tools::GraphBlob image = imageGraph();
    result = run("--list " + graph("image.graph", image));
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    text = squeezed(result.output);
    EXPECT_TRUE(contains(text, " 5 image expects 64 x 32 rgba8\n")) << result.output;
    EXPECT_TRUE(contains(text, " 6 image no node reads it\n")) << result.output;
    image.poke16(image.outputFieldOffset(0, tools::OutputField::FormatWord), uint16_t(VelnorathFormatBc3 << 4));
    image.poke8(image.outputFieldOffset(0, tools::OutputField::Flags), 0x80);
    result = run("--list " + graph("chain.graph", image));
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(squeezed(result.output), " 3 image no fixed size bc3 full chain\n")) << result.output;
}

TEST_F(RenderOptionsTest, RefusesUnknownIdsAndBadValuesInWords) {
    const std::string values = graph("values.graph", valuesGraph());
    const std::string image = graph("image.graph", imageGraph());
    const std::string font = graph("font.graph", fontGraph());
    const std::string none = graph("none.graph", [] {
        tools::GraphBuilder builder;
        builder.addNode(tools::encodeUniformColorNode(tools::UniformColorNode{}));
        builder.addOutput(1, 0, VelnorathFormatL8, VelnorathTypeImage, 1);
        return builder.build();
    }());
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {"--set 99=1 " + values, "--set 99=1: the graph has no input of id 99 (its inputs: 7, 9, 2)"},
        {"--set 1=1 " + none, "--set 1=1: the graph has no input of id 1 (it has no inputs)"},
        {"--input 99=x.png " + values, "the graph has no input of id 99"},
        {"--set 7=1,2 " + values, "--set 7=1,2: a float3 input takes 3 values, not 2"},
        {"--set 7=1,x,3 " + values, "--set 7=1,x,3: 'x' is not a finite number"},
        {"--set 7=1,nan,3 " + values, "'nan' is not a finite number"},
        {"--set 9=1.5,2 " + values, "--set 9=1.5,2: '1.5' is not a whole number that fits 32 bits"},
        {"--set 9=3000000000,1 " + values, "'3000000000' is not a whole number"},
        {"--set 5=1 " + image, "--set 5=1: it is an image input: give it a file with --input ID=FILE"},
        {"--set 4=1 " + font, "it is a font input: give it a file"},
        {"--input 7=a.png " + values, "--input 7=a.png: input 7 is a float3 input: set it with --set 7=v[,v,v,v]"},
        {"--format 42=bc1 " + values, "--format 42=bc1: the graph has no output of id 42 (its outputs: 1, 3)"},
        {"--format 1=bc1 " + values, "--format 1=bc1: output 1 is a float3 output, not an image"},
        {"--size 100 " + values, "--size 100: a size is N or WxH, each side a power of two"},
        {"--workers 33 " + values, "--workers 33: the worker count is a whole number from 1 to 32"},
        {"--format bc6 " + values, "--format bc6: unknown format 'bc6'"},
        {"--frobnicate " + values, "unknown option --frobnicate"},
        {values + " " + image, "two graphs given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun result = run(c.arguments);
        EXPECT_EQ(exitStatus(result), 2) << result.output;
        EXPECT_TRUE(contains(result.output, c.says)) << result.output;
        EXPECT_TRUE(writtenFiles().empty()) << "nothing rendered";
    }
}

TEST_F(RenderOptionsTest, RefusesFilesThatAreNotCompiledGraphs) {
    const std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
    ASSERT_NE(stbi_write_png((dir_ / "picture.png").c_str(), 16, 16, 4, pixels.data(), 64), 0);
    writeFile(dir_ / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    tools::GraphBlob target = formatsGraph();
    target.poke16(target.headerWordOffset(), 0x488E);  // target 18
    writeFile(dir_ / "target.graph", target.bytes());
    fs::create_directories(dir_ / "folder.graph");
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        // A PNG's first bytes pass the header word's marker bits and name format version 9.
        {dir_ / "picture.png",
         "not a compiled graph this engine reads: its header word names format version 9, not 14 (error code 4, "
         "FormatVersionMismatch)"},
        {dir_ / "notes.txt", "not a compiled graph: its header word is wrong (error code 2, BadDataHeader)"},
        {dir_ / "target.graph", "its header word names target 18, not 19 (error code 3, TargetMismatch)"},
        {dir_ / "folder.graph", "cannot read the graph: not a regular file"},
        {"/dev/zero", "cannot read the graph: not a regular file"},
        {dir_ / "missing.graph", "cannot read the graph: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const ToolRun result = run(c.path.string());
        EXPECT_EQ(exitStatus(result), 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.path.string() + ": ")) << result.output;
        EXPECT_TRUE(contains(result.output, c.says)) << result.output;
        EXPECT_TRUE(writtenFiles().empty());
    }
}

TEST_F(RenderOptionsTest, SizeCapsTheNodes) {
    const std::string values = graph("values.graph", valuesGraph());
    const std::vector<uint8_t> colour = {toByte(0.2f), toByte(0.4f), toByte(0.6f), 255};
    const struct {
        const char* size;
        int width, height;
    } cases[] = {{"16", 16, 16},
                 {"32x16", 32, 16},
                 {"128", 64, 32},
                 {"32768", 64, 32},
                 // Node images have at least 16 pixels a side: a smaller cap gives 16.
                 {"1", 16, 16},
                 {"32x8", 32, 16},
                 {"1x32768", 16, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const ToolRun result = run(std::string("--size ") + c.size + " " + values);
        ASSERT_EQ(exitStatus(result), 0) << result.output;
        expectUniform(loadPng(dir_ / "out" / "values.png"), c.width, c.height, colour);
    }
}

TEST_F(RenderOptionsTest, FormatsAndFullMipChains) {
    const std::string formats = graph("formats.graph", formatsGraph());
    const std::vector<uint8_t> colour = {toByte(0.2f), toByte(0.4f), toByte(0.6f), toByte(0.8f)};
    const uint8_t gray = 128;  // 0.5 in 15 bits is 16384, narrowed with rounding

    // Output 1 as Rgba16 (the PNG keeps the high bytes), output 2 in its own L8; both with every
    // level down to 1 x 1, each level of a uniform node uniform.
    ToolRun result = run("--mips --format 1=rgba16 " + formats);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "formats_1.png (32 x 16, format 0x10, 6 levels)")) << result.output;
    EXPECT_TRUE(contains(result.output, "formats_2.png (32 x 16, format 0x0c, 6 levels)")) << result.output;
    EXPECT_TRUE(contains(result.output, "wrote levels 1 to 5 as formats_1_mip1.png to formats_1_mip5.png"));
    for (int level = 0; level < 6; ++level) {
        SCOPED_TRACE(level);
        const std::string suffix = level == 0 ? ".png" : "_mip" + std::to_string(level) + ".png";
        const int width = std::max(32 >> level, 1), height = std::max(16 >> level, 1);
        expectUniform(loadPng(dir_ / "out" / ("formats_1" + suffix)), width, height, colour);
        expectUniform(loadPng(dir_ / "out" / ("formats_2" + suffix)), width, height, {gray});
    }
    EXPECT_EQ(writtenFiles().size(), 12u);

    // Block formats through the whole chain, the levels below 4 x 4 pixels in one block each: Bc5
    // keeps red and green of a uniform colour exactly (and of the gray, spread to RGB).
    fs::remove_all(dir_ / "out");
    result = run("--format bc5 --mips " + formats);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "formats_1.png (32 x 16, format 0x15, 6 levels)")) << result.output;
    for (int level = 0; level < 6; ++level) {
        SCOPED_TRACE(level);
        const std::string suffix = level == 0 ? ".png" : "_mip" + std::to_string(level) + ".png";
        const int width = std::max(32 >> level, 1), height = std::max(16 >> level, 1);
        expectUniform(loadPng(dir_ / "out" / ("formats_1" + suffix)), width, height, {colour[0], colour[1], 0});
        expectUniform(loadPng(dir_ / "out" / ("formats_2" + suffix)), width, height, {gray, gray, 0});
    }

    // A format by id wins over the one for every output; without --mips only level 0 is written.
    fs::remove_all(dir_ / "out");
    result = run("--format l16 --format 2=bc4 " + formats);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "formats_1.png (32 x 16, format 0x1c)\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "formats_2.png (32 x 16, format 0x19)\n")) << result.output;
    EXPECT_EQ(loadPng(dir_ / "out" / "formats_1.png").channels, 1);
    expectUniform(loadPng(dir_ / "out" / "formats_2.png"), 32, 16, {gray});
    EXPECT_EQ(writtenFiles().size(), 2u);

    // Numeric outputs keep their values; the image output takes the format and the chain.
    result = run("--format bc1 --mips " + graph("values.graph", valuesGraph()));
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "  output 1 (float3) = 0.5, 1, 2\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "values.png (64 x 32, format 0x01, 7 levels)")) << result.output;
}

// The sample set on one worker, on 3 and on 32 (each run once, before the tests): the same files
// with the same pixels. One test per worker count, so that the comparisons run side by side.
struct SeveralWorkers {
    const char* workers;
    const char* runName;
};

class RenderOptionsWorkers : public RenderOptionsTest, public testing::WithParamInterface<SeveralWorkers> {};

TEST_P(RenderOptionsWorkers, OneWorkerOrSeveralGiveTheSameImages) {
    const SharedRun& oneWorker = sampleSetOnOneWorker();
    ASSERT_EQ(exitStatus(oneWorker.result()), 0) << oneWorker.result().output;
    EXPECT_TRUE(contains(oneWorker.result().output, "shapes: timing with 1 worker\n")) << oneWorker.result().output;
    std::map<std::string, std::vector<uint8_t>> one;
    for (const std::string& name : writtenFiles(oneWorker.out())) one[name] = loadPng(oneWorker.out() / name).pixels;
    ASSERT_GT(one.size(), 10u);
    const std::string workers = GetParam().workers;
    const SharedRun several(GetParam().runName, "--workers " + workers);
    const ToolRun& result = several.result();
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "shapes: timing with " + workers + " workers\n"));
    EXPECT_EQ(writtenFiles(several.out()).size(), one.size());
    for (const auto& [name, pixels] : one) EXPECT_EQ(loadPng(several.out() / name).pixels, pixels) << name;
}

INSTANTIATE_TEST_SUITE_P(Workers, RenderOptionsWorkers,
                         testing::Values(SeveralWorkers{"3", "sample-set-3-workers"},
                                         SeveralWorkers{"32", "sample-set-32-workers"}),
                         [](const testing::TestParamInfo<SeveralWorkers>& info) {
                             return std::string(info.param.workers);
                         });

// The whitespace-separated words of a line.
std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Megapixels per second printed with one decimal from pixels and a time printed to 1 us.
void expectThroughput(const std::string& printed, double pixels, double milliseconds) {
    const double low = pixels / ((milliseconds + 0.0005) * 1000.0) - 0.05;
    const double high = pixels / (std::max(milliseconds - 0.0005, 1e-9) * 1000.0) + 0.05;
    const double value = std::stod(printed);
    EXPECT_GE(value, low) << printed;
    EXPECT_LE(value, high) << printed;
}

TEST_F(RenderOptionsTest, ProgressLinesAndTheTimingTable) {
    const ToolRun result = run(graph("values.graph", valuesGraph()));
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    // Through a pipe: plain lines, from the first step to the end of the job's two nodes.
    EXPECT_TRUE(contains(result.output,
                         "values: 0 of 2 nodes (0%)\nvalues: 1 of 2 nodes (50%)\nvalues: 2 of 2 nodes (100%)\n"
                         "values: rendered 2 output(s) in "))
        << result.output;
    EXPECT_FALSE(contains(result.output, "\r"));
    EXPECT_FALSE(contains(result.output, "\033"));

    // The table: a heading, each output in the graph's order, the total; the numeric output has a
    // time and no pixels.
    const size_t at = result.output.find("values: timing with every core\n");
    ASSERT_NE(at, std::string::npos) << result.output;
    std::istringstream table(result.output.substr(at));
    std::string line;
    std::getline(table, line);
    std::getline(table, line);
    EXPECT_EQ(wordsOf(line), (std::vector<std::string>{"output", "size", "format", "levels", "ms", "Mpx/s"}));
    std::getline(table, line);
    const std::vector<std::string> numeric = wordsOf(line);
    ASSERT_EQ(numeric.size(), 6u) << line;
    EXPECT_EQ(std::vector<std::string>(numeric.begin(), numeric.begin() + 4),
              (std::vector<std::string>{"1", "-", "float3", "-"}));
    EXPECT_EQ(numeric[5], "-");
    std::getline(table, line);
    const std::vector<std::string> image = wordsOf(line);
    ASSERT_EQ(image.size(), 8u) << line;
    EXPECT_EQ(std::vector<std::string>(image.begin(), image.begin() + 6),
              (std::vector<std::string>{"3", "64", "x", "32", "rgba8", "1"}));
    std::getline(table, line);
    const std::vector<std::string> total = wordsOf(line);
    ASSERT_EQ(total.size(), 3u) << line;
    EXPECT_EQ(total[0], "total");

    const double numericMs = std::stod(numeric[4]), imageMs = std::stod(image[6]), totalMs = std::stod(total[1]);
    EXPECT_GE(numericMs, 0.0);
    EXPECT_GT(imageMs, 0.0);
    EXPECT_LE(numericMs + imageMs, totalMs + 0.002);
    expectThroughput(image[7], 64 * 32, imageMs);
    expectThroughput(total[2], 64 * 32, totalMs);
}

TEST_F(RenderOptionsTest, OneProgressLineRewrittenOnATerminal) {
    const std::string values = graph("values.graph", valuesGraph());
    const std::string out = (dir_ / "out").string();
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(VELNORATH_RENDER_TOOL, VELNORATH_RENDER_TOOL, "-o", out.c_str(), values.c_str(), nullptr);
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof(buffer))) > 0;) text.append(buffer, size_t(n));
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // The terminal turns each line end into "\r\n".
    EXPECT_TRUE(contains(text,
                         "\rvalues: 0 of 2 nodes (0%)\033[K\rvalues: 1 of 2 nodes (50%)\033[K"
                         "\rvalues: 2 of 2 nodes (100%)\033[K\r\nvalues: rendered 2 output(s)"))
        << text;
    EXPECT_FALSE(contains(text, "(0%)\r\n"));
    expectUniform(loadPng(dir_ / "out" / "values.png"), 64, 32, {toByte(0.2f), toByte(0.4f), toByte(0.6f), 255});
}

TEST_F(RenderOptionsTest, FeedsImageAndFontInputsFromFiles) {
    // A file that is no image is refused before anything renders.
    writeFile(dir_ / "fake.png", {'n', 'o', 'p', 'e'});
    ToolRun result = run("--input 5=" + (dir_ / "fake.png").string() + " " + graph("image.graph", imageGraph()));
    EXPECT_EQ(exitStatus(result), 1) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "cannot read the image " + (dir_ / "fake.png").string() + ": not an image stb_image reads"))
        << result.output;
    EXPECT_TRUE(writtenFiles().empty());

    // The font input: without a font the text node draws nothing, with DejaVu Sans it draws the
    // word; a file that is not a font is refused by the engine.
    const std::vector<uint8_t> font = velnorath::test::readFontFile();
    ASSERT_FALSE(font.empty()) << velnorath::test::kDejaVuSansPath << " is missing: run scripts/install-deps.sh";
    const std::string text = graph("font.graph", fontGraph());
    const auto inked = [&] {
        const Png png = loadPng(dir_ / "out" / "font.png");
        EXPECT_EQ(png.width, 128);
        EXPECT_EQ(png.channels, 1);
        int count = 0;
        for (uint8_t v : png.pixels) {
            EXPECT_GE(v, toByte(0.25f) - 1);
            EXPECT_LE(v, toByte(0.9f) + 1);
            count += v > 128 ? 1 : 0;
        }
        return count;
    };
    result = run(text);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_EQ(inked(), 0);
    result = run("--input 4=" + std::string(velnorath::test::kDejaVuSansPath) + " " + text);
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_TRUE(contains(result.output, "input 4 (font) = ")) << result.output;
    EXPECT_GT(inked(), 150);
    fs::remove_all(dir_ / "out");
    result = run("--input 4=" + (dir_ / "fake.png").string() + " " + text);
    EXPECT_EQ(exitStatus(result), 1) << result.output;
    EXPECT_TRUE(contains(result.output, "is not a font the engine can use (error code 34, InputValueRejected)"))
        << result.output;
    EXPECT_TRUE(writtenFiles().empty());
}

TEST_F(RenderOptionsTest, HelpDescribesTheOptionsAndRendersNothing) {
    const ToolRun result = run("--help --workers 0");
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    EXPECT_EQ(result.output.rfind("usage: velnorath-render [options] [GRAPH]\n", 0), 0u) << result.output;
    for (const char* option : {"-o DIR", "--set ID=v[,v,v,v]", "--input ID=FILE", "--size N", "--workers N",
                               "--format NAME", "--format ID=NAME", "--mips", "--list", "--help"}) {
        EXPECT_TRUE(contains(result.output, option)) << option;
    }
    EXPECT_TRUE(writtenFiles().empty());
    const ToolRun bad = run("--workers 0");
    EXPECT_EQ(exitStatus(bad), 2);
    EXPECT_TRUE(contains(bad.output, "usage: velnorath-render [options] [GRAPH]")) << bad.output;
}

}  // namespace
