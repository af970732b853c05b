// The recursive mutex and its release-and-wait on one thread: depths, and what a release-and-wait
// releases.
#include "platform/mutex.h"

#include <gtest/gtest.h>

namespace velnorath {
namespace {

class MutexTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createMutex(&mutex_));
        ASSERT_TRUE(createSemaphore(&semaphore_, 0, 1));
    }
    void TearDown() override {
        destroySemaphore(&semaphore_);
        destroyMutex(&mutex_);
    }

    RecursiveMutex mutex_;
    Semaphore semaphore_;
};

TEST_F(MutexTest, LocksNestAndUnlocksOneLevelAtATime) {
    EXPECT_FALSE(mutexHeldByCurrentThread(&mutex_));
    EXPECT_EQ(mutexDepth(&mutex_), 0u);
    for (uint32_t depth = 1; depth <= 3; ++depth) {
        lockMutex(&mutex_);
        EXPECT_EQ(mutexDepth(&mutex_), depth);
        EXPECT_TRUE(mutexHeldByCurrentThread(&mutex_));
    }
    for (uint32_t depth = 3; depth >= 1; --depth) {
        EXPECT_TRUE(mutexHeldByCurrentThread(&mutex_));
        unlockMutex(&mutex_);
        EXPECT_EQ(mutexDepth(&mutex_), depth - 1);
    }
    EXPECT_FALSE(mutexHeldByCurrentThread(&mutex_));
    // An unlock of a free mutex changes nothing.
    unlockMutex(&mutex_);
    EXPECT_EQ(mutexDepth(&mutex_), 0u);
}

TEST_F(MutexTest, ReleaseAndWaitReleasesOneLevel) {
    lockMutex(&mutex_);
    lockMutex(&mutex_);
    ASSERT_TRUE(postSemaphore(&semaphore_));
    unlockMutexAndWait(&mutex_, &semaphore_);
    EXPECT_EQ(mutexDepth(&mutex_), 1u);
    EXPECT_TRUE(mutexHeldByCurrentThread(&mutex_));

    // The post was taken by the wait above: the timed form now runs out, and still releases.
    EXPECT_FALSE(unlockMutexAndWaitFor(&mutex_, &semaphore_, 1000));
    EXPECT_EQ(mutexDepth(&mutex_), 0u);
    EXPECT_FALSE(mutexHeldByCurrentThread(&mutex_));
}

TEST_F(MutexTest, ReleaseAndWaitWithoutTheMutexDoesNotWait) {
    ASSERT_TRUE(postSemaphore(&semaphore_));
    EXPECT_FALSE(unlockMutexAndWaitFor(&mutex_, &semaphore_, 1000));
    unlockMutexAndWait(&mutex_, &semaphore_);
    // The count is still there for a caller that owns the mutex.
    lockMutex(&mutex_);
    EXPECT_TRUE(unlockMutexAndWaitFor(&mutex_, &semaphore_, 0));
    EXPECT_EQ(mutexDepth(&mutex_), 0u);
}

TEST(CriticalSectionTest, ReEnters) {
    CriticalSection section;
    ASSERT_TRUE(createCriticalSection(&section));
    enterCriticalSection(&section);
    // A non-recursive mutex would refuse its owner here (and a second enter would hang).
    ASSERT_EQ(pthread_mutex_trylock(&section.lock), 0);
    leaveCriticalSection(&section);
    enterCriticalSection(&section);
    leaveCriticalSection(&section);
    leaveCriticalSection(&section);
    // Free again: taking it does not block.
    ASSERT_EQ(pthread_mutex_trylock(&section.lock), 0);
    leaveCriticalSection(&section);
    destroyCriticalSection(&section);
}

}  // namespace
}  // namespace velnorath
