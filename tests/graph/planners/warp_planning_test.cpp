// Directional warp and axis lookup nodes: what the planners queue (op, images, parameter record,
// edge-mode word), noted as the tasks are set up on a one-worker context, and what the queued
// kernels then render from small known images, compared with values worked out here.
#include "graph/planners/axis_lookup_planning.h"
#include "graph/planners/directional_warp_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <bit>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/decoders/node_record.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "kernels/warp/axis_lookup.h"
#include "kernels/warp/directional_warp.h"
#include "runtime/block_pool.h"
#include "runtime/context.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

using namespace test::formats;
using test::FormatCase;

using QueuedTask = test::NotedTask;
constexpr auto noteTask = test::noteImagesAndParams;

constexpr test::OpRange kObservedOps[] = {{kOpDirectionalWarp, 4}, {kOpAxisLookup, 4}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

class WarpPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    WarpPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    DirectionalWarpFields& warp() { return params_.directionalWarp; }
    AxisLookupFields& lookup() { return params_.axisLookup; }
    ImageBuffer* planWarp() { return planDirectionalWarp(context(), handle(), &evaluation_); }
    ImageBuffer* planLookup() { return planAxisLookup(context(), handle(), &evaluation_); }
};

// ---- Directional warp ----------------------------------------------------------------------------

const FormatCase kWarpFormats[] = {
    {KindDirectionalWarpGray, 0, kL16},
    {KindDirectionalWarpGray, 2, kL32f},
    {KindDirectionalWarpColor, 0, kRgba8},
    {KindDirectionalWarpColor, 1, kRgba32f},
};

TEST_F(WarpPlannerTest, DirectionalWarpQueuesOneTaskWithItsRecord) {
    for (const FormatCase& c : kWarpFormats) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format));
        ImageBuffer* source = newClearedImage(handle(), 9, 9, c.format);
        ImageBuffer* map = newClearedImage(handle(), 9, 9, kL32f);
        setHead(c.kind, c.precision, 9, 9, {source, map});
        warp() = {};
        warp().sizeFactor[0] = 1.0f;
        warp().sizeFactor[1] = 1.0f;
        warp().tiling = 3;
        warp().intensity = 0.1f;
        warp().nearest = 1;
        warp().mapOffset = 0.25f;
        ImageBuffer* result = planWarp();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(queued().size(), 1u);
        const QueuedTask& t = queued()[0];
        EXPECT_EQ(t.opCode, kOpDirectionalWarp + (c.format & 2) + (c.format >> 2));
        EXPECT_EQ(t.output, result);
        EXPECT_EQ(t.inputs[0], source);
        EXPECT_EQ(t.inputs[1], map);
        EXPECT_EQ(t.inputs[2], nullImage());
        EXPECT_EQ(t.edgeMode, 0xFFFFFFFCu) << "both axes tile";
        const DirectionalWarpParams p = test::paramsOf<DirectionalWarpParams>(t);
        EXPECT_EQ(p.dx, 0.1f * (512.0f * 256.0f));  // about 13107.2
        EXPECT_EQ(p.dy, 0.0f);
        EXPECT_EQ(p.mode, 1u);
        EXPECT_EQ(p.offset, 0.25f);
        finish();
        EXPECT_EQ(result->refCount, 1);
        dropImage(handle(), result);
        dropImage(handle(), source);
        dropImage(handle(), map);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// dx and dy in f32 in the stated order, per axis with its own size and factor.
TEST(DirectionalWarpParams, DisplacementFromAngleIntensityAndSize) {
    struct Case {
        float angle, intensity, fx, fy;
        uint32_t w, h;
    };
    const Case cases[] = {{0.0f, 0.1f, 1.0f, 1.0f, 512, 512},
                          {0.25f, 2.0f, 1.0f, 0.5f, 64, 256},
                          {0.125f, -3.0f, 2.0f, 1.0f, 1024, 16},
                          {0.7f, 1.5f, 1.0f, 3.0f, 32, 32}};
    for (const Case& c : cases) {
        DirectionalWarpFields f{};
        f.angle = c.angle;
        f.intensity = c.intensity;
        f.sizeFactor[0] = c.fx;
        f.sizeFactor[1] = c.fy;
        f.nearest = 7;
        f.mapOffset = -0.5f;
        const DirectionalWarpParams p = directionalWarpParams(f, c.w, c.h);
        const float a = c.angle * 6.2831855f;
        const float cosA = cosFloat(a), sinA = sinFloat(a);
        EXPECT_EQ(p.dx, (cosA * c.intensity) * ((float(c.w) * 256.0f) * c.fx));
        EXPECT_EQ(p.dy, (sinA * c.intensity) * ((float(c.h) * 256.0f) * c.fy));
        // Near the double-precision displacement in pixels x 65536 / 256 per unit of intensity.
        EXPECT_NEAR(p.dx, std::cos(c.angle * 2 * M_PI) * c.intensity * c.w * 256.0 * c.fx, 0.05 * c.w);
        EXPECT_EQ(p.mode, 7u);
        EXPECT_EQ(p.offset, -0.5f);
    }
}

// Tiling 0 clamps both axes; other sizes and formats are fetched into the node's; an empty map
// slot reaches the kernel as a cleared L32f image, an empty source slot as a cleared source.
TEST_F(WarpPlannerTest, DirectionalWarpFetchesInputsInTheNodesFormatAndSize) {
    ImageBuffer* source = newClearedImage(handle(), 5, 6, kRgba8);
    ImageBuffer* map = newClearedImage(handle(), 6, 5, kL16);
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "inputs of other shapes" : "empty slots");
        setHead(KindDirectionalWarpColor, 2, 6, 6, {present ? source : nullptr, present ? map : nullptr});
        warp() = {};
        warp().tiling = 0;
        ImageBuffer* result = planWarp();
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(queued().empty());
        const QueuedTask& t = queued().back();
        EXPECT_EQ(t.opCode, kOpDirectionalWarp + 3);
        EXPECT_EQ(t.edgeMode, 0xFFFFFFFFu);
        const std::array<uint8_t, 3> sourceShape = {6, 6, kRgba32f}, mapShape = {6, 6, kL32f};
        EXPECT_EQ(t.inputShape[0], sourceShape);
        EXPECT_EQ(t.inputShape[1], mapShape);
        finish();
        dropImage(handle(), result);
    }
    dropImage(handle(), source);
    dropImage(handle(), map);
    EXPECT_EQ(recordsInUse(), 0u);
}

// A map of ones at angle 0 and intensity 12 on a 64-pixel node moves by 12 x 64 x 256 / 65536 = 3
// pixels: nearest output (x, y) is the source at (x + 3) mod 64.
TEST_F(WarpPlannerTest, DirectionalWarpRendersTheShiftedSource) {
    RowImage ones(ImageShape{PixelFormat::L32f, 6, 4});
    for (float& v : ones.samples<float>()) v = 1.0f;
    TestImage source(handle(), test::numberedSource());
    TestImage map(handle(), ones);
    setHead(KindDirectionalWarpGray, 2, 6, 4, {source.get(), map.get()});
    warp() = {};
    warp().sizeFactor[0] = 1.0f;
    warp().sizeFactor[1] = 1.0f;
    warp().tiling = 3;
    warp().intensity = 12.0f;
    warp().nearest = 1;
    ImageBuffer* result = planWarp();
    ASSERT_NE(result, nullptr);
    finish();
    test::expectColumnsFrom(test::readRowImage(result), [](uint32_t x) { return (x + 3) % 64; });
    dropImage(handle(), result);
}

// ---- Axis lookup ---------------------------------------------------------------------------------

const FormatCase kLookupFormats[] = {
    {KindAxisLookupGray, 0, kL16},
    {KindAxisLookupGray, 2, kL32f},
    {KindAxisLookupColor, 0, kRgba8},
    {KindAxisLookupColor, 1, kRgba32f},
};

// The map at the node's size (L32f for float outputs, else L16), the source in the output's format
// at its own size: a 2048 x 64 source stays 2048 x 64 for a 256 x 256 node.
TEST_F(WarpPlannerTest, AxisLookupQueuesOneTaskWithItsRecord) {
    ImageBuffer* source = newClearedImage(handle(), 11, 6, kL16);
    ImageBuffer* map = newClearedImage(handle(), 5, 5, kL32f);
    for (const FormatCase& c : kLookupFormats) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format));
        setHead(c.kind, c.precision, 8, 8, {map, source});
        lookup() = {};
        lookup().axis = 1;
        lookup().position = 0.75f;
        lookup().wrap = kAxisLookupWrap;
        ImageBuffer* result = planLookup();
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(queued().empty());
        const QueuedTask& t = queued().back();
        EXPECT_EQ(t.opCode, kOpAxisLookup + (c.format & 2) + (c.format >> 2));
        EXPECT_EQ(t.output, result);
        const bool isFloat = c.format == kL32f || c.format == kRgba32f;
        const std::array<uint8_t, 3> mapShape = {8, 8, isFloat ? kL32f : kL16};
        const std::array<uint8_t, 3> sourceShape = {11, 6, c.format};
        EXPECT_EQ(t.inputShape[0], mapShape);
        EXPECT_EQ(t.inputShape[1], sourceShape);
        EXPECT_EQ(t.inputs[2], nullImage());
        const AxisLookupParams p = test::paramsOf<AxisLookupParams>(t);
        EXPECT_EQ(p.axis, 1u);
        EXPECT_EQ(p.position, 0.75f);
        EXPECT_EQ(p.wrapSelector, 64u);
        finish();
        dropImage(handle(), result);
    }
    dropImage(handle(), source);
    dropImage(handle(), map);
    EXPECT_EQ(recordsInUse(), 0u);
}

// Empty slots: the map and the source reach the kernel as cleared images of the node's size.
TEST_F(WarpPlannerTest, AxisLookupWithEmptySlotsRendersZeros) {
    setHead(KindAxisLookupColor, 0, 5, 4, {nullptr, nullptr});
    lookup() = {};
    ImageBuffer* result = planLookup();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(queued().size(), 1u);
    const std::array<uint8_t, 3> mapShape = {5, 4, kL16}, sourceShape = {5, 4, kRgba8};
    EXPECT_EQ(queued()[0].inputShape[0], mapShape);
    EXPECT_EQ(queued()[0].inputShape[1], sourceShape);
    finish();
    const RowImage out = test::readRowImage(result);
    for (uint8_t v : out.samples<uint8_t>()) ASSERT_EQ(v, 0);
    dropImage(handle(), result);
    EXPECT_EQ(recordsInUse(), 0u);
}

// A 256 x 16 ramp S(x, y) = x + 1000 y looked up along x at position 1/3 (row 5) by a map whose
// values run over the output's columns.
TEST_F(WarpPlannerTest, AxisLookupRendersTheLookedUpLine) {
    RowImage ramp(ImageShape{PixelFormat::L32f, 8, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 256; ++x) ramp.f32(x, y) = float(x + 1000 * y);
    }
    RowImage coords(ImageShape{PixelFormat::L32f, 5, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 32; ++x) coords.f32(x, y) = float(x) / 31.0f;
    }
    TestImage source(handle(), ramp);
    TestImage map(handle(), coords);
    setHead(KindAxisLookupGray, 2, 5, 4, {map.get(), source.get()});
    lookup() = {};
    lookup().position = 1.0f / 3.0f;
    ImageBuffer* result = planLookup();
    ASSERT_NE(result, nullptr);
    finish();
    const RowImage out = test::readRowImage(result);
    for (uint32_t x = 0; x < 32; ++x) {
        // u = T(x / 31 x 255 x 65536): the column and its 8-bit fraction, on row 5.
        const float u = (float(x) / 31.0f) * (255.0f * 65536.0f);
        const int32_t u16 = int32_t(u);
        const float want = float(u16 >> 16) + float((u16 >> 8) & 255) / 256.0f + 5000.0f;
        EXPECT_NEAR(out.f32(x, 7), want, 1e-3) << x;
    }
    dropImage(handle(), result);
}

// ---- Rendered through the public interface -------------------------------------------------------

// Two uniform gray float sources, 0.3 (the image) and 0.7 (the map), through a directional warp or
// an axis lookup node, delivered as L32f: every output pixel samples the uniform image.
class WarpRender : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }

    std::vector<float> render(bool lookupNode) {
        tools::GraphBuilder builder;
        tools::UniformColorNode image, map;
        image.head = test::squareHead(2, 5);
        image.value = tools::ParamValue::constantFloats({0.3f});
        map.head = test::squareHead(2, 5);
        map.value = tools::ParamValue::constantFloats({0.7f});
        const uint32_t a = builder.addNode(tools::encodeUniformColorNode(image));
        const uint32_t b = builder.addNode(tools::encodeUniformColorNode(map));
        uint32_t node;
        if (lookupNode) {
            tools::AxisLookupNode n;
            n.head = test::squareHead(2, 5);
            n.mapInput = b;
            n.input = a;
            n.position = tools::ParamValue::constantFloats({0.5f});
            node = builder.addNode(tools::encodeAxisLookupNode(n), {b, a});
        } else {
            tools::DirectionalWarpNode n;
            n.head = test::squareHead(2, 5);
            n.tiling = 3;
            n.input = a;
            n.intensityInput = b;
            n.sizeFactor = tools::ParamValue::constantFloats({1.0f, 1.0f});
            n.intensity = tools::ParamValue::constantFloats({0.37f});
            n.angle = tools::ParamValue::constantFloats({0.1f});
            n.mapOffset = tools::ParamValue::constantFloats({0.2f});
            node = builder.addNode(tools::encodeDirectionalWarpNode(n), {a, b});
        }
        builder.addOutput(1, node, VelnorathFormatL32f, VelnorathTypeImage, 1);
        if (!graph_.load(builder.build())) return {};
        return test::floatsOf(graph_.render(32, 4));
    }

    test::GraphRender graph_;
};

TEST_P(WarpRender, UniformImageStaysUniform) {
    const std::vector<float> samples = render(GetParam());
    ASSERT_EQ(samples.size(), 32u * 32u);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.3f) << i;
}
INSTANTIATE_TEST_SUITE_P(Nodes, WarpRender, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AxisLookup" : "DirectionalWarp"; });

}  // namespace
}  // namespace velnorath
