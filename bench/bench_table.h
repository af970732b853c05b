// The bench's one table. Every case is a row added with addRow: an engine side measured at 1 worker
// and at every worker (and, for scaling rows, at the counts in between), and optionally a peer
// measured in the same process at 1 thread and at every thread. Each side is a Google Benchmark
// function that runs the work once per iteration; the row knows how much work one iteration is
// (megapixels, or bytes for the floor), and the table turns times into rates and ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velnorath::bench {

// What a row's goal checks in the closing list of the table.
enum RowGoal : uint32_t {
    GoalNone = 0,
    GoalMemoryBound = 1,   // at least 60% of the floor for its bytes, 4096 x 4096 at every worker
    GoalBeatsPeer = 2,     // at least 1.0x the peer at 1 thread (peer SSE2) and at every thread
    GoalScales = 4,        // at least 6x from 1 to 8 workers
    GoalHalfOfMemcpy = 8,  // at least 0.5x the peer (a memcpy of the output) at every worker
    GoalNearPeer = 16,     // at least minRatio x the peer at 1 worker and 1 thread
    GoalPeerAt8 = 32,      // at least the peer's 1-thread rate with 8 workers
    GoalFlat = 64,         // at 1 worker, within 1.5x of the fastest row of its flatGroup
};

// Runs the side's work once per iteration of the state, with this many workers or threads.
using EngineSide = std::function<void(benchmark::State& state, uint32_t workers)>;
// optimized false: the peer's portable SSE2 path (cv::setUseOptimized(false)).
using PeerSide = std::function<void(benchmark::State& state, uint32_t threads, bool optimized)>;

struct BenchRow {
    std::string section;       // the table's group: "floor", "kernels", "delivery", "renders", "scatter"
    std::string name;          // what the engine side does, with its size and format
    double work = 0;           // per iteration: pixels (MP/s rows) or bytes (GB/s rows)
    bool bytes = false;        // the work is bytes: the row reports GB/s
    double bytesPerPixel = 0;  // bytes the work must move per pixel; 0 when not memory-bound
    uint32_t goals = GoalNone;
    bool scaling = false;  // also measured at 2, 4 and 8 workers
    EngineSide engine;
    std::string peerName;  // empty without a peer
    PeerSide peer;
    std::string note;  // printed under the table, once per distinct note
    double minRatio = 0;    // GoalNearPeer's least ratio at 1
    std::string flatGroup;  // GoalFlat: the rows whose 1-worker times must stay together
    bool perTile = false;   // also printed as microseconds per 16 x 16 tile of its work
};

// The one registration point of a case.
void addRow(BenchRow row);

// Every worker of the engine (the machine's core count, at most 32), which is also the thread
// count of the all-thread peers and floors.
uint32_t allWorkers();

// Registers every row's benchmarks that match the filter (an empty filter matches all), runs them
// and prints the table. Returns the process exit code.
int runRowsAndPrintTable(int argc, char** argv);

// Adds the rows of each part of the bench.
void addFloorRows();
void addKernelRows();
void addImageSplatRows();
void addRenderRows();
void addScatterRows();
void addDirectionalBlurRows();
void addPatternRows();
void addImageInputRows();

// The closing memory line of the table: the peak of the host's allocation callbacks over one render
// against the images it must hold; a miss of its goal is appended to misses.
std::string renderMemoryLine(std::vector<std::string>* misses);

// The bytes per second the floor measured for this many threads copying 1 GiB (read plus
// written); 0 before the floor rows ran.
double floorCopyRate(uint32_t threads);

}  // namespace velnorath::bench
