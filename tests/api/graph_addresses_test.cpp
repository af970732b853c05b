// Addresses reach the engine only from the host. A compiled graph comes from a file: whatever its
// initial values hold in the words of an image or pointer input, and wherever it places those
// inputs, loading and rendering never follow an address it chose. Textures the host never took
// are freed with the handle.
#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/handle.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"

namespace velnorath {
namespace {

using tools::Bytes;
using tools::GraphBlob;
using tools::GraphBuilder;

constexpr uint16_t kPointerWord = 20;
// An address that faults in every build: a read through it would end the test.
constexpr uint64_t kPlantedAddress = 0x10;

// A one-node graph whose node takes an address from the value words of an input at `word`.
struct AddressPath {
    const char* name;
    uint8_t inputType;
    std::function<Bytes(uint32_t word)> node;
};

std::vector<AddressPath> addressPaths() {
    return {
        {"text from the values", VelnorathTypePointer,
         [](uint32_t word) {
             tools::TextNode text;
             text.head = test::squareHead(0, 4);
             text.color = true;
             text.textFromValues = true;
             text.text = word;
             return tools::encodeTextNode(text);
         }},
        {"blend clip rectangles from the values", VelnorathTypePointer,
         [](uint32_t word) {
             tools::BlendNode blend;
             blend.head = test::squareHead(0, 4);
             blend.color = true;
             blend.clipSource = 3;
             blend.clipWord = word;
             return tools::encodeBlendNode(blend);
         }},
        {"image input from the values", VelnorathTypeImage,
         [](uint32_t word) {
             tools::ImageInputNode image;
             image.head = test::squareHead(0, 4);
             image.color = true;
             image.fromValues = true;
             image.index = word;
             return tools::encodeImageInputNode(image);
         }},
        {"shape commands from the values", VelnorathTypePointer,
         [](uint32_t word) {
             tools::ShapeNode shape;
             shape.head = test::squareHead(0, 4);
             shape.color = true;
             shape.commandsFromValues = true;
             shape.commands = word;
             return tools::encodeShapeNode(shape);
         }},
    };
}

GraphBlob addressGraph(const AddressPath& path, uint16_t word, uint8_t inputType) {
    GraphBuilder b;
    const uint32_t node = b.addNode(path.node(word));
    b.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.addInput(7, inputType, word, {node});
    // Words 16 .. 21 of the initial values, the planted address in the input's words.
    std::vector<uint32_t> initial(6, 0x3F800000);
    initial[word - 16] = uint32_t(kPlantedAddress);
    initial[word - 16 + 1] = uint32_t(kPlantedAddress >> 32);
    b.setInitialValues(initial);
    return b.build();
}

uint64_t pointerAt(const uint32_t* values, uint64_t word) { return values[word] | uint64_t(values[word + 1]) << 32; }

TEST(GraphAddresses, AnAddressPlantedInTheInitialValuesIsNeverFollowed) {
    for (const AddressPath& path : addressPaths()) {
        SCOPED_TRACE(path.name);
        test::GraphRender render;
        ASSERT_TRUE(render.valid());
        ASSERT_TRUE(render.load(addressGraph(path, kPointerWord, path.inputType)));
        const Handle* handle = render.handle();
        EXPECT_EQ(pointerAt(handle->evaluation.frame.values, kPointerWord), 0u);
        EXPECT_EQ(pointerAt(handle->jobEvaluation.frame.values, kPointerWord), 0u);
        // The initial values next to the input's words are kept.
        EXPECT_EQ(handle->evaluation.frame.values[kPointerWord - 1], 0x3F800000u);
        // The node renders without its host data: nothing is read through the planted address.
        EXPECT_EQ(render.render(16, 4).size(), 16u * 16u * 4u);
    }
}

// Words below 16 are the engine's: it writes the node size, the pixel position and the program
// inputs there, so an address input placed on them would be followed with the engine's values.
// Nor may another input share an address input's words.
TEST(GraphAddresses, AddressInputsOnWordsTheyDoNotOwnAreRefused) {
    const AddressPath text = addressPaths()[0];
    struct Case {
        const char* name;
        std::function<void(GraphBuilder&)> inputs;
    };
    const Case cases[] = {
        {"pointer on the node size words", [](GraphBuilder& b) { b.addInput(7, VelnorathTypePointer, 1, {0}); }},
        {"image on the pixel position words", [](GraphBuilder& b) { b.addInput(7, VelnorathTypeImage, 8, {0}); }},
        {"pointer on the program input words", [](GraphBuilder& b) { b.addInput(7, VelnorathTypePointer, 14, {0}); }},
        {"a float on the pointer's second word",
         [](GraphBuilder& b) {
             b.addInput(7, VelnorathTypePointer, kPointerWord, {0}).addInput(8, VelnorathTypeFloat, 21, {});
         }},
        {"a float3 over the pointer's first word",
         [](GraphBuilder& b) {
             b.addInput(8, VelnorathTypeFloat3, 18, {}).addInput(7, VelnorathTypePointer, kPointerWord, {0});
         }},
        {"an image and a pointer on the same words",
         [](GraphBuilder& b) {
             b.addInput(7, VelnorathTypePointer, kPointerWord, {0}).addInput(8, VelnorathTypeImage, kPointerWord, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder b;
        const uint32_t node = b.addNode(text.node(kPointerWord));
        b.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
        c.inputs(b);
        const GraphBlob blob = b.build();
        VelnorathContext* context = nullptr;
        ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathMalformedGraph);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    }
}

// Every file of the graph fuzzer's corpus loads or is refused, under the sanitizers, through the
// whole of HandleInit (record decoding included); a loaded one renders its first output.
TEST(GraphAddresses, CorpusFilesLoadOrAreRefusedSafely) {
    const std::filesystem::path folder = VELNORATH_GRAPH_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    bool sawRegression = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const GraphBlob blob = GraphBlob::fromBytes(bytes);
        VelnorathHandle* handle = nullptr;
        const VelnorathErrorCode code = velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr);
        if (name.starts_with("regression-")) {
            sawRegression = true;
            EXPECT_EQ(code, VelnorathMalformedGraph);
        }
        if (code != VelnorathSuccess) continue;
        VelnorathGraphDesc desc{};
        EXPECT_EQ(velnorathHandleGetDesc(handle, &desc), VelnorathSuccess);
        if (desc.outputCount != 0) {
            const uint32_t first[] = {0};
            EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, first, 1, 0), VelnorathSuccess);
            EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
        }
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    }
    EXPECT_TRUE(sawRegression);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// ---- Textures the host never took ----

// Two image outputs delivered into engine buffers.
GraphBlob twoOutputGraph() {
    GraphBuilder b;
    tools::UniformColorNode color;
    color.head = test::squareHead(0, 5);
    color.color = true;
    color.value = test::floatParam({0.25f, 0.5f, 0.75f, 1.0f});
    const uint32_t node = b.addNode(tools::encodeUniformColorNode(color));
    b.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.addOutput(2, node, VelnorathFormatRgba8, VelnorathTypeImage, 0);
    return b.build();
}

void renderAllOutputs(VelnorathHandle* handle) {
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
}

TEST(GraphAddresses, HandleReleaseFreesTexturesTheHostNeverTook) {
    enum class Host { TakesNone, TakesOne, RendersTwiceTakesNone };
    for (const Host host : {Host::TakesNone, Host::TakesOne, Host::RendersTwiceTakesNone}) {
        SCOPED_TRACE(int(host));
        auto& allocator = test::CountingAllocator::instance();
        VelnorathContext* context = nullptr;
        ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        allocator.install(context);
        const GraphBlob blob = twoOutputGraph();
        VelnorathHandle* handle = nullptr;
        ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
        renderAllOutputs(handle);
        if (host == Host::RendersTwiceTakesNone) renderAllOutputs(handle);
        VelnorathTextureRecord taken{};
        if (host == Host::TakesOne) {
            ASSERT_EQ(velnorathHandleGetOutputs(handle, 0, 1, 1, &taken), VelnorathSuccess);
            ASSERT_NE(taken.buffer, nullptr);
        }
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        // A taken texture stays the host's: it is still readable, and the host frees it.
        if (host == Host::TakesOne) {
            EXPECT_EQ(static_cast<const uint8_t*>(taken.buffer)[0], 64);
            EXPECT_EQ(velnorathContextTextureRelease(context, &taken), VelnorathSuccess);
        }
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_FALSE(allocator.sawForeignFree());
    }
}

}  // namespace
}  // namespace velnorath
