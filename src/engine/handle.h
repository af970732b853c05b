// Building and taking apart a handle: the checks of a graph before it loads, the one allocation a
// handle lives in and its node lists. The record itself is graph/evaluation/handle_state.h; the
// per-worker evaluation contexts are graph/evaluation/worker_contexts.h.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/evaluation/handle_state.h"

namespace velnorath {

// Byte offsets of the areas of a handle's one allocation from its start (64-byte aligned), each
// starting where the one before ends, every one on a 16-byte boundary.
struct HandleBlockLayout {
    uint64_t inputRecordTable;  // inputCount pointers to the packed InputRecords
    uint64_t liveValues;        // 64 + P words
    uint64_t nodeStates;        // nodeCount GraphNodeStates
    uint64_t successors;        // E node indices: every node's successor list
    uint64_t evictionScratch;   // nodeCount pointers
    uint64_t outputStates;      // outputCount OutputStates
    uint64_t jobValues;         // 64 + P words
    uint64_t inputUserData;     // inputCount words
    uint64_t recordEnds;        // nodeCount words: the sorted node record offsets
    uint64_t constantCopy;      // the constant data, when it does not start on 16 bytes
    bool copiesConstants;
    uint64_t total;
};

HandleBlockLayout handleBlockLayout(const GraphLayout& layout);

// Checks the graph in the documented order (format, then the running engine's requirements unless
// the context lost its states, then the graph's own consistency) and builds a handle for it in one
// allocation, linked at the head of the context's list. On any failure nothing stays allocated:
// the format codes, OutOfMemory when an allocation fails, SystemResourceFailure when a mutex,
// semaphore, critical section or the executable pages could not be made. *result is written last.
// The arguments were checked by the caller; data is a multiple of 16.
VelnorathErrorCode initHandle(Context* context, Handle** result, const void* data, uint64_t size,
                              const RuntimeSettings* settings);

// Takes a handle that is not running apart: its kernel work, caches, node images, locks,
// render thread, code pages and block, and unlinks it from its context.
void releaseHandle(Handle* handle);

// Per node: its predecessor list in the edge table, its predecessor count, its bypass index and
// the number of nodes that list it. bypassCount counts up from the handle's value.
void countSuccessors(Handle* handle);
// Gives every node its successor list in the area (E words), in descending node order. Needs the
// counts of countSuccessors.
void fillSuccessorLists(Handle* handle, uint32_t* successorArea);
// Both passes, on node states that start zeroed.
void buildNodeLists(Handle* handle, uint32_t* successorArea);

// Processor byte 0 (the thread that renders) is not 1.
bool renderThreadUsable(const Handle* handle);

}  // namespace velnorath
