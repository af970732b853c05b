// The result and description functions: argument checks in their documented order, the records
// they fill byte for byte (canaries around every field not written), the ready and taken states of
// GetOutputs, numeric values, the shorter OutputDesc of older API versions, and the image an input
// expects. Output states are set through the handle record where a render would otherwise be
// needed; one test renders through the public interface.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/handle.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "runtime/context.h"

namespace velnorath {
namespace {

using tools::GraphBlob;
using tools::GraphBuilder;

// Fills a record before a call, so a byte the call leaves alone still reads 0xA5 afterwards. Being
// non-zero, it also exposes a call that clears bytes it should have left.
constexpr uint8_t kCanary = 0xA5;

// Outputs of the test graph, by index (ascending ids).
enum QueryOutput : uint32_t {
    // These values index kOutputIds and the handle's outputStates directly, so they must follow
    // the order of the ids. Inserting an output also shifts the literal ranges in
    // GetOutputsChecksInOrder.
    OutImage = 0,        // id 10, node 0 (64 x 16), Rgba16, 3 levels
    OutNoFixedSize = 1,  // id 20, node 1, L8, full chain
    OutSecondImage = 2,  // id 25, node 1
    OutFloat3 = 3,       // id 30
    OutInt = 4,          // id 40
    OutputCount = 5,
};
// The gaps matter: 21 falls between 20 and 25, and a lookup that settles for the nearest id
// instead of an exact match would accept it.
constexpr uint32_t kOutputIds[OutputCount] = {10, 20, 25, 30, 40};

// Inputs of the test graph, by index.
enum QueryInput : uint32_t {
    // The inputs get ids 1 to 5 in this order, so an input's id is its index plus one. The tests
    // use that to tell an index from an id.
    InColorImage = 0,     // first dependent: colour image node at precision 1, 128 x 32
    InDynamicImage = 1,   // first dependent: gray image node at precision 2 with a dynamic size
    InAllNodesImage = 2,  // every node depends on it: no list
    InUnusedImage = 3,    // no dependents
    InFloat4 = 4,         // value at word 24
    InputCount = 5,
};
// The four image inputs sit at words 16, 18, 20 and 22, two words apart, which makes 24 the first
// word after them.
constexpr uint16_t kFloat4Offset = 24;

// Builds the one graph the fixture uses: two uniform colour nodes that the outputs refer to and
// two image input nodes that serve as first dependents. Sizes, formats and colour flags differ
// between them, so a description read from the wrong node gives a wrong value.
GraphBlob makeQueryGraph() {
    GraphBuilder builder;
    tools::UniformColorNode uniform;
    uniform.head.log2Width = 6;
    uniform.head.log2Height = 4;
    uniform.value = tools::ParamValue::constantFloats({0.5f});
    const uint32_t n0 = builder.addNode(tools::encodeUniformColorNode(uniform));
    uniform.color = true;
    uniform.head.log2Width = 5;
    uniform.head.log2Height = 5;
    uniform.value = tools::ParamValue::constantFloats({0.25f, 0.5f, 0.75f, 1.0f});
    const uint32_t n1 = builder.addNode(tools::encodeUniformColorNode(uniform));

    // Its size is 2^7 by 2^5, that is 128 x 32. No other node here has that size, so the numbers
    // identify it in InputImageDescComesFromTheFirstDependentNode.
    tools::ImageInputNode colorImage;
    colorImage.color = true;
    colorImage.head.precision = 1;
    colorImage.head.log2Width = 7;
    colorImage.head.log2Height = 5;
    const uint32_t n2 = builder.addNode(tools::encodeImageInputNode(colorImage));
    tools::ImageInputNode grayImage;
    grayImage.head.precision = 2;
    tools::CodeEmitter code;
    // The size comes from the graph's code, so the input's description reports 0 x 0 instead of a
    // size worked out from 9 and 8. The emitter's code has to reach the builder as well, since the
    // node only keeps what the emitter returned for it.
    grayImage.head.dynamicSize = code.constantFloats({9.0f, 8.0f});
    builder.setCode(code.code());
    const uint32_t n3 = builder.addNode(tools::encodeImageInputNode(grayImage));

    // OutNoFixedSize and OutSecondImage both deliver node 1 but differ in format, levels and the
    // fixed-size flag. That shows the description takes these from the output and not from the
    // node alone.
    builder.addOutput(kOutputIds[OutImage], n0, VelnorathFormatRgba16, VelnorathTypeImage, 3)
        .addOutput(kOutputIds[OutNoFixedSize], n1, VelnorathFormatL8, VelnorathTypeImage, 0, true)
        .addOutput(kOutputIds[OutSecondImage], n1, VelnorathFormatRgba8, VelnorathTypeImage, 1)
        .addOutput(kOutputIds[OutFloat3], n0, 0, VelnorathTypeFloat3)
        .addOutput(kOutputIds[OutInt], n1, 0, VelnorathTypeInt);
    // The order inside each dependents list is significant, because the first entry decides the
    // image description. Both lists put the higher node first: choosing the lowest number instead
    // would pick n0 (64 x 16) for input 1 and n2 for input 2, and the expected records would no
    // longer match.
    builder.addInput(1, VelnorathTypeImage, 16, {n2, n0})
        .addInput(2, VelnorathTypeImage, 18, {n3, n2})
        .addInputForAllNodes(3, VelnorathTypeImage, 20)
        .addInput(4, VelnorathTypeImage, 22, {})
        .addInput(5, VelnorathTypeFloat4, kFloat4Offset, {n1});
    // Words 16 on: the image inputs' pointer words, then the Float4 value.
    std::vector<uint32_t> initial(kFloat4Offset - 16, 0);
    // These are the bit patterns of 1.0f, 2.0f, 3.0f and 4.0f. The vector starts with 24 - 16 = 8
    // zero words for words 16 to 23, so the four pushed here land on words 24 to 27, where the
    // Float4 input reads them.
    for (uint32_t word : {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u}) initial.push_back(word);
    builder.setInitialValues(initial);
    return builder.build();
}

// Gives each test a fresh context and a handle on the query graph. The tests also reach into the
// handle record to set and read output states, so they depend on its layout as well as on the
// public functions.
class QueryApiTest : public ::testing::Test {
protected:
    void SetUp() override { open(VELNORATH_API_VERSION); }
    void TearDown() override { close(); }

    // Closes whatever is open first, so a test can call it again after SetUp to switch API version
    // without leaking the earlier pair. The version is given to the context, and the handle is
    // then created from that context.
    void open(uint32_t apiVersion) {
        close();
        ASSERT_EQ(velnorathContextInitImpl(&context_, nullptr, apiVersion, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), nullptr), VelnorathSuccess);
    }
    // Releases the handle before the context it was created from. The null checks let it run
    // before the first open and after an init that left a pointer null.
    void close() {
        if (handle_ != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
        }
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
        // Clearing both pointers makes a second close do nothing. Without it, TearDown or the next
        // open would release the same objects again.
        handle_ = nullptr;
        context_ = nullptr;
    }

    // A texture delivered by hand, as the render loop would under the output mutex.
    void makeReady(uint32_t output, uint16_t tag) {
        // Starts from a cleared record, so a second delivery to the same output keeps nothing of
        // the first.
        OutputState& state = handle_->outputStates[output];
        state.texture = TextureRecord{};
        // The tag marks the delivery: tag 16 gives a 16 x 17 record, so a test can tell from the
        // width and height which texture was copied out. No pixel buffer is attached, so these
        // records are never passed to the texture release function.
        state.texture.width = tag;
        state.texture.height = uint16_t(tag + 1);
        state.texture.format = VelnorathFormatRgba8;
        state.texture.channelOrder = 0xE4;
        state.texture.mipCount = 1;
        state.state = OutputReady;
    }
    // Reads the state from the handle record instead of through GetOutputDesc, so the checks on
    // GetOutputs do not rest on another function under test.
    uint8_t stateOf(uint32_t output) const { return handle_->outputStates[output].state; }

    GraphBlob blob_ = makeQueryGraph();
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
};

// Compares the bytes in the half-open range from..to, as offsets into the record; an empty range
// passes. A stray write of 0xA5 itself would go unnoticed.
template <typename Record>
bool untouched(const Record& record, uint64_t from, uint64_t to) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (uint64_t i = from; i < to; ++i) {
        if (bytes[i] != kCanary) return false;
    }
    return true;
}

// Uses memset, so it covers padding as well as fields and suits only records that can be filled
// byte by byte.
template <typename Record>
Record canaryFilled() {
    Record record;
    std::memset(&record, kCanary, sizeof(record));
    return record;
}

// Most rows break more than one rule at once, and the expected code shows which check comes first.
// The order is handle, then id or range, then null output or zero count, and after those the
// output's type.
TEST_F(QueryApiTest, GetOutputsChecksInOrder) {
    const uint32_t id = VelnorathGetOutputsById;
    const uint32_t numeric = VelnorathGetOutputsNumericValue;
    std::array<TextureRecord, OutputCount + 1> slots{};
    struct Case {
        const char* name;
        bool nullHandle;
        uint32_t flags;
        uint32_t first;
        uint32_t count;
        bool nullOut;
        VelnorathErrorCode expected;
    };
    // With five outputs, first 3 and count 2 end exactly at 5, pass the range check and stop at
    // the type of output 3. First 0xFFFFFFFF with count 2, and first 2 with count 0xFFFFFFFF, both
    // sum to 1 in 32 bits, so a 32-bit sum would wrongly accept them. An empty range at 5 passes
    // the range check and fails on its count, while one at 6 is already out of range.
    const Case cases[] = {
        {"null handle before everything", true, id, 999, 0, true, VelnorathInvalidHandle},
        {"unknown id before null out", false, id, 999, 1, true, VelnorathUnknownOutputId},
        {"id between two neighbours", false, id, 21, 1, false, VelnorathUnknownOutputId},
        {"known id reads one output whatever the count", false, id, kOutputIds[OutImage], 0, true,
         VelnorathInvalidArgument},
        {"range past the end before null out", false, 0, 3, 3, true, VelnorathIndexOutOfRange},
        {"range ending at the last output", false, 0, 3, 2, false, VelnorathTypeMismatch},
        {"first + count wraps in 32 bits", false, 0, 0xFFFFFFFF, 2, false, VelnorathIndexOutOfRange},
        {"count wraps in 32 bits", false, 0, 2, 0xFFFFFFFF, false, VelnorathIndexOutOfRange},
        {"empty range past the end", false, 0, OutputCount + 1, 0, false, VelnorathIndexOutOfRange},
        {"empty range at the end", false, 0, OutputCount, 0, false, VelnorathInvalidArgument},
        {"empty range", false, 0, 0, 0, false, VelnorathInvalidArgument},
        {"numeric reads one whatever the count", false, numeric, OutFloat3, 1000, false, VelnorathSuccess},
        {"numeric past the end", false, numeric, OutputCount, 0, false, VelnorathIndexOutOfRange},
        {"numeric with null out", false, numeric, OutInt, 0, true, VelnorathInvalidArgument},
        {"null out", false, 0, 0, 1, true, VelnorathInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velnorathHandleGetOutputs(c.nullHandle ? nullptr : handle_, c.flags, c.first, c.count,
                                            c.nullOut ? nullptr : slots.data()),
                  c.expected);
    }
    // Neither the failing calls nor the successful numeric read may change a state, so all outputs
    // are still as the handle started them.
    for (uint32_t i = 0; i < OutputCount; ++i) EXPECT_EQ(stateOf(i), OutputNone);
}

TEST_F(QueryApiTest, ReadyTextureIsReturnedOnce) {
    makeReady(OutImage, 64);
    // The second slot is there only to catch a call that writes more than the one record asked
    // for.
    auto slot = canaryFilled<std::array<TextureRecord, 2>>();
    ASSERT_EQ(velnorathHandleGetOutputs(handle_, 0, OutImage, 1, slot.data()), VelnorathSuccess);
    // Compares with the handle's own record after the call: taking a texture changes the state but
    // leaves the record in place.
    EXPECT_EQ(std::memcmp(&slot[0], &handle_->outputStates[OutImage].texture, sizeof(TextureRecord)), 0);
    EXPECT_TRUE(untouched(slot, sizeof(TextureRecord), sizeof(slot)));
    EXPECT_EQ(stateOf(OutImage), OutputTaken);

    // A taken output gives the same error as one never delivered; only the state tells the two
    // apart.
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, OutImage, 1, slot.data()), VelnorathOutputNotReady);
    EXPECT_EQ(stateOf(OutImage), OutputTaken);

    // By id: the same output, delivered again.
    makeReady(OutImage, 32);
    slot = canaryFilled<std::array<TextureRecord, 2>>();
    // The count of 5 must be ignored when an id is given. The buffer has room for two records, and
    // the canary in the second shows that only one was written.
    ASSERT_EQ(velnorathHandleGetOutputs(handle_, VelnorathGetOutputsById, kOutputIds[OutImage], 5, slot.data()),
              VelnorathSuccess);
    EXPECT_EQ(slot[0].width, 32);
    EXPECT_TRUE(untouched(slot, sizeof(TextureRecord), sizeof(slot)));
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, VelnorathGetOutputsById, kOutputIds[OutImage], 1, slot.data()),
              VelnorathOutputNotReady);
}

TEST_F(QueryApiTest, FirstFailureEndsTheWalkAndKeepsEarlierTexturesTaken) {
    makeReady(OutImage, 16);
    makeReady(OutSecondImage, 48);  // the output between them is not ready
    auto slots = canaryFilled<std::array<TextureRecord, 3>>();
    // The walk covers outputs 0, 1 and 2. Output 0 is copied and taken, output 1 ends the walk,
    // and output 2 stays ready although it could have been delivered. A caller that gets an error
    // may therefore already own the textures before the failing one.
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, OutImage, 3, slots.data()), VelnorathOutputNotReady);
    EXPECT_EQ(slots[0].width, 16);
    EXPECT_EQ(slots[0].height, 17);
    EXPECT_TRUE(untouched(slots, sizeof(TextureRecord), sizeof(slots)));
    EXPECT_EQ(stateOf(OutImage), OutputTaken);
    EXPECT_EQ(stateOf(OutNoFixedSize), OutputNone);
    EXPECT_EQ(stateOf(OutSecondImage), OutputReady);

    // A numeric output in the range is a type mismatch, even when it was delivered.
    handle_->outputStates[OutFloat3].state = OutputReady;
    slots = canaryFilled<std::array<TextureRecord, 3>>();
    // Covers outputs 2 and 3. The image is taken before the walk meets the Float3, so types are
    // checked output by output and not for the whole range in advance.
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, OutSecondImage, 2, slots.data()), VelnorathTypeMismatch);
    EXPECT_EQ(slots[0].width, 48);
    EXPECT_TRUE(untouched(slots, sizeof(TextureRecord), sizeof(slots)));
    EXPECT_EQ(stateOf(OutSecondImage), OutputTaken);
    EXPECT_EQ(stateOf(OutFloat3), OutputReady);
}

TEST_F(QueryApiTest, NumericValueCopiesTheTypesWordsWhateverTheState) {
    const uint32_t numeric = VelnorathGetOutputsNumericValue;
    // Four words are stored for both outputs, more than either type holds. A copy that ignored the
    // type would carry extra words into the canary: Float3 must stop after 12 bytes and Int after
    // 4.
    const uint32_t values[4] = {0x3F800000, 0x40000000, 0x40400000, 0x40800000};
    std::memcpy(handle_->outputStates[OutFloat3].values, values, sizeof(values));
    std::memcpy(handle_->outputStates[OutInt].values, values, sizeof(values));
    handle_->outputStates[OutInt].state = OutputTaken;

    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t first;
        uint32_t words;  // 0: TypeMismatch
        uint8_t state;   // of the output afterwards
    };
    const Case cases[] = {
        {"Float3 by index, never delivered", numeric, OutFloat3, 3, OutputNone},
        {"Float3 by id", numeric | VelnorathGetOutputsById, kOutputIds[OutFloat3], 3, OutputNone},
        {"Int, already taken", numeric, OutInt, 1, OutputTaken},
        {"image output", numeric, OutImage, 0, OutputNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five words, one more than the stored values, so even a copy of all four would leave a
        // word to check.
        auto out = canaryFilled<std::array<uint32_t, 5>>();
        const VelnorathErrorCode result = velnorathHandleGetOutputs(handle_, c.flags, c.first, 1, out.data());
        EXPECT_EQ(result, c.words == 0 ? VelnorathTypeMismatch : VelnorathSuccess);
        // For the image row this compares zero bytes and so passes by itself; that row rests on
        // the error code and on all 20 bytes keeping the canary.
        EXPECT_EQ(std::memcmp(out.data(), values, c.words * 4), 0);
        EXPECT_TRUE(untouched(out, 4 * c.words, sizeof(out)));
    }
    // Numeric reads do not take anything: the value can be read again, and the state stays as it
    // was in both cases.
    EXPECT_EQ(stateOf(OutFloat3), OutputNone);
    EXPECT_EQ(stateOf(OutInt), OutputTaken);
    // A ready image is not taken by a numeric read.
    makeReady(OutImage, 16);
    uint32_t word = 0;
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, numeric, OutImage, 1, &word), VelnorathTypeMismatch);
    EXPECT_EQ(stateOf(OutImage), OutputReady);
}

TEST_F(QueryApiTest, GetDescWritesCountsVersionAndTarget) {
    auto desc = canaryFilled<VelnorathGraphDesc>();
    EXPECT_EQ(velnorathHandleGetDesc(nullptr, &desc), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleGetDesc(handle_, nullptr), VelnorathInvalidArgument);
    // Checked before the successful call, so it proves that the null-handle call wrote nothing.
    EXPECT_TRUE(untouched(desc, 0, sizeof(desc)));
    ASSERT_EQ(velnorathHandleGetDesc(handle_, &desc), VelnorathSuccess);
    EXPECT_EQ(desc.outputCount, uint32_t(OutputCount));
    EXPECT_EQ(desc.inputCount, uint32_t(InputCount));
    EXPECT_EQ(desc.formatVersion, 14);
    EXPECT_EQ(desc.target, 19);
    // The reserved byte must keep what the caller had there, so the function has to fill field by
    // field and not clear or copy the whole record.
    EXPECT_EQ(desc.reserved11, kCanary);
}

TEST_F(QueryApiTest, OutputDescChecksInOrder) {
    auto desc = canaryFilled<VelnorathOutputDesc>();
    // Every argument is wrong here, and the calls below correct them one at a time, which fixes
    // the order as handle, index, pointer.
    EXPECT_EQ(velnorathHandleGetOutputDesc(nullptr, OutputCount, nullptr), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleGetOutputDesc(handle_, OutputCount, nullptr), VelnorathIndexOutOfRange);
    EXPECT_EQ(velnorathHandleGetOutputDesc(handle_, 0xFFFFFFFF, &desc), VelnorathIndexOutOfRange);
    EXPECT_EQ(velnorathHandleGetOutputDesc(handle_, OutputCount - 1, nullptr), VelnorathInvalidArgument);
    EXPECT_TRUE(untouched(desc, 0, sizeof(desc)));
}

TEST_F(QueryApiTest, OutputDescDescribesEachKindOfOutput) {
    struct Case {
        const char* name;
        uint32_t index;
        uint32_t width, height;
        uint8_t format, mipCount;
        uint32_t valueType;
    };
    // Outputs that are not images report format 0xFF with zero size and levels, though they are
    // attached to nodes that do have a size. The full chain output reports 0 levels, the number
    // given to addOutput, not a computed chain length.
    const Case cases[] = {
        {"image of its node's size", OutImage, 64, 16, VelnorathFormatRgba16, 3, VelnorathTypeImage},
        {"image without a fixed size", OutNoFixedSize, 0, 0, VelnorathFormatL8, 0, VelnorathTypeImage},
        {"Float3 value", OutFloat3, 0, 0, 0xFF, 0, VelnorathTypeFloat3},
        {"Int value", OutInt, 0, 0, 0xFF, 0, VelnorathTypeInt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto desc = canaryFilled<VelnorathOutputDesc>();
        ASSERT_EQ(velnorathHandleGetOutputDesc(handle_, c.index, &desc), VelnorathSuccess);
        EXPECT_EQ(desc.id, kOutputIds[c.index]);
        EXPECT_EQ(desc.width, c.width);
        EXPECT_EQ(desc.height, c.height);
        EXPECT_EQ(desc.format, c.format);
        EXPECT_EQ(desc.mipCount, c.mipCount);
        // Bytes 14 and 15 belong to no field the call fills, so they must keep the caller's
        // contents.
        EXPECT_TRUE(untouched(desc, 14, 16));
        EXPECT_EQ(desc.state, uint32_t(OutputNone));
        EXPECT_EQ(desc.valueType, c.valueType);
    }

    // The state follows delivery and GetOutputs.
    VelnorathOutputDesc desc{};
    makeReady(OutImage, 16);
    ASSERT_EQ(velnorathHandleGetOutputDesc(handle_, OutImage, &desc), VelnorathSuccess);
    EXPECT_EQ(desc.state, uint32_t(OutputReady));
    TextureRecord texture{};
    ASSERT_EQ(velnorathHandleGetOutputs(handle_, 0, OutImage, 1, &texture), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleGetOutputDesc(handle_, OutImage, &desc), VelnorathSuccess);
    EXPECT_EQ(desc.state, uint32_t(OutputTaken));
}

TEST_F(QueryApiTest, OlderApiVersionsGetTwentyBytes) {
    // 0x10007 and 0x10008 stand on either side of the change, so an off-by-one in the version
    // comparison fails one of them.
    for (uint32_t version : {0x10000u, 0x10007u, 0x10008u}) {
        SCOPED_TRACE(version);
        open(version);
        auto desc = canaryFilled<VelnorathOutputDesc>();
        ASSERT_EQ(velnorathHandleGetOutputDesc(handle_, OutFloat3, &desc), VelnorathSuccess);
        EXPECT_EQ(desc.id, kOutputIds[OutFloat3]);
        EXPECT_EQ(desc.state, uint32_t(OutputNone));
        if (version < 0x10008) {
            // Bytes 20 to 23 hold valueType. A host built for an older version passes a 20-byte
            // struct, and writing them would overwrite whatever follows it in the host's memory.
            EXPECT_TRUE(untouched(desc, 20, 24));
        } else {
            EXPECT_EQ(desc.valueType, uint32_t(VelnorathTypeFloat3));
        }
    }
}

TEST_F(QueryApiTest, InputDescPointsIntoTheLiveValues) {
    auto desc = canaryFilled<VelnorathInputDesc>();
    EXPECT_EQ(velnorathHandleGetInputDesc(nullptr, InputCount, nullptr), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleGetInputDesc(handle_, InputCount, nullptr), VelnorathIndexOutOfRange);
    EXPECT_EQ(velnorathHandleGetInputDesc(handle_, InputCount - 1, nullptr), VelnorathInvalidArgument);
    EXPECT_TRUE(untouched(desc, 0, sizeof(desc)));

    ASSERT_EQ(velnorathHandleGetInputDesc(handle_, InFloat4, &desc), VelnorathSuccess);
    EXPECT_EQ(desc.id, 5u);
    EXPECT_EQ(desc.valueType, uint32_t(VelnorathTypeFloat4));
    // Compares addresses and not just contents: a description pointing at a copy would hold the
    // right numbers here but miss the later change.
    EXPECT_EQ(desc.values, handle_->evaluation.frame.values + kFloat4Offset);
    EXPECT_EQ(desc.values[0], 0x3F800000u);
    EXPECT_EQ(desc.values[3], 0x40800000u);
    // A value pushed and applied later shows through the same pointer.
    const float pushed[4] = {5.0f, 6.0f, 7.0f, 8.0f};
    // Queues the new value; the Start below runs the queue and has applied it by the time it
    // returns. The description is deliberately not fetched again in between.
    ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, InFloat4, VelnorathTypeFloat4, pushed, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    float seen[4];
    // The values are exposed as 32-bit words, so they are copied into floats instead of being read
    // through a cast pointer.
    std::memcpy(seen, desc.values, sizeof(seen));
    EXPECT_EQ(std::memcmp(seen, pushed, sizeof(seen)), 0);

    ASSERT_EQ(velnorathHandleGetInputDesc(handle_, InAllNodesImage, &desc), VelnorathSuccess);
    EXPECT_EQ(desc.id, 3u);
    EXPECT_EQ(desc.valueType, uint32_t(VelnorathTypeImage));
    EXPECT_EQ(desc.values, handle_->evaluation.frame.values + 20);
}

TEST_F(QueryApiTest, InputImageDescChecksInOrder) {
    struct Case {
        const char* name;
        bool nullHandle;
        uint32_t index;
        bool nullDesc;
        VelnorathErrorCode expected;
    };
    // An input without dependents and one that every node depends on give the same error, since
    // neither has a list whose first node could describe the image. The Float4 input with a null
    // pointer shows that the pointer is checked before the type.
    const Case cases[] = {
        {"null handle", true, InputCount, true, VelnorathInvalidHandle},
        {"index past the end before null desc", false, InputCount, true, VelnorathIndexOutOfRange},
        {"null desc before the type", false, InFloat4, true, VelnorathInvalidArgument},
        {"not an image input", false, InFloat4, false, VelnorathNotImageInput},
        {"no dependent node", false, InUnusedImage, false, VelnorathUnusedImageInput},
        {"every node depends on it, no list", false, InAllNodesImage, false, VelnorathUnusedImageInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto desc = canaryFilled<VelnorathInputImageRecord>();
        EXPECT_EQ(
            velnorathHandleGetInputImageDesc(c.nullHandle ? nullptr : handle_, c.index, c.nullDesc ? nullptr : &desc),
            c.expected);
        EXPECT_TRUE(untouched(desc, 0, sizeof(desc)));
    }
}

TEST_F(QueryApiTest, InputImageDescComesFromTheFirstDependentNode) {
    struct Case {
        const char* name;
        uint32_t index;
        uint32_t width, height;
        uint8_t format;
    };
    const Case cases[] = {
        {"colour node at precision 1", InColorImage, 128, 32, VelnorathFormatRgba16},
        {"gray node at precision 2 with a dynamic size", InDynamicImage, 0, 0, VelnorathFormatL16f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto desc = canaryFilled<VelnorathInputImageRecord>();
        ASSERT_EQ(velnorathHandleGetInputImageDesc(handle_, c.index, &desc), VelnorathSuccess);
        // The expected record is cleared with memset so that the memcmp also covers padding and
        // fields not named here. Unlike the other description calls, this one must therefore write
        // the whole record, with zero in everything it does not set.
        VelnorathInputImageRecord expected;
        std::memset(&expected, 0, sizeof(expected));
        expected.width = c.width;
        expected.height = c.height;
        expected.format = c.format;
        expected.mipCount = 1;
        EXPECT_EQ(std::memcmp(&desc, &expected, sizeof(desc)), 0);
    }
}

// Every precision and parity of the first dependent node gives its format code.
TEST(QueryApiFormats, InputImageFormatByPrecisionAndParity) {
    // Rows are gray and colour, columns are precision 0 to 3, matching the two loops below.
    const uint8_t expected[2][4] = {
        {VelnorathFormatL8, VelnorathFormatL16, VelnorathFormatL16f, VelnorathFormatL32f},
        {VelnorathFormatRgba8, VelnorathFormatRgba16, VelnorathFormatRgba16f, VelnorathFormatRgba32f},
    };
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    for (uint8_t color = 0; color < 2; ++color) {
        for (uint8_t precision = 0; precision < 4; ++precision) {
            SCOPED_TRACE(testing::Message() << "colour " << int(color) << " precision " << int(precision));
            GraphBuilder builder;
            tools::ImageInputNode node;
            node.color = color != 0;
            node.head.precision = precision;
            // 2^4 by 2^9 gives 16 x 512; unequal sides reveal a swapped width and height.
            node.head.log2Width = 4;
            node.head.log2Height = 9;
            const uint32_t n = builder.addNode(tools::encodeImageInputNode(node));
            builder.addInput(1, VelnorathTypeImage, 16, {n});
            const GraphBlob blob = builder.build();
            VelnorathHandle* handle = nullptr;
            ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
            VelnorathInputImageRecord desc{};
            EXPECT_EQ(velnorathHandleGetInputImageDesc(handle, 0, &desc), VelnorathSuccess);
            EXPECT_EQ(desc.format, expected[color][precision]);
            EXPECT_EQ(desc.width, 16u);
            EXPECT_EQ(desc.height, 512u);
            // Released inside the loop, while the blob it was created from is still alive and
            // before the shared context goes.
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        }
    }
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// Through the public interface only: a rendered texture is taken once and freed by the host.
TEST_F(QueryApiTest, RenderedTextureIsTakenOnce) {
    // The list holds output indices, not ids: this is index 2, whose id is 25.
    const uint32_t list[1] = {OutSecondImage};
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 7), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    VelnorathOutputDesc desc{};
    ASSERT_EQ(velnorathHandleGetOutputDesc(handle_, OutSecondImage, &desc), VelnorathSuccess);
    // Start with flags 0 has finished the render when it returns, so the output must be ready
    // without polling.
    ASSERT_EQ(desc.state, uint32_t(OutputReady));

    TextureRecord texture{};
    ASSERT_EQ(velnorathHandleGetOutputs(handle_, 0, OutSecondImage, 1, &texture), VelnorathSuccess);
    // Node 1 is 2^5 on each side. The single level comes from this output's own setting; the other
    // output of the same node asks for a full chain.
    EXPECT_EQ(texture.width, 32);
    EXPECT_EQ(texture.height, 32);
    EXPECT_EQ(texture.format, VelnorathFormatRgba8);
    EXPECT_EQ(texture.mipCount, 1);
    ASSERT_NE(texture.buffer, nullptr);
    TextureRecord again{};
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, OutSecondImage, 1, &again), VelnorathOutputNotReady);
    // After a successful GetOutputs the caller owns the texture and releases it through the
    // context, once, and before TearDown releases that context. The failed second call handed over
    // nothing, so there is nothing to release for it.
    EXPECT_EQ(velnorathContextTextureRelease(context_, &texture), VelnorathSuccess);
}

}  // namespace
}  // namespace velnorath
