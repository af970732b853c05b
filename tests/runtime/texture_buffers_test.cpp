// Engine texture buffers kept across renders: a returned buffer is handed out again for its size
// only, never while the host still holds it; at most kKeptTextureBuffers stay idle (the oldest goes
// first); a pointer the cache never handed out is freed at once; and once the context is released
// every block the host's allocator gave has been freed. Then through the public interface: a
// render whose texture was released reuses its buffer, and one whose texture is still held does not.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "runtime/context.h"
#include "runtime/texture_buffers.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

using test::CountingAllocator;

class TextureBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        CountingAllocator::instance().install(context_);
    }
    void TearDown() override {
        if (context_ != nullptr) velnorathContextRelease(context_);
    }
    VelnorathContext* context_ = nullptr;
};

TEST_F(TextureBuffersTest, ReturnedBufferComesBackForItsSizeOnlyAndNeverWhileHeld) {
    CountingAllocator& allocator = CountingAllocator::instance();
    void* a = takeTextureBuffer(context_, 4096);
    void* b = takeTextureBuffer(context_, 4096);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_EQ(allocator.allocations(), 2u);

    // a comes back: the next buffer of its size is a, with no new allocation; b is still held and
    // is not handed out.
    returnTextureBuffer(context_, a);
    EXPECT_EQ(allocator.frees(), 0u);
    void* c = takeTextureBuffer(context_, 4096);
    EXPECT_EQ(c, a);
    void* d = takeTextureBuffer(context_, 4096);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_EQ(allocator.allocations(), 3u);

    // Another size does not take a kept buffer.
    returnTextureBuffer(context_, c);
    void* e = takeTextureBuffer(context_, 8192);
    EXPECT_NE(e, c);
    EXPECT_EQ(allocator.allocations(), 4u);
    for (void* held : {b, d, e}) returnTextureBuffer(context_, held);
    EXPECT_EQ(allocator.frees(), 0u);
}

TEST_F(TextureBuffersTest, KeepsAtMostAFewIdleBuffersAndFreesTheOldestFirst) {
    CountingAllocator& allocator = CountingAllocator::instance();
    std::vector<void*> buffers;
    for (uint32_t i = 0; i < kKeptTextureBuffers + 2; ++i) buffers.push_back(takeTextureBuffer(context_, 1024 + i));
    for (void* buffer : buffers) returnTextureBuffer(context_, buffer);
    EXPECT_EQ(allocator.frees(), 2u);
    // The two oldest went: their sizes come from new allocations, the newest ones from the cache.
    const uint64_t before = allocator.allocations();
    EXPECT_EQ(takeTextureBuffer(context_, 1024 + kKeptTextureBuffers + 1), buffers.back());
    EXPECT_EQ(allocator.allocations(), before);
    void* fresh = takeTextureBuffer(context_, 1024);
    EXPECT_EQ(allocator.allocations(), before + 1);
    returnTextureBuffer(context_, fresh);
}

TEST_F(TextureBuffersTest, APointerItNeverHandedOutIsFreedAtOnce) {
    CountingAllocator& allocator = CountingAllocator::instance();
    void* block = contextAlloc(context_, 256, 64);
    ASSERT_NE(block, nullptr);
    returnTextureBuffer(context_, block);
    EXPECT_EQ(allocator.frees(), 1u);
    EXPECT_FALSE(allocator.sawForeignFree());
    returnTextureBuffer(context_, nullptr);
    EXPECT_EQ(allocator.frees(), 1u);
}

TEST(TextureBuffers, ContextReleaseFreesEveryKeptBuffer) {
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    CountingAllocator& allocator = CountingAllocator::instance();
    allocator.install(context);
    void* held = takeTextureBuffer(context, 2048);
    void* kept = takeTextureBuffer(context, 4096);
    returnTextureBuffer(context, kept);
    returnTextureBuffer(context, held);
    EXPECT_EQ(allocator.frees(), 0u);
    ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    EXPECT_EQ(allocator.frees(), allocator.allocations());
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
}

// A host allocator that gives the block freed last to the next allocation it holds, as a heap
// hands out a chunk just freed. The bytes past the size asked for are out of bounds: poisoned for
// AddressSanitizer until the block comes back, as the whole block is while it waits.
class RecyclingAllocator {
public:
    static RecyclingAllocator& instance() {
        static RecyclingAllocator allocator;
        return allocator;
    }
    void install(VelnorathContext* context) {
        velnorathContextSetCallback(context, VelnorathAllocCallbackSlot, reinterpret_cast<void*>(&allocate));
        velnorathContextSetCallback(context, VelnorathFreeCallbackSlot, reinterpret_cast<void*>(&release));
    }
    // The size asked for when the live block was allocated; 0 for any other pointer.
    uint64_t sizeOf(const void* block) const {
        const auto found = live_.find(const_cast<void*>(block));
        return found != live_.end() ? found->second.size : 0;
    }
    uint64_t liveBlocks() const { return live_.size(); }

private:
    struct Block {
        uint64_t capacity;
        uint64_t size;
    };
    static void* allocate(uint64_t size, uint64_t alignment) {
        RecyclingAllocator& self = instance();
        void* block = self.parked_;
        Block record{self.parkedCapacity_, size};
        if (block == nullptr || size > self.parkedCapacity_ || reinterpret_cast<uintptr_t>(block) % alignment != 0) {
            block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
            if (block == nullptr) return nullptr;
            record.capacity = size;
        } else {
            self.parked_ = nullptr;
        }
        ASAN_UNPOISON_MEMORY_REGION(block, size);
        self.live_[block] = record;
        return block;
    }
    static void release(void* block) {
        RecyclingAllocator& self = instance();
        const auto found = self.live_.find(block);
        if (found == self.live_.end()) return;
        const uint64_t capacity = found->second.capacity;
        self.live_.erase(found);
        if (self.parked_ != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(self.parked_, self.parkedCapacity_);
            std::free(self.parked_);
        }
        ASAN_POISON_MEMORY_REGION(block, capacity);
        self.parked_ = block;
        self.parkedCapacity_ = capacity;
    }

    std::unordered_map<void*, Block> live_;
    void* parked_ = nullptr;
    uint64_t parkedCapacity_ = 0;
};

// A texture is an engine block like any other: a host may free it with ContextMemoryFree (or its
// own free callback) instead of ContextTextureRelease. The address may then come back from the
// allocator for a smaller texture; once that one is released, a later texture of the first size
// must not be handed that smaller block.
TEST(TextureBuffers, ATextureFreedAnotherWayNeverComesBackAtItsOldSize) {
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    RecyclingAllocator& allocator = RecyclingAllocator::instance();
    allocator.install(context);

    VelnorathTextureRecord large{};
    large.buffer = takeTextureBuffer(context, 8192);
    ASSERT_NE(large.buffer, nullptr);
    EXPECT_EQ(velnorathContextMemoryFree(context, large.buffer), VelnorathSuccess);
    VelnorathTextureRecord small{};
    small.buffer = takeTextureBuffer(context, 4096);
    ASSERT_EQ(small.buffer, large.buffer) << "the allocator gives the freed block again";
    EXPECT_EQ(velnorathContextTextureRelease(context, &small), VelnorathSuccess);

    void* again = takeTextureBuffer(context, 8192);
    ASSERT_NE(again, nullptr);
    EXPECT_GE(allocator.sizeOf(again), 8192u);
    // Every byte written, as an output's conversion writes them.
    std::memset(again, 0x5A, 8192);
    returnTextureBuffer(context, again);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// A 64 x 64 Rgba8 colour node delivered in an engine buffer.
tools::GraphBlob colourGraph() {
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.head.log2Width = 6;
    node.head.log2Height = 6;
    node.color = true;
    node.value = tools::ParamValue::constantFloats({0.25f, 0.5f, 0.75f, 1.0f});
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return builder.build();
}

TEST_F(TextureBuffersTest, RendersReuseReleasedTexturesButNeverOneTheHostHolds) {
    const tools::GraphBlob graph = colourGraph();
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context_, graph.data(), graph.size(), nullptr), VelnorathSuccess);
    auto render = [&] {
        VelnorathTextureRecord texture{};
        EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, 0, 1, &texture), VelnorathSuccess);
        EXPECT_NE(texture.buffer, nullptr);
        return texture;
    };
    auto pixelsAreTheColour = [](const VelnorathTextureRecord& texture) {
        const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
        for (uint32_t i = 0; i < 64u * 64u; ++i) {
            if (bytes[4 * i] != 64 || bytes[4 * i + 1] != 128 || bytes[4 * i + 2] != 191 || bytes[4 * i + 3] != 255) {
                return false;
            }
        }
        return true;
    };

    // Held textures are all distinct buffers.
    std::vector<VelnorathTextureRecord> held;
    std::set<void*> buffers;
    for (int i = 0; i < 3; ++i) {
        held.push_back(render());
        buffers.insert(held.back().buffer);
    }
    EXPECT_EQ(buffers.size(), 3u);
    for (const VelnorathTextureRecord& texture : held) EXPECT_TRUE(pixelsAreTheColour(texture));

    // One released: the next render delivers into it, the held ones stay as they were.
    EXPECT_EQ(velnorathContextTextureRelease(context_, &held[1]), VelnorathSuccess);
    VelnorathTextureRecord again = render();
    EXPECT_EQ(again.buffer, held[1].buffer);
    EXPECT_TRUE(pixelsAreTheColour(again));
    EXPECT_TRUE(pixelsAreTheColour(held[0]));
    EXPECT_TRUE(pixelsAreTheColour(held[2]));

    for (VelnorathTextureRecord* texture : {&held[0], &held[2], &again}) {
        EXPECT_EQ(velnorathContextTextureRelease(context_, texture), VelnorathSuccess);
    }
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
    context_ = nullptr;
    EXPECT_EQ(CountingAllocator::instance().liveBlocks(), 0u);
    EXPECT_FALSE(CountingAllocator::instance().sawForeignFree());
}

}  // namespace
}  // namespace velnorath
