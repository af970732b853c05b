/*
 * The test kernels write real pixels but first log the call they were given, so a test can check
 * both the image and how the work was split. Each kernel passes its job to the recorder named in
 * the task's parameters, then handles the tile and rectangle phase bits separately. Calls from
 * different workers go into one list under a mutex, in the order they get the lock.
 */
#include "support/recording_kernels.h"

#include "support/test_images.h"

namespace velnorath::test {

uint32_t KernelCallRecorder::currentWorker() const {
    if (pthread_equal(pthread_self(), mainThread) != 0) return 0;
    if (context == nullptr) return UINT32_MAX;
    // Index 0 stands for the waiting thread, already matched above, so the search starts at 1.
    // With a workerCount of 2, just workers[1] is compared.
    for (uint32_t i = 1; i < context->workerPool.workerCount; ++i) {
        if (isCurrentThread(&context->workerPool.workers[i].thread)) return i;
    }
    return UINT32_MAX;
}

void KernelCallRecorder::record(const KernelJob* job) {
    const uint32_t worker = currentWorker();
    std::lock_guard guard(lock);
    calls.push_back({job->task,
                     job->phase,
                     worker,
                     job->x0,
                     job->y0,
                     job->x1,
                     job->y1,
                     job->tileX,
                     job->tileY,
                     job->outputTile,
                     {job->inputTiles[0], job->inputTiles[1], job->inputTiles[2]},
                     pthread_equal(pthread_self(), mainThread) != 0});
}

void KernelCallRecorder::clear() {
    std::lock_guard guard(lock);
    calls.clear();
}

std::vector<KernelCall> KernelCallRecorder::callsWithPhase(uint32_t phase) {
    std::lock_guard guard(lock);
    std::vector<KernelCall> result;
    for (const KernelCall& call : calls) {
        // Compares the whole phase word: a call with several phase bits set is found only under
        // that same combination.
        if (call.phase == phase) result.push_back(call);
    }
    return result;
}

namespace {

void record(const KernelJob* job) {
    const RecordingParams* p = taskParams<RecordingParams>(job->task);
    if (p->recorder != nullptr) p->recorder->record(job);
}

}  // namespace

void fillKernel(KernelJob* job) {
    record(job);
    const uint32_t seed = taskParams<RecordingParams>(job->task)->seed;
    if ((job->phase & PhaseTile) != 0) fillPatternTile(job->outputTile, job->tileX, job->tileY, seed);
    if ((job->phase & PhaseRectangle) != 0) {
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
                fillPatternTile(imageTile(job->task->output, tx, ty), tx, ty, seed);
            }
        }
    }
}

void addKernel(KernelJob* job) {
    record(job);
    const uint8_t add = taskParams<RecordingParams>(job->task)->add;
    if ((job->phase & PhaseTile) != 0) {
        if (job->inputTiles[0] != nullptr) addToTile(job->outputTile, job->inputTiles[0], add);
    }
    if ((job->phase & PhaseRectangle) != 0) {
        const ImageBuffer* in = job->task->inputs[0];
        // Bounds count tiles and exclude x1 and y1: x0 = 0 and x1 = 3 visit tiles 0, 1 and 2, and
        // an empty range writes nothing.
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
                addToTile(imageTile(job->task->output, tx, ty), imageTile(in, tx, ty), add);
            }
        }
    }
}

}  // namespace velnorath::test
