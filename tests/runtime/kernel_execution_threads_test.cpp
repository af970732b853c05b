// Kernel batches split over several workers: the rectangles each worker gets, chains that stay on
// one worker per tile, output that does not depend on the worker count, and task release racing
// with running batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "image/tiled_layout.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"
#include "support/kernel_bench.h"
#include "support/kernel_execution_fixture.h"
#include "support/recording_kernels.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::addKernel;
using test::fillKernel;
using test::KernelCall;
using test::patternMismatches;

constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);
constexpr uint32_t kOpConvert = 0x0608;       // ClassTile
constexpr uint32_t kOpLevels = 0x0a00;        // ClassChainedTile
constexpr uint32_t kOpLookup = 0x1c02;        // ClassChainedTile
constexpr uint32_t kOpJpeg = 0x1700;          // ClassHorizontalBands
constexpr uint32_t kOpVerticalBlur = 0x0106;  // ClassVerticalStrips, strips of 16 tiles or more
constexpr uint32_t kOpVerticalBlurL16 = 0x0108;  // ClassVerticalStrips, strips of 32 tiles or more
constexpr uint32_t kOpEmboss = 0x0202;        // by aspect
constexpr uint32_t kOpHalveRgba8 = 0x0f12;    // ClassTile, shares sized by the bytes of its tiles
constexpr uint32_t kOpUniformFill = 0x7f00;   // by aspect, shares sized by the bytes of its tiles

// ---- Fixture -------------------------------------------------------------------------------------------

// Holds a worker until the flag is set: its queued shares start only after every claim was taken.
void holdWorker(WorkerTask* workerTask) {
    std::atomic<uint32_t>* released;
    std::memcpy(&released, workerTask->payload, sizeof(released));
    released->wait(0, std::memory_order_acquire);
}

class KernelThreadsTest : public test::KernelExecutionFixture {
protected:
    // The recorder numbers the pool's workers.
    void start(uint32_t cores) {
        ASSERT_NO_FATAL_FAILURE(startHandle(cores));
        ASSERT_EQ(test_->workerCount(), cores);
        recorder_.context = test_->context();
    }

    KernelTask* task(uint32_t opCode, KernelFn kernel, ImageBuffer* output, ImageBuffer* in0, uint8_t add,
                     uint32_t seed, bool recorded = true) {
        return recordingTask(opCode, kernel, output, in0, nullptr, add, seed, recorded);
    }

    // Queues holdWorker on the worker, ahead of any share a flush gives it.
    bool holdUntilReleased(WorkerRecord* worker, std::atomic<uint32_t>* released) {
        WorkerTask* hold = getWorkerTask(worker, context());
        if (hold == nullptr) return false;
        hold->function = holdWorker;
        std::memcpy(hold->payload, &released, sizeof(released));
        queueWorkerTask(worker, hold);
        return true;
    }
};

// A rectangle a flush of one task made: x0, y0, x1, y1 in tiles.
using Piece = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// count pieces of `size` tiles along one axis, each spanning `across` tiles on the other.
std::vector<Piece> strips(uint32_t count, uint32_t size, uint32_t across) {
    std::vector<Piece> pieces;
    for (uint32_t i = 0; i < count; ++i) pieces.push_back({i * size, 0, (i + 1) * size, across});
    return pieces;
}
std::vector<Piece> bands(uint32_t count, uint32_t size, uint32_t across) {
    std::vector<Piece> pieces;
    for (uint32_t i = 0; i < count; ++i) pieces.push_back({0, i * size, across, (i + 1) * size});
    return pieces;
}
// The rectangles workers claim from a grid of `count` pieces of `size` tiles: in a grid of 16 or
// more, the first three quarters four pieces at a time, then one piece at a time.
std::vector<Piece> claimedStrips(uint32_t count, uint32_t size, uint32_t across) {
    const uint32_t grouped = count >= 16 ? count * 3 / 4 : 0;
    std::vector<Piece> pieces = strips(grouped / 4, 4 * size, across);
    for (uint32_t i = grouped; i < count; ++i) pieces.push_back({i * size, 0, (i + 1) * size, across});
    return pieces;
}
std::vector<Piece> claimedBands(uint32_t count, uint32_t size, uint32_t across) {
    std::vector<Piece> pieces;
    for (const auto& [y0, x0, y1, x1] : claimedStrips(count, size, across)) pieces.push_back({x0, y0, x1, y1});
    return pieces;
}

TEST_F(KernelThreadsTest, FlushCutsOneAxisAndEveryPieceRunsOnceOnOneUsableWorker) {
    struct Case {
        const char* name;
        uint32_t opCode;
        uint8_t log2Width, log2Height;
        uint32_t usable;
        std::vector<Piece> expected;
    };
    const Case cases[] = {
        {"16 x 16: one rectangle", kOpConvert, 4, 4, 6, {{0, 0, 1, 1}}},
        {"ClassTile 1024 x 256 on six workers: 64 strips", kOpConvert, 10, 8, 6, claimedStrips(64, 1, 16)},
        {"ClassTile 4096 x 16 on two workers: 32 strips of 8 tiles", kOpConvert, 12, 4, 2, claimedStrips(32, 8, 1)},
        {"ClassHorizontalBands 256 x 1024 on four workers: 64 bands", kOpJpeg, 8, 10, 4, claimedBands(64, 1, 16)},
        {"square output, default class: horizontal bands", kOpEmboss, 7, 7, 2, bands(8, 1, 8)},
        {"wide output, default class: vertical strips", kOpEmboss, 7, 5, 3, strips(8, 1, 2)},
        {"ClassVerticalStrips never cuts below a tile", kOpVerticalBlur, 5, 8, 6, strips(2, 1, 16)},
        {"five workers, an odd count: 64 strips", kOpVerticalBlur, 10, 6, 5, claimedStrips(64, 1, 4)},
        {"a blur's column pass: 16 strips of 16 tiles, one a claim", kOpVerticalBlur, 12, 5, 6, strips(16, 16, 2)},
        {"an L16 column pass: 8 strips of 32 tiles", kOpVerticalBlurL16, 12, 5, 6, strips(8, 32, 2)},
        {"fewer wide strips than workers: the usual grid", kOpVerticalBlurL16, 11, 5, 6, claimedStrips(128, 1, 2)},
        {"one usable worker: one rectangle", kOpConvert, 8, 8, 1, {{0, 0, 16, 16}}},
    };
    start(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_->setUsableWorkers(c.usable);
        recorder_.clear();
        ImageBuffer* out = image(c.log2Width, c.log2Height);
        ASSERT_TRUE(submitKernelTask(handle(), task(c.opCode, fillKernel, out, nullptr, 0, 1)));
        ASSERT_TRUE(finishNodeKernels(handle()));
        EXPECT_EQ(patternMismatches(out, 1, 0), 0u);

        // Per piece: the worker that ran it (every tile call of a piece carries its rectangle, and
        // all of them come from one worker) and how often a range kernel was called for it.
        std::map<Piece, uint32_t> workerOf;
        std::map<Piece, uint32_t> rangeCalls;
        const bool perTile = (schedulingClassFor(c.opCode, out) & kClassPerTileBit) != 0;
        for (const KernelCall& call : recorder_.callsWithPhase(perTile ? PhaseTile : PhaseRectangle)) {
            const Piece piece{call.x0, call.y0, call.x1, call.y1};
            EXPECT_LT(call.worker, c.usable) << "a piece ran on a worker that is not usable";
            auto [it, fresh] = workerOf.emplace(piece, call.worker);
            EXPECT_TRUE(fresh || it->second == call.worker) << "a piece ran on two workers";
            rangeCalls[piece] += 1;
            if (perTile) {
                EXPECT_TRUE(call.tileX >= call.x0 && call.tileX < call.x1);
                EXPECT_TRUE(call.tileY >= call.y0 && call.tileY < call.y1);
            }
        }
        std::vector<Piece> pieces;
        for (const auto& [piece, worker] : workerOf) pieces.push_back(piece);
        std::vector<Piece> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pieces, expected);
        if (!perTile) {
            for (const auto& [piece, calls] : rangeCalls) EXPECT_EQ(calls, 1u) << "a range piece ran twice";
        }
    }
}

// The shares of a flush are queued as a tree (worker 1 queues those of workers 3 and 4): without a
// record for worker 1, the flush queues its children itself and runs worker 1's share, so that
// every piece still runs once and the batch completes.
TEST_F(KernelThreadsTest, ASharesMissingRecordLosesNeitherItsPiecesNorTheSharesBelowIt) {
    start(6);
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    test::CountingAllocator::installCallbacks(context());
    allocator.reset();
    ImageBuffer* out = image(10, 8, true);
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, fillKernel, out, nullptr, 0, 3)));
    allocator.failAllocation(allocator.allocations() + 2);  // the flush's second record: worker 1's
    ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
    ASSERT_TRUE(finishNodeKernels(handle()));
    EXPECT_EQ(patternMismatches(out, 3, 0), 0u);
    std::map<Piece, uint32_t> calls;
    for (const KernelCall& call : recorder_.callsWithPhase(PhaseTile)) calls[{call.tileX, call.tileY, 0, 0}] += 1;
    EXPECT_EQ(calls.size(), 64u * 16u);
    for (const auto& [tile, count] : calls) EXPECT_EQ(count, 1u);
    releaseFinishedKernelTasks(handle());
    EXPECT_EQ(context()->flushedBatches, nullptr);
}

TEST_F(KernelThreadsTest, SmallOutputsGoToAsFewWorkersAsTheirTilesAreWorth) {
    struct Case {
        const char* name;
        uint32_t opCode;
        uint8_t log2Width, log2Height;
        uint32_t maxWorkers;
    };
    // 64 tiles a share at least: 4 x 4 tiles stay on the rendering thread, 16 x 8 go to two workers.
    // A 2x reduction and the uniform fill count them in Rgba32f tiles: an Rgba8 share has 256 tiles
    // at least.
    const Case cases[] = {
        {"16 tiles", kOpConvert, 6, 6, 1},
        {"128 tiles", kOpConvert, 8, 7, 2},
        {"1024 tiles", kOpConvert, 9, 9, 6},
        {"128 tiles, 2x reduction", kOpHalveRgba8, 8, 7, 1},
        {"512 tiles, 2x reduction", kOpHalveRgba8, 9, 8, 2},
        {"1024 tiles, 2x reduction", kOpHalveRgba8, 9, 9, 4},
        {"128 tiles, uniform fill", kOpUniformFill, 8, 7, 1},
        {"1024 tiles, uniform fill", kOpUniformFill, 9, 9, 4},
    };
    start(6);
    context()->minTilesPerShare = kMinTilesPerShare;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.clear();
        ImageBuffer* out = image(c.log2Width, c.log2Height);
        ASSERT_TRUE(submitKernelTask(handle(), task(c.opCode, fillKernel, out, nullptr, 0, 1)));
        ASSERT_TRUE(finishNodeKernels(handle()));
        EXPECT_EQ(patternMismatches(out, 1, 0), 0u);
        std::vector<uint32_t> workers;
        const bool perTile = (schedulingClassFor(c.opCode, out) & kClassPerTileBit) != 0;
        for (const KernelCall& call : recorder_.callsWithPhase(perTile ? PhaseTile : PhaseRectangle)) {
            workers.push_back(call.worker);
        }
        if (perTile) {
            ASSERT_EQ(workers.size(), (1u << (c.log2Width - 4)) << (c.log2Height - 4));
        }
        std::sort(workers.begin(), workers.end());
        workers.erase(std::unique(workers.begin(), workers.end()), workers.end());
        EXPECT_LE(workers.size(), c.maxWorkers);
        // The first shares are queued on the lowest workers: one share is the rendering thread's.
        if (c.maxWorkers == 1) {
            EXPECT_EQ(workers, std::vector<uint32_t>{0});
        }
    }
}

// An output kept on fewer workers than the pool has is cut as for those workers alone: on the
// rendering thread alone it is one rectangle, not the small pieces of a grid for the whole pool.
TEST_F(KernelThreadsTest, AnOutputKeptOnFewWorkersIsCutAsForThoseWorkers) {
    struct Case {
        const char* name;
        uint32_t opCode;
        uint8_t log2Width, log2Height;
        uint32_t shares;  // as the output's tiles are worth at 64 tiles a share
    };
    const Case cases[] = {
        {"16 tiles, per tile", kOpConvert, 6, 6, 1},
        {"32 tiles, range kernel by aspect", kOpEmboss, 7, 5, 1},
        {"128 tiles, 2x reduction", kOpHalveRgba8, 8, 7, 1},
        {"128 tiles, per tile", kOpConvert, 8, 7, 2},
        {"256 tiles, column pass", kOpVerticalBlur, 10, 6, 4},
    };
    // The pieces of each flush, with the workers they ran on.
    const auto flushPieces = [&](const Case& c) {
        recorder_.clear();
        ImageBuffer* out = image(c.log2Width, c.log2Height, true);
        EXPECT_TRUE(submitKernelTask(handle(), task(c.opCode, fillKernel, out, nullptr, 0, 5)));
        EXPECT_TRUE(finishNodeKernels(handle()));
        EXPECT_EQ(patternMismatches(out, 5, 0), 0u);
        const bool perTile = (schedulingClassFor(c.opCode, out) & kClassPerTileBit) != 0;
        std::map<Piece, uint32_t> pieces;
        for (const KernelCall& call : recorder_.callsWithPhase(perTile ? PhaseTile : PhaseRectangle)) {
            pieces[{call.x0, call.y0, call.x1, call.y1}] = call.worker;
        }
        return pieces;
    };
    start(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context()->minTilesPerShare = kMinTilesPerShare;
        test_->setUsableWorkers(6);
        const std::map<Piece, uint32_t> kept = flushPieces(c);
        context()->minTilesPerShare = 1;
        test_->setUsableWorkers(c.shares);
        const std::map<Piece, uint32_t> few = flushPieces(c);
        std::vector<Piece> keptPieces, fewPieces;
        for (const auto& [piece, worker] : kept) {
            keptPieces.push_back(piece);
            EXPECT_LT(worker, c.shares);
        }
        for (const auto& [piece, worker] : few) fewPieces.push_back(piece);
        EXPECT_EQ(keptPieces, fewPieces);
        if (c.shares == 1) {
            const Piece whole{0, 0, 1u << (c.log2Width - 4), 1u << (c.log2Height - 4)};
            EXPECT_EQ(keptPieces, std::vector<Piece>{whole});
        }
    }
    context()->minTilesPerShare = 1;
}

TEST_F(KernelThreadsTest, ChainRunsEachTileThroughAllItsKernelsOnOneWorker) {
    start(8);
    ImageBuffer* src = image(8, 7, true);
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, fillKernel, src, nullptr, 0, 3, false)));
    ASSERT_TRUE(finishNodeKernels(handle()));

    ImageBuffer* stages[4] = {image(8, 7), image(8, 7), image(8, 7), image(8, 7)};
    const uint32_t ops[4] = {kOpConvert, kOpLevels, kOpLookup, kOpLevels};
    KernelTask* tasks[4];
    ImageBuffer* previous = src;
    for (uint32_t i = 0; i < 4; ++i) {
        tasks[i] = task(ops[i], addKernel, stages[i], previous, uint8_t(i + 1), 0);
        ASSERT_TRUE(submitKernelTask(handle(), tasks[i]));
        previous = stages[i];
    }
    ASSERT_EQ(context()->kernelBatch.count, 4u);
    // Still gathered: only the set-up phases have run, each at its enqueue on this thread.
    const std::vector<KernelCall> setups = recorder_.callsWithPhase(PhaseSetup);
    EXPECT_EQ(recorder_.calls.size(), 4u);
    ASSERT_EQ(setups.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(setups[i].task, tasks[i]);
        EXPECT_EQ(setups[i].worker, 0u);
    }
    ASSERT_TRUE(finishNodeKernels(handle()));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(stages[i]->data, nullptr);
    EXPECT_EQ(patternMismatches(stages[3], 3, 1 + 2 + 3 + 4), 0u);

    // 16 x 8 tiles: each ran four times, by one worker, in chain order.
    std::vector<std::vector<KernelCall>> perTile(16 * 8);
    for (const KernelCall& call : recorder_.callsWithPhase(PhaseTile))
        perTile[call.tileY * 16 + call.tileX].push_back(call);
    std::vector<uint32_t> workersSeen;
    for (const std::vector<KernelCall>& calls : perTile) {
        ASSERT_EQ(calls.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(calls[i].task, tasks[i]);
            EXPECT_EQ(calls[i].worker, calls[0].worker);
        }
        workersSeen.push_back(calls[0].worker);
    }
    // Which of the eight usable workers take the strips depends on which is free first.
    std::sort(workersSeen.begin(), workersSeen.end());
    EXPECT_LT(workersSeen.back(), 8u);
}

TEST_F(KernelThreadsTest, OutputDoesNotDependOnTheWorkerCount) {
    struct Size {
        uint8_t log2Width, log2Height;
    };
    const Size sizes[] = {{4, 4}, {6, 5}, {5, 8}, {10, 6}, {7, 7}, {9, 4}};
    start(8);
    std::vector<std::vector<uint8_t>> reference;
    for (uint32_t workers : {1u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE(workers);
        test_->setUsableWorkers(workers);
        std::vector<std::vector<uint8_t>> results;
        for (const Size& size : sizes) {
            // A chain behind a per-tile producer, a band kernel, then a strip kernel reading it.
            ImageBuffer* chained = image(size.log2Width, size.log2Height, true);
            ImageBuffer* a = image(size.log2Width, size.log2Height);
            ImageBuffer* b = image(size.log2Width, size.log2Height);
            ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, fillKernel, a, nullptr, 0, 5, false)));
            ASSERT_TRUE(submitKernelTask(handle(), task(kOpLevels, addKernel, b, a, 7, 0, false)));
            ASSERT_TRUE(submitKernelTask(handle(), task(kOpLookup, addKernel, chained, b, 9, 0, false)));
            ImageBuffer* bands = image(size.log2Width, size.log2Height, true);
            ImageBuffer* strips = image(size.log2Width, size.log2Height, true);
            ASSERT_TRUE(submitKernelTask(handle(), task(kOpJpeg, fillKernel, bands, nullptr, 0, 6, false)));
            ASSERT_TRUE(submitKernelTask(handle(), task(kOpVerticalBlur, addKernel, strips, bands, 1, 0, false)));
            ASSERT_TRUE(finishNodeKernels(handle()));
            EXPECT_EQ(patternMismatches(chained, 5, 16), 0u);
            EXPECT_EQ(patternMismatches(bands, 6, 0), 0u);
            EXPECT_EQ(patternMismatches(strips, 6, 1), 0u);
            for (const ImageBuffer* img : {chained, bands, strips}) {
                results.emplace_back(img->data, img->data + imageByteSize(img));
            }
        }
        if (reference.empty()) {
            reference = results;
        } else {
            EXPECT_TRUE(results == reference);
        }
    }
}

// A batch is finished with its last rectangle: the next batch, which reads its output, starts and
// finishes (finishNodeKernels returns) while a worker that holds a share of each has not started
// either, and those shares, run after both batches were released, take nothing.
TEST_F(KernelThreadsTest, ABatchEndsWithItsLastRectangleAndALateShareTakesNothing) {
    constexpr uint32_t kHeld = 2;  // with eight workers, its share queues those of workers 5 and 6
    start(8);
    for (uint32_t workers : {3u, 4u, 8u}) {
        SCOPED_TRACE(workers);
        test_->setUsableWorkers(workers);
        recorder_.clear();
        std::atomic<uint32_t> released{0};
        WorkerRecord* held = &context()->workerPool.workers[kHeld];
        ASSERT_TRUE(holdUntilReleased(held, &released));

        ImageBuffer* produced = image(10, 8, true);
        ImageBuffer* consumed = image(10, 8, true);
        KernelTask* producer = task(kOpConvert, fillKernel, produced, nullptr, 0, 4);
        KernelTask* consumer = task(kOpConvert, addKernel, consumed, produced, 5, 0);
        ASSERT_TRUE(submitKernelTask(handle(), producer));
        ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
        ASSERT_TRUE(submitKernelTask(handle(), consumer));
        ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
        ASSERT_TRUE(finishNodeKernels(handle()));
        EXPECT_EQ(patternMismatches(produced, 4, 0), 0u);
        EXPECT_EQ(patternMismatches(consumed, 4, 5), 0u);
        EXPECT_EQ(context()->flushedBatches, nullptr);
        EXPECT_FALSE(isWorkerIdle(held));

        released.store(1, std::memory_order_release);
        released.notify_all();
        waitForWorkers(&context()->workerPool);
        // Every tile of both outputs ran once, none on the held worker.
        std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> calls;
        for (const KernelCall& call : recorder_.callsWithPhase(PhaseTile)) {
            EXPECT_NE(call.worker, kHeld);
            calls[{call.task == producer ? 0u : 1u, call.tileX, call.tileY}] += 1;
        }
        EXPECT_EQ(calls.size(), 2u * 64u * 16u);
        for (const auto& [tile, count] : calls) EXPECT_EQ(count, 1u);
        EXPECT_EQ(patternMismatches(consumed, 4, 5), 0u);
    }
}

// Keeps every tile of a fill waiting until the gate opens.
std::atomic<uint32_t> fillGate{0};
void gatedFillKernel(KernelJob* job) {
    if ((job->phase & PhaseTile) != 0) fillGate.wait(0, std::memory_order_acquire);
    fillKernel(job);
}

// Batches of a kernel flushed ahead (the 2x reductions' op code, here with the test kernels) are
// flushed while the batch before them still runs: the flushes return at once, and no tile of theirs
// runs before every batch flushed before it has finished, whichever batch it reads. A held worker's
// shares of them, run once all were released, take nothing.
TEST_F(KernelThreadsTest, BatchesFlushedAheadStartOnlyOnceTheBatchesBeforeThemFinished) {
    constexpr uint32_t kHeld = 2;
    start(8);
    for (uint32_t workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        test_->setUsableWorkers(workers);
        recorder_.clear();
        std::atomic<uint32_t> released{0};
        WorkerRecord* held = &context()->workerPool.workers[kHeld];
        ASSERT_TRUE(holdUntilReleased(held, &released));
        fillGate.store(0, std::memory_order_relaxed);

        // produced -> first -> second, and third from produced again.
        ImageBuffer* produced = image(10, 8, true);
        ImageBuffer* first = image(10, 8, true);
        ImageBuffer* second = image(10, 8, true);
        ImageBuffer* third = image(10, 8, true);
        KernelTask* producer = task(kOpConvert, gatedFillKernel, produced, nullptr, 0, 6);
        const KernelTask* readers[] = {task(kOpHalveRgba8, addKernel, first, produced, 5, 0),
                                       task(kOpHalveRgba8, addKernel, second, first, 7, 0),
                                       task(kOpHalveRgba8, addKernel, third, produced, 9, 0)};
        ASSERT_TRUE(submitKernelTask(handle(), producer));
        ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
        for (const KernelTask* reader : readers) {
            ASSERT_TRUE(submitKernelTask(handle(), const_cast<KernelTask*>(reader)));
            ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
        }
        // The producer's tiles wait at the gate, and the readers' for the producer.
        EXPECT_TRUE(recorder_.callsWithPhase(PhaseTile).empty());

        fillGate.store(1, std::memory_order_release);
        fillGate.notify_all();
        ASSERT_TRUE(finishNodeKernels(handle()));
        EXPECT_EQ(context()->flushedBatches, nullptr);
        EXPECT_EQ(patternMismatches(produced, 6, 0), 0u);
        EXPECT_EQ(patternMismatches(first, 6, 5), 0u);
        EXPECT_EQ(patternMismatches(second, 6, 12), 0u);
        EXPECT_EQ(patternMismatches(third, 6, 9), 0u);

        released.store(1, std::memory_order_release);
        released.notify_all();
        waitForWorkers(&context()->workerPool);
        // Every tile of the four outputs ran once, none on the held worker, and no reader's tile
        // started before the last tile of every batch flushed before it.
        std::map<std::tuple<const KernelTask*, uint32_t, uint32_t>, uint32_t> calls;
        const std::vector<KernelCall> tiles = recorder_.callsWithPhase(PhaseTile);
        for (const KernelCall& call : tiles) {
            EXPECT_NE(call.worker, kHeld);
            calls[{call.task, call.tileX, call.tileY}] += 1;
        }
        EXPECT_EQ(calls.size(), 4u * 64u * 16u);
        for (const auto& [tile, count] : calls) EXPECT_EQ(count, 1u);
        const auto batchOf = [&](const KernelTask* t) -> size_t {
            for (size_t i = 0; i < 3; ++i) {
                if (readers[i] == t) return i + 1;
            }
            return 0;
        };
        size_t reached = 0;  // the highest batch whose tiles have been seen so far
        for (const KernelCall& call : tiles) {
            const size_t batch = batchOf(call.task);
            EXPECT_GE(batch, reached);
            reached = std::max(reached, batch);
        }
    }
}

// Notes at the gate which workers reached a tile of the fill, then waits there as gatedFillKernel.
std::atomic<uint32_t> workersAtGate{0};
void gatedFillNotingWorkers(KernelJob* job) {
    if ((job->phase & PhaseTile) != 0) {
        const test::KernelCallRecorder* recorder = taskParams<test::RecordingParams>(job->task)->recorder;
        workersAtGate.fetch_or(1u << recorder->currentWorker(), std::memory_order_relaxed);
    }
    gatedFillKernel(job);
}

// A batch flushed ahead right behind one whose shares are queued as a tree reaches workers 3 and 4
// before their shares of the batch before, which worker 1 (held) would queue: their shares of the
// later batch take the claims of the earlier one themselves, then go on to their own batch, which
// still starts only once the earlier one has finished. Every tile runs once.
TEST_F(KernelThreadsTest, ASharePostedAheadOfItsWorkersShareOfTheBatchBeforeTakesThatBatchsClaims) {
    constexpr uint32_t kHeld = 1;  // the parent of workers 3 and 4 in the tree of shares
    start(5);
    std::atomic<uint32_t> released{0};
    ASSERT_TRUE(holdUntilReleased(&context()->workerPool.workers[kHeld], &released));
    fillGate.store(0, std::memory_order_relaxed);
    workersAtGate.store(0, std::memory_order_relaxed);

    ImageBuffer* produced = image(10, 8, true);
    ImageBuffer* reduced = image(10, 8, true);
    KernelTask* producer = task(kOpConvert, gatedFillNotingWorkers, produced, nullptr, 0, 8);
    KernelTask* reader = task(kOpHalveRgba8, addKernel, reduced, produced, 3, 0);
    ASSERT_TRUE(submitKernelTask(handle(), producer));
    ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
    ASSERT_TRUE(submitKernelTask(handle(), reader));
    ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));

    // Workers 3 and 4 have no share of the producer yet, only of the reader; worker 2 has both.
    constexpr uint32_t kWanted = (1u << 2) | (1u << 3) | (1u << 4);
    for (uint32_t i = 0; i < 10000 && (workersAtGate.load(std::memory_order_relaxed) & kWanted) != kWanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(workersAtGate.load(std::memory_order_relaxed) & kWanted, kWanted);
    EXPECT_TRUE(recorder_.callsWithPhase(PhaseTile).empty());

    fillGate.store(1, std::memory_order_release);
    fillGate.notify_all();
    ASSERT_TRUE(finishNodeKernels(handle()));
    EXPECT_EQ(patternMismatches(produced, 8, 0), 0u);
    EXPECT_EQ(patternMismatches(reduced, 8, 3), 0u);
    released.store(1, std::memory_order_release);
    released.notify_all();
    waitForWorkers(&context()->workerPool);

    // Every tile of both once, none on the held worker, and no reader's tile before the producer's last.
    std::map<std::tuple<const KernelTask*, uint32_t, uint32_t>, uint32_t> calls;
    bool readerStarted = false;
    for (const KernelCall& call : recorder_.callsWithPhase(PhaseTile)) {
        EXPECT_NE(call.worker, kHeld);
        calls[{call.task, call.tileX, call.tileY}] += 1;
        if (call.task == reader) readerStarted = true;
        EXPECT_FALSE(readerStarted && call.task == producer) << "a reader's tile ran before the producer finished";
    }
    EXPECT_EQ(calls.size(), 2u * 64u * 16u);
    for (const auto& [tile, count] : calls) EXPECT_EQ(count, 1u);
}

TEST_F(KernelThreadsTest, ReleasingFinishedBatchesWhileLaterOnesRunKeepsEveryResult) {
    start(8);
    // Many small nodes: each a chain of three, submitted while the previous batch still runs;
    // submitKernelTask releases finished batches as it goes.
    constexpr uint32_t kNodes = 120;
    std::vector<ImageBuffer*> kept;
    for (uint32_t n = 0; n < kNodes; ++n) {
        test_->setUsableWorkers(1 + n % 8);
        const uint8_t log2Width = uint8_t(4 + n % 4);
        const uint8_t log2Height = uint8_t(4 + (n / 4) % 3);
        ImageBuffer* a = newImageBuffer(&context()->imageRecordPool, context(), log2Width, log2Height, kRgba8);
        ImageBuffer* b = newImageBuffer(&context()->imageRecordPool, context(), log2Width, log2Height, kRgba8);
        ImageBuffer* c = newImageBuffer(&context()->imageRecordPool, context(), log2Width, log2Height, kRgba8);
        ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, fillKernel, a, nullptr, 0, n, false)));
        ASSERT_TRUE(submitKernelTask(handle(), task(kOpLevels, addKernel, b, a, 1, 0, false)));
        ASSERT_TRUE(submitKernelTask(handle(), task(kOpLevels, addKernel, c, b, 2, 0, false)));
        ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
        // The creator references go at once; the tasks keep the images alive until released.
        releaseImageBuffer(&context()->imageRecordPool, handle(), a);
        releaseImageBuffer(&context()->imageRecordPool, handle(), b);
        if (n % 10 == 0) {
            kept.push_back(c);
        } else {
            releaseImageBuffer(&context()->imageRecordPool, handle(), c);
        }
    }
    ASSERT_TRUE(finishNodeKernels(handle()));
    EXPECT_EQ(context()->flushedBatches, nullptr);
    EXPECT_EQ(countUsedBlocks(&context()->kernelTaskPool), 0u);
    EXPECT_EQ(countUsedBlocks(&context()->imageRecordPool), kept.size());
    for (uint32_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]->refCount, 1);
        EXPECT_EQ(patternMismatches(kept[i], i * 10, 3), 0u) << i;
        releaseImageBuffer(&context()->imageRecordPool, handle(), kept[i]);
    }
}

}  // namespace
}  // namespace velnorath
