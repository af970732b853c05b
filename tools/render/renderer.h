// The render tool's use of the engine: one context, one loaded graph at a time, its inputs set by
// id, its outputs listed or rendered synchronously with progress and timing, and the results
// written to files. Everything goes through the public C interface; the only thing done to a
// graph's bytes is the rewrite of its output records' format words that --format and --mips ask
// for, made on the tool's own copy once the engine has accepted the graph as it came.
#pragma once

#include <velnorath/velnorath.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "render/command_line.h"
#include "render/host_files.h"
#include "render/render_report.h"

namespace velnorath::tools {

// How a step ended: done, failed on a file or in the engine (exit status 1), or refused because of
// what the command line asked (exit status 2). The message has been printed.
enum class Outcome { Done, Failed, BadCommandLine };

struct RendererSettings {
    std::optional<uint32_t> maxLog2Width;  // SetMaxNodeSize, with maxLog2Height
    std::optional<uint32_t> maxLog2Height;
    std::optional<uint32_t> workers;
    bool mips = false;
    std::vector<FormatSetting> formats;
    bool terminal = false;    // progress rewritten in place
    bool keepImages = false;  // level 0 of each image output is kept for keptImages()
};

// Level 0 of an image output as it was written to its PNG file.
struct KeptImage {
    uint32_t id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

class Renderer {
public:
    explicit Renderer(RendererSettings settings) : settings_(std::move(settings)) {}
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The context, with the progress and output-ready callbacks installed.
    VelnorathErrorCode open();

    // Loads a compiled graph (copied), `name` naming it in messages, with the format, mip and size
    // settings applied.
    Outcome load(const uint8_t* bytes, uint64_t size, const std::string& name);

    // Sets an input by index, as the samples do.
    VelnorathErrorCode setInput(uint32_t input, VelnorathValueType type, const void* value);

    // Sets the inputs --set and --input name by id, in order.
    Outcome applyInputs(const std::vector<InputSetting>& inputs);

    // Runs the engine until the queued input values are applied (nothing is rendered).
    Outcome applyQueuedInputs();

    // Prints the graph's inputs and outputs.
    Outcome list();

    // Renders every output and writes each image output as DIR/<stem>.png, or DIR/<stem>_<id>.png
    // when the graph has several; prints the numeric ones and the timing table. Returns the number
    // of files written (levels above 0 not counted), or -1 after an error.
    int renderTo(const std::filesystem::path& dir, const std::string& stem);

    // With keepImages, the image outputs of the last renderTo, in output order.
    const std::vector<KeptImage>& keptImages() const { return kept_; }

private:
    struct Output {
        uint32_t index;
        VelnorathOutputDesc desc;
    };

    static void onProgress(VelnorathHandle* handle, uint32_t current, uint32_t end);
    static void onOutputReady(VelnorathHandle* handle, uint32_t outputIndex, uint64_t userData);
    static Renderer* fromHandle(VelnorathHandle* handle);

    VelnorathErrorCode initHandle();
    void releaseHandle();
    bool describeOutputs(std::vector<Output>* outputs);
    Outcome rewriteOutputFormats();
    Outcome applyInput(const InputSetting& setting);
    bool findInput(uint32_t id, uint32_t* index, VelnorathInputDesc* desc);
    std::string inputIdList();
    // An image output between its delivery and its report: the texture, where its files go and,
    // once written, the first file that failed and the kept pixels.
    struct PendingImage {
        uint32_t id = 0;
        std::string name;
        std::filesystem::path path;
        VelnorathTextureRecord texture{};
        uint32_t written = 0;  // levels to write
        bool released = false;
        std::filesystem::path failed;
        KeptImage kept;
    };
    bool takeImageOutput(const std::filesystem::path& dir, const std::string& name, const Output& output,
                         PendingImage* pending);
    // Writes the files of one pending image; touches nothing else, so several run at once.
    void writePendingImage(PendingImage* pending) const;
    // Releases the texture, then reports the files or the failure.
    bool finishImageOutput(PendingImage* pending, TimingRow* row);
    bool printNumericOutput(const Output& output);
    void fail(const std::string& message) const;

    RendererSettings settings_;
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    GraphBlob graph_;
    std::string name_;
    // The images fed to image inputs, kept until the graph is released (the engine reads them then).
    std::vector<std::unique_ptr<HostImage>> images_;
    // While a render runs: its progress display and the time each output became ready.
    ProgressDisplay* progress_ = nullptr;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> readyTimes_;
    std::vector<KeptImage> kept_;
};

// "error code 2, BadDataHeader".
std::string errorCodeText(VelnorathErrorCode code);

}  // namespace velnorath::tools
