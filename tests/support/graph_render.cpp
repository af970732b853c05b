/*
 * Renders graph blobs through the public calls and turns the delivered bytes into samples.
 * GraphRender keeps one context for its lifetime and swaps handles inside it, while
 * renderRefusingEachAllocation makes a new context and handle for each run and moves the refused
 * allocation one further each time. Both push output 0, start, then get the texture, and release
 * handle before context. The small helpers below build node heads, parameters and a two-node test
 * image.
 */
#include "support/graph_render.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <utility>

#include "support/counting_allocator.h"

namespace velnorath::test {

// Fatal gtest assertions cannot be used in a constructor, so a failure is recorded here and
// valid() tells the test to stop.
GraphRender::GraphRender() { EXPECT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess); }

GraphRender::~GraphRender() {
    releaseHandle();
    if (context_ != nullptr) {
        EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
    }
}

// The old handle goes before its blob is replaced. The blob is kept as a member so that the bytes
// given to HandleInit stay in place as long as the handle does.
bool GraphRender::load(tools::GraphBlob blob, const VelnorathRuntimeSettings* settings) {
    releaseHandle();
    blob_ = std::move(blob);
    const VelnorathErrorCode result = velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), settings);
    EXPECT_EQ(result, VelnorathSuccess);
    return result == VelnorathSuccess && handle_ != nullptr;
}

void GraphRender::releaseHandle() {
    if (handle_ != nullptr) {
        EXPECT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
    }
    // Makes a second call, or the destructor after an explicit release, do nothing.
    handle_ = nullptr;
}

std::vector<uint8_t> GraphRender::render(uint32_t side, uint32_t pixelBytes) { return render(side, side, pixelBytes); }

std::vector<uint8_t> GraphRender::render(uint32_t width, uint32_t height, uint32_t pixelBytes) {
    std::vector<uint8_t> bytes;
    EXPECT_NE(handle_, nullptr);
    if (handle_ == nullptr) return bytes;
    // Starts zeroed, so a record that nothing wrote to has a null buffer and skips the copy.
    VelnorathTextureRecord texture{};
    const uint32_t list[] = {0};
    EXPECT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, 0, 1, &texture), VelnorathSuccess);
    EXPECT_EQ(texture.width, width);
    EXPECT_EQ(texture.height, height);
    if (texture.buffer != nullptr && texture.width == width && texture.height == height) {
        // pixelBytes must match the output's format, as it alone sets the length: 64 x 64 at 4
        // bytes copies 16384 bytes.
        bytes.resize(uint64_t(width) * height * pixelBytes);
        std::memcpy(bytes.data(), texture.buffer, bytes.size());
    }
    EXPECT_EQ(velnorathContextTextureRelease(context_, &texture), VelnorathSuccess);
    return bytes;
}

namespace {

// One run of renderRefusingEachAllocation; refused: whether the n-th allocation was reached.
void renderRefusing(const tools::GraphBlob& blob, uint64_t n, const std::function<void(VelnorathContext*)>& setUp,
                    bool* refused) {
    CountingAllocator& allocator = CountingAllocator::instance();
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    // Installed ahead of setUp and HandleInit, whose allocations are then part of the count taken
    // in before.
    allocator.install(context);
    if (setUp) setUp(context);
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    const uint64_t before = allocator.allocations();
    // Ordinals start at 1: with before at 12 and n at 3, the 15th allocation is refused, which is
    // entry 14 of the log.
    allocator.failAllocation(before + n);
    const uint32_t list[] = {0};
    const VelnorathErrorCode pushed = velnorathHandlePushOutputs(handle, 0, list, 1, 0);
    if (pushed == VelnorathSuccess) {
        // Once the push has succeeded, Start must succeed too, even if the refusal falls inside
        // it.
        EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    } else {
        EXPECT_EQ(pushed, VelnorathOutOfMemory);
    }
    const std::vector<CountingAllocator::Allocation> log = allocator.log();
    *refused = log.size() >= before + n && log[before + n - 1].refused;
    VelnorathTextureRecord texture{};
    // Either result is accepted here, but only a delivered texture is released.
    if (velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) == VelnorathSuccess) {
        velnorathContextTextureRelease(context, &texture);
    }
    allocator.failAllocation(0);
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    // Checked after the context is gone, so blocks the context held until its end count as well.
    EXPECT_EQ(allocator.liveBlocks(), 0u) << "every block of the counting allocator came back";
}

}  // namespace

uint64_t renderRefusingEachAllocation(const tools::GraphBlob& blob,
                                      const std::function<void(VelnorathContext*)>& setUp) {
    uint64_t n = 1;
    for (bool refused = true; refused; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " refused");
        refused = false;
        renderRefusing(blob, n, setUp, &refused);
        // An ASSERT in renderRefusing only returns from that function, so the loop has to look for
        // the failure itself.
        if (testing::Test::HasFatalFailure()) break;
    }
    CountingAllocator::instance().reset();
    // The last run refuses nothing and n is still raised after it: if runs 1 to 5 refuse and run 6
    // does not, n is 7 and the result 5.
    return n - 2;
}

tools::NodeHeadValues squareHead(uint8_t precision, uint8_t log2Size) {
    tools::NodeHeadValues head;
    head.log2Width = log2Size;
    head.log2Height = log2Size;
    head.precision = precision;
    return head;
}

tools::ParamValue floatParam(const std::vector<float>& values) {
    std::vector<uint32_t> words;
    for (float v : values) words.push_back(std::bit_cast<uint32_t>(v));
    return tools::ParamValue::constant(words);
}

uint32_t addTwoTone(tools::GraphBuilder& b) {
    tools::UniformColorNode colour;
    colour.head = squareHead(0, 6);
    colour.color = true;
    colour.value = tools::ParamValue::constantFloats({1.0f, 0.5f, 0.25f, 1.0f});
    const uint32_t n0 = b.addNode(tools::encodeUniformColorNode(colour));
    tools::TransformNode shift;
    shift.head = squareHead(0, 6);
    shift.color = true;
    shift.input = n0;
    shift.tiling = 0;
    shift.matrixSelector = 1;
    shift.matrix = tools::ParamValue::constantFloats({1, 0, 0, 1});
    shift.offsetSelector = 1;
    // On 64 pixels the offset is 16 columns and 24 rows, which leaves 64 - 16 = 48 and 64 - 24 =
    // 40 for the colour.
    shift.offset = tools::ParamValue::constantFloats({0.25f, 0.375f});
    shift.borderSelector = 1;
    shift.border = tools::ParamValue::constantFloats({0.2f, 0.4f, 1.0f, 1.0f});
    return b.addNode(tools::encodeTransformNode(shift), {n0});
}

// Each sample starts at zero and receives its low bytes first, so on a little-endian machine the
// bytes 34 12 (hex) give 0x1234. An incomplete sample at the end is dropped.
std::vector<uint32_t> samplesOf(const std::vector<uint8_t>& bytes, uint32_t sampleBytes) {
    std::vector<uint32_t> samples(bytes.size() / sampleBytes);
    for (size_t i = 0; i < samples.size(); ++i) std::memcpy(&samples[i], &bytes[i * sampleBytes], sampleBytes);
    return samples;
}

std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    // The byte count must be a multiple of 4, since all bytes are copied into size / 4 floats. The
    // test keeps memcpy from getting null pointers for an empty vector.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

}  // namespace velnorath::test
