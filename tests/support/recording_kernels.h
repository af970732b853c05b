// Rgba8 test kernels that note every call, for the tests of kernel execution: a fill with the
// seeded pattern and an add over input 0, each working through the job's tile pointers in tile
// calls and addressing the task's images themselves in rectangle calls. The tests read back which
// worker ran which rectangle or tile, and with which pointers.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/context.h"
#include "runtime/kernel_execution.h"

namespace velnorath::test {

struct KernelCall {
    const KernelTask* task;
    uint32_t phase;
    uint32_t worker;  // see KernelCallRecorder::currentWorker
    uint32_t x0, y0, x1, y1, tileX, tileY;
    const uint8_t* outputTile;
    const uint8_t* inputTiles[3];
    bool onMainThread;
};

// The calls, noted from any thread. Made on the thread that waits for the kernels (the test's own).
struct KernelCallRecorder {
    Context* context = nullptr;  // set to number the pool's workers
    pthread_t mainThread = pthread_self();
    std::mutex lock;
    std::vector<KernelCall> calls;

    // Worker 0 is the thread that waits: the test's own; UINT32_MAX a thread the recorder cannot
    // number (any other while context is unset).
    uint32_t currentWorker() const;
    void record(const KernelJob* job);
    void clear();
    std::vector<KernelCall> callsWithPhase(uint32_t phase);
};

// The parameter record of the test kernels.
struct RecordingParams {
    KernelCallRecorder* recorder;  // null: do not record
    uint32_t seed;                 // fill: the pattern's seed
    uint8_t add;                   // add: added to every byte of input 0
};

// Fills the output with the pattern of the seed.
void fillKernel(KernelJob* job);
// output = input 0 + add, byte by byte; a tile call whose input tile is null writes nothing.
void addKernel(KernelJob* job);

}  // namespace velnorath::test
