// Engine threads on pthreads. The stack size is set explicitly on the attributes, so neither
// `ulimit -s` nor the host's defaults decide how deep the kernels may recurse.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/semaphore.h"

namespace velnorath {

namespace {

std::atomic<bool> creationRefused{false};

// What the new thread needs to start; it lives on the creator's stack until the thread has
// copied it out and posted `copied`.
struct ThreadStart {
    ThreadMain main;
    void* argument;
    Semaphore copied;
};

void* threadTrampoline(void* record) {
    ThreadStart* start = static_cast<ThreadStart*>(record);
    ThreadMain main = start->main;
    void* argument = start->argument;
    postSemaphore(&start->copied);  // the creator may leave now: start is not touched again
    main(argument);
    return nullptr;
}

}  // namespace

bool createThread(Thread* thread, ThreadMain main, void* argument, size_t stackSize) {
    if (creationRefused.load(std::memory_order_relaxed)) return false;
    if (stackSize < kDefaultThreadStackSize) {
        stackSize = kDefaultThreadStackSize;
    }
    // NOTE: the C library rounds a stack size down to whole pages, so it is rounded up here to keep
    // at least the size asked for.
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    if (stackSize > SIZE_MAX - (pageSize - 1)) {
        return false;
    }
    stackSize = (stackSize + pageSize - 1) & ~(pageSize - 1);
    ThreadStart start{main, argument, {}};
    if (!createSemaphore(&start.copied, 0, 1)) {
        return false;
    }
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_t native;
        started = pthread_attr_setstacksize(&attributes, stackSize) == 0 &&
                  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE) == 0 &&
                  pthread_create(&native, &attributes, threadTrampoline, &start) == 0;
        pthread_attr_destroy(&attributes);
        if (started) {
            waitSemaphore(&start.copied);
            thread->native = native;
            thread->started = true;
        }
    }
    destroySemaphore(&start.copied);
    return started;
}

void joinThread(Thread* thread) {
    if (thread->started) {
        pthread_join(thread->native, nullptr);
        thread->started = false;
    }
}

void detachThread(Thread* thread) {
    if (thread->started) {
        pthread_detach(thread->native);
        thread->started = false;
    }
}

bool isCurrentThread(const Thread* thread) { return thread->started && pthread_equal(thread->native, pthread_self()); }

void refuseThreadCreation(bool refuse) { creationRefused.store(refuse, std::memory_order_relaxed); }

void nameCurrentThread() {
    // The name is 15 characters, the most a Linux thread name holds, so it is never cut.
    static_assert(sizeof(kThreadName) <= 16, "thread names hold at most 15 characters");
    pthread_setname_np(pthread_self(), kThreadName);
}

void yieldThread() { sched_yield(); }

}  // namespace velnorath
