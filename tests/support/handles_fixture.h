// The fixture of tests that load one graph into several handles of a context: the context's
// allocation goes through CountingAllocator, and tear-down releases every handle load() made, then
// the context, and checks that every block came back.
#pragma once

#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <cstdint>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "support/counting_allocator.h"

namespace velnorath::test {

class HandlesFixture : public ::testing::Test {
protected:
    // blob_ is set by the test's SetUp after this one.
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        CountingAllocator::instance().install(context_);
    }
    void TearDown() override {
        for (VelnorathHandle* handle : handles_) EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        EXPECT_EQ(CountingAllocator::instance().liveBlocks(), 0u);
    }
    // A handle of blob_, released at tear-down; null (and a failure) when it does not load.
    VelnorathHandle* load() {
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context_, blob_.data(), blob_.size(), nullptr), VelnorathSuccess);
        if (handle != nullptr) handles_.push_back(handle);
        return handle;
    }

    VelnorathContext* context_ = nullptr;
    tools::GraphBlob blob_;
    std::vector<VelnorathHandle*> handles_;
};

}  // namespace velnorath::test
