// A compiled graph checked as HandleInit checks it, with its code on executable pages, its
// record-end table and one evaluation context over a values area of its own. The record and
// decoder tests share it and add the decoding steps each of them needs.
#pragma once

#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "graph/decoders/node_record.h"
#include "graph_builder/graph_builder.h"
#include "platform/executable_pages.h"
#include "support/graph_blob_check.h"

namespace velnorath::test {

// A context whose allocator the record walk's checks use (validateNodeRecords), shared by every
// test of the program: made on first use, released at exit.
inline VelnorathContext* walkContext() {
    struct Holder {
        VelnorathContext* context = nullptr;
        Holder() { EXPECT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess); }
        ~Holder() {
            if (context != nullptr) velnorathContextRelease(context);
        }
    };
    static Holder holder;
    return holder.context;
}

class LoadedGraph {
public:
    // Every value word starts as valueFill before the reset writes the head and initial values.
    explicit LoadedGraph(tools::GraphBlob blob, uint32_t valueFill = 0) : blob_(std::move(blob)) {
        EXPECT_EQ(checkGraphBlob(blob_.data(), blob_.size(), kAllGraphLevels, layout_), VelnorathSuccess);
        codeBytes_ = layout_.header->codeBytes;
        // A graph without code gets no pages: the copy gives null and the release skips it.
        code_ = copyCodeToExecutable(blob_.data() + layout_.header->codeOffset, codeBytes_);
        values_.assign(parameterValuesBytes(&layout_) / 4, valueFill);
        recordEnds_.resize(layout_.nodeCount);
        buildRecordEnds(&layout_, recordEnds_.data());
        context.layout = layout_;
        context.recordEnds = recordEnds_.data();
        context.codeBase = static_cast<const uint8_t*>(code_);
        context.frame.constantData = blob_.data() + layout_.header->constantOffset;
        context.frame.values = values_.data();
        context.maxLog2Width = kMaxNodeLog2Size;
        context.maxLog2Height = kMaxNodeLog2Size;
        resetParameterValues(&context);
    }
    ~LoadedGraph() { releaseExecutable(code_, codeBytes_); }
    LoadedGraph(const LoadedGraph&) = delete;
    LoadedGraph& operator=(const LoadedGraph&) = delete;

    uint32_t* values() { return values_.data(); }
    const tools::GraphBlob& blob() const { return blob_; }

    // The first and one-past-last byte of node i's record, as the node walk finds them.
    bool recordBounds(uint64_t node, const uint8_t** begin, const uint8_t** end) const {
        return nodeRecordBounds(&layout_, recordEnds_.data(), node, begin, end);
    }

    EvaluationContext context{};

private:
    tools::GraphBlob blob_;
    GraphLayout layout_{};
    void* code_ = nullptr;
    size_t codeBytes_ = 0;
    std::vector<uint32_t> values_;
    std::vector<uint32_t> recordEnds_;
};

}  // namespace velnorath::test
