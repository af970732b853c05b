// The bounded semaphore: its maximum, its initial count and its timed waits, on one thread.
#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include "platform/memory.h"

namespace velnorath {
namespace {

class SemaphoreTest : public testing::Test {
protected:
    void make(uint32_t initial, uint32_t maximum) {
        ASSERT_TRUE(createSemaphore(&semaphore_, initial, maximum));
        made_ = true;
    }
    void TearDown() override {
        if (made_) {
            destroySemaphore(&semaphore_);
        }
    }

    Semaphore semaphore_;
    bool made_ = false;
};

TEST_F(SemaphoreTest, PostsPastTheMaximumAreDropped) {
    for (uint32_t maximum : {1u, 64u}) {
        SCOPED_TRACE(maximum);
        make(0, maximum);
        uint32_t raised = 0;
        for (int i = 0; i < 100; ++i) {
            raised += postSemaphore(&semaphore_) ? 1 : 0;
        }
        EXPECT_EQ(raised, maximum);
        // Every count can be taken without blocking; the one past the maximum was never there.
        for (uint32_t i = 0; i < maximum; ++i) {
            ASSERT_TRUE(waitSemaphoreFor(&semaphore_, 0)) << "wait " << i;
        }
        EXPECT_FALSE(waitSemaphoreFor(&semaphore_, 2000));
        // Taking counts makes room again.
        EXPECT_TRUE(postSemaphore(&semaphore_));
        waitSemaphore(&semaphore_);
        destroySemaphore(&semaphore_);
        made_ = false;
    }
}

TEST_F(SemaphoreTest, InitialCountCanBeTaken) {
    make(3, 4);
    EXPECT_TRUE(postSemaphore(&semaphore_));
    EXPECT_FALSE(postSemaphore(&semaphore_));
    for (int i = 0; i < 4; ++i) {
        waitSemaphore(&semaphore_);
    }
    EXPECT_FALSE(waitSemaphoreFor(&semaphore_, 0));
}

TEST_F(SemaphoreTest, RefusesImpossibleCounts) {
    Semaphore semaphore;
    EXPECT_FALSE(createSemaphore(&semaphore, 0, 0));
    EXPECT_FALSE(createSemaphore(&semaphore, 2, 1));
}

TEST_F(SemaphoreTest, TimedWaitRunsOutOrTakesThePost) {
    make(0, 1);
    const uint64_t timeout = 20000;
    const uint64_t start = microsecondCounter();
    EXPECT_FALSE(waitSemaphoreFor(&semaphore_, timeout));
    EXPECT_GE(microsecondCounter() - start, timeout);

    ASSERT_TRUE(postSemaphore(&semaphore_));
    EXPECT_TRUE(waitSemaphoreFor(&semaphore_, timeout));
    EXPECT_FALSE(waitSemaphoreFor(&semaphore_, 0));
    // The longest timeout must not overflow the deadline into the past.
    ASSERT_TRUE(postSemaphore(&semaphore_));
    EXPECT_TRUE(waitSemaphoreFor(&semaphore_, UINT64_MAX));
}

}  // namespace
}  // namespace velnorath
