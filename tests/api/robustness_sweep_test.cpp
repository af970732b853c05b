// The robustness sweep: every node kind's graph, through the public interface, with each input
// slot empty, each float parameter non-finite or extreme (as a constant and from the graph's
// code), at the extreme node sizes and with several worker counts. Every render runs with the
// counting allocator, which must balance after release, and every case renders twice, with
// recycled buffers and scratch tiles poisoned by two patterns: the outputs must be bit-identical,
// so no kind reads pixels nobody wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "graph/evaluation/pattern_program.h"
#include "graph_builder/sample_graphs.h"
#include "support/kind_sweep.h"

namespace velnorath {
namespace {

using test::SweepKind;
using test::SweepRender;
using test::SweepVariant;

std::string describe(const SweepVariant& v) {
    std::ostringstream s;
    s << "precision " << int(v.precision) << ", size 2^" << int(v.log2Width) << " x 2^" << int(v.log2Height);
    if (v.dynamicSize) s << ", dynamic size (" << (*v.dynamicSize)[0] << ", " << (*v.dynamicSize)[1] << ")";
    if (v.emptySlot == test::kAllSlotsEmpty) s << ", every slot empty";
    if (v.emptySlot >= 0) s << ", slot " << v.emptySlot << " empty";
    return s.str();
}

bool isPatternScatter(const SweepKind& kind) { return kind.kind == 8 || kind.kind == 9; }

// Whether two renders agree within the rounding of sums taken in another order: float samples
// within 1e-5 of their size (and 1e-6), integer ones within one step.
bool nearlyEqual(const SweepRender& a, const SweepRender& b) {
    if (a.rendered != b.rendered || a.outputs.size() != b.outputs.size()) return false;
    for (size_t i = 0; i < a.outputs.size(); ++i) {
        const test::SweepTexture& x = a.outputs[i];
        const test::SweepTexture& y = b.outputs[i];
        if (x.width != y.width || x.height != y.height || x.format != y.format || x.bytes.size() != y.bytes.size())
            return false;
        const bool isFloat = (x.format & 0x40) != 0 && (x.format & 0x10) == 0;
        const uint32_t sampleBytes = isFloat ? 4 : (x.format & 0x10) != 0 ? 2 : 1;
        for (size_t k = 0; k + sampleBytes <= x.bytes.size(); k += sampleBytes) {
            if (isFloat) {
                float p, q;
                std::memcpy(&p, &x.bytes[k], 4);
                std::memcpy(&q, &y.bytes[k], 4);
                if (!(std::fabs(p - q) <= 1e-5f * std::fabs(p) + 1e-6f) && !(std::isnan(p) && std::isnan(q)))
                    return false;
            } else {
                uint32_t p = 0, q = 0;
                std::memcpy(&p, &x.bytes[k], sampleBytes);
                std::memcpy(&q, &y.bytes[k], sampleBytes);
                if ((p > q ? p - q : q - p) > 1) return false;
            }
        }
    }
    return true;
}

// Renders the kind's variant under both poison patterns with the given workers (one for a kind
// whose sums follow the workers' timing); the two renders must deliver every output and agree bit
// for bit. Returns the first render.
SweepRender renderTwice(const SweepKind& kind, const SweepVariant& v, const std::string& what,
                        uint32_t workers = 0) {
    if (kind.addBlended || isPatternScatter(kind)) workers = 1;
    const std::optional<tools::GraphBlob> blob = test::buildSweepGraph(kind, v);
    if (!blob) return {};
    const std::string name = std::string(kind.name) + ", " + what;
    const SweepRender a = test::renderSweepGraph(*blob, workers, test::kPoisonA, name);
    const SweepRender b = test::renderSweepGraph(*blob, workers, test::kPoisonB, name);
    EXPECT_TRUE(a.rendered) << name << ": not rendered";
    EXPECT_TRUE(a == b) << name << ": the output depends on what recycled memory held";
    return a;
}

class KindSweep : public testing::TestWithParam<SweepKind> {
protected:
    // NOTE: a pattern-scatter transform with an extent near the clamp (1e30, infinities) wraps its
    // box over the window some 2^30 times per axis, and every copy covers the whole image: the run
    // ends at its pixel budget, 2^33 covered pixels, which still takes seconds. The sweep lowers the
    // record budget so those cases end sooner, and renders these kinds on one worker, where the
    // records a spent budget keeps do not depend on timing.
    void SetUp() override {
        if (!test::buildSweepGraph(GetParam(), SweepVariant{})) GTEST_SKIP() << "the sample font cannot be read";
        if (isPatternScatter(GetParam())) setPatternWorkBudgetForTesting(0, 4096);
    }
    void TearDown() override { setPatternWorkBudgetForTesting(0, 0); }
};

// Each slot empty in turn, then all of them: the planner takes the cleared image in its place,
// including planners that look at an input's format before they fetch it, so the node renders
// as it does over an input of zeros in its own format.
TEST_P(KindSweep, EmptySlots) {
    const test::SweepShape shape = test::sweepShapeOf(GetParam());
    for (uint8_t precision : {0, 2}) {
        SweepVariant v;
        v.precision = precision;
        renderTwice(GetParam(), v, describe(v));
        for (int32_t slot = 0; slot < int32_t(shape.slots); ++slot) {
            v.emptySlot = slot;
            const SweepRender empty = renderTwice(GetParam(), v, describe(v));
            SweepVariant zero = v;
            zero.emptySlot = test::kNoEmptySlot;
            zero.zeroSlot = slot;
            const std::optional<tools::GraphBlob> blob = test::buildSweepGraph(GetParam(), zero);
            const std::string what = std::string(GetParam().name) + ", " + describe(v);
            EXPECT_TRUE(test::renderSweepGraph(*blob, 0, std::nullopt, what) == empty)
                << what << ": differs from the node over an input of zeros";
        }
        if (shape.slots > 1) {
            v.emptySlot = test::kAllSlotsEmpty;
            renderTwice(GetParam(), v, describe(v));
        }
    }
}

// Every float of every parameter set in turn to each value, stored as a constant and returned by
// the graph's code; the floats a record stores itself or points at (keys, vertices) and the
// Dynamic selectors and switches (results of the graph's code) as they come.
TEST_P(KindSweep, NonFiniteParameters) {
    const test::SweepShape shape = test::sweepShapeOf(GetParam());
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e30f,
                            -1e30f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min() * 3};
    for (uint8_t precision : {0, 2}) {
        for (int32_t param = 0; param < int32_t(shape.params.size()); ++param) {
            const test::SweepParam& p = shape.params[param];
            for (uint32_t component = 0; component < p.floats; ++component) {
                for (float value : values) {
                    for (bool fromCode : {false, true}) {
                        if ((p.codeOnly && !fromCode) || (p.constOnly && fromCode)) continue;
                        SweepVariant v;
                        v.precision = precision;
                        v.param = param;
                        v.component = component;
                        v.value = value;
                        v.fromCode = fromCode;
                        std::ostringstream what;
                        what << describe(v) << ", " << p.name << "[" << component << "] = " << value
                             << (fromCode ? " from code" : " constant");
                        renderTwice(GetParam(), v, what.str());
                    }
                }
            }
        }
    }
}

// 16 x 16, 16384 x 16 and 16 x 16384, stored and from code, and sizes outside the range 2^4 to
// 2^14 that the engine clamps to: stored log2 0 and 15, and code results below 0, above 15 and NaN.
TEST_P(KindSweep, ExtremeSizes) {
    struct Size {
        uint8_t log2Width, log2Height;
        std::optional<std::array<float, 2>> code;
        uint32_t width, height;  // of the output
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Size sizes[] = {
        {4, 4, std::nullopt, 16, 16},
        {14, 4, std::nullopt, 16384, 16},
        {4, 14, std::nullopt, 16, 16384},
        {0, 4, std::nullopt, 16, 16},
        {15, 4, std::nullopt, 16384, 16},
        {5, 5, std::array<float, 2>{4, 4}, 16, 16},
        {5, 5, std::array<float, 2>{14, 4}, 16384, 16},
        {5, 5, std::array<float, 2>{4, 14}, 16, 16384},
        {5, 5, std::array<float, 2>{-1, 4}, 16, 16},
        {5, 5, std::array<float, 2>{4, 16}, 16, 16384},
        {5, 5, std::array<float, 2>{nan, 3.6f}, 16, 16},
    };
    for (uint8_t precision : {0, 2}) {
        for (const Size& size : sizes) {
            SweepVariant v;
            v.precision = precision;
            v.log2Width = size.log2Width;
            v.log2Height = size.log2Height;
            v.dynamicSize = size.code;
            const std::string what = describe(v);
            const SweepRender r = renderTwice(GetParam(), v, what);
            if (r.outputs.size() == 1) {
                EXPECT_EQ(r.outputs[0].width, size.width) << GetParam().name << ", " << what;
                EXPECT_EQ(r.outputs[0].height, size.height) << GetParam().name << ", " << what;
            }
        }
    }
}

// 1, 2, 3, 5, 8 and all workers give the single worker's output exactly; add-blended pattern
// scatter within rounding.
TEST_P(KindSweep, WorkerCounts) {
    for (uint8_t precision : {0, 2}) {
        SweepVariant v;
        v.precision = precision;
        v.log2Width = 7;
        v.log2Height = 6;
        const SweepRender one = renderTwice(GetParam(), v, describe(v) + ", 1 worker", 1);
        for (uint32_t workers : {2u, 3u, 5u, 8u, 0u}) {
            const std::string what =
                describe(v) + ", " + (workers == 0 ? std::string("all") : std::to_string(workers)) + " workers";
            const std::optional<tools::GraphBlob> blob = test::buildSweepGraph(GetParam(), v);
            const SweepRender r = test::renderSweepGraph(*blob, workers, test::kPoisonB, what);
            if (GetParam().addBlended) {
                EXPECT_TRUE(nearlyEqual(r, one)) << GetParam().name << ", " << what << ": beyond rounding of 1 worker";
            } else {
                EXPECT_TRUE(r == one) << GetParam().name << ", " << what << ": differs from 1 worker";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindSweep, testing::ValuesIn(test::sweepKinds()),
                         [](const testing::TestParamInfo<SweepKind>& info) { return std::string(info.param.name); });

// Every sample graph with 1, 2, 3, 5, 8 and all workers, each poisoned differently; the sample of
// add-blended scattered discs within rounding.
TEST(SampleGraphSweep, WorkerCountsGiveIdenticalOutputs) {
    struct Sample {
        const char* name;
        std::optional<tools::GraphBlob> blob;
        bool addBlended = false;  // its sums follow the workers' timing
        uint32_t maxLog2Size = 0;
    };
    std::vector<Sample> samples;
    samples.push_back({"uniform colour", tools::uniformColorSample()});
    samples.push_back({"dynamic colour", tools::dynamicColorSample()});
    samples.push_back({"transform", tools::transformSample()});
    samples.push_back({"blend", tools::blendSample()});
    samples.push_back({"block chain", tools::blockChainSample()});
    samples.push_back({"shape", tools::shapeSample()});
    samples.push_back({"text", tools::textSample()});
    samples.push_back({"directional blur", tools::directionalBlurSample()});
    samples.push_back({"pixel program", tools::pixelProgramSample()});
    samples.push_back({"embedded JPEG", tools::embeddedJpegSample()});
    samples.push_back({"scattered discs", tools::scatteredDiscsSample(), true});
    samples.push_back({"relief", tools::reliefSample()});
    samples.push_back({"remap", tools::remapSample()});
    samples.push_back({"image input", tools::imageInputSample()});
    samples.push_back({"material at 512 x 512", tools::materialSample(), false, 9});
    for (const Sample& s : samples) {
        if (!s.blob) continue;  // no font on the machine
        const SweepRender one =
            test::renderSweepGraph(*s.blob, 1, test::kPoisonA, std::string(s.name) + ", 1 worker", s.maxLog2Size);
        EXPECT_TRUE(one.rendered) << s.name;
        uint32_t round = 0;
        for (uint32_t workers : {2u, 3u, 5u, 8u, 0u}) {
            const std::string what = std::string(s.name) + ", " + std::to_string(workers) + " workers (0: all)";
            const SweepRender r =
                test::renderSweepGraph(*s.blob, workers, ++round % 2 == 0 ? test::kPoisonA : test::kPoisonB, what,
                                       s.maxLog2Size);
            if (s.addBlended) {
                EXPECT_TRUE(nearlyEqual(r, one)) << what << ": beyond rounding of 1 worker";
            } else {
                EXPECT_TRUE(r == one) << what << ": differs from 1 worker";
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
