// velnorath-render: renders graphs to PNG files through the engine's C interface.
//
//   velnorath-render [-o DIR]          the sample graphs (from the graph builder)
//   velnorath-render [-o DIR] GRAPH    every image output of a compiled graph file
//
// The first line reports the engine's version record and the processor features. The image outputs
// are found with the description functions, rendered synchronously and taken with GetOutputs.
// Level 0 of each is written as an 8-bit PNG, block formats (Bc1-Bc5) decoded; an output with a
// mip chain says how many levels it came with.
#include <velnorath/velnorath.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/sample_graphs.h"
#include "render/block_decode.h"
#include "runtime/cpu_features.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;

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

// A compiled graph in 16-byte-aligned memory, as HandleInit wants it.
struct AlignedGraph {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    AlignedGraph() = default;
    AlignedGraph(const AlignedGraph&) = delete;
    AlignedGraph& operator=(const AlignedGraph&) = delete;
    ~AlignedGraph() { std::free(data); }

    bool assign(const uint8_t* bytes, uint64_t n) {
        std::free(data);
        size = n;
        // At least one 16-byte block, so an empty file still has memory for HandleInit to refuse.
        data = static_cast<uint8_t*>(std::aligned_alloc(16, n == 0 ? 16 : (n + 15) & ~uint64_t(15)));
        if (data == nullptr) return false;
        if (n != 0) std::memcpy(data, bytes, n);
        return true;
    }
};

bool readGraphFile(const char* path, AlignedGraph* graph) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) != 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok && graph->assign(bytes.data(), bytes.size());
}

float halfToFloat(uint16_t h) {
    const int exponent = (h >> 10) & 31;
    const int mantissa = h & 1023;
    float v = 0.0f;
    if (exponent == 0) {
        v = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        v = mantissa != 0 ? NAN : INFINITY;
    } else {
        v = std::ldexp(float(mantissa + 1024), exponent - 25);
    }
    return (h & 0x8000) != 0 ? -v : v;
}

uint8_t unitToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

// The host pixel layout of an uncompressed texture's format code: channels and channel type.
// Codes outside the table are Rgba8 (the engine delivers an unknown code as Rgba8).
struct HostLayout {
    int channels;
    int kind;  // 1 u8, 2 u16, 3 f16, 4 f32
};

HostLayout hostLayoutOf(uint32_t code) {
    switch (code & 0x5F) {
        case VelnorathFormatL8:
            return {1, 1};
        case VelnorathFormatRgba16:
            return {4, 2};
        case VelnorathFormatL16:
            return {1, 2};
        case VelnorathFormatRgba32f:
            return {4, 4};
        case VelnorathFormatL32f:
            return {1, 4};
        case VelnorathFormatRgba16f:
            return {4, 3};
        case VelnorathFormatL16f:
            return {1, 3};
        default:
            return {4, 1};
    }
}

// Level 0 of an uncompressed texture as 8-bit channels; wider formats are scaled to 8 bits.
std::vector<uint8_t> pixelsOfLevel0(const VelnorathTextureRecord& texture, const HostLayout& layout) {
    const uint32_t channelBytes = layout.kind == 1 ? 1 : layout.kind == 4 ? 4 : 2;
    const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
    std::vector<uint8_t> pixels(uint64_t(texture.width) * texture.height * layout.channels);
    for (uint64_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = bytes + i * channelBytes;
        switch (layout.kind) {
            case 1:
                pixels[i] = p[0];
                break;
            case 2:
                pixels[i] = p[1];
                break;  // the high byte of a little-endian u16
            case 3:
                pixels[i] = unitToByte(halfToFloat(uint16_t(p[0] | p[1] << 8)));
                break;
            default: {
                float v;
                std::memcpy(&v, p, 4);
                pixels[i] = unitToByte(v);
                break;
            }
        }
    }
    return pixels;
}

// Writes level 0 of the texture as an 8-bit PNG: gray or RGBA for uncompressed formats, the
// decoded blocks (RGBA, gray for BC4, RGB for BC5) for block formats. Levels 1 and on, which
// follow level 0 in the buffer, are not read.
bool writePng(const fs::path& path, const VelnorathTextureRecord& texture) {
    std::vector<uint8_t> pixels;
    int channels = 0;
    if (const std::optional<tools::BlockFormat> block = tools::blockFormatOf(texture.format)) {
        channels = tools::decodedChannels(*block);
        pixels =
            tools::decodeBlockLevel(*block, static_cast<const uint8_t*>(texture.buffer), texture.width, texture.height);
    } else {
        const HostLayout layout = hostLayoutOf(texture.format);
        channels = layout.channels;
        pixels = pixelsOfLevel0(texture, layout);
    }
    return stbi_write_png(path.c_str(), texture.width, texture.height, channels, pixels.data(),
                          texture.width * channels) != 0;
}

struct ImageOutput {
    uint32_t index;
    uint32_t id;
};

class Renderer {
public:
    ~Renderer() {
        if (handle_ != nullptr) velnorathHandleRelease(handle_);
        if (context_ != nullptr) velnorathContextRelease(context_);
    }

    // The current API version: its output descriptions carry the value type.
    VelnorathErrorCode open() {
        return velnorathContextInitImpl(&context_, nullptr, VELNORATH_API_VERSION, 0xFFFFFFFF);
    }

    VelnorathErrorCode load(const uint8_t* bytes, uint64_t size) {
        if (handle_ != nullptr) velnorathHandleRelease(handle_);
        handle_ = nullptr;
        if (!graph_.assign(bytes, size)) return VelnorathOutOfMemory;
        return velnorathHandleInit(&handle_, context_, graph_.data, graph_.size, nullptr);
    }

    VelnorathErrorCode setInput(uint32_t input, VelnorathValueType type, const void* value) {
        return velnorathHandlePushSetInput(handle_, 0, input, type, value, 0);
    }

    // Renders every image output and writes each as DIR/<stem>.png, or DIR/<stem>_<id>.png when the
    // graph has several. Returns the number of files written, or -1 after an error.
    int renderTo(const fs::path& dir, const std::string& stem) {
        std::vector<ImageOutput> outputs;
        VelnorathGraphDesc graph{};
        VelnorathErrorCode code = velnorathHandleGetDesc(handle_, &graph);
        for (uint32_t i = 0; code == VelnorathSuccess && i < graph.outputCount; ++i) {
            VelnorathOutputDesc desc{};
            code = velnorathHandleGetOutputDesc(handle_, i, &desc);
            if (code == VelnorathSuccess && desc.valueType == VelnorathTypeImage) outputs.push_back({i, desc.id});
        }
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: the outputs cannot be described, error code %d\n", stem.c_str(), int(code));
            return -1;
        }
        if (outputs.empty()) {
            std::printf("%s: no image outputs\n", stem.c_str());
            return 0;
        }
        std::vector<uint32_t> list;
        for (const ImageOutput& output : outputs) list.push_back(output.index);

        const auto start = std::chrono::steady_clock::now();
        code = velnorathHandlePushOutputs(handle_, 0, list.data(), uint32_t(list.size()), 0);
        if (code == VelnorathSuccess) code = velnorathHandleStart(handle_, 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: rendering failed, error code %d\n", stem.c_str(), int(code));
            return -1;
        }
        std::printf("%s: rendered %zu output(s) in %.3f ms\n", stem.c_str(), outputs.size(), ms);

        int files = 0;
        for (const ImageOutput& output : outputs) {
            const std::string name = outputs.size() == 1 ? stem : stem + "_" + std::to_string(output.id);
            const fs::path path = dir / (name + ".png");
            VelnorathTextureRecord texture{};
            code = velnorathHandleGetOutputs(handle_, 0, output.index, 1, &texture);
            if (code != VelnorathSuccess) {
                std::fprintf(stderr, "%s: output %u (id %u) not delivered, error code %d\n", stem.c_str(), output.index,
                             output.id, int(code));
                return -1;
            }
            const bool ok = texture.buffer != nullptr && texture.mipCount != 0 && writePng(path, texture);
            const VelnorathTextureRecord written = texture;  // the release may clear the record
            velnorathContextTextureRelease(context_, &texture);
            if (!ok) {
                std::fprintf(stderr, "%s: output %u (id %u) has no pixels or %s was not written\n", stem.c_str(),
                             output.index, output.id, path.c_str());
                return -1;
            }
            // A chain of levels: only level 0 is written, and the line says how many came.
            const std::string levels =
                written.mipCount > 1 ? ", level 0 of " + std::to_string(written.mipCount) : std::string();
            std::printf("  wrote %s (%u x %u, format 0x%02x%s)\n", path.c_str(), written.width, written.height,
                        written.format, levels.c_str());
            ++files;
        }
        return files;
    }

private:
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    AlignedGraph graph_;
};

int renderSamples(Renderer& renderer, const fs::path& dir) {
    struct Sample {
        const char* name;
        tools::GraphBlob (*build)();
    };
    const Sample samples[] = {{"uniform_color", tools::uniformColorSample},
                              {"transform", tools::transformSample},
                              {"blend", tools::blendSample},
                              {"block_chain", tools::blockChainSample},
                              {"shapes", tools::shapeSample},
                              {"directional_blur", tools::directionalBlurSample}};
    for (const Sample& sample : samples) {
        const tools::GraphBlob blob = sample.build();
        const VelnorathErrorCode code = renderer.load(blob.data(), blob.size());
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "%s: sample refused, error code %d\n", sample.name, int(code));
            return 1;
        }
        if (renderer.renderTo(dir, sample.name) < 0) return 1;
    }
    if (const std::optional<tools::GraphBlob> text = tools::textSample()) {
        const VelnorathErrorCode code = renderer.load(text->data(), text->size());
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "text sample refused, error code %d\n", int(code));
            return 1;
        }
        if (renderer.renderTo(dir, "text") < 0) return 1;
    } else {
        std::printf("text sample skipped: %s cannot be read\n", tools::kSampleFontPath);
    }

    const tools::GraphBlob dynamic = tools::dynamicColorSample();
    VelnorathErrorCode code = renderer.load(dynamic.data(), dynamic.size());
    if (code != VelnorathSuccess) {
        std::fprintf(stderr, "dynamic colour sample refused, error code %d\n", int(code));
        return 1;
    }
    const float inputs[2][4] = {{0.1f, 0.6f, 0.9f, 1.0f}, {1.0f, 0.2f, 0.6f, 0.5f}};
    for (int i = 0; i < 2; ++i) {
        code = renderer.setInput(0, VelnorathTypeFloat4, inputs[i]);
        if (code != VelnorathSuccess) {
            std::fprintf(stderr, "dynamic colour input refused, error code %d\n", int(code));
            return 1;
        }
        if (renderer.renderTo(dir, "dynamic_color_" + std::to_string(i)) < 0) return 1;
    }
    return 0;
}

int renderFile(Renderer& renderer, const fs::path& dir, const char* path) {
    AlignedGraph file;
    if (!readGraphFile(path, &file)) {
        std::fprintf(stderr, "%s: cannot read the file\n", path);
        return 1;
    }
    const VelnorathErrorCode code = renderer.load(file.data, file.size);
    if (code != VelnorathSuccess) {
        std::fprintf(stderr, "%s: graph refused, error code %d\n", path, int(code));
        return 1;
    }
    return renderer.renderTo(dir, fs::path(path).stem().string()) < 0 ? 1 : 0;
}

void usage() { std::fprintf(stderr, "usage: velnorath-render [-o DIR] [GRAPH]\n"); }

}  // namespace

int main(int argc, char** argv) {
    printVersionAndFeatures();
    fs::path dir = "out";
    const char* graphPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (argv[i][0] != '-' && graphPath == nullptr) {
            graphPath = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create the directory: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    Renderer renderer;
    const VelnorathErrorCode code = renderer.open();
    if (code != VelnorathSuccess) {
        std::fprintf(stderr, "context refused, error code %d\n", int(code));
        return 1;
    }
    return graphPath != nullptr ? renderFile(renderer, dir, graphPath) : renderSamples(renderer, dir);
}
