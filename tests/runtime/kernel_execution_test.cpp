/*
 * Drives the kernel batching code and checks both its planning arithmetic and the calls that
 * kernels receive. The plain tests compute scheduling classes, grids and claims from image sizes
 * and worker counts, with no worker pool involved. The fixture tests submit tasks, which sets each
 * one up and gathers it into the context's batch; a flush gives the last output memory and queues
 * the work, waiting on the workers runs it, and a release takes finished tasks back. The kernels
 * log each call in a shared recorder and write a seeded pattern, so a test can check both the
 * order of calls and the final pixels.
 */
#include "runtime/kernel_execution.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/tiled_layout.h"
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
using test::fillPatternTile;
using test::KernelCall;
using test::patternMismatches;

constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);

// Op codes by the class their family gets.
constexpr uint32_t kOpConvert = 0x0608;    // ClassTile
constexpr uint32_t kOpBlend = 0x0b00;      // ClassTile
constexpr uint32_t kOpLevels = 0x0a00;     // ClassChainedTile
constexpr uint32_t kOpHsl = 0x0902;        // ClassChainedTile
constexpr uint32_t kOpGrayscale = 0x0800;  // ClassChainedTile
constexpr uint32_t kOpTranspose = 0x0f1e;  // ClassTile, writes its output image directly
constexpr uint32_t kOpJpeg = 0x1700;       // ClassHorizontalBands

// ---- Test kernels ------------------------------------------------------------------------------
// Rgba8 images, every call recorded: the fill and the add of support/recording_kernels.h, and one
// that writes its output image directly.

// Like the transposes: writes the output image itself, ignoring the job's output tile.
void directFillKernel(KernelJob* job) {
    const test::RecordingParams* p = taskParams<test::RecordingParams>(job->task);
    // Recording comes before the phase check, so set-up calls are logged too.
    p->recorder->record(job);
    // The phase is tested as a bit because set-up calls reach this kernel as well, and they come
    // with only the task and no tile to fill.
    if ((job->phase & PhaseTile) != 0) {
        fillPatternTile(test::imageTile(job->task->output, job->tileX, job->tileY), job->tileX, job->tileY, p->seed);
    }
}

// ---- Fixture -----------------------------------------------------------------------------------

class KernelExecutionTest : public test::KernelExecutionFixture {
protected:
    // The recorder leaves the workers unnumbered: the test's thread is the only one.
    void SetUp() override { startHandle(1); }

    KernelBatch* batch() { return &context()->kernelBatch; }

    // An image with pixels already, filled with the pattern of the seed.
    ImageBuffer* source(uint8_t log2Width, uint8_t log2Height, uint32_t seed) {
        ImageBuffer* img = image(log2Width, log2Height);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(allocateImageData(handle(), img));
        // Counts whole 16-pixel tiles, so both sides need a log2 of at least 4. An 8-pixel side
        // would give 8 / 16 = 0 and leave the image unfilled.
        for (uint32_t ty = 0; ty < imageHeight(img) / 16; ++ty) {
            for (uint32_t tx = 0; tx < imageWidth(img) / 16; ++tx)
                fillPatternTile(test::imageTile(img, tx, ty), tx, ty, seed);
        }
        return img;
    }
    // The add and the seed reach the kernel through its recorded parameters. With the add kernel,
    // expected pixels are the source's pattern plus the sum of the adds along the chain; with the
    // fill kernels, they are the pattern of the seed.
    KernelTask* task(uint32_t opCode, KernelFn kernel, ImageBuffer* output, ImageBuffer* in0 = nullptr,
                     ImageBuffer* in1 = nullptr, uint8_t add = 0, uint32_t seed = 0) {
        return recordingTask(opCode, kernel, output, in0, in1, add, seed);
    }

    // Walks the list of batches, each represented by its first task. Finished batches stay linked
    // until they are released, so the count doesn't drop just because the workers are done.
    uint32_t flushedBatchCount() {
        uint32_t count = 0;
        for (KernelTask* t = context()->flushedBatches; t != nullptr; t = t->nextFlushedBatch) ++count;
        return count;
    }
    // Follows the link between tasks of one batch, which is separate from the link between batches
    // used above.
    static uint32_t chainLength(const KernelTask* first) {
        uint32_t count = 0;
        for (; first != nullptr; first = first->batchNext) ++count;
        return count;
    }

    static void expectPattern(const ImageBuffer* img, uint32_t seed, uint8_t add) {
        // A fatal failure returns from this helper alone: it keeps the null image from being
        // compared, but the calling test goes on.
        ASSERT_NE(img->data, nullptr);
        EXPECT_EQ(patternMismatches(img, seed, add), 0u);
    }
};

// ---- Scheduling classes and the grid -------------------------------------------------------------

TEST(SchedulingClass, FollowsTheOpFamilyOrTheOutputsAspect) {
    struct Case {
        uint32_t opCode;
        uint8_t log2Width, log2Height;
        uint8_t expected;
    };
    // Several rows set the family against the aspect: 0x0400 gets strips although the output is
    // taller, and 0x1700 gets bands although it is wider. Where the aspect decides, strips need a
    // strictly wider output: 0x0200 gives strips at 7 x 6 but bands at 6 x 6. Within 0x0f the low
    // byte matters too, so the rows sit on both sides of its limits: 0x1f and 0x20, 0x23 and 0x24,
    // 0x27 and 0x28.
    const Case cases[] = {
        {0x0104, 6, 6, ClassVerticalStrips},
        {0x010b, 8, 4, ClassVerticalStrips},
        {0x010c, 4, 8, ClassHorizontalBands},  // blurs along x
        {0x0113, 6, 6, ClassHorizontalBands},
        {0x0400, 4, 8, ClassVerticalStrips},
        {0x0608, 4, 4, ClassTile},
        {0x8608, 4, 4, ClassTile},  // bit 15 is not the family
        {0x0600, 8, 4, ClassVerticalStrips},
        {0x0604, 4, 8, ClassHorizontalBands},
        {0x0700, 4, 4, ClassChainedTile},
        {0x0805, 4, 4, ClassChainedTile},
        {0x0901, 4, 4, ClassChainedTile},
        {0x0a08, 4, 4, ClassChainedTile},
        {0x1c03, 4, 4, ClassChainedTile},
        {0x1d07, 4, 4, ClassChainedTile},
        {0x0b33, 4, 4, ClassTile},
        {0x0e00, 9, 4, ClassTile},
        {0x1100, 4, 4, ClassTile},
        {0x1303, 4, 4, ClassTile},
        {0x1800, 4, 4, ClassTile},
        {0x1905, 4, 4, ClassTile},
        {0x1a00, 4, 4, ClassTile},
        {0x1b07, 4, 4, ClassTile},
        {0x0f00, 4, 4, ClassTile},
        {0x0f1f, 4, 4, ClassTile},
        {0x0f20, 4, 4, ClassChainedTile},
        {0x0f23, 4, 4, ClassChainedTile},
        {0x0f24, 4, 4, ClassTile},
        {0x0f27, 4, 4, ClassTile},
        {0x0f28, 7, 4, ClassVerticalStrips},
        {0x1700, 9, 4, ClassHorizontalBands},
        {0x0200, 7, 6, ClassVerticalStrips},
        {0x0200, 6, 6, ClassHorizontalBands},
        {0x0c0f, 4, 7, ClassHorizontalBands},
        {0x1403, 8, 7, ClassVerticalStrips},
        {0x0500, 5, 5, ClassHorizontalBands},
        {0x0d01, 6, 5, ClassVerticalStrips},
        {0x1000, 5, 6, ClassHorizontalBands},
        {0x1500, 6, 5, ClassVerticalStrips},
        {0x1600, 5, 5, ClassHorizontalBands},
        {0x0300, 6, 5, ClassVerticalStrips},
    };
    for (const Case& c : cases) {
        // Only the size and format are set up. No pixels are allocated, since classes and grids
        // are worked out from the dimensions.
        ImageBuffer output;
        initImageBuffer(&output, c.log2Width, c.log2Height, kRgba8);
        EXPECT_EQ(schedulingClassFor(c.opCode, &output), c.expected) << std::hex << c.opCode;
    }
}

TEST(BatchGrid, CutsOneAxisIntoAtMostTwoToTheKPiecesOfWholeTiles) {
    struct Case {
        uint8_t schedulingClass;
        uint8_t log2Width, log2Height;
        uint32_t workers;
        // Expected log2 of the number of pieces on each axis. At most one of the two is nonzero in
        // these cases.
        uint32_t cutsX, cutsY;
        uint32_t log2WideTiles = 0;  // the least strip width the range kernel runs fast on
        // 1 where each claim takes a single piece, 0 where claims are grouped as in the
        // BatchClaims test.
        uint32_t singleClaims = 0;
        bool walksColumns = false;
    };
    // k = 0 for one worker, ceil(log2 n) + 4 for n > 1: sixteen pieces a worker on average.
    const Case cases[] = {
        {ClassTile, 4, 4, 1, 0, 0},  // 16 x 16: one rectangle whatever the worker count
        {ClassTile, 4, 4, 32, 0, 0},
        {ClassHorizontalBands, 4, 4, 8, 0, 0},
        {ClassTile, 14, 8, 6, 7, 0},              // 1024 x 16 tiles, k = 7: 128 strips
        {ClassHorizontalBands, 8, 12, 4, 0, 6},   // 64 bands of 16 x 4 tiles
        {ClassHorizontalBands, 12, 12, 8, 0, 7},  // the default class of a square output: bands
        {ClassVerticalStrips, 10, 6, 32, 6, 0},   // k = 9, but only 64 tiles across
        {ClassVerticalStrips, 6, 10, 8, 2, 0},    // never more pieces than tiles on the axis
        {ClassTile, 8, 14, 6, 0, 7},              // per-tile work along the axis with more tiles
        {ClassChainedTile, 11, 11, 2, 0, 5},      // equal tile counts: bands
        {ClassChainedTile, 3, 3, 8, 0, 0},        // below one tile: one tile
        {ClassTile, 14, 4, 3, 6, 0},              // k = ceil(log2 3) + 4 = 6
        {ClassTile, 14, 4, 15, 8, 0},             // k = 4 + 4 for fifteen workers: 256 strips
        {ClassVerticalStrips, 10, 10, 1, 0, 0},   // one worker: k = 0
        // Strips of 16 tiles where there are at least as many as workers, claimed singly.
        {ClassVerticalStrips, 12, 12, 8, 4, 0, 4, 1},
        {ClassVerticalStrips, 12, 12, 16, 4, 0, 4, 1},
        {ClassVerticalStrips, 12, 12, 17, 8, 0, 4, 0},  // sixteen strips for seventeen workers: as before
        {ClassVerticalStrips, 12, 9, 6, 3, 0, 5, 1},    // 32-tile strips: eight of them
        {ClassVerticalStrips, 13, 12, 2, 5, 0, 4, 0},   // k = 5 already cuts 16-tile strips
        {ClassVerticalStrips, 12, 12, 1, 0, 0, 4, 0},
        {ClassVerticalStrips, 7, 12, 8, 3, 0, 4, 0},    // narrower than one wide strip
        {ClassHorizontalBands, 12, 12, 8, 0, 7, 4, 0},  // bands and per-tile work keep their grid
        {ClassTile, 14, 4, 3, 6, 0, 4, 0},
        // Per-tile work that walks its tile columns gets strips, whatever the aspect.
        {ClassTile, 12, 12, 8, 7, 0, 0, 0, true},
        {ClassTile, 8, 14, 6, 4, 0, 0, 0, true},
        {ClassTile, 12, 12, 1, 0, 0, 0, 0, true},
        {ClassVerticalStrips, 12, 12, 8, 4, 0, 4, 1, true},  // range kernels walk nothing
        {ClassHorizontalBands, 12, 12, 8, 0, 7, 0, 0, true},
    };
    for (const Case& c : cases) {
        ImageBuffer output;
        initImageBuffer(&output, c.log2Width, c.log2Height, kRgba8);
        const BatchGrid grid =
            planBatchGrid(c.schedulingClass, &output, c.workers,
                          {.log2WideStripTiles = uint8_t(c.log2WideTiles), .walksTileColumns = c.walksColumns});
        SCOPED_TRACE(testing::Message() << int(c.schedulingClass) << " " << int(c.log2Width) << "x" << int(c.log2Height)
                                        << " on " << c.workers << ", wide " << c.log2WideTiles);
        EXPECT_EQ(grid.cutsX, c.cutsX);
        EXPECT_EQ(grid.cutsY, c.cutsY);
        EXPECT_EQ(grid.singleClaims, c.singleClaims);
        // The request to walk columns survives only for classes with the per-tile bit, and it
        // survives even when one worker leaves the grid uncut.
        EXPECT_EQ(grid.walkColumns, c.walksColumns && (c.schedulingClass & kClassPerTileBit) != 0 ? 1u : 0u);
        // With single claims, 16 strips are 16 claims. Otherwise the pieces go through the
        // grouping: 128 pieces make 96 / 4 + 32 = 56 claims.
        EXPECT_EQ(gridClaimCount(grid),
                  c.singleClaims != 0 ? 1u << (c.cutsX + c.cutsY) : batchClaimCount(1u << (c.cutsX + c.cutsY)));
        // Four is the log2 of the tile side. Smaller images count as one tile, so the subtraction
        // must not go below zero: a log2 width of 3 gives 0.
        EXPECT_EQ(grid.log2TilesX, c.log2Width > 4 ? c.log2Width - 4u : 0u);
        EXPECT_EQ(grid.log2TilesY, c.log2Height > 4 ? c.log2Height - 4u : 0u);
    }
}

TEST(BatchClaims, CoverEveryPieceOnceInOrderAndEndOnSinglePieces) {
    for (uint32_t log2Pieces = 0; log2Pieces <= 10; ++log2Pieces) {
        const uint32_t pieces = 1u << log2Pieces;
        SCOPED_TRACE(pieces);
        // Small grids piece by piece; from 16 pieces the first three quarters four at a time.
        const uint32_t grouped = pieces >= 16 ? pieces * 3 / 4 : 0;
        // For 16 pieces, 12 are grouped into three claims and the other 4 are taken singly, so
        // there are 7 claims.
        ASSERT_EQ(batchClaimCount(pieces), grouped / 4 + pieces - grouped);
        uint32_t next = 0;
        for (uint32_t claim = 0; claim < batchClaimCount(pieces); ++claim) {
            const ClaimedPieces taken = claimedPieces(claim, pieces);
            // Each claim must start where the one before it ended. Together with the final check
            // that the end equals the piece count, this rules out gaps and overlaps.
            EXPECT_EQ(taken.first, next);
            // Compares against the start of this claim, so it has to come before next is advanced.
            // The grouped part is a multiple of four from 16 pieces on, so no group straddles its
            // end.
            EXPECT_EQ(taken.count, next < grouped ? 4u : 1u);
            next = taken.first + taken.count;
        }
        EXPECT_EQ(next, pieces);
    }
}

// ---- Gathering ------------------------------------------------------------------------------------

TEST_F(KernelExecutionTest, SetUpRunsAtEnqueueOnTheEnqueueingThreadWithOnlyTheTask) {
    ImageBuffer* src = source(5, 5, 1);
    ImageBuffer* out = image(5, 5);
    KernelTask* t = task(kOpConvert, addKernel, out, src);
    ASSERT_TRUE(submitKernelTask(handle(), t));

    // Still gathered: nothing but the set-up has run, and it ran before enqueue returned.
    EXPECT_EQ(batch()->count, 1u);
    // The class is stored in the task during submission. A task that skips submission has to be
    // given one by hand, as the per-tile synchronous test does.
    EXPECT_EQ(t->schedulingClass, ClassTile);
    const std::vector<KernelCall> setups = recorder_.callsWithPhase(PhaseSetup);
    ASSERT_EQ(setups.size(), 1u);
    // The total is checked as well as the set-up calls, so a tile or rectangle call made too early
    // would fail here.
    EXPECT_EQ(recorder_.calls.size(), 1u);
    EXPECT_TRUE(setups[0].onMainThread);
    EXPECT_EQ(setups[0].task, t);
    EXPECT_EQ(setups[0].outputTile, nullptr);
    EXPECT_EQ(setups[0].inputTiles[0], nullptr);
    // ORing the fields gives zero only if all four are zero.
    EXPECT_EQ(setups[0].x1 | setups[0].y1 | setups[0].tileX | setups[0].tileY, 0u);
    EXPECT_EQ(out->data, nullptr);  // pixel memory comes with the flush
}

TEST_F(KernelExecutionTest, ChainOfFourPassesEachTileThroughEveryKernelAndOnlyTheLastOutputGetsMemory) {
    ImageBuffer* src = source(6, 5, 7);  // 4 x 2 tiles
    ImageBuffer* a = image(6, 5);
    ImageBuffer* b = image(6, 5);
    ImageBuffer* c = image(6, 5);
    ImageBuffer* d = image(6, 5);
    KernelTask* tasks[4] = {
        task(kOpConvert, addKernel, a, src, nullptr, 0),
        task(kOpLevels, addKernel, b, a, nullptr, 1),
        task(kOpHsl, addKernel, c, b, nullptr, 2),
        task(kOpGrayscale, addKernel, d, c, nullptr, 3),
    };
    // The first task is plain per-tile work and starts the batch. Each of the others is chained
    // and reads the previous output as input 0, which is what lets it join.
    for (KernelTask* t : tasks) ASSERT_TRUE(submitKernelTask(handle(), t));
    ASSERT_EQ(batch()->count, 4u);
    EXPECT_EQ(batch()->first, tasks[0]);
    EXPECT_EQ(batch()->lastOutput, d);

    ASSERT_TRUE(flushKernelBatch(batch(), handle()));
    EXPECT_EQ(flushedBatchCount(), 1u);
    EXPECT_EQ(chainLength(context()->flushedBatches), 4u);
    EXPECT_EQ(tasks[0]->claimCount, 1u);  // one worker: one rectangle
    // With one worker, the queued rectangle runs here, on the test's own thread.
    waitForWorkers(&context()->workerPool);

    // The intermediate results lived in scratch tiles, so these images still have no pixels after
    // the run.
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(c->data, nullptr);
    // The adds 0 + 1 + 2 + 3 make 6 on top of the pattern of seed 7.
    expectPattern(d, 7, 6);

    // Per tile: the four kernels back to back, rows of tiles outer; scratch tiles alternate and
    // each carries one kernel's result into the next one's input 0.
    const std::vector<KernelCall> tiles = recorder_.callsWithPhase(PhaseTile);
    ASSERT_EQ(tiles.size(), 8u * 4u);
    for (uint32_t n = 0; n < 8; ++n) {
        // Each tile takes four consecutive records. Tile n = 5, for instance, owns records 20 to
        // 23 and lies at column 1, row 1.
        const KernelCall* chain = &tiles[n * 4];
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(chain[i].task, tasks[i]);
            EXPECT_EQ(chain[i].tileX, n % 4);
            EXPECT_EQ(chain[i].tileY, n / 4);
            // Tile calls also carry the exclusive end of their rectangle, counted in tiles. Here
            // that is the whole 4 x 2 grid.
            EXPECT_EQ(chain[i].x1, 4u);
            EXPECT_EQ(chain[i].y1, 2u);
        }
        EXPECT_EQ(chain[0].inputTiles[0], test::imageTile(src, n % 4, n / 4));
        for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(chain[i].inputTiles[0], chain[i - 1].outputTile);
        // A kernel reads one scratch tile while writing the other, so neighbours must differ. By
        // the third kernel the first result has been consumed and its tile can be reused.
        EXPECT_NE(chain[0].outputTile, chain[1].outputTile);
        EXPECT_EQ(chain[0].outputTile, chain[2].outputTile);
        // The last kernel is left out because it writes straight into the tile of d instead of a
        // scratch tile.
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(chain[i].outputTile) % 16, 0u);
        EXPECT_EQ(chain[3].outputTile, test::imageTile(d, n % 4, n / 4));
    }

    releaseFinishedKernelTasks(handle());
    EXPECT_EQ(context()->flushedBatches, nullptr);
    EXPECT_EQ(context()->lastFlushedBatch, nullptr);
}

TEST_F(KernelExecutionTest, SixteenthTaskFlushesAndASeventeenthStartsANewBatch) {
    ImageBuffer* previous = source(5, 4, 3);
    std::vector<ImageBuffer*> outputs;
    for (uint32_t i = 0; i < 17; ++i) {
        ImageBuffer* out = image(5, 4);
        // Only the first task needs to be unchained; the rest must be chained so that they keep
        // joining until the batch is full.
        const uint32_t opCode = i == 0 ? kOpConvert : kOpLevels;
        ASSERT_TRUE(submitKernelTask(handle(), task(opCode, addKernel, out, previous, nullptr, 1)));
        outputs.push_back(out);
        previous = out;
        // Index 15 is the sixteenth task. Its submission performs the flush itself, leaving the
        // gathering batch empty before the next task arrives.
        if (i == 15) {
            EXPECT_EQ(batch()->count, 0u);
            EXPECT_EQ(flushedBatchCount(), 1u);
            EXPECT_EQ(chainLength(context()->flushedBatches), 16u);
        }
    }
    EXPECT_EQ(batch()->count, 1u);
    EXPECT_EQ(batch()->lastOutput, outputs[16]);
    ASSERT_TRUE(finishNodeKernels(handle()));
    // Only the last output of the full batch gets memory, and that is what lets the seventeenth
    // task read it from a batch of its own.
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(outputs[i]->data, nullptr) << i;
    expectPattern(outputs[15], 3, 16);
    expectPattern(outputs[16], 3, 17);
}

TEST_F(KernelExecutionTest, ChainedTaskJoinsOnlyThroughInputZeroOfTheLastOutput) {
    struct Case {
        const char* name;
        bool in0IsLast, in1IsLast;
        bool joins;
    };
    // Joining would leave the first output without pixel memory, as only its scratch tile is
    // passed on, and only as input 0. A task that also reads it through input 1 therefore has to
    // wait for a flush, even though its input 0 matches.
    const Case cases[] = {
        {"input 0 is the last output", true, false, true},
        {"reads another image", false, false, false},
        {"reads the last output through input 1", false, true, false},
        {"reads the last output through inputs 0 and 1", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer* src = source(5, 5, 11);
        ImageBuffer* other = source(5, 5, 12);
        ImageBuffer* first = image(5, 5);
        ImageBuffer* second = image(5, 5);
        ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, addKernel, first, src, nullptr, 1)));
        ImageBuffer* in0 = c.in0IsLast ? first : other;
        KernelTask* t = task(kOpLevels, addKernel, second, in0, c.in1IsLast ? first : nullptr, 2);
        // The check below uses the difference from this count, so it doesn't depend on what
        // earlier cases left in the list.
        const uint32_t flushedBefore = flushedBatchCount();
        ASSERT_TRUE(submitKernelTask(handle(), t));
        if (c.joins) {
            EXPECT_EQ(batch()->count, 2u);
            EXPECT_EQ(flushedBatchCount(), flushedBefore);
        } else {
            EXPECT_EQ(batch()->count, 1u);
            EXPECT_EQ(batch()->first, t);
            EXPECT_EQ(flushedBatchCount(), flushedBefore + 1);
        }
        ASSERT_TRUE(finishNodeKernels(handle()));
        // Input 1 adds nothing to the expected pixels. Reading the first output gives seed 11 plus
        // 1 + 2 = 3, and reading the other image gives seed 12 plus 2.
        expectPattern(second, c.in0IsLast ? 11 : 12, c.in0IsLast ? 3 : 2);
        // When the tasks join, the first output never gets pixels, so there is nothing to compare.
        if (!c.joins) expectPattern(first, 11, 1);
    }
}

TEST_F(KernelExecutionTest, TaskWritingItsImageDirectlyEndsItsBatch) {
    ImageBuffer* transposed = image(6, 6);
    ImageBuffer* after = image(6, 6);
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpTranspose, directFillKernel, transposed, nullptr, nullptr, 0, 21)));
    EXPECT_EQ(batch()->count, 0u);  // flushed at once
    EXPECT_EQ(flushedBatchCount(), 1u);
    // Memory comes with the flush, before the kernel has necessarily run; the pixels are compared
    // only after the node's kernels have finished.
    ASSERT_NE(transposed->data, nullptr);

    // A chained task reading it starts a batch of its own and sees the written pixels.
    KernelTask* t = task(kOpLevels, addKernel, after, transposed, nullptr, 5);
    ASSERT_TRUE(submitKernelTask(handle(), t));
    EXPECT_EQ(batch()->first, t);
    EXPECT_EQ(batch()->count, 1u);
    ASSERT_TRUE(finishNodeKernels(handle()));
    expectPattern(transposed, 21, 0);
    expectPattern(after, 21, 5);
}

TEST_F(KernelExecutionTest, RangeClassTaskFlushesTheGatheredBatchThenRunsAlone) {
    ImageBuffer* src = source(6, 6, 2);
    ImageBuffer* chained = image(6, 6);
    ImageBuffer* decoded = image(6, 6);
    KernelTask* first = task(kOpConvert, addKernel, chained, src, nullptr, 1);
    // Reads the gathered batch's last output as input 0, yet must not join it: the range class
    // alone forces the flush, so the first output gets real memory.
    KernelTask* range = task(kOpJpeg, fillKernel, decoded, chained, nullptr, 0, 9);
    ASSERT_TRUE(submitKernelTask(handle(), first));
    ASSERT_TRUE(submitKernelTask(handle(), range));
    EXPECT_EQ(batch()->count, 0u);
    // One batch for the gathered task and one for the range task, which is flushed within its own
    // submission.
    EXPECT_EQ(flushedBatchCount(), 2u);
    EXPECT_EQ(context()->lastFlushedBatch, range);
    EXPECT_EQ(range->batchNext, nullptr);
    ASSERT_TRUE(finishNodeKernels(handle()));
    expectPattern(chained, 2, 1);
    expectPattern(decoded, 9, 0);
    const std::vector<KernelCall> rects = recorder_.callsWithPhase(PhaseRectangle);
    // One worker means one rectangle, and 64 x 64 pixels are 4 x 4 tiles.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x1, 4u);
    EXPECT_EQ(rects[0].y1, 4u);
}

TEST_F(KernelExecutionTest, EmptyFlushDoesNothing) {
    // Having nothing to flush counts as success; false is what a flush returns when the output
    // gets no memory.
    EXPECT_TRUE(flushKernelBatch(batch(), handle()));
    EXPECT_EQ(context()->flushedBatches, nullptr);
}

// ---- Synchronous runs ------------------------------------------------------------------------------

TEST_F(KernelExecutionTest, SyncRunOfATaskNeverEnqueuedIsOnePhaseThreeCallOverTheWholeImage) {
    ImageBuffer* out = image(7, 5);
    // A synchronous run involves no flush, so the test has to provide the output's pixels
    // beforehand.
    ASSERT_TRUE(allocateImageData(handle(), out));
    KernelTask* t = task(kOpJpeg, fillKernel, out, nullptr, nullptr, 0, 4);
    runKernelTaskSync(t);
    ASSERT_EQ(recorder_.calls.size(), 1u);
    const KernelCall& call = recorder_.calls[0];
    EXPECT_EQ(call.phase, uint32_t(PhaseSetupAndRectangle));
    EXPECT_EQ(call.x0 | call.y0, 0u);
    // The ends are in tiles: 128 / 16 = 8 across and 32 / 16 = 2 down.
    EXPECT_EQ(call.x1, 8u);
    EXPECT_EQ(call.y1, 2u);
    expectPattern(out, 4, 0);
    // This task was never in a flushed batch, so releasing finished batches wouldn't reach it and
    // it is released by hand.
    releaseKernelTask(handle(), t);
}

TEST_F(KernelExecutionTest, SyncRunOfAPerTileTaskIsSetUpThenEveryTileRowsOuter) {
    ImageBuffer* src = source(6, 5, 8);
    ImageBuffer* out = image(6, 5);
    ASSERT_TRUE(allocateImageData(handle(), out));
    KernelTask* t = task(kOpLevels, addKernel, out, src, nullptr, 9);
    t->schedulingClass = ClassChainedTile;
    runKernelTaskSync(t);
    // One set-up call plus 4 x 2 tile calls, which is why the loop below reads from index n + 1.
    ASSERT_EQ(recorder_.calls.size(), 9u);
    EXPECT_EQ(recorder_.calls[0].phase, uint32_t(PhaseSetup));
    for (uint32_t n = 0; n < 8; ++n) {
        const KernelCall& call = recorder_.calls[n + 1];
        EXPECT_EQ(call.phase, uint32_t(PhaseTile));
        EXPECT_EQ(call.tileX, n % 4);
        EXPECT_EQ(call.tileY, n / 4);
        EXPECT_EQ(call.outputTile, test::imageTile(out, n % 4, n / 4));
        EXPECT_EQ(call.inputTiles[0], test::imageTile(src, n % 4, n / 4));
        EXPECT_EQ(call.inputTiles[1], nullptr);  // NullImage has no pixels
    }
    expectPattern(out, 8, 9);
    releaseKernelTask(handle(), t);
}

// ---- Failures ----------------------------------------------------------------------------------------

class KernelExecutionFailureTest : public KernelExecutionTest {
protected:
    // The allocator is one shared instance, so each test resets it before relying on its counts.
    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }
};

TEST_F(KernelExecutionFailureTest, OutputWithoutMemoryRunsNothingOfItsBatchAndReleasesItCleanly) {
    test::CountingAllocator::installCallbacks(context());
    allocator().reset();
    ImageBuffer* src = source(5, 5, 1);
    ImageBuffer* a = image(5, 5);
    ImageBuffer* b = image(5, 5);
    ImageBuffer* after = image(5, 5);
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, addKernel, a, src, nullptr, 1)));
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpLevels, addKernel, b, a, nullptr, 1)));

    // Names the failing allocation by its running number. It must be set after both submissions
    // and right before the flush, so that the next allocation is the pixel memory of the last
    // output. The intermediate a asks for none.
    allocator().failAllocation(allocator().allocations() + 1);  // b's pixel memory
    EXPECT_FALSE(flushKernelBatch(batch(), handle()));
    EXPECT_EQ(b->data, nullptr);
    // The failed batch is still linked into the flushed list, which is how the release below finds
    // its tasks.
    EXPECT_EQ(flushedBatchCount(), 1u);
    waitForWorkers(&context()->workerPool);
    EXPECT_TRUE(recorder_.callsWithPhase(PhaseTile).empty());

    // Complete at once: the next release takes its tasks (and their references) back.
    releaseFinishedKernelTasks(handle());
    EXPECT_EQ(context()->flushedBatches, nullptr);
    EXPECT_EQ(countUsedBlocks(&context()->kernelTaskPool), 0u);
    // Both the task that wrote b and its batch are gone, leaving a single reference.
    EXPECT_EQ(b->refCount, 1);

    // A task reading the image that got no memory sees a null input tile.
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpBlend, addKernel, after, b, nullptr, 1)));
    ASSERT_TRUE(finishNodeKernels(handle()));
    const std::vector<KernelCall> tiles = recorder_.callsWithPhase(PhaseTile);
    // The missing input doesn't cancel this batch: all 2 x 2 tiles are still called, so a kernel
    // has to cope with a null input tile.
    ASSERT_EQ(tiles.size(), 4u);
    for (const KernelCall& call : tiles) EXPECT_EQ(call.inputTiles[0], nullptr);
}

TEST_F(KernelExecutionFailureTest, RectangleWithoutAWorkerTaskRunsOnTheCallingThread) {
    test::CountingAllocator::installCallbacks(context());
    allocator().reset();
    ImageBuffer* src = source(6, 6, 5);
    ImageBuffer* out = image(6, 6);
    // The output gets its pixels up front so that the flush has none to allocate. Otherwise the
    // failure set below would hit the pixel memory instead of the worker's task.
    ASSERT_TRUE(allocateImageData(handle(), out));
    ASSERT_TRUE(submitKernelTask(handle(), task(kOpConvert, addKernel, out, src, nullptr, 2)));

    allocator().failAllocation(allocator().allocations() + 1);  // worker 0's first WorkerTask
    // Losing the worker task is not a failed flush: the work is done in place and the result is
    // still true.
    ASSERT_TRUE(flushKernelBatch(batch(), handle()));
    // With one worker, queued rectangles run only inside waitForWorkers: these ran in the flush.
    EXPECT_EQ(recorder_.callsWithPhase(PhaseTile).size(), 16u);
    // The pixels are compared without any wait, which holds only because the whole rectangle ran
    // inside the flush.
    expectPattern(out, 5, 2);
    releaseFinishedKernelTasks(handle());
    EXPECT_EQ(context()->flushedBatches, nullptr);
}

}  // namespace
}  // namespace velnorath
