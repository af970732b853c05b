// Engine threads: their argument, name and stack, join and detach, and a refused creation.
#include "platform/thread.h"

#include <alloca.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/semaphore.h"

namespace velnorath {
namespace {

struct ThreadReport {
    size_t touchBytes = 0;  // stack bytes the thread writes to show they are there
    std::string name;
    size_t stackSize = 0;
};

uint32_t reportOnThread(void* argument) {
    ThreadReport* report = static_cast<ThreadReport*>(argument);
    nameCurrentThread();
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) == 0) {
        report->name = name;
    }
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &report->stackSize);
        pthread_attr_destroy(&attributes);
    }
    if (report->touchBytes != 0) {
        volatile char* stack = static_cast<volatile char*>(alloca(report->touchBytes));
        for (size_t i = 0; i < report->touchBytes; i += 512) {
            stack[i] = char(i);
        }
    }
    return 0;
}

TEST(ThreadTest, CarriesTheEngineNameAndTheAskedStack) {
    struct Case {
        size_t asked;
        size_t atLeast;
        size_t touch;  // stack bytes the thread writes
    };
    // Below the default the default holds; above it the asked size does. The C library keeps the
    // thread's static TLS at the top of the stack (about 800 KiB under ThreadSanitizer), so the
    // thread writes less than the whole stack; the last case writes past the 8 MiB of a default
    // `ulimit -s`.
    constexpr size_t kMiB = size_t(1) << 20;
    const Case cases[] = {
        {0, kDefaultThreadStackSize, kDefaultThreadStackSize / 8},
        {64 * 1024, kDefaultThreadStackSize, kDefaultThreadStackSize / 8},
        {kDefaultThreadStackSize, kDefaultThreadStackSize, kDefaultThreadStackSize / 8},
        {12 * kMiB + 12345, 12 * kMiB + 12345, 9 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ThreadReport report;
        report.touchBytes = c.touch;
        Thread thread;
        ASSERT_TRUE(createThread(&thread, reportOnThread, &report, c.asked));
        EXPECT_TRUE(thread.started);
        EXPECT_FALSE(isCurrentThread(&thread));
        joinThread(&thread);
        EXPECT_FALSE(thread.started);
        EXPECT_EQ(report.name, "VelnorathThread");
        EXPECT_GE(report.stackSize, c.atLeast);
    }
}

TEST(ThreadTest, DefaultStackIsTheEngineDefault) {
    ThreadReport report;
    Thread thread;
    ASSERT_TRUE(createThread(&thread, reportOnThread, &report));
    joinThread(&thread);
    EXPECT_GE(report.stackSize, kDefaultThreadStackSize);
    joinThread(&thread);  // a second join finds nothing to wait for
}

struct SelfCheck {
    Thread thread;
    Semaphore mayLook;
    Semaphore finished;
    bool current = false;
};

uint32_t checkSelf(void* argument) {
    SelfCheck* check = static_cast<SelfCheck*>(argument);
    waitSemaphore(&check->mayLook);
    check->current = isCurrentThread(&check->thread);
    postSemaphore(&check->finished);
    return 0;
}

TEST(ThreadTest, KnowsItselfAndRunsOnDetached) {
    SelfCheck check;
    ASSERT_TRUE(createSemaphore(&check.mayLook, 0, 1));
    ASSERT_TRUE(createSemaphore(&check.finished, 0, 1));
    ASSERT_TRUE(createThread(&check.thread, checkSelf, &check));
    postSemaphore(&check.mayLook);
    ASSERT_TRUE(waitSemaphoreFor(&check.finished, 10000000));
    EXPECT_TRUE(check.current);
    detachThread(&check.thread);
    EXPECT_FALSE(check.thread.started);
    EXPECT_FALSE(isCurrentThread(&check.thread));
    destroySemaphore(&check.finished);
    destroySemaphore(&check.mayLook);
}

uint32_t markRan(void* argument) {
    static_cast<std::atomic<bool>*>(argument)->store(true);
    return 0;
}

TEST(ThreadTest, RefusedCreationStartsNothing) {
    std::atomic<bool> ran{false};
    Thread thread;
    // No address space holds a stack this large.
    EXPECT_FALSE(createThread(&thread, markRan, &ran, size_t(1) << 60));
    EXPECT_FALSE(thread.started);
    joinThread(&thread);
    EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace velnorath
