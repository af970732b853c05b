#include "runtime/task_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace velnorath {
namespace {

struct Record : TaskQueueNode {
    int value = 0;
};

class TaskQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        initTaskQueue(&queue_);
        for (int i = 0; i < int(std::size(records_)); ++i) records_[i].value = i;
    }
    Record* pop() { return static_cast<Record*>(popTaskQueue(&queue_)); }
    // Pops until the queue gives null; the values in the order they came.
    std::vector<int> popAll() {
        std::vector<int> values;
        while (Record* record = pop()) values.push_back(record->value);
        return values;
    }
    void expectEmpty() {
        EXPECT_EQ(pop(), nullptr);
        EXPECT_EQ(queue_.count.load(), 0u);
        EXPECT_EQ(queue_.tail.load(), &queue_.stub);
        EXPECT_EQ(queue_.queueHead, &queue_.stub);
    }

    TaskQueue queue_;
    Record records_[8];
};

TEST_F(TaskQueueTest, PopOfEmptyQueueGivesNull) {
    EXPECT_EQ(pop(), nullptr);
    EXPECT_EQ(pop(), nullptr);
    expectEmpty();
}

TEST_F(TaskQueueTest, OnePushGivesTheRecordOnceThenNull) {
    EXPECT_EQ(pop(), nullptr);
    pushTaskQueue(&queue_, &records_[3]);
    EXPECT_EQ(queue_.count.load(), 1u);
    EXPECT_EQ(pop(), &records_[3]);
    // The last record leaves only once the stub is behind it; the stub is not counted.
    expectEmpty();
}

TEST_F(TaskQueueTest, RecordsComeOutInPushOrderAndCountFollows) {
    for (int i = 0; i < 5; ++i) pushTaskQueue(&queue_, &records_[i]);
    EXPECT_EQ(queue_.count.load(), 5u);
    EXPECT_EQ(pop()->value, 0);
    EXPECT_EQ(pop()->value, 1);
    EXPECT_EQ(queue_.count.load(), 3u);
    // Pushes after pops, including a record that was in the queue before, keep the order.
    pushTaskQueue(&queue_, &records_[0]);
    pushTaskQueue(&queue_, &records_[7]);
    EXPECT_EQ(popAll(), (std::vector<int>{2, 3, 4, 0, 7}));
    expectEmpty();
    // The queue works the same after it ran empty through the stub.
    pushTaskQueue(&queue_, &records_[6]);
    pushTaskQueue(&queue_, &records_[5]);
    EXPECT_EQ(popAll(), (std::vector<int>{6, 5}));
    expectEmpty();
}

// A producer that has swapped the tail but not yet linked its record: pops give null (even for
// records pushed before it) until the link is made, and nothing is lost afterwards.
TEST_F(TaskQueueTest, HalfFinishedPushIsTakenOnceLinked) {
    struct Case {
        const char* name;
        int pushedBefore;
    };
    for (const Case c : {Case{"empty queue", 0}, Case{"one record before", 1}, Case{"three before", 3}}) {
        SCOPED_TRACE(c.name);
        initTaskQueue(&queue_);
        std::vector<int> expected;
        for (int i = 0; i < c.pushedBefore; ++i) {
            pushTaskQueue(&queue_, &records_[i]);
            expected.push_back(i);
        }
        // All but the last record before the half push come out; the last one waits for its link.
        std::vector<int> taken;
        for (int i = 0; i + 1 < c.pushedBefore; ++i) taken.push_back(pop()->value);

        Record* late = &records_[7];
        late->next.store(nullptr);
        queue_.count.fetch_add(1);
        TaskQueueNode* previous = queue_.tail.exchange(late);
        EXPECT_EQ(pop(), nullptr);
        EXPECT_EQ(pop(), nullptr);

        previous->next.store(late);
        expected.push_back(7);
        for (int value : popAll()) taken.push_back(value);
        EXPECT_EQ(taken, expected);
        expectEmpty();
    }
}

}  // namespace
}  // namespace velnorath
