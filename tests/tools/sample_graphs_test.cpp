// The render tool's default sample set shows every node kind the engine decodes: the kind byte of
// every node record of every sample, against the kinds 0-45 without the two unused ones.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "graph_builder/sample_graphs.h"

namespace {

namespace tools = velnorath::tools;

// Gathers the kind byte of each node record, top bit masked off so that 0x85 counts as kind 5,
// into one set per graph. The test merges these sets over the samples, so a kind passes if a
// single sample has it; nothing is rendered.
std::set<uint32_t> nodeKindsOf(const tools::GraphBlob& blob) {
    std::set<uint32_t> kinds;
    const uint32_t nodes = blob.peek32(blob.nodeCountOffset());
    for (uint32_t i = 0; i < nodes; ++i) kinds.insert(blob.peek8(blob.nodeRecordOffset(i)) & 0x7F);
    return kinds;
}

TEST(SampleGraphs, EveryNodeKindAppears) {
    const std::optional<tools::GraphBlob> text = tools::textSample();
    // Skips before the other samples are built, since a kind found only in the text sample would
    // otherwise be reported as missing.
    if (!text) GTEST_SKIP() << tools::kSampleFontPath << " cannot be read: the text samples are left out";
    // materialSample takes a defaulted parameter, so its address does not fit this pointer type;
    // the captureless lambda does.
    tools::GraphBlob (*const samples[])() = {
        tools::uniformColorSample,    tools::dynamicColorSample,
        tools::transformSample,       tools::blendSample,
        tools::blockChainSample,      tools::shapeSample,
        tools::directionalBlurSample, tools::pixelProgramSample,
        tools::embeddedJpegSample,    tools::scatteredDiscsSample,
        tools::reliefSample,          tools::remapSample,
        tools::imageInputSample,      [] { return tools::materialSample(); },
    };
    std::set<uint32_t> seen = nodeKindsOf(*text);
    for (const auto build : samples) {
        const std::set<uint32_t> kinds = nodeKindsOf(build());
        seen.insert(kinds.begin(), kinds.end());
    }
    // Collected rather than asserted one by one, so a single failure lists every absent kind, such
    // as " 7 12".
    std::string missing;
    for (uint32_t kind = 0; kind <= 45; ++kind) {
        if (kind != 28 && kind != 36 && !seen.count(kind)) missing += " " + std::to_string(kind);
    }
    EXPECT_EQ(missing, "") << "node kinds no sample shows";
    EXPECT_EQ(seen.count(28) + seen.count(36), 0u);
}

}  // namespace
