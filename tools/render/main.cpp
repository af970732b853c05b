// velnorath-render: renders compiled graphs to PNG files through the engine's C interface.
//
//   velnorath-render [options]          the sample graphs (built here with the graph builder)
//   velnorath-render [options] GRAPH    every output of a compiled graph file
//
// The options (--help lists them) set inputs by id, cap the node size, choose the workers, the
// output formats and mip chains, the output folder, or only list the graph's inputs and outputs.
// The first line reports the engine's version record and the processor features.
#include <velnorath/velnorath.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstring>  // stb_dxt uses memcpy

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include "graph_builder/graph_builder.h"
#include "graph_builder/sample_graphs.h"
#include "render/command_line.h"
#include "render/contact_sheet.h"
#include "render/host_files.h"
#include "render/renderer.h"
#include "render/texture_files.h"
#include "runtime/cpu_features.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;
using tools::Outcome;
using tools::Renderer;

constexpr int kExitFailure = 1;
constexpr int kExitBadCommandLine = 2;

std::string featureList(uint32_t flags) {
    struct Feature {
        uint32_t bit;
        const char* name;
    };
    const Feature features[] = {{velnorath::CpuMmx, "mmx"},     {velnorath::CpuSse, "sse"},
                                {velnorath::CpuSse2, "sse2"},   {velnorath::CpuSse3, "sse3"},
                                {velnorath::CpuSsse3, "ssse3"}, {velnorath::CpuSse41, "sse4.1"},
                                {velnorath::CpuAvx, "avx"},     {velnorath::CpuF16c, "f16c"}};
    std::string list;
    for (const Feature& feature : features) {
        if (flags & feature.bit) list += std::string(" ") + feature.name;
    }
    return list;
}

void printVersionAndFeatures() {
    VelnorathVersionRecord version{};
    velnorathGetCurrentVersionImpl(&version, VELNORATH_API_VERSION);
    const uint32_t flags = velnorath::cpuFeatureFlags();
    std::printf(
        "velnorath %u.%u.%u (build %u, %s), platform %s, graph format %u, target %u; processor features "
        "0x%03x:%s; MXCSR |= 0x%04x\n",
        version.major, version.minor, version.patch, version.buildNumber, version.buildDate, version.platform,
        version.formatVersion, version.target, flags, featureList(flags).c_str(), velnorath::mxcsrPolicyFor(flags));
}

constexpr uint32_t kSquaresSide = 256;

// Bc1 blocks of a kSquaresSide-pixel image of 8 x 8 squares, each of a colour of its own and a
// darker rim.
std::vector<uint8_t> squaresBc1() {
    std::vector<uint8_t> blocks;
    for (uint32_t by = 0; by < kSquaresSide / 4; ++by) {
        for (uint32_t bx = 0; bx < kSquaresSide / 4; ++bx) {
            uint8_t pixels[16 * 4];
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                const uint32_t sx = x / 32, sy = y / 32;
                const bool rim = x % 32 < 2 || y % 32 < 2;
                const uint32_t shade = rim ? 2 : 1;
                pixels[4 * i] = uint8_t((40 + 27 * sx) / shade);
                pixels[4 * i + 1] = uint8_t((60 + 23 * sy) / shade);
                pixels[4 * i + 2] = uint8_t((200 - 20 * ((sx + sy) % 8)) / shade);
                pixels[4 * i + 3] = 255;
            }
            uint8_t block[8];
            stb_compress_dxt_block(block, pixels, 0, STB_DXT_HIGHQUAL);
            blocks.insert(blocks.end(), block, block + 8);
        }
    }
    return blocks;
}

// The record of the squares image for the image-input sample.
// NOTE: the engine keeps the record's address and may read it and the blocks until the graph is
// released, which may happen as late as the renderer's destruction: both live as long as the
// program.
const VelnorathInputImageRecord& squaresRecord() {
    static const std::vector<uint8_t> blocks = squaresBc1();
    static const VelnorathInputImageRecord record = [] {
        VelnorathInputImageRecord r{};
        r.pixels = blocks.data();
        r.width = kSquaresSide;
        r.height = kSquaresSide;
        r.format = VelnorathFormatBc1;
        r.mipCount = 1;
        return r;
    }();
    return record;
}

// One rendering of the sample material: its stem, the largest node side (log2), and the normal
// output's format when it is not the graph's own.
struct MaterialPass {
    const char* stem;
    uint32_t log2Side;
    std::optional<uint32_t> normalFormat;
};

// Renders the sample material at 2048 and 1024 pixels with full mip chains, its normal output
// also as Bc3 and Bc5, and writes the contact sheet of the 1024-pixel outputs as material.png
// (and a smaller one as material_small.png). The workers and the terminal setting are the user's.
// Opens the renderer's context; false, with the reason on stderr, when the engine cannot make one.
bool openRenderer(Renderer& renderer) {
    const VelnorathErrorCode code = renderer.open();
    if (code == VelnorathSuccess) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "the engine's context cannot be made (%s)\n", tools::errorCodeText(code).c_str());
    return false;
}

int renderMaterial(const tools::RendererSettings& base, const fs::path& dir) {
    const MaterialPass passes[] = {{"material_2048", 11, std::nullopt},
                                   {"material_1024", 10, std::nullopt},
                                   {"material_bc3", 10, VelnorathFormatBc3},
                                   {"material_bc5", 10, VelnorathFormatBc5}};
    const tools::GraphBlob blob = tools::materialSample();
    std::vector<tools::KeptImage> sheetImages;
    for (const MaterialPass& pass : passes) {
        tools::RendererSettings settings;
        settings.workers = base.workers;
        settings.terminal = base.terminal;
        settings.maxLog2Width = settings.maxLog2Height = pass.log2Side;
        settings.mips = true;
        if (pass.normalFormat) {
            tools::FormatSetting format;
            format.outputId = tools::kMaterialNormal;
            format.code = *pass.normalFormat;
            format.option = "--format " + std::to_string(tools::kMaterialNormal) + "=" + tools::formatName(format.code);
            settings.formats.push_back(format);
        }
        settings.keepImages = !pass.normalFormat && pass.log2Side == 10;
        Renderer renderer(std::move(settings));
        if (!openRenderer(renderer)) return kExitFailure;
        if (renderer.load(blob.data(), blob.size(), pass.stem) != Outcome::Done) return kExitFailure;
        if (renderer.renderTo(dir, pass.stem) < 0) return kExitFailure;
        if (renderer.keptImages().size() == 4) sheetImages = renderer.keptImages();
    }
    if (sheetImages.size() != 4) {
        std::fflush(stdout);
        std::fprintf(stderr, "the material's four outputs were not all rendered\n");
        return kExitFailure;
    }
    const char* const labels[] = {"BASE COLOUR", "NORMAL", "HEIGHT", "ROUGHNESS"};
    std::vector<tools::SheetPanel> panels;
    for (size_t i = 0; i < sheetImages.size(); ++i) {
        const tools::KeptImage& image = sheetImages[i];
        panels.push_back({labels[i], image.width, image.height, image.channels, &image.pixels});
    }
    for (const auto& [name, cell] :
         {std::pair<const char*, uint32_t>{"material.png", 512}, {"material_small.png", 216}}) {
        const fs::path path = dir / name;
        const tools::SheetImage sheet = tools::composeContactSheet(panels, cell);
        if (!tools::writePng(path, sheet.width, sheet.height, 3, sheet.rgb)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s could not be written\n", path.c_str());
            return kExitFailure;
        }
        std::printf("wrote the contact sheet %s\n", path.c_str());
    }
    return 0;
}

// Renders the sample graphs, or with listOnly lists them; then the sample material.
int renderSamples(Renderer& renderer, const tools::RendererSettings& base, const fs::path& dir, bool listOnly) {
    const auto show = [&](const std::string& name) {
        return listOnly ? renderer.list() == Outcome::Done : renderer.renderTo(dir, name) >= 0;
    };
    struct Sample {
        const char* name;
        tools::GraphBlob (*build)();
    };
    const Sample samples[] = {{"uniform_color", tools::uniformColorSample},
                              {"transform", tools::transformSample},
                              {"blend", tools::blendSample},
                              {"block_chain", tools::blockChainSample},
                              {"shapes", tools::shapeSample},
                              {"directional_blur", tools::directionalBlurSample},
                              {"pixel_program", tools::pixelProgramSample},
                              {"embedded_jpeg", tools::embeddedJpegSample},
                              {"scattered_discs", tools::scatteredDiscsSample},
                              {"relief", tools::reliefSample},
                              {"remap", tools::remapSample}};
    for (const Sample& sample : samples) {
        const tools::GraphBlob blob = sample.build();
        if (renderer.load(blob.data(), blob.size(), sample.name) != Outcome::Done) return kExitFailure;
        if (!show(sample.name)) return kExitFailure;
    }
    if (const std::optional<tools::GraphBlob> text = tools::textSample()) {
        if (renderer.load(text->data(), text->size(), "text") != Outcome::Done) return kExitFailure;
        if (!show("text")) return kExitFailure;
    } else {
        std::printf("text sample skipped: %s cannot be read\n", tools::kSampleFontPath);
    }

    // The image-input sample's host image: a 256 x 256 Bc1 image of colour squares, its blocks made
    // here, which the engine decodes.
    const tools::GraphBlob images = tools::imageInputSample();
    if (renderer.load(images.data(), images.size(), "image_inputs") != Outcome::Done) return kExitFailure;
    if (!listOnly) {
        const VelnorathErrorCode code = renderer.setInput(0, VelnorathTypeImage, &squaresRecord());
        if (code != VelnorathSuccess) {
            std::fflush(stdout);
            std::fprintf(stderr, "image input refused (%s)\n", tools::errorCodeText(code).c_str());
            return kExitFailure;
        }
    }
    if (!show("image_inputs")) return kExitFailure;

    const tools::GraphBlob dynamic = tools::dynamicColorSample();
    if (renderer.load(dynamic.data(), dynamic.size(), "dynamic_color") != Outcome::Done) return kExitFailure;
    if (listOnly) {
        if (!show("dynamic_color")) return kExitFailure;
        const tools::GraphBlob material = tools::materialSample();
        if (renderer.load(material.data(), material.size(), "material") != Outcome::Done) return kExitFailure;
        return show("material") ? 0 : kExitFailure;
    }
    const float inputs[2][4] = {{0.1f, 0.6f, 0.9f, 1.0f}, {1.0f, 0.2f, 0.6f, 0.5f}};
    for (int i = 0; i < 2; ++i) {
        const VelnorathErrorCode code = renderer.setInput(0, VelnorathTypeFloat4, inputs[i]);
        if (code != VelnorathSuccess) {
            std::fflush(stdout);
            std::fprintf(stderr, "dynamic colour input refused (%s)\n", tools::errorCodeText(code).c_str());
            return kExitFailure;
        }
        if (!show("dynamic_color_" + std::to_string(i))) return kExitFailure;
    }
    return renderMaterial(base, dir);
}

int exitStatusOf(Outcome outcome) {
    return outcome == Outcome::Done ? 0 : outcome == Outcome::BadCommandLine ? kExitBadCommandLine : kExitFailure;
}

// Renders (or lists) a compiled graph file with the inputs of the command line.
int renderFile(Renderer& renderer, const tools::RenderOptions& options) {
    const std::string& path = *options.graphPath;
    // Offsets inside a graph are 32-bit: a larger file cannot be one.
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!tools::readWholeFile(path, UINT32_MAX, &bytes, &problem)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: cannot read the graph: %s\n", path.c_str(), problem.c_str());
        return kExitFailure;
    }
    Outcome outcome = renderer.load(bytes.data(), bytes.size(), path);
    if (outcome == Outcome::Done) outcome = renderer.applyInputs(options.inputs);
    if (outcome != Outcome::Done) return exitStatusOf(outcome);
    if (options.list) {
        // The values set are applied first, so the listing shows what a render would use.
        if (!options.inputs.empty() && renderer.applyQueuedInputs() != Outcome::Done) return kExitFailure;
        return exitStatusOf(renderer.list());
    }
    return renderer.renderTo(options.outputDir, fs::path(path).stem().string()) < 0 ? kExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const tools::ParsedCommandLine command = tools::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (command.options.help) {
        std::fputs(tools::helpText().c_str(), stdout);
        return 0;
    }
    if (!command.error.empty()) {
        std::fprintf(stderr,
                     "velnorath-render: %s\nusage: velnorath-render [options] [GRAPH] (--help describes them)\n",
                     command.error.c_str());
        return kExitBadCommandLine;
    }
    const tools::RenderOptions& options = command.options;
    printVersionAndFeatures();
    if (!options.list) {
        std::error_code error;
        fs::create_directories(options.outputDir, error);
        if (error) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: cannot make the folder: %s\n", options.outputDir.c_str(),
                         error.message().c_str());
            return kExitFailure;
        }
    }
    tools::RendererSettings settings;
    settings.maxLog2Width = options.maxLog2Width;
    settings.maxLog2Height = options.maxLog2Height;
    settings.workers = options.workers;
    settings.mips = options.mips;
    settings.formats = options.formats;
    settings.terminal = isatty(STDOUT_FILENO) != 0;
    const tools::RendererSettings base = settings;
    Renderer renderer(std::move(settings));
    if (!openRenderer(renderer)) return kExitFailure;
    return options.graphPath ? renderFile(renderer, options)
                             : renderSamples(renderer, base, options.outputDir, options.list);
}
