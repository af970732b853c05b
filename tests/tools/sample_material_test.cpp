// The sample material rendered at 256 x 256 through the public interface, checked for what holds
// by construction whatever the engine's numbers: the height's range, normals of unit length and
// one tile per cell of the pattern (the same bytes on one worker and on all are checked with the
// threaded tests). Then the contact
// sheet's layout, and the demo's files as the render tool writes them.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "graph_builder/sample_graphs.h"
#include "render/contact_sheet.h"
#include "tools/render_tool_fixture.h"
#include "tools/sample_material_render.h"

namespace {

namespace tools = velnorath::tools;
using velnorath::sample_material_test::kSide;
using velnorath::sample_material_test::MaterialImages;
using velnorath::sample_material_test::renderMaterial;

std::vector<float> heightsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> heights(bytes.size() / 2);
    for (size_t i = 0; i < heights.size(); ++i) heights[i] = float(bytes[2 * i] | bytes[2 * i + 1] << 8) / 65535.0f;
    return heights;
}

// The 4-connected regions of at least minSize pixels above `level`, on an image that wraps both
// ways.
uint32_t regionsAbove(const std::vector<float>& heights, float level, uint32_t minSize) {
    std::vector<uint8_t> seen(heights.size(), 0);
    uint32_t regions = 0;
    std::vector<uint32_t> stack;
    for (uint32_t start = 0; start < heights.size(); ++start) {
        if (seen[start] || !(heights[start] > level)) continue;
        uint32_t size = 0;
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const uint32_t p = stack.back();
            stack.pop_back();
            ++size;
            const uint32_t x = p % kSide, y = p / kSide;
            const uint32_t next[4] = {y * kSide + (x + 1) % kSide, y * kSide + (x + kSide - 1) % kSide,
                                      ((y + 1) % kSide) * kSide + x, ((y + kSide - 1) % kSide) * kSide + x};
            for (const uint32_t q : next) {
                if (!seen[q] && heights[q] > level) {
                    seen[q] = 1;
                    stack.push_back(q);
                }
            }
        }
        if (size >= minSize) ++regions;
    }
    return regions;
}

class SampleMaterial : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        blob_ = std::make_unique<tools::GraphBlob>(tools::materialSample());
        allWorkers_ = std::make_unique<MaterialImages>(renderMaterial(*blob_, std::nullopt));
    }
    static void TearDownTestSuite() {
        allWorkers_.reset();
        blob_.reset();
    }
    static const MaterialImages& images() { return *allWorkers_; }

    static std::unique_ptr<tools::GraphBlob> blob_;
    static std::unique_ptr<MaterialImages> allWorkers_;
};
std::unique_ptr<tools::GraphBlob> SampleMaterial::blob_;
std::unique_ptr<MaterialImages> SampleMaterial::allWorkers_;

// Grout is 0; tile tops start in [low, low + span] and are only lowered (wear, a noise factor of at
// least 0.85, the engraved label), so no pixel exceeds low + span and the highest tile stays above
// 0.85 low.
TEST_F(SampleMaterial, HeightStaysInTheRangeOfTheTiles) {
    const std::vector<float> heights = heightsOf(images().outputs[2]);
    ASSERT_EQ(heights.size(), kSide * kSide);
    const auto [lowest, highest] = std::minmax_element(heights.begin(), heights.end());
    EXPECT_EQ(*lowest, 0.0f);
    EXPECT_LE(*highest, tools::kSampleTileHeightLow + tools::kSampleTileHeightSpan + 1.0f / 32767.0f);
    EXPECT_GE(*highest, 0.85f * tools::kSampleTileHeightLow);
}

// Every normal is of unit length within the rounding of its three components: red and green hold
// trunc(127 n + 127), blue trunc(127 n + 128.5), so n is (b - 126.5) / 127, (b - 128) / 127 within
// 0.5 / 127 each. The flat tile tops face nearly straight up.
TEST_F(SampleMaterial, NormalsAreOfUnitLength) {
    const std::vector<uint8_t>& normals = images().outputs[1];
    ASSERT_EQ(normals.size(), uint64_t(kSide) * kSide * 4);
    double worst = 0.0;
    uint32_t facingUp = 0;
    for (size_t p = 0; p < normals.size(); p += 4) {
        double length = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double n = (double(normals[p + k]) - (k < 2 ? 126.5 : 128.0)) / 127.0;
            length += n * n;
        }
        worst = std::max(worst, std::fabs(std::sqrt(length) - 1.0));
        if (normals[p + 2] >= 250) ++facingUp;
    }
    EXPECT_LE(worst, std::sqrt(3.0) * 0.5 / 127.0);
    EXPECT_GT(facingUp, kSide * kSide / 4);
}

// The pattern places one tile in each cell of a quadtree of kSampleTileLevels levels; grout keeps
// them apart, so the pixels above a level well under the lowest worn tile top form exactly that
// many regions of tile size (a tile covers about three quarters of its cell; a chip broken off an
// edge by the warp may stand alone, but is far smaller than a quarter of a cell).
constexpr uint32_t kTiles = 1u << (2 * tools::kSampleTileLevels);
constexpr uint32_t kQuarterCell = kSide * kSide / kTiles / 4;
TEST_F(SampleMaterial, OneTilePerCellOfThePattern) {
    const std::vector<float> heights = heightsOf(images().outputs[2]);
    ASSERT_EQ(heights.size(), kSide * kSide);
    EXPECT_EQ(regionsAbove(heights, 0.2f, kQuarterCell), kTiles);
}

// Roughness is levels of the noise into [0.45, 0.85].
TEST_F(SampleMaterial, RoughnessStaysInItsOutputRange) {
    const std::vector<uint8_t>& roughness = images().outputs[3];
    ASSERT_EQ(roughness.size(), kSide * kSide);
    const auto [lowest, highest] = std::minmax_element(roughness.begin(), roughness.end());
    EXPECT_GE(*lowest, uint8_t(0.45f * 255.0f - 1.0f));
    EXPECT_LE(*highest, uint8_t(0.85f * 255.0f + 1.0f));
    EXPECT_LT(*lowest + 40, int(*highest)) << "the noise shows";
}

// The wear input only deepens the cut of the worn edges: no pixel is higher with full wear than
// without any, and some are lower.
TEST_F(SampleMaterial, WearInputOnlyLowersTheEdges) {
    const std::vector<float> none = heightsOf(renderMaterial(*blob_, std::nullopt, 0.0f).outputs[2]);
    const std::vector<float> full = heightsOf(renderMaterial(*blob_, std::nullopt, 1.0f).outputs[2]);
    ASSERT_EQ(none.size(), kSide * kSide);
    ASSERT_EQ(full.size(), kSide * kSide);
    uint32_t lowered = 0;
    for (size_t i = 0; i < none.size(); ++i) {
        ASSERT_LE(full[i], none[i]) << "pixel " << i;
        if (full[i] < none[i]) ++lowered;
    }
    EXPECT_GT(lowered, kSide * kSide / 100);
}

// Without its label the material still has its four outputs and the same tiles.
TEST(SampleMaterialWithoutLabel, RendersTheSameTiles) {
    const MaterialImages images = renderMaterial(tools::materialSample(false), std::nullopt);
    const std::vector<float> heights = heightsOf(images.outputs[2]);
    ASSERT_EQ(heights.size(), kSide * kSide);
    EXPECT_EQ(regionsAbove(heights, 0.2f, kQuarterCell), kTiles);
}

// ---- The contact sheet -------------------------------------------------------------------------------

// Two panels in cells of 16 x 16: a 32 x 32 gray panel reduced by averaging 2 x 2 blocks, and a
// 4 x 4 RGBA panel whose pixels each cover 4 x 4 sheet pixels; the ground between them; a label
// above the first panel only.
TEST(ContactSheet, PanelsAreReducedPlacedAndLabelled) {
    constexpr uint32_t kCell = 16;
    std::vector<uint8_t> gray(32 * 32);
    // 10, 30 / 50, 70 in every 2 x 2 block, plus 2 per block column: block averages 40 + 2 bx.
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) gray[y * 32 + x] = uint8_t(10 + 20 * (x % 2) + 40 * (y % 2) + 2 * (x / 2));
    }
    std::vector<uint8_t> rgba(4 * 4 * 4);
    for (uint32_t i = 0; i < 16; ++i) {
        rgba[4 * i] = uint8_t(10 * i);
        rgba[4 * i + 1] = uint8_t(255 - 10 * i);
        rgba[4 * i + 2] = 77;
        rgba[4 * i + 3] = 0;  // alpha is not shown
    }
    const std::vector<tools::SheetPanel> panels = {{"A", 32, 32, 1, &gray}, {"", 4, 4, 4, &rgba}};
    const tools::SheetImage sheet = tools::composeContactSheet(panels, kCell);
    // Margins of 24, a label of 21 rows and a gap of 10.
    ASSERT_EQ(sheet.width, 24u + 2 * (kCell + 24));
    ASSERT_EQ(sheet.height, 24u + 21 + 10 + kCell + 24);
    ASSERT_EQ(sheet.rgb.size(), uint64_t(sheet.width) * sheet.height * 3);
    const auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &sheet.rgb[(uint64_t(y) * sheet.width + x) * 3];
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    const uint32_t top = 24 + 21 + 10, second = 24 + kCell + 24;
    for (uint32_t y = 0; y < kCell; ++y) {
        for (uint32_t x = 0; x < kCell; ++x) {
            const uint8_t g = uint8_t(40 + 2 * x);
            ASSERT_EQ(pixel(24 + x, top + y), (std::array<uint8_t, 3>{g, g, g})) << x << ", " << y;
            const uint32_t i = (y / 4) * 4 + x / 4;
            ASSERT_EQ(pixel(second + x, top + y), (std::array<uint8_t, 3>{uint8_t(10 * i), uint8_t(255 - 10 * i), 77}))
                << x << ", " << y;
        }
    }
    EXPECT_EQ(pixel(24 + kCell, top), (std::array<uint8_t, 3>{0x1c, 0x1c, 0x1c}));
    uint32_t inkFirst = 0, inkSecond = 0;
    for (uint32_t y = 24; y < 24 + 21; ++y) {
        for (uint32_t x = 0; x < sheet.width; ++x) {
            if (pixel(x, y)[0] != 0x1c) ++(x < second ? inkFirst : inkSecond);
        }
    }
    EXPECT_GT(inkFirst, 0u);
    EXPECT_EQ(inkSecond, 0u);
}

// ---- The demo's files ---------------------------------------------------------------------------------

using velnorath::render_tool_test::exitStatus;
using velnorath::render_tool_test::RenderToolTest;

// The sample set ends with the material: at 2048 and 1024 pixels with every mip level, its normal
// output as Bc3 and Bc5, and the contact sheet of the four 1024-pixel outputs.
TEST_F(RenderToolTest, DemoWritesTheMaterialAndItsContactSheet) {
    const velnorath::render_tool_test::ToolRun& result = velnorath::render_tool_test::sampleSet().result();
    ASSERT_EQ(exitStatus(result), 0) << result.output;
    const std::filesystem::path& out = velnorath::render_tool_test::sampleSet().out();
    struct Expected {
        const char* file;
        int side;
    };
    const Expected files[] = {{"material_2048_1.png", 2048}, {"material_2048_2_mip11.png", 1},
                              {"material_1024_3.png", 1024}, {"material_1024_4_mip10.png", 1},
                              {"material_bc3_2.png", 1024},  {"material_bc5_2_mip3.png", 128}};
    for (const Expected& expected : files) {
        int w = 0, h = 0, channels = 0;
        SCOPED_TRACE(expected.file);
        ASSERT_EQ(stbi_info((out / expected.file).c_str(), &w, &h, &channels), 1);
        EXPECT_EQ(w, expected.side);
        EXPECT_EQ(h, expected.side);
    }
    EXPECT_NE(result.output.find("bc5"), std::string::npos);
    // The image-input sample's host image is decoded, not replaced by its magenta fallback: the
    // squares at two corners differ, and neither is the fallback.
    {
        int sw = 0, sh = 0, sc = 0;
        std::unique_ptr<stbi_uc, void (*)(void*)> squares(
            stbi_load((out / "image_inputs_2.png").c_str(), &sw, &sh, &sc, 4), stbi_image_free);
        ASSERT_NE(squares, nullptr);
        ASSERT_EQ(sw, 256);
        const auto at = [&](int x, int y) {
            return std::array<int, 3>{squares.get()[(y * sw + x) * 4], squares.get()[(y * sw + x) * 4 + 1],
                                      squares.get()[(y * sw + x) * 4 + 2]};
        };
        const std::array<int, 3> fallback = {204, 26, 153};
        EXPECT_NE(at(16, 16), fallback);
        EXPECT_NE(at(240, 240), fallback);
        EXPECT_NE(at(16, 16), at(240, 240));
    }
    int w = 0, h = 0, channels = 0;
    ASSERT_EQ(stbi_info((out / "material.png").c_str(), &w, &h, &channels), 1);
    EXPECT_EQ(w, 24 + 4 * (512 + 24));
    EXPECT_EQ(h, 24 + 21 + 10 + 512 + 24);
    EXPECT_EQ(channels, 3);
}

}  // namespace
