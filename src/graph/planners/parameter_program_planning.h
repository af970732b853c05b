// Parameter programs (kinds 40/41): nodes whose whole work is the graph's code. A value program
// (valueCount 1 to 4) runs the code once and keeps its first result words as the node's value
// results, which numeric outputs deliver. A per-pixel program runs the code once per pixel of its
// node image, with the pixel's centre in ParameterValues words 8 (x) and 9 (y) as fractions of
// the image's width and height, and stores its result words as the pixel. Both read the images of
// the nodes in their input list through InputImageBlocks (graph/evaluation/program_inputs.h).
//
// A per-pixel image is cut into bands of whole tile rows, up to four per usable worker, each band
// calling the code with the evaluation context of its own slot (graph/evaluation/worker_contexts.h).
// One task a worker is queued, as a tree, each task queueing up to two others before it runs; a
// task then takes bands not yet taken until none is left, so that a worker that wakes late, is
// descheduled or runs slowly leaves its share to those that are free. A band keeps its context and
// its pixels whichever thread runs it: what the code sees, and so every stored pixel, stays the
// same.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"
#include "graph/evaluation/program_inputs.h"
#include "graph/evaluation/worker_contexts.h"

namespace velnorath {

struct WorkerTask;

// Shared by every band of one per-pixel node; read-only while the bands run but for nextBand.
struct PixelProgramJob {
    uint32_t isColor;        // the node image is Rgba8 or Rgba32f
    uint32_t isFloat;        // L32f or Rgba32f
    uint32_t tilesPerRow;    // width / 16
    uint32_t programOffset;  // the code entry called per pixel
    float inverseWidth;      // 1 / width
    float inverseHeight;     // 1 / height
    uint8_t format;          // the node image's PixelFormat
    ProgramInputStorage inputs;
    BandSplit split;
    uint8_t* data;          // the node image's first pixel byte
    uint64_t tileRowBytes;  // bytes of one tile row of the node image
    // Band j runs with contexts[j], the evaluation context of slot bandWorker(split, j).
    EvaluationContext* contexts[kMaxBands];
    uint32_t nextBand;  // the count of bands taken, claimed atomically by the tasks
};

// One band: tile rows [firstTileRow, endTileRow) of the node image.
struct PixelProgramBand {
    uint32_t firstTileRow;
    uint32_t endTileRow;  // half-open
    const PixelProgramJob* job;
    EvaluationContext* context;  // the evaluation context the band is bound to
    uint8_t* data;               // the first pixel byte of the band's first tile row
};

// The payload of one worker's task.
struct PixelProgramTask {
    PixelProgramJob* job;
    // The tasks this task queues before it takes a band (see queueBandTree); null where none.
    WorkerTask* queues[kBandsQueuedByABand];
};

// The value program of node e: finishes every queued kernel (the code may read any image they
// write), sets the live frame's nodeWord, prepares the input blocks, clears words 8 and 9, calls
// the code and copies valueCount result words into results. False, with results untouched and no
// call made, when the input blocks could not be allocated.
bool evaluateValueProgram(Handle* handle, NodeEvaluation* e, uint32_t* results);

// Kinds 40/41 without value outputs: the finished node image with one reference for the caller.
// Null (the node gets no image) when the image, its pixel memory, the input blocks, the per-worker
// contexts or a band's task could not be had; bands already queued have finished by then.
ImageBuffer* planPixelProgram(Context* context, Handle* handle, NodeEvaluation* e);

// The WorkerTask function of a worker's task: queues its children, then runs bands not yet taken.
void runPixelProgramTask(WorkerTask* task);
// Every pixel of the band's tile rows, tile by tile, under the engine's floating-point policy.
void runPixelProgramBand(const PixelProgramBand& band);

}  // namespace velnorath
