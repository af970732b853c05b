// The pattern rows: shape nodes of 1024 x 1024 over a long strip and over many small polygons,
// also as time per tile (every tile walks the whole list); 1000 glyphs drawn at 32 and 256 pixels
// against stock stb_truetype on the same glyphs; and the text composite over a bitmap of the whole
// image against a small rectangle of text in a large image, whose cost should follow the
// rectangle: outside it the composite is a fill at memory speed.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "engine/handle.h"
#include "engine_fixture.h"
#include "glyph_peer.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/uniform_color.h"
#include "graph_builder/sample_graphs.h"
#include "graph_builder/shape_list_writer.h"
#include "kernel_rows.h"
#include "pattern/font_cache.h"
#include "pattern/shape_commands.h"
#include "pattern/text_layout.h"
#include "pattern/text_params.h"
#include "peer_cases.h"
#include "runtime/context.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath::bench {
namespace {

namespace tools = velnorath::tools;

// ---- Shapes --------------------------------------------------------------------------------------

// A ribbon of 2000 vertices wound three times about the centre: a strip whose triangles meet
// most tiles of the ring it covers.
std::vector<PeerStrip> ribbonStrips() {
    PeerStrip strip{{230, 120, 40}, {}};
    for (uint32_t i = 0; i < 1000; ++i) {
        const float turn = 6.2831853f * 3.0f * float(i) / 1000.0f;
        const float inner = 0.12f + 0.1f * float(i) / 1000.0f;
        const float outer = inner + 0.08f;
        strip.xy.insert(strip.xy.end(), {0.5f + inner * std::cos(turn), 0.5f + inner * std::sin(turn),
                                         0.5f + outer * std::cos(turn), 0.5f + outer * std::sin(turn)});
    }
    return {strip};
}

// 100 hexagons about 40 pixels across at seeded places, each in a colour of its own, as strips of
// six vertices.
std::vector<PeerStrip> smallPolygonStrips() {
    std::vector<PeerStrip> strips;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(0.05f, 0.95f);
    for (uint32_t i = 0; i < 100; ++i) {
        const float cx = place(random), cy = place(random), r = 0.02f;
        PeerStrip strip{{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11)}, {}};
        // A hexagon as a strip: corners 0, 1, 5, 2, 4, 3.
        for (uint32_t k : {0u, 1u, 5u, 2u, 4u, 3u}) {
            const float turn = 6.2831853f * float(k) / 6.0f;
            strip.xy.insert(strip.xy.end(), {cx + r * std::cos(turn), cy + r * std::sin(turn)});
        }
        strips.push_back(std::move(strip));
    }
    return strips;
}

// The shape list of the strips: a colour and a polygon for each.
std::vector<uint8_t> shapeList(const std::vector<PeerStrip>& strips) {
    tools::ShapeListWriter list;
    for (const PeerStrip& strip : strips) {
        std::vector<tools::ShapeVertex> vertices;
        for (size_t i = 0; i + 1 < strip.xy.size(); i += 2) vertices.push_back({strip.xy[i], strip.xy[i + 1]});
        list.setColour(strip.colour[0], strip.colour[1], strip.colour[2]).polygon(vertices);
    }
    list.end();
    return list.bytes();
}

constexpr float kShapeBackground[4] = {0.1f, 0.2f, 0.4f, 1.0f};

KernelBody shapeBody(const std::vector<uint8_t>* list, uint32_t log2) {
    return nodeBody({11, 0, log2, [list](NodeParams& p) {
                         std::memcpy(p.shape.backgroundColor, kShapeBackground, sizeof(kShapeBackground));
                         p.shape.commands = list->data();
                         p.shape.commandsEnd = findShapeListEnd(list->data(), list->size());
                     }});
}

void addShapeRows() {
    static const std::vector<PeerStrip> ribbon = ribbonStrips();
    static const std::vector<PeerStrip> polygons = smallPolygonStrips();
    static const std::vector<uint8_t> ribbonCommands = shapeList(ribbon);
    static const std::vector<uint8_t> polygonCommands = shapeList(polygons);
    const uint32_t word = uniformRgba8Value(kShapeBackground);
    const uint8_t background[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    // The peer draws each triangle of the strips: the polygon is their union, as the engine's is.
    const char* kShapePeerNote =
        "the shape rows' peer fills the background and then every triangle of the strips with "
        "cv::fillConvexPoly on a row-major Rgba8 image, unantialiased as the engine's coverage is; OpenCV's "
        "drawing runs on one thread at either setting";
    addKernelRow({.name = "shape strip of 2000 vertices Rgba8",
                  .log2Size = 10,
                  .goals = GoalScales,
                  .peerName = "cv::fillConvexPoly",
                  .peer = peerFillStrips(10, ribbon, background),
                  .section = "patterns",
                  .note = kShapePeerNote,
                  .perTile = true},
                 shapeBody(&ribbonCommands, 10));
    addKernelRow({.name = "shape 100 small polygons Rgba8",
                  .log2Size = 10,
                  .goals = GoalScales,
                  .peerName = "cv::fillConvexPoly",
                  .peer = peerFillStrips(10, polygons, background),
                  .section = "patterns",
                  .note = kShapePeerNote,
                  .perTile = true},
                 shapeBody(&polygonCommands, 10));
}

// ---- Text ---------------------------------------------------------------------------------------

constexpr uint32_t kGlyphsPerLine = 25;
constexpr uint32_t kGlyphCount = 1000;
constexpr char kLine[] = "TheQuickBrownFoxJumpsOver";
static_assert(sizeof(kLine) - 1 == kGlyphsPerLine);

const std::vector<uint8_t>& sampleFont() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream file(tools::kSampleFontPath, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// The engine's draw of the glyphs: 40 lines of 25 glyphs, each line a renderText call into one
// coverage bitmap (lines overlap where the bitmap is too short; the union costs the same).
EngineSide glyphSide(float pixelHeight, uint32_t log2Canvas) {
    return [=](benchmark::State& state, uint32_t) {
        EngineFixture& fixture = EngineFixture::instance();
        const std::vector<uint8_t>& font = sampleFont();
        if (!fixture.valid() || font.empty()) {
            state.SkipWithError("no engine context or no font");
            return;
        }
        FontCacheEntry* entry = findOrLoadFont(&fixture.handle()->fontCache, fixture.context(), font.data(),
                                               uint32_t(font.size()), false, 1, 0);
        if (entry == nullptr) {
            state.SkipWithError("the font did not load");
            return;
        }
        const uint32_t side = 1u << log2Canvas;
        std::vector<uint8_t> canvas(size_t(side) * side);
        std::vector<uint8_t> codePoints(4 * kGlyphsPerLine);
        for (uint32_t i = 0; i < kGlyphsPerLine; ++i) {
            const uint32_t c = uint8_t(kLine[i]);
            std::memcpy(&codePoints[4 * i], &c, 4);
        }
        const auto draw = [&] {
            for (uint32_t line = 0; line < kGlyphCount / kGlyphsPerLine; ++line) {
                TextDrawParams params{};
                params.size = pixelHeight;
                params.Xx = 1.0f;
                params.Yy = 1.0f;
                params.originX = 0.25f;
                params.originY = float(uint32_t(pixelHeight) + (line * uint32_t(pixelHeight) / 2) %
                                                                    (side - 2 * uint32_t(pixelHeight)));
                params.coverage = canvas.data();
                params.width = side;
                params.height = side;
                params.stride = side;
                renderText(fixture.context(), entry, &params, codePoints.data(), kGlyphsPerLine);
            }
        };
        draw();
        for (auto _ : state) draw();
        benchmark::DoNotOptimize(canvas.data());
    };
}

void addGlyphRows() {
    std::vector<uint32_t> codePoints;
    for (uint32_t i = 0; i < kGlyphCount; ++i) codePoints.push_back(uint8_t(kLine[i % kGlyphsPerLine]));
    for (const auto& [height, log2Canvas] : {std::pair{32.0f, 10u}, std::pair{256.0f, 12u}}) {
        std::vector<PeerGlyph> glyphs;
        double pixels = 0;
        if (!layPeerGlyphs(sampleFont(), codePoints, kGlyphsPerLine, height, &glyphs, &pixels)) continue;
        BenchRow row;
        row.section = "patterns";
        row.name = "text 1000 glyphs at " + std::to_string(int(height)) + " px";
        row.work = pixels;
        row.goals = GoalNearPeer;
        row.minRatio = 1.0 / 1.3;
        row.engine = glyphSide(height, log2Canvas);
        row.peerName = "stbtt_MakeGlyphBitmapSubpixel";
        row.peer = peerGlyphs(&sampleFont(), glyphs, height);
        row.note =
            "text rows: MP/s of the glyphs' pixel boxes; the glyphs are drawn on the planning thread, and "
            "the stb_truetype peer has no threads either";
        addRow(std::move(row));
    }
}

// The composite of a coverage bitmap (seeded random bytes, made once) over a uniform background
// (the place kernel), into an output of 2^log2 pixels a side; a bitmap smaller than the output
// sits at tile (2, 2).
KernelBody compositeBody(uint32_t log2, uint32_t log2Bitmap) {
    return [=](EngineFixture& fixture) {
        Handle* handle = fixture.handle();
        ImageBuffer* bitmap = fixture.randomImage(log2Bitmap, PixelFormat(kTextCoverageFormat), 5);
        ImageBuffer* ramp = fixture.randomImage(4, PixelFormat::Rgba8, 6);
        ImageBuffer* out = newImage(handle, log2, log2, uint32_t(PixelFormat::Rgba8));
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpPlaceText, uint32_t(PixelFormat::Rgba8)), out,
                                         nullptr, bitmap, ramp);
        if (task != nullptr) {
            TextCompositeParams* params = taskParams<TextCompositeParams>(task);
            *params = TextCompositeParams{};
            const float background[4] = {0.1f, 0.2f, 0.4f, 1.0f}, text[4] = {1.0f, 0.8f, 0.2f, 1.0f};
            std::memcpy(params->background, background, sizeof(background));
            std::memcpy(params->text, text, sizeof(text));
            params->backgroundPacked = uniformRgba8Value(background);
            params->textPacked = uniformRgba8Value(text);
            const int32_t first = log2Bitmap == log2 ? 0 : 2;
            params->tileX0 = first;
            params->tileY0 = first;
            params->tileX1 = first + int32_t(1u << (log2Bitmap - 4));
            params->tileY1 = first + int32_t(1u << (log2Bitmap - 4));
            submitKernelTask(handle, task);
        }
        fixture.finish();
        dropImage(handle, out);
    };
}

void addCompositeRows() {
    addKernelRow({.name = "text composite, full coverage Rgba8",
                  .log2Size = 11,
                  .bytesPerPixel = 5,
                  .goals = GoalNone,
                  .section = "patterns"},
                 compositeBody(11, 11));
    addKernelRow({.name = "text composite, 256 x 256 of text Rgba8",
                  .log2Size = 12,
                  .bytesPerPixel = 4,
                  .goals = GoalMemoryBound,
                  .peerName = "memcpy of the output",
                  .peer = peerMemcpy(uint64_t(4) << 24),
                  .section = "patterns",
                  .note = "the small-rectangle composite's peer is a memcpy of its output: outside the rectangle "
                          "it fills the background"},
                 compositeBody(12, 8));
}

}  // namespace

void addPatternRows() {
    addShapeRows();
    addGlyphRows();
    addCompositeRows();
}

}  // namespace velnorath::bench
