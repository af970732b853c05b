#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/handshake_channel.h"
#include "support/counting_allocator.h"
#include "support/threads.h"

namespace velnorath {
namespace {

using test::settledThreadCount;
using test::threadCount;

uint32_t semaphoreCount(Semaphore* semaphore) {
    pthread_mutex_lock(&semaphore->lock);
    const uint32_t count = semaphore->count;
    pthread_mutex_unlock(&semaphore->lock);
    return count;
}

template <typename T>
void setPayload(WorkerTask* task, const T& value) {
    static_assert(sizeof(T) <= kWorkerTaskPayloadSize);
    std::memcpy(task->payload, &value, sizeof(T));
}

template <typename T>
T payloadOf(const WorkerTask* task) {
    T value;
    std::memcpy(&value, task->payload, sizeof(T));
    return value;
}

// True when the calling thread is the one that works as the task's home worker: worker 0 is
// whichever thread waits (the test's main thread here).
bool onHomeWorker(const WorkerTask* task, pthread_t mainThread) {
    if (task->home->index == 0) return pthread_equal(pthread_self(), mainThread) != 0;
    return isCurrentThread(&task->home->thread);
}

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
        baselineThreads_ = threadCount();
    }
    void TearDown() override {
        if (made_) shutdownWorkerPool(&pool_, context_);
        EXPECT_EQ(settledThreadCount(baselineThreads_), baselineThreads_);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
        velnorathContextRelease(context_);
    }
    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    void make(uint32_t workers) {
        ASSERT_TRUE(createWorkerPool(&pool_, workers, context_));
        made_ = true;
    }
    WorkerRecord* worker(uint32_t index) { return &pool_.workers[index]; }
    template <typename T>
    void queue(uint32_t index, WorkerTaskFunction function, const T& payload) {
        WorkerTask* task = getWorkerTask(worker(index), context_);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->home, worker(index));
        task->function = function;
        setPayload(task, payload);
        queueWorkerTask(worker(index), task);
    }
    bool allIdle() {
        for (uint32_t i = 0; i < pool_.workerCount; ++i) {
            if (!isWorkerIdle(worker(i))) return false;
        }
        return true;
    }

    VelnorathContext* context_ = nullptr;
    WorkerPool pool_{};
    bool made_ = false;
    uint32_t baselineThreads_ = 0;
};

// Records which thread ran each task, in order.
struct RunLog {
    std::atomic<uint32_t> runs{0};
    std::array<pthread_t, 128> threads{};
    std::array<int, 128> order{};
};

struct LoggedTask {
    RunLog* log;
    int id;
};

void logRun(WorkerTask* task) {
    const LoggedTask p = payloadOf<LoggedTask>(task);
    const uint32_t slot = p.log->runs.fetch_add(1);
    if (slot < p.log->order.size()) {
        p.log->order[slot] = p.id;
        p.log->threads[slot] = pthread_self();
    }
}

TEST_F(WorkerPoolTest, SingleWorkerRunsItsTasksInsideWaitOnTheCallingThread) {
    make(1);
    EXPECT_EQ(threadCount(), baselineThreads_);  // worker 0 has no thread of its own
    EXPECT_EQ(worker(0)->waiter, nullptr);
    RunLog log;
    for (int id = 0; id < 5; ++id) queue(0, logRun, LoggedTask{&log, id});
    EXPECT_EQ(log.runs.load(), 0u);
    EXPECT_EQ(worker(0)->pending.load(), 5u);
    EXPECT_FALSE(isWorkerIdle(worker(0)));

    waitForWorkers(&pool_);
    ASSERT_EQ(log.runs.load(), 5u);
    for (int id = 0; id < 5; ++id) {
        EXPECT_EQ(log.order[id], id);
        EXPECT_TRUE(pthread_equal(log.threads[id], pthread_self()));
    }
    EXPECT_TRUE(isWorkerIdle(worker(0)));
    // Records were recycled through worker 0's free list: a second round allocates none.
    const uint64_t allocated = allocator().allocations();
    for (int id = 0; id < 5; ++id) queue(0, logRun, LoggedTask{&log, id});
    waitForWorkers(&pool_);
    EXPECT_EQ(log.runs.load(), 10u);
    EXPECT_EQ(allocator().allocations(), allocated);
}

TEST_F(WorkerPoolTest, GetWorkerTaskAllocatesAlignedRecordsAndReportsFailure) {
    make(2);
    allocator().failAllocation(1);
    EXPECT_EQ(getWorkerTask(worker(1), context_), nullptr);
    WorkerTask* task = getWorkerTask(worker(1), context_);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(task) % 16, 0u);
    EXPECT_EQ(allocator().smallestAlignment(), 16u);
    EXPECT_EQ(task->home, worker(1));
    EXPECT_EQ(worker(1)->pending.load(), 0u);  // taking a record queues nothing

    RunLog log;
    task->function = logRun;
    setPayload(task, LoggedTask{&log, 9});
    queueWorkerTask(worker(1), task);
    waitForWorkers(&pool_);
    EXPECT_EQ(log.runs.load(), 1u);
    EXPECT_EQ(getWorkerTask(worker(1), context_), task);  // back from the free list
    pushTaskQueue(&worker(1)->freeTasks, task);           // so that shutdown frees it
}

struct GatePayload {
    Semaphore* gate;
    Semaphore* started;
    std::atomic<int>* result;
};

void openGate(WorkerTask* task) { postSemaphore(payloadOf<GatePayload>(task).gate); }

void waitAtGate(WorkerTask* task) {
    const GatePayload p = payloadOf<GatePayload>(task);
    if (p.started != nullptr) postSemaphore(p.started);
    waitSemaphore(p.gate);
    if (p.result != nullptr) p.result->store(42, std::memory_order_relaxed);
}

// Worker 2's task can only finish after worker 0's task ran inside waitForWorkers; the wait must
// then still hold out for worker 2.
TEST_F(WorkerPoolTest, WaitReturnsOnlyAfterAnotherWorkersTaskFinished) {
    make(3);
    Semaphore gate;
    ASSERT_TRUE(createSemaphore(&gate, 0, 1));
    std::atomic<int> result{0};
    queue(2, waitAtGate, GatePayload{&gate, nullptr, &result});
    queue(0, openGate, GatePayload{&gate, nullptr, nullptr});
    waitForWorkers(&pool_);
    EXPECT_EQ(result.load(std::memory_order_relaxed), 42);
    EXPECT_TRUE(allIdle());
    destroySemaphore(&gate);
}

// Worker 2 is left with a full semaphore of stale posts: it keeps waking (and posting worker 0)
// after the wait returned, which the shutdown in TearDown must survive.
TEST_F(WorkerPoolTest, HundredPostsSaturateTheSemaphoreAndEveryTaskRuns) {
    make(3);
    {
        SCOPED_TRACE("worker 0, never woken before the wait");
        RunLog log;
        for (int id = 0; id < 100; ++id) queue(0, logRun, LoggedTask{&log, id});
        EXPECT_EQ(semaphoreCount(&worker(0)->semaphore), kWorkerSemaphoreMaximum);
        waitForWorkers(&pool_);
        EXPECT_EQ(log.runs.load(), 100u);
    }
    {
        SCOPED_TRACE("worker 2, busy in a task while the posts arrive");
        Semaphore gate;
        Semaphore started;
        ASSERT_TRUE(createSemaphore(&gate, 0, 1));
        ASSERT_TRUE(createSemaphore(&started, 0, 1));
        queue(2, waitAtGate, GatePayload{&gate, &started, nullptr});
        waitSemaphore(&started);
        RunLog log;
        for (int id = 0; id < 100; ++id) queue(2, logRun, LoggedTask{&log, id});
        EXPECT_EQ(semaphoreCount(&worker(2)->semaphore), kWorkerSemaphoreMaximum);
        EXPECT_EQ(worker(2)->pending.load(), 101u);
        postSemaphore(&gate);
        waitForWorkers(&pool_);
        ASSERT_EQ(log.runs.load(), 100u);
        for (int id = 0; id < 100; ++id) {
            EXPECT_EQ(log.order[id], id);
            EXPECT_TRUE(pthread_equal(log.threads[id], worker(2)->thread.native));
        }
        EXPECT_TRUE(allIdle());
        destroySemaphore(&gate);
        destroySemaphore(&started);
    }
}

struct ThreadFacts {
    std::atomic<uint32_t> named{0};
    std::atomic<uint32_t> withPolicy{0};
};

void recordThreadFacts(WorkerTask* task) {
    ThreadFacts* facts = payloadOf<ThreadFacts*>(task);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::strcmp(name, kThreadName) == 0) facts->named.fetch_add(1);
    const uint32_t policy = mxcsrPolicyFor(cpuFeatureFlags());
    if ((readMxcsr() & policy) == policy) facts->withPolicy.fetch_add(1);
}

TEST_F(WorkerPoolTest, WorkerThreadsAreNamedAndKeepTheFloatingPointPolicy) {
    make(4);
    EXPECT_EQ(threadCount(), baselineThreads_ + 3);
    ThreadFacts facts;
    for (uint32_t i = 1; i < 4; ++i) queue(i, recordThreadFacts, &facts);
    waitForWorkers(&pool_);
    EXPECT_EQ(facts.named.load(), 3u);
    EXPECT_EQ(facts.withPolicy.load(), 3u);
}

// Idle records on every worker and every worker asleep: shutdown ends each thread and frees each
// record (the fixture checks the thread count and the allocator).
TEST_F(WorkerPoolTest, ShutdownOfSleepingPoolEndsThreadsAndFreesIdleTasks) {
    make(5);
    EXPECT_EQ(threadCount(), baselineThreads_ + 4);
    RunLog log;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 5; ++i) queue(i, logRun, LoggedTask{&log, int(i)});
    }
    waitForWorkers(&pool_);
    EXPECT_EQ(log.runs.load(), 15u);
    EXPECT_GE(allocator().allocations(), 5u);
    shutdownWorkerPool(&pool_, context_);
    made_ = false;
    EXPECT_EQ(settledThreadCount(baselineThreads_), baselineThreads_);
    EXPECT_EQ(allocator().frees(), allocator().allocations());
}

// Several threads queue at once on every worker (the records were taken by the main thread, the
// free lists' one taker): each task runs exactly once, on its home worker, and steady rounds
// allocate nothing.
TEST_F(WorkerPoolTest, ConcurrentProducersEachTaskRunsOnceOnItsHomeWorker) {
    constexpr uint32_t kWorkers = 4;
    constexpr uint32_t kProducers = 3;
    constexpr uint32_t kTasksPerWorker = 12;
    constexpr int kRounds = 40;
    make(kWorkers);
    struct Tally {
        std::atomic<uint32_t> runs[kWorkers * kTasksPerWorker];
        std::atomic<uint32_t> offHome{0};
        pthread_t mainThread;
    } tally{};
    tally.mainThread = pthread_self();
    struct Payload {
        Tally* tally;
        uint32_t id;
    };
    auto count = [](WorkerTask* task) {
        const Payload p = payloadOf<Payload>(task);
        p.tally->runs[p.id].fetch_add(1, std::memory_order_relaxed);
        if (!onHomeWorker(task, p.tally->mainThread)) p.tally->offHome.fetch_add(1);
    };

    for (int round = 0; round < kRounds; ++round) {
        std::vector<WorkerTask*> tasks;
        for (uint32_t w = 0; w < kWorkers; ++w) {
            for (uint32_t k = 0; k < kTasksPerWorker; ++k) {
                WorkerTask* task = getWorkerTask(worker(w), context_);
                ASSERT_NE(task, nullptr);
                task->function = count;
                setPayload(task, Payload{&tally, w * kTasksPerWorker + k});
                tasks.push_back(task);
            }
        }
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < kProducers; ++p) {
            producers.emplace_back([&tasks, p] {
                for (size_t i = p; i < tasks.size(); i += kProducers) queueWorkerTask(tasks[i]->home, tasks[i]);
            });
        }
        for (std::thread& producer : producers) producer.join();
        waitForWorkers(&pool_);
        EXPECT_TRUE(allIdle());
        for (uint32_t id = 0; id < kWorkers * kTasksPerWorker; ++id) {
            ASSERT_EQ(tally.runs[id].exchange(0, std::memory_order_relaxed), 1u) << "round " << round << " id " << id;
        }
    }
    EXPECT_EQ(tally.offHome.load(), 0u);
    EXPECT_EQ(allocator().allocations(), uint64_t(kWorkers) * kTasksPerWorker);
}

// Tasks hand work on to another worker before they finish, moving downwards through the worker
// indices while worker 0 waits. The wait must not return while a hand-over is under way, although
// every worker's own pending count may read 0 at the moment it is looked at.
struct HopChain {
    WorkerPool* pool;
    Context* context;
    std::atomic<uint32_t> hops{0};
    uint32_t length = 0;
    std::atomic<uint32_t> failures{0};
};

void hop(WorkerTask* task) {
    HopChain* chain = payloadOf<HopChain*>(task);
    if (chain->hops.fetch_add(1, std::memory_order_relaxed) + 1 >= chain->length) return;
    const uint32_t n = chain->pool->workerCount;
    WorkerRecord* next = &chain->pool->workers[(task->home->index + n - 1) % n];
    WorkerTask* follow = getWorkerTask(next, chain->context);
    if (follow == nullptr) {
        chain->failures.fetch_add(1);
        return;
    }
    follow->function = hop;
    setPayload(follow, chain);
    queueWorkerTask(next, follow);
}

TEST_F(WorkerPoolTest, WorkHandedBetweenWorkersIsFinishedWhenWaitReturns) {
    make(4);
    for (int round = 0; round < 200; ++round) {
        HopChain chain;
        chain.pool = &pool_;
        chain.context = context_;
        chain.length = 24;
        queue(3, hop, &chain);
        waitForWorkers(&pool_);
        ASSERT_EQ(chain.hops.load(std::memory_order_relaxed), chain.length) << "round " << round;
        EXPECT_EQ(chain.failures.load(), 0u);
        EXPECT_TRUE(allIdle());
    }
}

// Bounded stress: every round the main thread seeds a task on each worker; a task on worker i
// spawns children on worker i + 1 (so each free list still has one taker at a time) down to a
// fixed depth. Each round checks that every task of the tree ran exactly once.
struct Tree {
    WorkerPool* pool;
    Context* context;
    std::atomic<uint32_t> runs{0};
    std::atomic<uint32_t> failures{0};
    std::atomic<uint64_t> sum{0};
};

struct TreeNode {
    Tree* tree;
    uint32_t depth;
    uint32_t value;
};

constexpr uint32_t kTreeDepth = 3;
constexpr uint32_t kTreeFanOut = 3;

void runTreeNode(WorkerTask* task) {
    const TreeNode node = payloadOf<TreeNode>(task);
    node.tree->runs.fetch_add(1, std::memory_order_relaxed);
    node.tree->sum.fetch_add(node.value, std::memory_order_relaxed);
    if (node.depth == kTreeDepth) return;
    const uint32_t n = node.tree->pool->workerCount;
    WorkerRecord* next = &node.tree->pool->workers[(task->home->index + 1) % n];
    for (uint32_t k = 0; k < kTreeFanOut; ++k) {
        WorkerTask* child = getWorkerTask(next, node.tree->context);
        if (child == nullptr) {
            node.tree->failures.fetch_add(1);
            continue;
        }
        child->function = runTreeNode;
        setPayload(child, TreeNode{node.tree, node.depth + 1, node.value * kTreeFanOut + k});
        queueWorkerTask(next, child);
    }
}

// Tasks and value sum of one tree whose root has the given value.
void treeTotals(uint32_t depth, uint32_t value, uint32_t* runs, uint64_t* sum) {
    *runs += 1;
    *sum += value;
    if (depth == kTreeDepth) return;
    for (uint32_t k = 0; k < kTreeFanOut; ++k) treeTotals(depth + 1, value * kTreeFanOut + k, runs, sum);
}

TEST_F(WorkerPoolTest, StressNestedHandOverRunsEveryTaskOnce) {
    constexpr uint32_t kWorkers = 5;
    make(kWorkers);
    uint32_t expectedRuns = 0;
    uint64_t expectedSum = 0;
    for (uint32_t w = 0; w < kWorkers; ++w) treeTotals(0, w + 1, &expectedRuns, &expectedSum);
    for (int round = 0; round < 300; ++round) {
        Tree tree;
        tree.pool = &pool_;
        tree.context = context_;
        // Every root is taken before the first is queued: once queued, the tasks of worker w - 1
        // take from worker w's free list.
        WorkerTask* roots[kWorkers];
        for (uint32_t w = 0; w < kWorkers; ++w) {
            roots[w] = getWorkerTask(worker(w), context_);
            ASSERT_NE(roots[w], nullptr);
            roots[w]->function = runTreeNode;
            setPayload(roots[w], TreeNode{&tree, 0, w + 1});
        }
        for (uint32_t w = 0; w < kWorkers; ++w) queueWorkerTask(worker(w), roots[w]);
        waitForWorkers(&pool_);
        ASSERT_EQ(tree.runs.load(), expectedRuns) << "round " << round;
        EXPECT_EQ(tree.sum.load(), expectedSum);
        EXPECT_EQ(tree.failures.load(), 0u);
        EXPECT_TRUE(allIdle());
    }
}

// Worker 0 spins for a while before it sleeps: work on the other workers that ends within the spin,
// or long after it, and a task they queue on worker 0 meanwhile, are all seen; the task queued on
// worker 0 runs on the waiting thread, and the wait returns only once everything has finished.
struct SpinRound {
    WorkerPool* pool;
    Context* context;
    uint32_t workMicroseconds;
    uint32_t count;  // raised with release by each task on the other workers
    std::atomic<uint32_t> onWorker0{0};
    std::atomic<uint32_t> elsewhere{0};
    std::atomic<uint32_t> failures{0};
    pthread_t mainThread;
};

void countOnWorker0(WorkerTask* task) {
    SpinRound* round = payloadOf<SpinRound*>(task);
    if (pthread_equal(pthread_self(), round->mainThread) != 0) round->onWorker0.fetch_add(1);
}

void workThenHandOver(WorkerTask* task) {
    SpinRound* round = payloadOf<SpinRound*>(task);
    if (round->workMicroseconds != 0) usleep(round->workMicroseconds);
    round->elsewhere.fetch_add(1, std::memory_order_relaxed);
    WorkerTask* next = getWorkerTask(&round->pool->workers[0], round->context);
    if (next == nullptr) {
        round->failures.fetch_add(1);
    } else {
        next->function = countOnWorker0;
        setPayload(next, round);
        queueWorkerTask(&round->pool->workers[0], next);
    }
    std::atomic_ref<uint32_t>(round->count).fetch_add(1, std::memory_order_release);
}

TEST_F(WorkerPoolTest, WaitsSeeWorkThatEndsWithinTheSpinOrLongAfterIt) {
    make(4);
    const uint32_t kWork[] = {0, 5, 30, 2 * uint32_t(kSpinBeforeSleepMicroseconds), 300};
    for (uint32_t r = 0; r < 100; ++r) {
        SpinRound round;
        round.pool = &pool_;
        round.context = context_;
        round.workMicroseconds = kWork[r % 5];
        round.count = 0;
        round.mainThread = pthread_self();
        SCOPED_TRACE(testing::Message() << "round " << r << ", " << round.workMicroseconds << " us");
        SpinRound* payload = &round;
        queue(1 + r % 3, workThenHandOver, payload);
        if (r % 2 == 0) {
            waitForWorkers(&pool_);
        } else {
            waitForWorkerCount(&pool_, &round.count, 1);
            waitForWorkers(&pool_);
        }
        EXPECT_EQ(round.elsewhere.load(), 1u);
        EXPECT_EQ(round.onWorker0.load(), 1u);
        EXPECT_EQ(round.failures.load(), 0u);
        EXPECT_TRUE(allIdle());
    }
}

// Many producers push onto one queue while its consumer pops: every record arrives once, and each
// producer's records arrive in the order it pushed them.
TEST(TaskQueueThreadsTest, ConcurrentPushesArriveOnceInProducerOrder) {
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kPerProducer = 5000;
    struct Record : TaskQueueNode {
        uint32_t producer;
        uint32_t sequence;
    };
    std::vector<Record> records(kProducers * kPerProducer);
    TaskQueue queue;
    initTaskQueue(&queue);
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t s = 0; s < kPerProducer; ++s) {
                Record* record = &records[p * kPerProducer + s];
                record->producer = p;
                record->sequence = s;
                pushTaskQueue(&queue, record);
            }
        });
    }
    std::array<uint32_t, kProducers> nextSequence{};
    uint32_t received = 0;
    bool inOrder = true;
    while (received < kProducers * kPerProducer) {
        if (TaskQueueNode* node = popTaskQueue(&queue)) {
            const Record* record = static_cast<Record*>(node);
            inOrder = inOrder && record->sequence == nextSequence[record->producer];
            nextSequence[record->producer] = record->sequence + 1;
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(popTaskQueue(&queue), nullptr);
    EXPECT_EQ(queue.count.load(), 0u);
    for (uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(nextSequence[p], kPerProducer);
}

// The serving side of a handshake channel as its users write it: wait for a request, answer it,
// post the reply; command 0 ends the server.
struct HandshakeServer {
    HandshakeChannel* channel;
    std::vector<uint32_t> commands;
    uint32_t payloadMismatches = 0;

    void serve() {
        for (;;) {
            waitSemaphore(&channel->requestSemaphore);
            const uint32_t command = channel->command;
            for (uint32_t i = 0; i < kHandshakePayloadSize; ++i) {
                if (channel->commandPayload[i] != uint8_t(command + i)) ++payloadMismatches;
            }
            commands.push_back(command);
            channel->replyWords[0] = uint64_t(command) * 3;
            channel->replyWords[1] = channel->owner;
            postSemaphore(&channel->replySemaphore);
            if (command == 0) return;
        }
    }
};

std::array<uint8_t, kHandshakePayloadSize> handshakePayload(uint32_t command) {
    std::array<uint8_t, kHandshakePayloadSize> payload;
    for (uint32_t i = 0; i < kHandshakePayloadSize; ++i) payload[i] = uint8_t(command + i);
    return payload;
}

TEST(HandshakeChannelThreadsTest, EachCommandIsServedOnceAndAnsweredBeforePostReturns) {
    HandshakeChannel channel;
    ASSERT_TRUE(createHandshakeChannel(&channel, 0xABCDEF));
    EXPECT_EQ(channel.owner, 0xABCDEFu);
    HandshakeServer server{&channel, {}, 0};
    std::thread serving([&server] { server.serve(); });

    // One client: the reply is there when the post returns.
    channel.replyWords[0] = 7;
    EXPECT_EQ(clearHandshakeReply(&channel), 0u);
    EXPECT_EQ(channel.replyWords[0], 0u);
    postHandshakeCommand(&channel, 5, handshakePayload(5).data());
    EXPECT_EQ(channel.replyWords[0], 15u);
    EXPECT_EQ(channel.replyWords[1], 0xABCDEFu);
    // The second form, for a caller already inside the critical section, leaves it at the end.
    enterCriticalSection(&channel.section);
    postHandshakeCommandEntered(&channel, 6, handshakePayload(6).data());
    EXPECT_EQ(channel.replyWords[0], 18u);

    // Several clients at once: the critical section keeps their commands apart.
    constexpr uint32_t kClients = 3;
    constexpr uint32_t kCommandsPerClient = 100;
    std::vector<std::thread> clients;
    for (uint32_t c = 0; c < kClients; ++c) {
        clients.emplace_back([&channel, c] {
            for (uint32_t k = 0; k < kCommandsPerClient; ++k) {
                const uint32_t command = 1000 + c * kCommandsPerClient + k;
                postHandshakeCommand(&channel, command, handshakePayload(command).data());
            }
        });
    }
    for (std::thread& client : clients) client.join();
    postHandshakeCommand(&channel, 0, handshakePayload(0).data());
    serving.join();

    EXPECT_EQ(server.payloadMismatches, 0u);
    ASSERT_EQ(server.commands.size(), 2 + kClients * kCommandsPerClient + 1);
    std::vector<uint32_t> seen(kClients * kCommandsPerClient, 0);
    for (size_t i = 2; i + 1 < server.commands.size(); ++i) seen.at(server.commands[i] - 1000) += 1;
    for (uint32_t count : seen) EXPECT_EQ(count, 1u);
    // The section is free again: this thread can take and leave it.
    enterCriticalSection(&channel.section);
    leaveCriticalSection(&channel.section);
    destroyHandshakeChannel(&channel);
}

}  // namespace
}  // namespace velnorath
