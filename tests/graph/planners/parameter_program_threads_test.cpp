// A per-pixel program on every worker while host threads push input changes and output requests
// and take the outputs: each delivered image is one input value in every band, and the last value
// pushed reaches every pixel. Run under ThreadSanitizer.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"

namespace velnorath {
namespace {

using namespace std::chrono_literals;

// Job tag passed with the last output push. The pusher threads tag theirs 1, so the callback can
// tell the last job from the earlier ones.
constexpr uint64_t kFinalJob = 0xF1A1;
// Must stay two to the power of the node's log2Width and log2Height: 2^5 = 32 and 2^9 = 512.
constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 512;

std::mutex gDoneLock;
std::condition_variable gDoneSignal;
bool gFinalDone = false;

void jobDone(VelnorathHandle*, uint64_t userData) {
    if (userData != kFinalJob) return;
    std::lock_guard<std::mutex> guard(gDoneLock);
    // Set under the lock so the waiter cannot test the flag, miss this notify and then sleep until
    // its timeout.
    gFinalDone = true;
    gDoneSignal.notify_all();
}

// Takes output 0 when it is ready; the pixels it holds (empty when there was none).
std::vector<float> takeOutput(VelnorathContext* context, VelnorathHandle* handle) {
    VelnorathTextureRecord texture{};
    std::vector<float> pixels;
    if (velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) != VelnorathSuccess) return pixels;
    if (texture.buffer != nullptr && texture.width == kWidth && texture.height == kHeight) {
        pixels.resize(kWidth * kHeight);
        std::memcpy(pixels.data(), texture.buffer, pixels.size() * sizeof(float));
    }
    // A texture that was handed out is released even when its size did not match and nothing was
    // copied.
    velnorathContextTextureRelease(context, &texture);
    return pixels;
}

// Compares bit patterns, so 0.0f and -0.0f differ and identical NaNs match. An empty vector gives
// true, so callers check for pixels first.
bool allEqual(const std::vector<float>& pixels, float value) {
    for (float p : pixels) {
        if (std::memcmp(&p, &value, sizeof(p)) != 0) return false;
    }
    return true;
}

TEST(PixelProgramThreads, HostThreadsPushWhileTheBandsRunOnEveryWorker) {
    tools::CodeEmitter code;
    tools::GraphBuilder b;
    tools::ParameterProgramNode program;
    program.head.log2Width = 5;
    program.head.log2Height = 9;
    program.head.precision = 2;  // L32f
    // The same 16 goes to addInput below; change the two together.
    program.programEntry = code.copyValueWords(16, 1);
    b.addNode(tools::encodeParameterProgramNode(program));
    b.addOutput(0, 0, VelnorathFormatL32f, VelnorathTypeImage, 1);
    b.addInput(0, VelnorathTypeFloat, 16, {0});
    b.setCode(code.code());
    const tools::GraphBlob blob = b.build();

    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    velnorathContextSetCallback(context, VelnorathJobDoneCallbackSlot, reinterpret_cast<void*>(&jobDone));
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, VelnorathStartAsynchronous | VelnorathStartKeepWaiting), VelnorathSuccess);

    std::atomic<int> mixedImages{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop changes it while earlier threads run. The other
        // captures are references, valid because the threads are joined before those locals go
        // away.
        pushers.emplace_back([&, t] {
            const uint32_t list[] = {0};
            for (int i = 0; i < 40; ++i) {
                // Threads push 0 to 39, 100 to 139 and 200 to 239, so no value is pushed twice and
                // an image mixing two pushes shows unequal pixels.
                const float value = float(100 * t + i);
                velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeFloat, &value, 0);
                velnorathHandlePushOutputs(handle, 0, list, 1, 1);
                // Staggers the takes: thread 1 tries at i = 1, 5, ... 37, which is 10 tries per
                // thread and at most 30 images in all.
                if (i % 4 == t) {
                    const std::vector<float> pixels = takeOutput(context, handle);
                    if (!pixels.empty()) {
                        taken.fetch_add(1);
                        // Which push an image shows depends on the interleaving, so it is compared
                        // with its own first pixel.
                        if (!allEqual(pixels, pixels[0])) mixedImages.fetch_add(1);
                    }
                }
                std::this_thread::yield();
            }
        });
    }
    // Joining first makes the push below the last one.
    for (std::thread& pusher : pushers) pusher.join();

    // Outside the pushers' ranges and exact in binary, so the bitwise comparison holds.
    const float last = 12345.5f;
    const uint32_t list[] = {0};
    ASSERT_EQ(velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeFloat, &last, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, list, 1, kFinalJob), VelnorathSuccess);
    {
        std::unique_lock<std::mutex> lock(gDoneLock);
        // The predicate also covers a callback that ran before this wait began.
        ASSERT_TRUE(gDoneSignal.wait_for(lock, 30s, [] { return gFinalDone; })) << "the last job never finished";
    }
    const std::vector<float> pixels = takeOutput(context, handle);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    EXPECT_TRUE(allEqual(pixels, last));
    EXPECT_EQ(mixedImages.load(), 0) << "of " << taken.load() << " images taken while pushing";

    EXPECT_EQ(velnorathHandleStop(handle, 1), VelnorathSuccess);
    // The render thread ends on its own after the stop; the handle is released once it has.
    VelnorathErrorCode released = VelnorathHandleRunning;
    // Waits up to 3000 x 10 ms, about 30 s; any result other than still running ends the loop.
    for (int i = 0; i < 3000 && released == VelnorathHandleRunning; ++i) {
        released = velnorathHandleRelease(handle);
        if (released == VelnorathHandleRunning) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(released, VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

}  // namespace
}  // namespace velnorath
