// The recursive mutex, critical sections and semaphores between threads, and the release-and-wait
// handshake of blocked Stop and SwitchHard callers with the render loop, under stress.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"

namespace velnorath {
namespace {

// Long enough never to run out on a working system; a lost wake-up shows as a timed-out wait.
constexpr uint64_t kLongTimeout = 10000000;

template <typename Body>
uint32_t runBody(void* argument) {
    (*static_cast<Body*>(argument))();
    return 0;
}

// Runs body() on a new engine thread; the caller joins it.
template <typename Body>
Thread startThread(Body* body) {
    Thread thread;
    EXPECT_TRUE(createThread(&thread, runBody<Body>, body));
    return thread;
}

TEST(RecursiveMutexThreadsTest, AnotherThreadTakesItOnlyAtDepthZero) {
    RecursiveMutex mutex;
    Semaphore holding;
    Semaphore letGo;
    ASSERT_TRUE(createMutex(&mutex));
    ASSERT_TRUE(createSemaphore(&holding, 0, 1));
    ASSERT_TRUE(createSemaphore(&letGo, 0, 1));

    lockMutex(&mutex);
    lockMutex(&mutex);
    std::atomic<bool> released{false};
    bool sawRelease = false;
    bool heldByContender = false;
    auto contender = [&] {
        lockMutex(&mutex);
        sawRelease = released.load();
        heldByContender = mutexHeldByCurrentThread(&mutex) && mutexDepth(&mutex) == 1;
        postSemaphore(&holding);
        waitSemaphore(&letGo);
        unlockMutex(&mutex);
    };
    Thread thread = startThread(&contender);
    unlockMutex(&mutex);
    EXPECT_EQ(mutexDepth(&mutex), 1u);
    EXPECT_TRUE(mutexHeldByCurrentThread(&mutex));
    released = true;
    unlockMutex(&mutex);

    ASSERT_TRUE(waitSemaphoreFor(&holding, kLongTimeout));
    EXPECT_FALSE(mutexHeldByCurrentThread(&mutex));
    // Not the owner: this unlock must leave the contender's hold alone.
    unlockMutex(&mutex);
    EXPECT_EQ(mutexDepth(&mutex), 1u);
    postSemaphore(&letGo);
    joinThread(&thread);

    EXPECT_TRUE(sawRelease);
    EXPECT_TRUE(heldByContender);
    EXPECT_EQ(mutexDepth(&mutex), 0u);
    destroySemaphore(&letGo);
    destroySemaphore(&holding);
    destroyMutex(&mutex);
}

// Several threads add to a plain counter under the lock, each at depth 2; a lock that let two in
// at once loses increments (and ThreadSanitizer reports the race).
TEST(RecursiveMutexThreadsTest, LocksExcludeEachOther) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    RecursiveMutex mutex;
    CriticalSection section;
    ASSERT_TRUE(createMutex(&mutex));
    ASSERT_TRUE(createCriticalSection(&section));
    uint64_t underMutex = 0;
    uint64_t underSection = 0;
    auto body = [&] {
        for (int i = 0; i < kRounds; ++i) {
            lockMutex(&mutex);
            lockMutex(&mutex);
            underMutex += 1;
            unlockMutex(&mutex);
            unlockMutex(&mutex);
            enterCriticalSection(&section);
            enterCriticalSection(&section);
            underSection += 1;
            leaveCriticalSection(&section);
            leaveCriticalSection(&section);
        }
    };
    Thread threads[kThreads];
    for (Thread& thread : threads) {
        thread = startThread(&body);
    }
    for (Thread& thread : threads) {
        joinThread(&thread);
    }
    EXPECT_EQ(underMutex, uint64_t(kThreads) * kRounds);
    EXPECT_EQ(underSection, uint64_t(kThreads) * kRounds);
    destroyCriticalSection(&section);
    destroyMutex(&mutex);
}

TEST(SemaphoreThreadsTest, PostFromAnotherThreadWakesBothWaits) {
    Semaphore semaphore;
    ASSERT_TRUE(createSemaphore(&semaphore, 0, 64));
    auto poster = [&] {
        postSemaphore(&semaphore);
        postSemaphore(&semaphore);
    };
    Thread thread = startThread(&poster);
    waitSemaphore(&semaphore);
    EXPECT_TRUE(waitSemaphoreFor(&semaphore, kLongTimeout));
    joinThread(&thread);
    destroySemaphore(&semaphore);
}

// A render loop and a caller blocked in Stop, as the handle does it: both semaphores have a
// maximum of 1, and each side posts the other's semaphore under the mutex right after the other
// released it, before or after the other began to wait. Any lost post leaves a side asleep.
TEST(ReleaseAndWaitThreadsTest, LosesNoWakeUp) {
    constexpr int kRoundTrips = 3000;
    RecursiveMutex mutex;
    Semaphore renderSemaphore;
    Semaphore wakeSemaphore;
    ASSERT_TRUE(createMutex(&mutex));
    ASSERT_TRUE(createSemaphore(&renderSemaphore, 0, 1));
    ASSERT_TRUE(createSemaphore(&wakeSemaphore, 0, 1));

    // Guarded by the mutex.
    bool waitingForWork = false;
    bool stopPending = false;
    bool quit = false;
    int served = 0;

    auto renderLoop = [&] {
        lockMutex(&mutex);
        for (;;) {
            while (!stopPending && !quit) {
                waitingForWork = true;
                unlockMutexAndWait(&mutex, &renderSemaphore);
                lockMutex(&mutex);
                waitingForWork = false;
            }
            if (quit) {
                break;
            }
            stopPending = false;
            served += 1;
            postSemaphore(&wakeSemaphore);
        }
        unlockMutex(&mutex);
    };
    Thread thread = startThread(&renderLoop);

    int released = 0;
    for (int i = 0; i < kRoundTrips; ++i) {
        lockMutex(&mutex);
        stopPending = true;
        if (waitingForWork) {
            postSemaphore(&renderSemaphore);
        }
        if (!unlockMutexAndWaitFor(&mutex, &wakeSemaphore, kLongTimeout)) {
            break;
        }
        released += 1;
    }
    lockMutex(&mutex);
    quit = true;
    postSemaphore(&renderSemaphore);  // also frees a loop left asleep by a lost post
    const int servedCount = served;
    unlockMutex(&mutex);
    joinThread(&thread);

    EXPECT_EQ(released, kRoundTrips);
    EXPECT_EQ(servedCount, kRoundTrips);
    destroySemaphore(&wakeSemaphore);
    destroySemaphore(&renderSemaphore);
    destroyMutex(&mutex);
}

}  // namespace
}  // namespace velnorath
