// The eviction order of cached node images: the recompute-value keys, the release groups on handles
// whose images are given sizes, costs and jobs by hand (every release recorded as the host's free of
// its buffer), the protected path with and without the host's node buffers, the restart of the
// first job's scan, the context's headroom and the scatter-scheduler seam.
#include "engine/node_eviction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "engine/node_release.h"
#include "graph/evaluation/node_images.h"
#include "platform/thread.h"
#include "runtime/size_class_cache.h"
#include "support/job_fixture.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using test::GraphBuilder;
using test::JobFixture;
using test::Recorder;
using test::RecordingPlanners;

constexpr uint64_t kHeader = kSizeClassHeaderSize;
constexpr uint64_t kSaturatedCost = ~uint64_t(0);

// ---- Recompute-value keys ----------------------------------------------------------------------

using Int128 = __int128;

// 2^(s - min(s, 7)) - cost as an exact integer.
Int128 exactKey(uint16_t sizeLog2, uint64_t cost) {
    return (Int128(1) << (sizeLog2 - std::min<uint16_t>(sizeLog2, 7))) - Int128(cost);
}

TEST(RecomputeValueOrderTest, ExtremeKeysSortLikeExactIntegers) {
    const uint64_t costs[] = {0,
                              1,
                              2,
                              200000,
                              (uint64_t(1) << 62) + 5,
                              (uint64_t(1) << 63) - 1,
                              uint64_t(1) << 63,
                              (uint64_t(1) << 63) + 1,
                              (uint64_t(1) << 63) + (uint64_t(1) << 21),
                              kSaturatedCost - 1,
                              kSaturatedCost};
    std::vector<GraphNodeState> states;
    for (uint16_t size = 4; size <= 28; ++size) {
        for (uint64_t cost : costs) {
            GraphNodeState s{};
            s.sizeLog2 = size;
            s.recomputeCost = cost;
            states.push_back(s);
        }
    }
    std::mt19937 random(18);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(states.begin(), states.end(), random);
        std::vector<GraphNodeState*> sorted;
        for (GraphNodeState& s : states) sorted.push_back(&s);
        std::vector<GraphNodeState*> reference = sorted;
        sortByRecomputeValue(sorted.data(), sorted.size());
        std::sort(reference.begin(), reference.end(), [](const GraphNodeState* a, const GraphNodeState* b) {
            return exactKey(a->sizeLog2, a->recomputeCost) < exactKey(b->sizeLog2, b->recomputeCost);
        });
        for (size_t i = 0; i < sorted.size(); ++i) {
            ASSERT_TRUE(exactKey(sorted[i]->sizeLog2, sorted[i]->recomputeCost) ==
                        exactKey(reference[i]->sizeLog2, reference[i]->recomputeCost))
                << "position " << i;
        }
    }

    // A saturated cost is the most expensive to recompute: it sorts first and is released last.
    GraphNodeState saturated{}, cheap{};
    saturated.sizeLog2 = 28;
    saturated.recomputeCost = kSaturatedCost;
    cheap.sizeLog2 = 4;
    cheap.recomputeCost = 0;
    EXPECT_EQ(compareByRecomputeValue(&saturated, &cheap), -1);
    EXPECT_EQ(compareByRecomputeValue(&cheap, &saturated), 1);
    EXPECT_EQ(compareByRecomputeValue(&cheap, &cheap), 0);
}

TEST(RecomputeValueOrderTest, SizesBeyondTheExactRangeOrderByTheirPowerThenCost) {
    struct Case {
        uint16_t sizeA;
        uint64_t costA;
        uint16_t sizeB;
        uint64_t costB;
        int expected;
    };
    const Case cases[] = {
        {72, kSaturatedCost, 71, 0, 1},  // 2^65 - (2^64 - 1) > 2^64
        {71, 0, 72, kSaturatedCost, -1},
        {300, 5, 300, 6, 1},  // equal powers: the cheaper is the larger key
        {300, 6, 300, 6, 0},
        {71, kSaturatedCost, 70, 0, -1},  // 2^64 - (2^64 - 1) = 1 < 2^63
        {7, 0, 0, 0, 0},                  // sizes up to 7 have the power 2^0
    };
    for (const Case& c : cases) {
        GraphNodeState a{}, b{};
        a.sizeLog2 = c.sizeA;
        a.recomputeCost = c.costA;
        b.sizeLog2 = c.sizeB;
        b.recomputeCost = c.costB;
        EXPECT_EQ(compareByRecomputeValue(&a, &b), c.expected) << c.sizeA << " " << c.sizeB;
    }
}

TEST(RecomputeValueOrderTest, SizeOrderIsLargestFirstWhateverTheGap) {
    std::vector<GraphNodeState> states(6);
    const uint16_t sizes[] = {4, 65535, 28, 0, 28, 32768};
    for (size_t i = 0; i < states.size(); ++i) states[i].sizeLog2 = sizes[i];
    std::vector<GraphNodeState*> list;
    for (GraphNodeState& s : states) list.push_back(&s);
    sortBySizeDescending(list.data(), list.size());
    std::vector<uint16_t> got;
    for (GraphNodeState* s : list) got.push_back(s->sizeLog2);
    EXPECT_EQ(got, (std::vector<uint16_t>{65535, 32768, 28, 28, 4, 0}));
    EXPECT_EQ(compareBySizeDescending(&states[1], &states[3]), -1);
    EXPECT_EQ(compareBySizeDescending(&states[3], &states[1]), 1);
    EXPECT_EQ(compareBySizeDescending(&states[2], &states[4]), 0);
}

// ---- The release groups -------------------------------------------------------------------------

// A host allocator that notes every block it frees, so that the order in which node images leave
// the engine can be read off: each release trims the size-class cache at once.
struct FreeLog {
    static FreeLog& instance() {
        static FreeLog log;
        return log;
    }
    static void* allocate(uint64_t size, uint64_t alignment) {
        void* block = nullptr;
        return posix_memalign(&block, std::max<uint64_t>(alignment, sizeof(void*)), size) == 0 ? block : nullptr;
    }
    static void release(void* block) {
        instance().freed.push_back(block);
        std::free(block);
    }
    std::vector<void*> freed;
};

struct HostEvent {
    uint32_t event;
    uint64_t node;
};
std::vector<HostEvent> hostEvents;
void recordNodeBuffer(VelnorathHandle*, uint32_t event, uint64_t node, void*, uint64_t) {
    hostEvents.push_back({event, node});
}
std::vector<uint32_t> budgetReports;
void recordBudgetReport(VelnorathHandle*, uint32_t code) { budgetReports.push_back(code); }

// Nodes of the ordering graph.
enum : uint32_t { S1 = 0, S2 = 1, D = 2, S3 = 3, C3 = 4, S4 = 5, C4 = 6, S5 = 7, C5 = 8, S6 = 9, C6 = 10 };
// Its outputs: D = blend(S1, S2), and C3 to C6, each a filter of the source before it.
enum : uint32_t { OutD = 0, OutC3 = 1, OutC4 = 2, OutC5 = 3, OutC6 = 4 };

class EvictionOrderTest : public JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        FreeLog::instance() = {};
        velnorathContextSetCallback(context_, VelnorathAllocCallbackSlot, reinterpret_cast<void*>(&FreeLog::allocate));
        velnorathContextSetCallback(context_, VelnorathFreeCallbackSlot, reinterpret_cast<void*>(&FreeLog::release));
        velnorathContextSetCallback(context_, VelnorathBudgetExceededCallbackSlot,
                                    reinterpret_cast<void*>(&recordBudgetReport));
        hostEvents.clear();
        budgetReports.clear();
    }

    void loadOrderingGraph() {
        GraphBuilder b;
        b.addNode(test::sourceNode());
        b.addNode(test::sourceNode());
        b.addNode(test::blendNode(S1, S2), {S1, S2});
        for (uint32_t source : {S3, S4, S5, S6}) {
            b.addNode(test::sourceNode());
            b.addNode(test::filterNode(source), {source});
        }
        const uint32_t outputNodes[] = {D, C3, C4, C5, C6};
        for (uint32_t i = 0; i < 5; ++i) b.addOutput(i, outputNodes[i], VelnorathFormatRgba8, VelnorathTypeImage);
        b.addInput(1, VelnorathTypeFloat, 16, {C6});
        ASSERT_TRUE(load(b));
    }

    // An Rgba8 image of 2^sizeLog2 bytes with the given cost; the bytes the budget counts for it.
    uint64_t giveImage(uint32_t n, uint16_t sizeLog2, uint64_t cost) {
        const uint8_t log2Width = uint8_t((sizeLog2 - 2) / 2);
        const uint8_t log2Height = uint8_t(sizeLog2 - 2 - log2Width);
        ImageBuffer* image =
            newImageBuffer(&context_->imageRecordPool, context_, log2Width, log2Height, uint8_t(PixelFormat::Rgba8));
        EXPECT_NE(image, nullptr);
        EXPECT_TRUE(allocateImageData(handle_, image));
        node(n)->image = image;
        node(n)->sizeLog2 = sizeLog2;
        node(n)->recomputeCost = cost;
        headers_[reinterpret_cast<uint8_t*>(image->data) - kHeader] = n;
        return (uint64_t(1) << sizeLog2) + kHeader;
    }

    void setLimitA(uint64_t limit) {
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = limit;
        setMemoryLimits(&handle_->budget, &settings);
    }

    // The nodes whose buffers the host got back, in order.
    std::vector<uint32_t> releasedNodes() const {
        std::vector<uint32_t> nodes;
        for (void* block : FreeLog::instance().freed) {
            auto it = headers_.find(block);
            if (it != headers_.end()) nodes.push_back(it->second);
        }
        return nodes;
    }

    std::map<void*, uint32_t> headers_;
};

struct GivenImage {
    uint32_t node;
    uint16_t sizeLog2;
    uint64_t cost;
};

struct OrderCase {
    const char* name;
    std::vector<std::vector<uint32_t>> jobs;  // output indices of each render job, in list order
    std::vector<GivenImage> images;
    std::vector<uint32_t> limitKeeps;  // the limit is the budget bytes of these images ...
    int64_t limitAdjust;               // ... plus this
    // Released images in order; an inner list of several is a group that goes as a whole (in no
    // particular order).
    std::vector<std::vector<uint32_t>> released;
    // Where each released image is marked again: (node, job index); images no job needs in none.
    std::vector<std::pair<uint32_t, uint32_t>> remarked;
    bool restartScan;
    bool reported;
    std::vector<uint32_t> staleMarks = {};  // path marks an earlier eviction left on these nodes
};

TEST_F(EvictionOrderTest, ReleaseGroupsFollowThePendingWork) {
    const OrderCase cases[] = {
        {"images no job needs go first, whatever their size",
         {{OutD, OutC3}},
         {{S3, 16, 1}, {S5, 10, 1000}, {S6, 10, 1000}},
         {S3},
         0,
         {{S5, S6}},
         {},
         false,
         false},
        {"the first job's later images go only when the unneeded are not enough",
         {{OutD, OutC3}},
         {{S3, 16, 1}, {S5, 10, 1000}, {S6, 10, 1000}},
         {S3},
         -1,
         {{S5, S6}, {S3}},
         {{S3, 0}},
         true,
         false},
        {"the last job's images go before the second's, the second's before the first's",
         {{OutD, OutC3}, {OutC4}, {OutC5}},
         {{S3, 14, 1}, {S4, 12, 100}, {S5, 12, 100}, {S6, 12, 100}},
         {},
         4096,
         {{S6}, {S5}, {S4}, {S3}},
         {{S5, 2}, {S4, 1}, {S3, 0}},
         true,
         false},
        {"images only the second job needs go before a bigger, cheaper one the first needs",
         {{OutD, OutC3}, {OutC4}},
         {{S3, 16, 1}, {S4, 12, 100}, {S6, 12, 100}},
         {S3},
         0,
         {{S6}, {S4}},
         {{S4, 1}},
         false,
         false},
        {"at equal cost the larger goes first",
         {{OutD}},
         {{S3, 12, 8}, {S4, 14, 8}, {S5, 13, 8}},
         {S3},
         0,
         {{S4}, {S5}},
         {},
         false,
         false},
        {"at equal size the cheaper goes first",
         {{OutD}},
         {{S3, 12, 30}, {S4, 12, 10}, {S5, 12, 20}},
         {S3},
         0,
         {{S4}, {S5}},
         {},
         false,
         false},
        {"a big image goes before a small one that costs nothing",
         {{OutD}},
         {{S3, 12, 0}, {S4, 16, 100}},
         {S3},
         0,
         {{S4}},
         {},
         false,
         false},
        {"a saturated cost keeps a big image to the last",
         {{OutD}},
         {{S3, 20, kSaturatedCost}, {S4, 10, 5}, {S5, 10, 6}},
         {S3},
         0,
         {{S4}, {S5}},
         {},
         false,
         false},
        {"a group that cannot cover the overrun goes whole, then the next",
         {{OutD, OutC3}, {OutC4}},
         {{S3, 12, 1}, {S4, 12, 1}, {S5, 10, 1}, {S6, 10, 1}},
         {S3},
         0,
         {{S5, S6}, {S4}},
         {{S4, 1}},
         false,
         false},
        {"images on the current output's path stay without node buffers",
         {{OutD, OutC3}},
         {{S1, 12, 1}, {S2, 14, 1}, {S3, 12, 1}, {S6, 12, 1}},
         {},
         4096,
         {{S6}, {S3}},
         {{S3, 0}},
         true,
         true},
        {"a path mark left above the output by an earlier eviction protects nothing",
         {{OutD, OutC3}},
         {{S1, 12, 1}, {S3, 12, 1}},
         {S1},
         0,
         {{S3}},
         {{S3, 0}},
         true,
         false,
         {S3}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        loadOrderingGraph();
        headers_.clear();
        // The images were cached by earlier jobs: the pending jobs do not mark them.
        std::map<uint32_t, uint64_t> bytes;
        for (const GivenImage& image : c.images) bytes[image.node] = giveImage(image.node, image.sizeLog2, image.cost);
        std::vector<RenderJob*> jobs;
        for (const auto& outputs : c.jobs) jobs.push_back(pushOutputs(outputs));
        for (uint32_t n : c.staleMarks) node(n)->evictionRank |= kEvictionOnCurrentPath;
        int64_t limit = c.limitAdjust;
        for (uint32_t n : c.limitKeeps) limit += int64_t(bytes[n]);
        FreeLog::instance().freed.clear();
        budgetReports.clear();

        setLimitA(uint64_t(limit));

        const std::vector<uint32_t> released = releasedNodes();
        size_t at = 0;
        for (const auto& group : c.released) {
            ASSERT_LE(at + group.size(), released.size());
            std::vector<uint32_t> got(released.begin() + int64_t(at), released.begin() + int64_t(at + group.size()));
            std::vector<uint32_t> want = group;
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << "release " << at;
            at += group.size();
        }
        EXPECT_EQ(at, released.size());
        for (const GivenImage& image : c.images) {
            const bool gone = std::find(released.begin(), released.end(), image.node) != released.end();
            EXPECT_EQ(node(image.node)->image == nullptr, gone) << image.node;
        }
        for (auto [n, job] : c.remarked) EXPECT_TRUE(nodeSetTest(&jobs[job]->neededNodes, n)) << n;
        for (uint32_t n : released) {
            bool marked = false;
            for (RenderJob* job : jobs) marked |= nodeSetTest(&job->neededNodes, n);
            const bool expected =
                std::any_of(c.remarked.begin(), c.remarked.end(), [n](auto r) { return r.first == n; });
            EXPECT_EQ(marked, expected) << n;
        }
        EXPECT_EQ((jobs[0]->stepFlags & kStepRestartScan) != 0, c.restartScan);
        EXPECT_EQ(budgetReports, c.reported ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
        if (!c.reported) {
            EXPECT_LE(budgetUsage(&handle_->budget, UsageA), uint64_t(limit));
        }
        releaseHandle();
    }
}

// Each job gets the rank of its position among the render jobs; an input-change job has none.
TEST_F(EvictionOrderTest, JobsAreRankedAndTheirNeededImagesTotalled) {
    loadOrderingGraph();
    giveImage(S3, 12, 1);
    giveImage(S4, 10, 1);
    giveImage(S5, 11, 1);
    giveImage(S6, 13, 1);
    RenderJob* first = pushOutputs({OutD, OutC3});
    RenderJob* change = pushInputChange(0, {0});
    RenderJob* second = pushOutputs({OutC4});
    RenderJob* third = pushOutputs({OutC5, OutC6});
    node(S6)->evictionRank = kEvictionOnCurrentPath;  // a mark from an earlier eviction is kept
    evictCachedNodeImages(handle_, UsageA, ~uint64_t(0));
    auto rank = [](const RenderJob* job) { return (job->stepFlags & kJobRankMask) >> kJobRankShift; };
    EXPECT_EQ(rank(first), 0u);
    EXPECT_EQ(rank(second), 1u);
    EXPECT_EQ(rank(third), 2u);
    EXPECT_EQ(change->stepFlags, 0u);
    EXPECT_EQ(first->neededBytes, 4096u);
    EXPECT_EQ(second->neededBytes, 1024u);
    EXPECT_EQ(third->neededBytes, 2048u + 8192u);
    EXPECT_EQ(node(S3)->evictionRank, 0);
    EXPECT_EQ(node(S4)->evictionRank, 1);
    EXPECT_EQ(node(S5)->evictionRank, 2);
    EXPECT_EQ(node(S6)->evictionRank, kEvictionOnCurrentPath | 2);
    for (uint32_t n : {S3, S4, S5, S6}) EXPECT_NE(node(n)->image, nullptr);  // no limit: nothing goes
}

// The rank field has 15 bits: render jobs from position 0x7FFE on share the last rank. Their images
// go together, each marked again in the job that needs it, not in whichever of them released it.
TEST_F(EvictionOrderTest, JobsBeyondTheRankFieldShareTheLastRank) {
    loadOrderingGraph();
    giveImage(S3, 12, 1);
    giveImage(S4, 12, 1);
    RenderJob* first = pushOutputs({OutD});
    // Render jobs that ask for nothing fill the positions up to the shared rank.
    for (uint32_t position = 1; position < kLastJobRank; ++position) {
        RenderJob* filler = allocateRenderJob(handle_, 0, nullptr, nullptr, 0);
        ASSERT_NE(filler, nullptr);
        appendRenderJob(filler);
    }
    RenderJob* needsS3 = pushOutputs({OutC3});
    RenderJob* needsS4 = pushOutputs({OutC4});
    setLimitA(4096);
    auto rank = [](const RenderJob* job) { return (job->stepFlags & kJobRankMask) >> kJobRankShift; };
    EXPECT_EQ(rank(first), 0u);
    EXPECT_EQ(rank(needsS3), kLastJobRank);
    EXPECT_EQ(rank(needsS4), kLastJobRank);
    EXPECT_EQ(node(S3)->image, nullptr);
    EXPECT_EQ(node(S4)->image, nullptr);
    EXPECT_TRUE(nodeSetTest(&needsS3->neededNodes, S3));
    EXPECT_FALSE(nodeSetTest(&needsS4->neededNodes, S3));
    EXPECT_TRUE(nodeSetTest(&needsS4->neededNodes, S4));
    EXPECT_FALSE(nodeSetTest(&needsS3->neededNodes, S4));
}

// Usage B counts nothing the engine caches: its eviction releases no image and tells the host.
TEST_F(EvictionOrderTest, UsageBReleasesNothing) {
    loadOrderingGraph();
    giveImage(S5, 12, 1);
    giveImage(S6, 12, 1);
    pushOutputs({OutC3});
    handle_->budget.usageB = 1 << 20;
    FreeLog::instance().freed.clear();
    VelnorathRuntimeSettings settings{};
    settings.memoryLimitB = 4096;
    setMemoryLimits(&handle_->budget, &settings);
    EXPECT_TRUE(releasedNodes().empty());
    EXPECT_NE(node(S5)->image, nullptr);
    EXPECT_NE(node(S6)->image, nullptr);
    EXPECT_EQ(budgetReports, std::vector<uint32_t>{16});
    handle_->budget.usageB = 0;
}

// With node buffers the images of the current output's path go to the host, largest first, once the
// other groups are gone; an image a kernel task still holds is skipped.
TEST_F(EvictionOrderTest, PathImagesAreHandedToTheHostLargestFirst) {
    struct Case {
        const char* name;
        bool taskHoldsS2;
        std::vector<uint32_t> handed;
        bool reported;
    };
    const Case cases[] = {
        {"largest first", false, {S2, S1}, false},
        {"an image a task holds stays", true, {S1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadOrderingGraph();
        velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot,
                                    reinterpret_cast<void*>(&recordNodeBuffer));
        hostEvents.clear();
        budgetReports.clear();
        giveImage(S1, 12, 1);
        giveImage(S2, 14, 1);
        giveImage(S3, 16, 1);
        giveImage(S6, 16, 1);
        RenderJob* job = pushOutputs({OutD, OutC3});
        ImageBuffer* held = node(S2)->image;
        if (c.taskHoldsS2) addImageReference(held);
        FreeLog::instance().freed.clear();

        setLimitA(4096);

        std::vector<uint32_t> handed;
        for (const HostEvent& e : hostEvents) {
            EXPECT_EQ(e.event, uint32_t(NodeBufferAllocated));
            handed.push_back(uint32_t(e.node));
        }
        EXPECT_EQ(handed, c.handed);
        const std::vector<uint32_t> released = releasedNodes();
        std::vector<uint32_t> wantReleased = {S6, S3};
        wantReleased.insert(wantReleased.end(), c.handed.begin(), c.handed.end());
        EXPECT_EQ(released, wantReleased);
        for (uint32_t n : c.handed) EXPECT_EQ(nodeImageStatus(handle_, n), kNodeImageHostHeld);
        EXPECT_EQ(nodeImageStatus(handle_, S2), c.taskHoldsS2 ? kNodeImagePresent : kNodeImageHostHeld);
        EXPECT_TRUE(nodeSetTest(&job->neededNodes, S3));
        EXPECT_FALSE(nodeSetTest(&job->neededNodes, S1));  // host-held images count as valid
        EXPECT_EQ(budgetReports, c.reported ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});

        if (c.taskHoldsS2) releaseImageBuffer(&context_->imageRecordPool, handle_, held);
        velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot, nullptr);
        releaseHandle();
    }
}

// An eviction between two steps of the first job marks the current output's path and releases the
// job's other images: the job finishes that output along the path only, then restarts its scan and
// recomputes what eviction released.
TEST_F(EvictionOrderTest, EvictionDuringTheFirstJobRestartsItsScanAfterTheCurrentOutput) {
    RecordingPlanners planners;
    enum : uint32_t { A = 0, B = 1, W = 2, X = 3, Y = 4 };
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(A), {A});
    b.addNode(test::blendNode(B, W), {B, W});
    b.addOutput(0, X, VelnorathFormatRgba8, VelnorathTypeImage);
    b.addOutput(1, Y, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    velnorathContextSetCallback(context_, VelnorathOutputReadyCallbackSlot,
                                reinterpret_cast<void*>(&test::recordOutputReady));
    giveImage(W, 10, 1);  // cached by an earlier job
    RenderJob* job = pushOutputs({0, 1});
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{A, B, X, Y}));

    uint32_t done = 0;
    stepRenderJob(job, &done);  // A
    waitForKernels();
    setLimitA(1);
    VelnorathRuntimeSettings unlimited{};
    setMemoryLimits(&handle_->budget, &unlimited);

    EXPECT_NE(job->stepFlags & kStepRestartScan, 0u);
    EXPECT_NE(node(A)->image, nullptr);  // on the path of output 0
    EXPECT_EQ(node(W)->image, nullptr);  // needed for output 1 only: released and marked again
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{B, W, X, Y}));
    EXPECT_EQ(budgetReports, std::vector<uint32_t>{0});

    while (done == 0) stepRenderJob(job, &done);
    EXPECT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{A, X, B, W, Y}));
    EXPECT_EQ(job->stepFlags & kStepRestartScan, 0u);
    EXPECT_EQ(Recorder::instance().readyOutputs, (std::vector<uint32_t>{0, 1}));
}

// A second eviction during the same output keeps the mark only on images that still feed a path
// node yet to be computed.
TEST_F(EvictionOrderTest, ALaterEvictionDuringTheSameOutputDropsMarksThatNoLongerHold) {
    RecordingPlanners planners;
    enum : uint32_t { A = 0, X = 1, Z = 2, T = 3, U = 4 };
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(A), {A});
    b.addNode(test::sourceNode());
    b.addNode(test::blendNode(X, Z), {X, Z});
    b.addNode(test::filterNode(A), {A});
    b.addOutput(0, T, VelnorathFormatRgba8, VelnorathTypeImage);
    b.addOutput(1, U, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    velnorathContextSetCallback(context_, VelnorathOutputReadyCallbackSlot,
                                reinterpret_cast<void*>(&test::recordOutputReady));
    giveImage(A, 10, 1);
    giveImage(Z, 10, 1);
    RenderJob* job = pushOutputs({0, 1});
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{X, T, U}));
    VelnorathRuntimeSettings unlimited{};

    // The first eviction marks T's path: X and T without images, A and Z that feed them.
    setLimitA(1);
    setMemoryLimits(&handle_->budget, &unlimited);
    EXPECT_NE(job->stepFlags & kStepRestartScan, 0u);
    for (uint32_t n : {A, X, Z, T}) EXPECT_NE(node(n)->evictionRank & kEvictionOnCurrentPath, 0) << n;
    EXPECT_EQ(node(U)->evictionRank & kEvictionOnCurrentPath, 0);
    EXPECT_NE(node(A)->image, nullptr);
    EXPECT_NE(node(Z)->image, nullptr);

    // X is computed. A, kept for the later output U, feeds nothing on the path any more and goes at
    // the next eviction (marked again for U); Z and X still feed T and stay.
    uint32_t done = 0;
    stepRenderJob(job, &done);
    waitForKernels();
    EXPECT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{X}));
    setLimitA(1);
    setMemoryLimits(&handle_->budget, &unlimited);
    EXPECT_EQ(node(A)->image, nullptr);
    EXPECT_NE(node(X)->image, nullptr);
    EXPECT_NE(node(Z)->image, nullptr);
    EXPECT_EQ(node(A)->evictionRank & kEvictionOnCurrentPath, 0);
    EXPECT_NE(node(Z)->evictionRank & kEvictionOnCurrentPath, 0);
    EXPECT_TRUE(nodeSetTest(&job->neededNodes, A));

    while (done == 0) stepRenderJob(job, &done);
    EXPECT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{X, T, A, U}));
    EXPECT_EQ(Recorder::instance().readyOutputs, (std::vector<uint32_t>{0, 1}));
}

// A cached image whose consumer on the path the scan has already passed feeds the path only through
// an inline consumer, which is computed inside a node still to come.
TEST_F(EvictionOrderTest, PassedConsumersFeedThePathOnlyWhenInline) {
    enum : uint32_t { A = 0, I = 1, T = 2 };
    for (bool inlineConsumer : {true, false}) {
        SCOPED_TRACE(inlineConsumer);
        GraphBuilder b;
        b.addNode(test::sourceNode());
        b.addNode(test::filterNode(A, 4, false, inlineConsumer), {A});
        b.addNode(test::filterNode(I), {I});
        b.addOutput(0, T, VelnorathFormatRgba8, VelnorathTypeImage);
        ASSERT_TRUE(load(b));
        giveImage(A, 10, 1);
        RenderJob* job = pushOutputs({0});
        markCurrentOutputPath(job, T);
        EXPECT_EQ(node(I)->evictionRank, kEvictionOnCurrentPath);
        EXPECT_EQ(node(A)->evictionRank, kEvictionOnCurrentPath);
        EXPECT_TRUE(feedsCurrentPath(job, A, T));  // the scan has not passed I
        job->nodeCursor = T;
        EXPECT_EQ(feedsCurrentPath(job, A, T), inlineConsumer);
        EXPECT_FALSE(feedsCurrentPath(job, A, I - 1));  // consumers beyond the output do not count

        GraphNodeState* candidate = node(A);
        refineCurrentPath(job, &candidate, 1);
        EXPECT_EQ(node(A)->evictionRank & kEvictionOnCurrentPath, inlineConsumer ? kEvictionOnCurrentPath : 0);
    }
}

// ---- Walks over long graphs ---------------------------------------------------------------------

// The path of a 100000-node chain is marked on a thread with the engine's 1 MiB stack.
TEST_F(EvictionOrderTest, PathMarksOfAHundredThousandNodeChainOnAOneMegabyteStack) {
    constexpr uint32_t kNodes = 100000;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    for (uint32_t i = 1; i < kNodes; ++i) b.addNode(test::filterNode(i - 1), {i - 1});
    b.addOutput(1, kNodes - 1, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    giveImage(kNodes / 2, 10, 1);  // the path ends at a cached image
    struct Run {
        EvictionOrderTest* test;
        RenderJob* job = nullptr;
    } run{this};
    Thread thread;
    ASSERT_TRUE(createThread(
        &thread,
        [](void* argument) -> uint32_t {
            Run& r = *static_cast<Run*>(argument);
            r.job = r.test->pushOutputs({0});
            markCurrentOutputPath(r.job, kNodes - 1);
            return 0;
        },
        &run));
    joinThread(&thread);
    // Marked down to the cached image, which ends the path.
    for (uint32_t n = 0; n < kNodes; ++n) {
        ASSERT_EQ(node(n)->evictionRank, n >= kNodes / 2 ? kEvictionOnCurrentPath : 0) << n;
    }
    EXPECT_TRUE(feedsCurrentPath(run.job, kNodes / 2, kNodes - 1));
    EXPECT_FALSE(feedsCurrentPath(run.job, kNodes / 2, kNodes / 2));  // its consumer lies beyond t
}

// ---- Context headroom ---------------------------------------------------------------------------

TEST(ContextHeadroomTest, HandlesGiveTheirLimitMinusTheirUsage) {
    test::TestHandle first(test::TestHandleOptions{.coreCount = 1});
    ASSERT_TRUE(first.valid());
    Context* context = first.context();
    VelnorathHandle second{};
    second.context = context;
    second.nextHandle = context->handles;
    second.link = &context->handles;
    context->handles->link = &second.nextHandle;
    context->handles = &second;

    struct Case {
        uint64_t limitA1, usageA1, limitA2, usageA2;
        uint64_t room;  // under limit A
    };
    const uint64_t kAll = ~uint64_t(0);
    const Case cases[] = {
        {1000, 400, 500, 100, 1000}, {1000, 1400, 500, 100, 400},  // a handle above its limit gives nothing
        {1000, 1000, 500, 500, 0},   {kAll, 10, 500, 0, kAll},     // an unlimited handle saturates the room
        {kAll, 0, kAll, 0, kAll},
    };
    for (const Case& c : cases) {
        first.handle()->budget.limitA = c.limitA1;
        first.handle()->budget.usageA = c.usageA1;
        second.budget.limitA = c.limitA2;
        second.budget.usageA = c.usageA2;
        first.handle()->budget.limitB = 0;
        second.budget.limitB = 0;
        EXPECT_TRUE(hasContextHeadroom(context, UsageA, c.room));
        if (c.room != kAll) {
            EXPECT_FALSE(hasContextHeadroom(context, UsageA, c.room + 1));
        }
        EXPECT_TRUE(hasContextHeadroom(context, UsageB, 0));
        EXPECT_FALSE(hasContextHeadroom(context, UsageB, 1));
    }
    context->handles = second.nextHandle;
    context->handles->link = &context->handles;
    first.handle()->budget.usageA = 0;
}

// ---- The scatter scheduler ----------------------------------------------------------------------

// Eviction may release the scatter scheduler only while no job is pending; dropping everything
// happens only then, and there is no scheduler to release yet.
TEST_F(EvictionOrderTest, ScatterSchedulerIsReleasableOnlyWithoutPendingJobs) {
    loadOrderingGraph();
    EXPECT_TRUE(scatterSchedulerReleasable(handle_));
    EXPECT_FALSE(releaseScatterSchedulerForEviction(handle_));
    pushOutputs({OutC3});
    EXPECT_FALSE(scatterSchedulerReleasable(handle_));
    while (handle_->jobs != nullptr) unlinkRenderJob(handle_->jobs);

    // No job and a limit below 4096: every node image goes.
    giveImage(S3, 12, 1);
    giveImage(S6, 12, 1);
    setLimitA(100);
    EXPECT_EQ(node(S3)->image, nullptr);
    EXPECT_EQ(node(S6)->image, nullptr);
    EXPECT_EQ(budgetUsage(&handle_->budget, UsageA), 0u);
    EXPECT_EQ(handle_->scatterScheduler, nullptr);
}

}  // namespace
}  // namespace velnorath
