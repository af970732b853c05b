// The scatter scheduler under load: pattern-scatter graphs of random-depth programs rendered on 1,
// 2, 8 and 15 workers with blocks of a few records, the float splat entries replaced by a
// recording kernel. Every entry is noted as it enters the ring; the kernel notes each band it is
// called on. No two calls on one band may overlap, every band of every entry is splatted exactly
// once and in the order the entries were submitted, every record placed reaches the ring (the
// leftovers of every worker included), and a run on one worker never waits. Then a worker
// reserved for a subtree while it splats, held in its band by a gated kernel. Built for
// ThreadSanitizer: a band splatted twice at once is also a data race on its log.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/pattern_instances.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "image/image.h"
#include "pattern/splat_params.h"
#include "platform/processor_topology.h"
#include "runtime/context.h"
#include "runtime/kernel_registry.h"
#include "runtime/kernel_task.h"
#include "support/graph_render.h"
#include "support/scatter_graphs.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using tools::PatternProgramWriter;
using tools::ProgramWord;
using tools::QuadrantFields;

constexpr uint32_t kLog2Size = 9;
constexpr uint32_t kBands = (1u << kLog2Size) / kSplatBandColumns;

struct SubmittedEntry {
    uint32_t firstBand;
    uint32_t endBand;
    uint64_t records;
};

// What the observer and the recording kernel note over one render.
struct SplatLog {
    std::mutex lock;  // guards entries and serialOf
    std::vector<SubmittedEntry> entries;
    std::unordered_map<const void*, uint64_t> serialOf;  // record buffer -> serial of the entry it holds
    std::atomic<uint32_t> busy[kBands] = {};
    std::atomic<uint32_t> overlaps{0};
    std::atomic<uint32_t> strangers{0};  // calls with records of no entry in the ring
    std::atomic<uint64_t> calls{0};
    std::vector<uint64_t> bandOrder[kBands];  // serials in the order the band was splatted
};
SplatLog* gLog = nullptr;

void noteSubmission(const SplatRingEntry* entry, void*) {
    std::lock_guard<std::mutex> guard(gLog->lock);
    gLog->serialOf[entry->recordBuffer->data] = gLog->entries.size();
    gLog->entries.push_back(
        {entry->firstBand, entry->endBand, entry->recordBytes / sizeof(PatternInstance)});
}

void recordingSplat(KernelJob* job) {
    const SplatParams& params = *taskParams<SplatParams>(job->task);
    const uint32_t band = uint32_t(params.bandFirst) / kSplatBandColumns;
    gLog->calls.fetch_add(1, std::memory_order_relaxed);
    if (band >= kBands) {
        gLog->strangers.fetch_add(1);
        return;
    }
    if (gLog->busy[band].exchange(1) != 0) gLog->overlaps.fetch_add(1);
    uint64_t serial = ~uint64_t(0);
    {
        std::lock_guard<std::mutex> guard(gLog->lock);
        const auto found = gLog->serialOf.find(params.begin);
        if (found != gLog->serialOf.end()) serial = found->second;
    }
    if (serial == ~uint64_t(0)) gLog->strangers.fetch_add(1);
    // Written without a lock: only the scheduler keeps two calls on one band apart.
    gLog->bandOrder[band].push_back(serial);
    if ((serial & 7) == 0) std::this_thread::yield();  // widen the windows a little
    gLog->busy[band].store(0);
}

// The float entries of both blends run `kernel` while this lives, and the SplatLog notes every
// submission when the kernel is the recording one.
class RecordingSplats {
public:
    explicit RecordingSplats(KernelFn kernel = recordingSplat) {
        for (uint32_t i = 0; i < 2; ++i) {
            KernelTableEntry* slot = entry(i);
            displaced_[i] = slot->kernel;
            slot->kernel = kernel;
        }
        if (kernel == recordingSplat) setScatterSubmitObserverForTesting(noteSubmission, nullptr);
    }
    ~RecordingSplats() {
        setScatterSubmitObserverForTesting(nullptr, nullptr);
        for (uint32_t i = 0; i < 2; ++i) entry(i)->kernel = displaced_[i];
    }
    RecordingSplats(const RecordingSplats&) = delete;
    RecordingSplats& operator=(const RecordingSplats&) = delete;

private:
    // 0x0c01 splatShapesAddL32f, 0x0c05 splatShapesMaxL32f.
    static KernelTableEntry* entry(uint32_t i) {
        return const_cast<KernelTableEntry*>(lookupKernel(uint16_t(kOpSplatShapesAdd + 4 * i + 1)));
    }
    KernelFn displaced_[2] = {};
};

VelnorathRuntimeSettings workerSettings(uint32_t n) {
    VelnorathRuntimeSettings settings{};
    for (uint32_t i = n; i < 32; ++i) settings.processors[i] = 1;
    return settings;
}

uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352d;
    h ^= h >> 15;
    h *= 0x846ca68b;
    return h ^ (h >> 16);
}

// Levels 0 .. depth - 1, each a Quadrant placing one shape over its cell (through code that counts
// the placements) whose four cells go on to the next level when a condition on the cell says so
// (always on the top three levels): a tree of random depth, the same on every worker count.
// Shapes vary by level; the seed picks the blend.
uint32_t randomDepthProgram(PatternProgramWriter& program, test::ScatterStubs& stubs, uint32_t depth, uint32_t seed,
                            std::atomic<uint64_t>* placements) {
    const uint32_t transform = stubs.transform([placements](const test::ScatterCall&, test::TransformWords&) {
        placements->fetch_add(1, std::memory_order_relaxed);
    });
    const uint32_t condition = stubs.add([seed](const test::ScatterCall& call) {
        const uint32_t h = mix(std::bit_cast<uint32_t>(call.cellX) ^ mix(std::bit_cast<uint32_t>(call.cellY) ^
                                                                          mix(call.levelIndex ^ seed)));
        call.results[0] = call.levelIndex < 3 || h % 100 < 75 ? 1 : 0;  // the top always splits
    });
    std::mt19937 rng(seed);
    uint32_t next = 0;
    for (uint32_t level = depth; level-- > 0;) {
        QuadrantFields q;
        q.transformSource = 2;
        q.transform = {transform};
        q.byte3 = uint8_t(1 + rng() % 16);
        q.mode = uint8_t(seed % 2);  // one blend: a program of both runs on one worker
        if (level + 1 < depth) {
            q.sharedChild = true;
            q.children = {PatternProgramWriter::ref(program.conditional(ProgramWord{}, PatternProgramWriter::ref(next),
                                                                        condition))};
        }
        next = program.quadrant(q);
    }
    return next;
}

TEST(ScatterSchedulerThreads, BandsReceiveEveryBlockOnceInSubmissionOrder) {
    overrideProcessorCoreCount(15);
    auto graph = std::make_unique<test::GraphRender>();
    clearProcessorCoreCountOverride();
    ASSERT_TRUE(graph->valid());
    ASSERT_EQ(graph->context()->workerPool.workerCount, 15u);
    setInstanceBlockCapacityForTesting(2, 3);
    RecordingSplats recording;
    for (uint32_t workers : {1u, 2u, 8u, 15u}) {
        for (uint32_t seed : {3u, 17u}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, seed " << seed);
            SplatLog log;
            gLog = &log;
            std::atomic<uint64_t> placements{0};
            test::ScatterStubs stubs;
            PatternProgramWriter program;
            const uint32_t root = randomDepthProgram(program, stubs, 8, seed, &placements);
            tools::GraphBuilder b;
            tools::PatternScatterNode node;
            node.head = test::squareHead(2, kLog2Size);
            const VelnorathRuntimeSettings settings = workerSettings(workers);
            ASSERT_TRUE(graph->load(test::scatterGraph(b, node, {}, program, root, VelnorathFormatL32f, &stubs),
                                    &settings));
            EXPECT_FALSE(graph->render(1u << kLog2Size, 4).empty());
            const ScatterScheduler* scheduler = graph->handle()->scatterScheduler;
            ASSERT_NE(scheduler, nullptr);
            EXPECT_EQ(scheduler->workerCount, workers);
            EXPECT_EQ(scheduler->ringCount, 0u);
            EXPECT_EQ(scheduler->runActive, 0u);
            if (workers == 1) {
                EXPECT_EQ(scheduler->ringCapacity, 2u);
                EXPECT_EQ(scheduler->producerWaits, 0u);
            }
            graph->releaseHandle();
            gLog = nullptr;

            EXPECT_EQ(log.overlaps.load(), 0u);
            EXPECT_EQ(log.strangers.load(), 0u);
            EXPECT_GT(log.entries.size(), 1000u);  // thousands of small blocks
            uint64_t records = 0;
            uint64_t bandsOfEntries = 0;
            for (const SubmittedEntry& e : log.entries) {
                records += e.records;
                bandsOfEntries += e.endBand - e.firstBand;
                ASSERT_LT(e.firstBand, e.endBand);
                ASSERT_LE(e.endBand, kBands);
            }
            // One whole-cell shape per placement, one record each, all of them submitted.
            EXPECT_EQ(records, placements.load());
            EXPECT_EQ(log.calls.load(), bandsOfEntries);
            for (uint32_t band = 0; band < kBands; ++band) {
                std::vector<uint64_t> expected;
                for (uint64_t k = 0; k < log.entries.size(); ++k) {
                    if (log.entries[k].firstBand <= band && band < log.entries[k].endBand) expected.push_back(k);
                }
                ASSERT_EQ(log.bandOrder[band], expected) << "band " << band;
            }
        }
    }
    setInstanceBlockCapacityForTesting(0, 0);
}

// ---- A worker reserved while it splats ----

// What the gated kernel sees: the calling thread and band of each call, and whether worker 1 was
// reserved for a subtree (its subtreeBusy bit) at the call's start, read under the scheduler's lock.
struct GatedCall {
    std::thread::id thread;
    uint32_t band;
    bool workerOneReserved;
};
struct Gate {
    ScatterScheduler* scheduler = nullptr;
    std::mutex lock;
    std::vector<GatedCall> calls;
    std::atomic<uint32_t> entered{0};
    std::atomic<uint32_t> open{0};
};
Gate* gGate = nullptr;

void gatedSplat(KernelJob* job) {
    const SplatParams& params = *taskParams<SplatParams>(job->task);
    ScatterScheduler* s = gGate->scheduler;
    enterCriticalSection(&s->schedulerLock);
    const bool reserved = (s->subtreeBusy & 2) != 0;
    leaveCriticalSection(&s->schedulerLock);
    {
        std::lock_guard<std::mutex> guard(gGate->lock);
        gGate->calls.push_back({std::this_thread::get_id(), uint32_t(params.bandFirst) / kSplatBandColumns, reserved});
    }
    // The first call holds its band until the test has reserved the worker.
    if (gGate->entered.fetch_add(1) == 0) {
        while (gGate->open.load() == 0) std::this_thread::yield();
    }
}

// Two workers, the test thread worker 0 (interpreting, as far as the scheduler knows). One entry
// over the 16 bands of a 256-pixel image goes to worker 1; while it splats its first band the
// test reserves it and hands it a subtree. It finishes that band, runs the subtree (a cell that
// places nothing) and only then splats the other fifteen, each once.
TEST(ScatterSchedulerThreads, AWorkerReservedWhileSplattingFinishesItsBandThenRunsTheSubtree) {
    test::TestHandle test(test::TestHandleOptions{.coreCount = 2});
    ASSERT_TRUE(test.valid());
    ASSERT_EQ(test.workerCount(), 2u);
    Handle* handle = test.handle();

    PatternProgramWriter program;
    QuadrantFields empty;
    empty.patternType = 0;
    const uint32_t cell = program.quadrant(empty);
    tools::GraphBuilder b;
    const uint32_t resource = b.addResource(tools::Bytes(program.size(), 0));
    tools::GraphBlob blob = b.build();
    program.placeInBlob(blob, blob.resourceOffset(resource));
    const uint8_t* subtree = blob.data() + program.blobOffset(cell);

    ScatterScheduler* s = handleScatterScheduler(handle);
    ASSERT_NE(s, nullptr);
    auto run = std::make_unique<ScatterRun>();
    run->context = test.context();
    run->handle = handle;
    run->scheduler = s;
    run->output = newClearedImage(handle, 8, 8, uint32_t(PixelFormat::L32f));
    ASSERT_NE(run->output, nullptr);
    run->workerSlots = 2;
    instanceBlockCapacity(&run->firstBufferRecords, &run->swappedBufferRecords);
    uint32_t usedModes[1] = {};
    initPatternProgramRun(&run->program, &kScatterEmitter, run.get(), &handle->evaluation, test.context(), 0, 0,
                          usedModes);

    Gate gate;
    gate.scheduler = s;
    gGate = &gate;
    RecordingSplats gated(gatedSplat);
    resetScatterScheduler(s, handle, 2, 8);
    s->splatBusy = 1;  // worker 0 is this thread

    InstanceBlock block{};
    restartInstanceBlock(&block, newClearedImage(handle, kRecordBufferLog2Width, kRecordBufferLog2Height,
                                                 uint32_t(PixelFormat::L8)),
                         4);
    ASSERT_NE(block.recordBuffer, nullptr);
    PatternInstance* record = block.writePointer++;
    *record = PatternInstance{};
    record->x1 = 255;
    record->y1 = 255;
    block.bandRange[kBandRangeLastColumn] = 255;
    block.bandRange[kBandRangeFirstColumn] = 0;
    submitInstanceBlock(s, run.get(), &block, 0);

    while (gate.entered.load() == 0) std::this_thread::yield();
    EXPECT_EQ(reserveWorkers(s, 1), 2u);
    EXPECT_EQ(s->splatBusy, 3u);  // still splatting: not dispatched to again
    std::vector<uint32_t> values(s->valuesBytes / 4 + 1, 0);  // the bare handle has no ParameterValues
    handle->evaluation.frame.values = values.data();
    const PatternCellState root = patternRootState(1, 1.0f, &handle->evaluation, 0);
    queueSubtreeTask(s, subtree, run.get(), &root, 1);
    gate.open.store(1);
    waitForWorkers(&test.context()->workerPool);

    ASSERT_EQ(gate.calls.size(), 16u);
    EXPECT_EQ(gate.calls[0].band, 15u);
    EXPECT_FALSE(gate.calls[0].workerOneReserved);
    std::vector<bool> seen(16, false);
    for (const GatedCall& c : gate.calls) {
        EXPECT_EQ(c.thread, gate.calls[0].thread);  // worker 1 splats it all
        ASSERT_LT(c.band, 16u);
        EXPECT_FALSE(seen[c.band]) << "band " << c.band;
        seen[c.band] = true;
    }
    // After its first band the worker splatted nothing more until the subtree had run.
    for (size_t k = 1; k < gate.calls.size(); ++k) EXPECT_FALSE(gate.calls[k].workerOneReserved) << "call " << k;
    EXPECT_EQ(s->subtreeBusy, 1u);
    EXPECT_EQ(s->ringCount, 0u);
    endScatterRun(s);
    handle->evaluation.frame.values = nullptr;
    gGate = nullptr;
    dropImage(handle, block.recordBuffer);
    dropImage(handle, run->output);
}

}  // namespace
}  // namespace velnorath
