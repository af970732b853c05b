// A host image rendered on a render thread with every worker: the import kernels read the host's
// pixels in place on the workers (or the JPEG decoder's bands read the host's stream), and the host
// overwrites them inside the release callback, on the render thread. Every round the output is the
// host's pixels as they were (the stream's decode), and under ThreadSanitizer the release is
// ordered after every read.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "codecs/jpeg_streams.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"

namespace velnorath {
namespace {

constexpr uint32_t kSide = 256;
constexpr uint64_t kBytes = uint64_t(kSide) * kSide * 4;

uint8_t* gPoison = nullptr;
uint64_t gPoisonBytes = kBytes;

void poisonOnRelease(VelnorathHandle*, uint64_t, uint32_t, VelnorathInputImageRecord*) {
    std::memset(gPoison, 0xEE, gPoisonBytes);
}

bool waitUntil(const auto& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A handle whose output 0 is an image input node of kSide x kSide taking the host's image from
// input 0, in a context whose release callback poisons the host's bytes.
class ImageInputThreads : public testing::Test {
protected:
    void SetUp() override {
        tools::ImageInputNode node;
        node.head.log2Width = 8;
        node.head.log2Height = 8;
        node.color = true;
        node.fromValues = true;
        node.index = 16;
        tools::GraphBuilder builder;
        builder.addNode(tools::encodeImageInputNode(node));
        builder.addInput(1, VelnorathTypeImage, 16, {0});
        builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
        blob_ = builder.build();
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        velnorathContextSetCallback(context_, VelnorathInputImageReleaseCallbackSlot,
                                    reinterpret_cast<void*>(&poisonOnRelease));
        ASSERT_EQ(velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), nullptr), VelnorathSuccess);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
        }
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
    }

    // Sets the record as input 0, renders on the render thread and compares the delivered bytes
    // with want, then waits until the handle is idle again (the release has run).
    void renderRound(const VelnorathInputImageRecord& record, uint32_t round, const std::vector<uint8_t>& want) {
        ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, 0, VelnorathTypeImage, &record, round), VelnorathSuccess);
        const uint32_t list[] = {0};
        ASSERT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandleStart(handle_, VelnorathStartAsynchronous), VelnorathSuccess);

        VelnorathTextureRecord texture{};
        ASSERT_TRUE(
            waitUntil([&] { return velnorathHandleGetOutputs(handle_, 0, 0, 1, &texture) == VelnorathSuccess; }));
        ASSERT_NE(texture.buffer, nullptr);
        const auto* pixels = static_cast<const uint8_t*>(texture.buffer);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), pixels));
        EXPECT_EQ(velnorathContextTextureRelease(context_, &texture), VelnorathSuccess);
        ASSERT_TRUE(waitUntil([&] {
            uint32_t state = 0;
            return velnorathHandleGetState(handle_, nullptr, &state) == VelnorathSuccess &&
                   (state & VelnorathStateRunning) == 0;
        }));
    }

    tools::GraphBlob blob_;
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
};

TEST_F(ImageInputThreads, TheReleaseFollowsEveryReadOfTheHostsPixels) {
    void* block = nullptr;
    ASSERT_EQ(posix_memalign(&block, 64, kBytes), 0);
    gPoison = static_cast<uint8_t*>(block);
    gPoisonBytes = kBytes;
    std::mt19937 random(8);
    for (uint32_t round = 0; round < 6 && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        for (uint64_t i = 0; i < kBytes; ++i) gPoison[i] = uint8_t(random());
        const std::vector<uint8_t> want(gPoison, gPoison + kBytes);
        VelnorathInputImageRecord record{};
        record.pixels = gPoison;
        record.width = kSide;
        record.height = kSide;
        record.format = VelnorathFormatRgba8;
        renderRound(record, round, want);
    }
    std::free(block);
}

// A host JPEG with a restart marker after every MCU row, decoded in parallel bands: each round the
// output is the stream's decode (the decoder's scalar model), though the host overwrites the stream
// when it is told to release it.
TEST_F(ImageInputThreads, TheReleaseFollowsEveryBandOfAHostJpeg) {
    for (uint32_t round = 0; round < 4 && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        test::JpegEncodeOptions options;
        options.width = kSide;
        options.height = kSide;
        options.h[0] = options.v[0] = 2;
        options.restartInRows = 1;
        options.seed = round + 1;
        std::vector<uint8_t> stream = test::encodeJpeg(options);
        ASSERT_FALSE(stream.empty());
        test::RowImage want;
        ASSERT_TRUE(test::modelJpegDecode(stream, test::ModelWrite::Colour,
                                          test::RowImage(test::ImageShape{PixelFormat::Rgba8, 8, 8}), &want));
        gPoison = stream.data();
        gPoisonBytes = stream.size();
        VelnorathInputImageRecord record{};
        record.pixels = stream.data();
        record.format = VelnorathFormatJpeg;
        renderRound(record, round, want.bytes());
    }
}

}  // namespace
}  // namespace velnorath
