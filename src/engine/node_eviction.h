// The order in which cached node images go when a handle's memory usage passes its limit.
//
// Node images stay cached in their node states after a job has used them, so that later jobs need
// not compute them again. When usage A passes limit A (the memory budget decides when), they are
// released in an order that protects the work still to do: first the images no pending job needs,
// then those that only later jobs need (the last job's first), then those the first job needs for
// later outputs; the images on the path of the output being computed are never dropped, but with a
// NodeBufferCallback installed they are handed to the host, largest first. Within a group, large
// images that are cheap to recompute go first. A released image that a pending job needs is
// marked again in that job, which then recomputes it; an eviction during the first job's work makes
// that job finish its current output along the protected path and then restart its scan.
//
// Per node (GraphNodeState evictionRank): bits 0-14 the rank of the first pending job that needs
// the image (kRankNotNeeded when none), bit 15 the node lies on the current output's path. Per
// render job (stepFlags): restartScan and the job's rank; neededBytes totals the images the job is
// the first to need. The candidates live in the handle's evictionScratch: nothing is allocated.
//
// NOTE: runs on the thread that renders with the handle, between kernel batches or from an
// allocation, with the handle's FlagEvicting set (engine/node_release.h); trimming takes the
// size-class cache's lock only.
#pragma once

#include <cstdint>

struct VelnorathContext;
struct VelnorathHandle;

namespace velnorath {

using Context = VelnorathContext;
using Handle = VelnorathHandle;
struct GraphNodeState;
struct RenderJob;

inline constexpr uint16_t kEvictionRankMask = 0x7FFF;
// The rank of an image that no pending job needs.
inline constexpr uint16_t kRankNotNeeded = 0x7FFF;
// Render jobs from this position on share the rank: the field has 15 bits.
inline constexpr uint16_t kLastJobRank = 0x7FFE;

// Three-way comparison of the recompute-value keys 2^(sizeLog2 - min(sizeLog2, 7)) - recomputeCost,
// exactly: -1, 0 or 1. Release takes from the end of an ascending order, so the largest key (a big
// image that is cheap to recompute) goes first.
int compareByRecomputeValue(const GraphNodeState* a, const GraphNodeState* b);
// -1 when a is the larger image (by sizeLog2), 1 when b is, 0 for equal sizes.
int compareBySizeDescending(const GraphNodeState* a, const GraphNodeState* b);
// Sorts ascending by compareByRecomputeValue (equal keys by node order), in place.
void sortByRecomputeValue(GraphNodeState** candidates, uint64_t count);
// Sorts largest first (equal sizes by node order), in place.
void sortBySizeDescending(GraphNodeState** candidates, uint64_t count);

// Whether a node's image can be released for usage "which": not held by the host, present, and
// which is usage A (nothing the engine caches counts against usage B).
bool isEvictable(const GraphNodeState* state, int32_t which);

// Releases cached node images in the order above until usage "which" is at most limit or nothing
// more can go. The handle's evictor (engine/node_release.h).
void evictCachedNodeImages(Handle* handle, int32_t which, uint64_t limit);

// Releases the candidates of one rank (the low 15 bits of evictionRank), rankBytes being their
// total size. When that total covers the overrun, they are sorted and released one by one from the
// largest key until usage is at most limit; otherwise all of them go at once. Each release trims
// the cache for usage A and, when job is given, marks the node again in the job that needs it. The
// released candidates leave the end of the list; *count shrinks accordingly.
void releaseImagesOfRank(Handle* handle, RenderJob* job, int32_t which, uint64_t limit, GraphNodeState** candidates,
                         uint64_t* count, uint16_t rank, uint64_t rankBytes);
// releaseImagesOfRank for each render job from the last back to job, each with its rank and
// needed bytes, while usage is above limit. Nothing for a null job.
void releaseImagesOfLaterJobs(RenderJob* job, int32_t which, uint64_t limit, GraphNodeState** candidates,
                              uint64_t* count);
// Releases every listed image, then trims the cache for usage A, then, when job is given, marks
// each node again in the job that needs it.
void releaseNodeImageList(Handle* handle, RenderJob* job, GraphNodeState** candidates, uint64_t count, int32_t which);

// Marks node n and, through nodes that have no image, what it is computed from as lying on the
// current output's path (evictionRank bit 15; a node without image becomes exactly rank 0 on the
// path). Stops at nodes already marked. Iterative, with its stack at the top of the handle's
// evictionScratch, below which no candidate reaches.
void markCurrentOutputPath(RenderJob* job, uint64_t n);
// Keeps bit 15 on a candidate only while it still feeds a node of the current output's path that
// is yet to be computed (see feedsCurrentPath).
void refineCurrentPath(RenderJob* job, GraphNodeState** candidates, uint64_t count);
// Whether some successor s of n, at most t, that consumes n is a path node of rank 0 still without
// image, and, when the job's scan has already passed s, s is an inline node that itself feeds the
// path.
bool feedsCurrentPath(RenderJob* job, uint64_t n, uint64_t t);

// Whether the context's handles together have at least bytes of room under limit "which", each
// handle giving its limit minus its usage (at least 0). Safe while the handles render.
bool hasContextHeadroom(Context* context, int32_t which, uint64_t bytes);

}  // namespace velnorath
