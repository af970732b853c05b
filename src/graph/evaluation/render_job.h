// Render jobs: the pending work of a handle, and the step that advances a render job by one node.
//
// A handle keeps its jobs in one singly linked list in arrival order and works only on the first.
// A render job asks for outputs: the scan walks the graph's nodes in index order (the compiled
// graph lists its nodes in an evaluation order, every input before its consumers), evaluates the
// nodes the job needs and delivers each output when its producing node is reached. An input-change
// job holds up to 16 queued input values and the set of nodes whose images they invalidate.
//
// Each job is one allocation. Render job (block = start of the output list):
//   [outputList: outputCount u32, rounded up to 8 bytes] [RenderJob] [neededNodes bits]
//   [outputNodes bits] [walk bits] [bypass records]
// Input-change job (block = the job itself, zeroed when allocated):
//   [RenderJob] [16 InputChangeEntry] [dirty bits] [walk bits] [bypass records]
// Bit areas are nodeSetAreaBytes(nodeCount) each; the walk bits are the scratch frontier of the
// dependency walks over this job (dependency_walks.h) and are clear whenever no walk runs.
//
// NOTE: jobs are built, stepped and freed only on the thread that runs the handle's render loop;
// the list changes there under the handle mutex; stepping runs without it.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/evaluation/node_set.h"

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
using TextureRecord = VelnorathTextureRecord;
struct ImageBuffer;
struct NodeBypassRecord;

// RenderJob flags.
enum RenderJobFlags : uint32_t {
    JobCompletionOnly = 0x10,  // nothing is rendered or applied; the job is only reported done
    JobInputChange = 0x100,
};

// RenderJob stepFlags: bit 0 restartScan, bits 1-15 jobRank (both written by memory eviction).
inline constexpr uint32_t kStepRestartScan = 0x1;
inline constexpr uint32_t kJobRankShift = 1;
inline constexpr uint32_t kJobRankMask = 0xFFFE;
// Bit 16: the job has been stepped once, and allocationFailuresAtStart holds the context's count.
inline constexpr uint32_t kStepStarted = 0x10000;
// GraphNodeState evictionRank bit 15: the node lies on the path of the current output.
inline constexpr uint16_t kEvictionOnCurrentPath = 0x8000;

inline constexpr uint64_t kMaxInputChanges = 16;

// One queued input value of an input-change job.
struct InputChangeEntry {
    uint64_t inputIndex;   // of the InputRecord
    uint64_t valueOffset;  // word offset of the input's value in ParameterValues
    uint64_t wordCount;    // 0 to 4
    uint32_t words[4];
    uint64_t userData;  // the host's value of that PushSetInput
};

struct RenderJob {
    uint32_t flags;  // RenderJobFlags
    Handle* handle;
    void* block;  // the job's one allocation; freed through it
    RenderJob* next;
    RenderJob** link;  // the pointer that points at this job
    // Render job: nodes still to evaluate. Input-change job: the nodes the change invalidates.
    NodeSet neededNodes;
    NodeBypassRecord* bypassRecords;  // one per flagged node, by its bypassIndex
    // Render job only.
    NodeSet outputNodes;  // nodes producing an output of this job not yet delivered
    uint64_t userData;
    uint32_t* outputList;  // output indices, sorted by producing node
    uint64_t outputCount;
    uint64_t outputCursor;  // next entry of outputList to deliver
    uint64_t nodeCursor;    // next node index the scan examines
    uint32_t stepFlags;     // kStepRestartScan, jobRank, kStepStarted
    // The context's allocationFailures when the job was first stepped. A render job during which
    // any allocation of the context got no memory has failed: its image outputs from then on are
    // delivered without a buffer and with a mip count of 0, and once it is done the node images it
    // may have left wrong are released (later jobs compute them again).
    // NOTE: the count is the context's, so a failure in another handle of the context that renders
    // interleaved with this one fails this job too: a false failure, never wrong pixels.
    uint64_t allocationFailuresAtStart;
    uint64_t neededBytes;   // eviction's total of the images this job is the first to need
    // Input-change job only.
    InputChangeEntry* changes;  // the entries after the record
    uint64_t changeCount;       // 0 to 16
    // Scratch frontier of the walks over this job (render and input-change jobs alike).
    uint32_t* walkBits;
};

// Bytes of a job block: for an input-change job the record with its 16 entries, the dirty and walk
// bits and the bypass records; for a render job the rounded list, the record, three bit areas and
// the bypass records.
uint64_t renderJobSize(const Handle* handle, uint32_t flags, uint64_t outputCount);

// Builds a render job in block (allocated with renderJobSize when null; null on failure). A given
// list is copied to the block start; without a list and without a prepared block the list becomes
// 0 .. count - 1 (every output); a prepared block keeps the list PushOutputs wrote into it.
// Entries naming no output of the graph are dropped. Both NodeSets are empty, the bypass records
// zero; the job is not linked and nothing is marked.
RenderJob* allocateRenderJob(Handle* handle, uint32_t flags, void* block, const uint32_t* list, uint64_t count);
// A zeroed input-change job with no entries and an empty dirty set, built in block (a block of
// renderJobSize(handle, JobInputChange, 0) bytes; allocated when null, null when it cannot be had).
RenderJob* allocateInputChangeJob(Handle* handle, void* block = nullptr);
// Frees a job that was never linked (unlinkRenderJob does both).
void freeRenderJob(RenderJob* job);

// Appends the job at the tail of its handle's list.
void appendRenderJob(RenderJob* job);
// Unlinks the job from its handle's list and frees its block.
void unlinkRenderJob(RenderJob* job);

// -1, 0 or 1 by the producing nodes of outputs a and b: ascending by node.
int compareOutputsByNode(const Handle* handle, uint32_t a, uint32_t b);
// Sorts the job's output list ascending by producing node (compareOutputsByNode), outputs of one
// node by index.
void sortOutputsByNode(RenderJob* job);
// The job builder's last steps once the job is linked: sort the outputs, mark each output's node
// and what it needs (markNeededNodes), enter it in outputNodes, and start both cursors at 0.
void markJobOutputs(RenderJob* job);
// The needed set of a linked render job marked anew for the outputs still to deliver, against the
// node images and bypass records as they are now (after the images under a pending job changed).
// The scan goes back to the first node marked, and a restart eviction asked for is dropped: the
// current output's path it marked may not be the one the output needs now.
void markJobOutputsAgain(RenderJob* job);

// stepRenderJob results of the scan (scanToNextNode).
enum ScanResult : uint32_t {
    ScanEvaluate = 1,        // the node is to be evaluated
    ScanOutputNode = 4,      // the node produces the current output
    ScanEvaluateOutput = 5,  // both
    ScanExhausted = 8,       // no output left
};
// Advances nodeCursor past the nodes the job has nothing to do at, stopping at the first node to
// evaluate or at the current output's node; *node receives it.
uint32_t scanToNextNode(RenderJob* job, uint64_t* node);

// One step of a render job that is not completion-only: evaluates the next needed node, or
// delivers every output of the node reached. *done = 1 when no output is left. Always Success.
VelnorathErrorCode stepRenderJob(RenderJob* job, uint32_t* done);

// How an image output's node image becomes the host's texture; convertOutput (output_conversion.h)
// unless replaced.
using OutputConverter = VelnorathErrorCode (*)(Handle* handle, ImageBuffer* image, TextureRecord* texture,
                                               uint32_t outputIndex, uint16_t formatWord);
// Installs a converter for every handle and returns the previous one (tests use it to observe
// deliveries). NOTE: only while nothing renders.
OutputConverter replaceOutputConverter(OutputConverter converter);

}  // namespace velnorath
