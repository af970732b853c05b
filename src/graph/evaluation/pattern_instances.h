// Pattern instances: every pattern the interpreter places becomes PatternInstance records (a pixel
// box of the node's float image, the affine map from its pixels into the pattern square, the
// colour and the shape parameter), with the extra copies that make a pattern wrap around the
// tiling window. The records go into InstanceBlocks, one per queue and worker: a queue holds one
// kind of record (one shape and blend, or one image input and ImageSplatMode), and each worker
// writes only its own block of a queue, so emission takes no lock. A full block goes to the scatter
// scheduler, which splats it band by band.
//
// The ScatterRun is the state of one evaluation of a pattern-scatter node: the interpreter's run,
// the queues, the image sources, the images the graph's code reads and the constants that map
// pattern space onto the image. It lives in one heap allocation per run (about 90 KB, too large for
// the stack of a host thread that renders synchronously).
#pragma once

#include <cstdint>

#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/pattern_program.h"
#include "graph/evaluation/program_inputs.h"
#include "pattern/splat_background.h"
#include "pattern/splat_params.h"

namespace velnorath {

struct ImageBuffer;
struct NodeParams;
struct ScatterScheduler;

inline constexpr uint32_t kShapeQueueCount = 34;   // 17 shapes x 2 blends
inline constexpr uint32_t kImageModeQueues = 12;   // ImageSplatModes per image input
inline constexpr uint32_t kQueueWorkerSlots = 32;  // one block per worker index
inline constexpr uint32_t kSourceChainEntries = 16;

// A record buffer: a 256 x 512 L8 scratch image of 128 KB. A block's first buffer is filled to
// 1024 records, every buffer swapped in by a submission to 1920. The last 8 KB hold the records'
// column spans (recordColumnSpan), one word per record, for the splat kernels' band search.
inline constexpr uint32_t kRecordBufferLog2Width = 8;
inline constexpr uint32_t kRecordBufferLog2Height = 9;
inline constexpr uint64_t kRecordBufferBytes = uint64_t(1) << 17;
inline constexpr uint32_t kFirstBufferRecords = 1024;
inline constexpr uint32_t kSwappedBufferRecords = 1920;
inline constexpr uint64_t kColumnSpanOffset = kRecordBufferBytes - 8192;
// The search reads the spans four at a time, up to three past the last record.
static_assert(uint64_t(kSwappedBufferRecords) * 64 <= kColumnSpanOffset &&
              kColumnSpanOffset + (uint64_t(kSwappedBufferRecords) + 3) * 4 <= kRecordBufferBytes);

// The column spans of the records of the buffer whose first record is at `records`.
inline uint32_t* columnSpansOf(void* records) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(records) + kColumnSpanOffset);
}

// bandRange lanes: running maxima of (last column, last row, first column, first row) in lanes 0-3
// and running minima of the same in lanes 4-7. Only these four lanes are read.
inline constexpr uint32_t kBandRangeLastColumn = 0;   // largest last column; starts at -32768
inline constexpr uint32_t kBandRangeFirstColumn = 6;  // smallest first column; starts at 32767
inline constexpr uint32_t kBandRangeLastRow = 1;      // largest last row
inline constexpr uint32_t kBandRangeFirstRow = 7;     // smallest first row

// One worker's queue of records of one kind.
struct InstanceBlock {
    ImageBuffer* recordBuffer;  // null when the queue is not in use
    PatternInstance* writePointer;
    PatternInstance* firstRecord;
    PatternInstance* recordLimit;
    alignas(16) int16_t bandRange[8];
};
static_assert(sizeof(InstanceBlock) == 48);

// One image input in use: its mode queues (mode-major, then worker) and its source chain.
struct ImageSourceSlot {
    InstanceBlock blocks[kImageModeQueues][kQueueWorkerSlots];
    ImageBuffer* chain[kSourceChainEntries];  // 0: the source in the working format; 1..: its mip levels
    uint32_t usedModes;                       // bit m: mode m is used
    uint32_t mipCount;
};

// ImageSplatMode: bits 0-1 the blend, bits 2-3 the sampling. The source is never wrapped: in every
// sampling, positions outside it read zero.
enum ImageSampling : uint32_t {
    SamplingFilteredMipmapped = 0,  // bilinear, from the level the footprint chooses
    SamplingFiltered = 1,           // bilinear, level 0 only
    SamplingPoint = 2,              // nearest texel of level 0
};
inline uint32_t imageSamplingOf(uint32_t mode) { return (mode >> 2) & 3; }
// Modes 0-3 sample the source's mip chain.
inline constexpr uint32_t kMipmappedModes = 0xF;

// Room inside the run for the image sources and the InputImageBlocks of small nodes; larger ones
// take an allocation of their own.
inline constexpr uint32_t kRunImageSlots = 2;
inline constexpr uint32_t kRunUsedModeWords = 16;

struct ScatterRun {
    PatternProgramRun program;  // the interpreter's run; its owner is this record
    ScatterScheduler* scheduler;
    uint32_t singleBlend;  // the program uses exactly one of the two blend kinds
    uint32_t workerSlots;  // n: the workers of this run, and the worker slots of every queue
    Context* context;
    Handle* handle;
    ImageBuffer* output;  // the float working image the patterns are splatted into
    InstanceBlock shapeQueues[kShapeQueueCount][kQueueWorkerSlots];
    ImageSourceSlot* imageSlots;  // imageSlotsInUse of them
    uint64_t imageSlotsInUse;
    // Pattern space onto the image (setupScatterMapping).
    int32_t pixelSize[4];     // W, H, then the upper clamps
    float wrapWindow[4];      // the window in the image's unit square: X0, Y0, X1, Y1
    float pixelStep[4];       // w/W, -w/W, h/H, h/H
    float frameScale[4];      // 1/w, 1/h, 1/w, 1/h
    float frameOrigin[2];     // -x0, -y0 of frameRect
    float windowPeriod[2];    // 1/(X1 - X0), 1/(Y1 - Y0)
    EvaluationContext* evaluation;  // the handle's live context
    // A uniform background left to the splats; filledTiles null when the image holds it already.
    SplatBackground background;
    uint8_t colour;
    uint8_t wrapX;
    uint8_t wrapY;
    uint8_t bounded;
    const NodeParams* node;
    // Records per buffer: the block's first one and the ones swapped in.
    uint32_t firstBufferRecords;
    uint32_t swappedBufferRecords;
    ProgramInputStorage inputBlocks;  // the InputImageBlocks the graph's code reads
    uint32_t* usedModes;              // the pre-pass's modes by static image index
    uint32_t* allocatedUsedModes;     // usedModes when the run's words were too few
    ImageSourceSlot* allocatedSlots;  // imageSlots when the run's room was too small
    uint32_t localUsedModes[kRunUsedModeWords];
    ImageSourceSlot localSlots[kRunImageSlots];
};

// The ScatterRun of a PatternProgramRun handed to the emitter.
inline ScatterRun* scatterRunOf(PatternProgramRun* run) { return static_cast<ScatterRun*>(run->owner); }

// Places one pattern (transform words 14 and 15 set to the cell size and 1.0) into the worker's
// block: every copy the tiling window asks for that can meet the image becomes one record. Every
// copy considered takes one record from the run's work budget, emitted or not (a row of copies
// that misses the image takes one), and emission stops when the budget is spent. A full block is
// submitted to the scheduler (which may make the worker splat or wait until ring space is free)
// or, when none of its records reaches the image, emptied.
void emitPatternInstances(ScatterRun* run, const PatternTransform* transform, InstanceBlock* block, uint32_t kind,
                          uint64_t worker);

// The worker's block of the queue named by kind, or null when that queue has no buffer.
InstanceBlock* findInstanceBlock(ScatterRun* run, uint32_t kind, uint64_t worker);

// Before the run: the image sources of the inputs in use (the chain converted into the working
// format at the source's own size, and the mip levels when a mipmapped mode is used), then a block
// for each worker slot of every used queue. Every queued conversion has run on return. False when
// an image record, its pixels or a record buffer could not be had; what was made is released by
// releaseInstanceBlocks all the same.
bool allocateInstanceBlocks(ScatterRun* run);
// After the last subtree task: every block that holds records goes to the scheduler, shape queues
// first, then the image inputs by index and mode; a block none of whose records reaches the image
// is emptied instead.
void submitAllInstanceBlocks(ScatterRun* run);
// After the run: the record buffers of every block, and the image sources' chains.
void releaseInstanceBlocks(ScatterRun* run);

// Starts a block on a fresh buffer whose data holds `records` records.
void restartInstanceBlock(InstanceBlock* block, ImageBuffer* buffer, uint32_t records);
// The block's records reach the image: its largest last column is not below its smallest first column.
inline bool blockReachesImage(const InstanceBlock* block) {
    return block->bandRange[kBandRangeLastColumn] >= block->bandRange[kBandRangeFirstColumn];
}

// Lowers the records a block's buffers hold (first buffer, swapped-in buffers) for every run set up
// afterwards; 0 restores a default. For tests that need many small blocks.
void setInstanceBlockCapacityForTesting(uint32_t firstBufferRecords, uint32_t swappedBufferRecords);
// The capacities a new run uses.
void instanceBlockCapacity(uint32_t* firstBufferRecords, uint32_t* swappedBufferRecords);

}  // namespace velnorath
