// The render tool run as a user runs it, for the tool's tests: each test gets a temporary folder,
// runs the tool with its output folder inside it (stdout and stderr together) and reads the PNG
// files back; the tests that only read the sample set share one run of it. stb_image's
// implementation is in render_tool_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "graph_builder/graph_builder.h"

namespace velnorath::render_tool_test {

struct ToolRun {
    int status;
    std::string output;
};

// The exit status of a finished run, or -1 when it did not exit normally.
inline int exitStatus(const ToolRun& run) {
    return run.status != -1 && WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

// Runs the tool with its output folder `out` (stdout and stderr together).
inline ToolRun runTool(const std::filesystem::path& out, const std::string& arguments) {
    const std::string command = std::string(VELNORATH_RENDER_TOOL) + " -o " + out.string() + " " + arguments + " 2>&1";
    ToolRun result{-1, {}};
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) != 0) result.output.append(buffer, n);
    result.status = pclose(pipe.release());
    return result;
}

// A run of the tool that several tests read and none writes to: the sample set takes seconds
// (minutes under the sanitizers), so it runs once. CTest runs it before the tests (the fixture
// render_sample_set of tests/CMakeLists.txt) into the folder `name` of the one that
// VELNORATH_SHARED_RUNS_DIR names, which then holds out/, output.txt and the exit code in status;
// without that the test program runs the tool itself, once, into a folder of its own.
class SharedRun {
public:
    SharedRun(const char* name, const std::string& arguments) {
        const char* runs = std::getenv("VELNORATH_SHARED_RUNS_DIR");
        if (runs != nullptr && *runs != 0) {
            const std::filesystem::path folder = std::filesystem::path(runs) / name;
            std::ifstream statusFile(folder / "status");
            int code = -1;
            if (statusFile >> code) {
                std::ifstream outputFile(folder / "output.txt", std::ios::binary);
                result_.output.assign(std::istreambuf_iterator<char>(outputFile), std::istreambuf_iterator<char>());
                // The wait status of a normal exit with that code.
                result_.status = code >= 0 && code < 256 ? code << 8 : -1;
                out_ = folder / "out";
                return;
            }
        }
        owned_ = std::filesystem::temp_directory_path() /
                 ("velnorath-render-" + std::string(name) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(owned_);
        std::filesystem::create_directories(owned_);
        out_ = owned_ / "out";
        result_ = runTool(out_, arguments);
    }
    ~SharedRun() {
        std::error_code ignored;
        if (!owned_.empty()) std::filesystem::remove_all(owned_, ignored);
    }
    SharedRun(const SharedRun&) = delete;
    SharedRun& operator=(const SharedRun&) = delete;

    const ToolRun& result() const { return result_; }
    // The folder the PNG files were written to.
    const std::filesystem::path& out() const { return out_; }

private:
    ToolRun result_{-1, {}};
    std::filesystem::path out_;
    std::filesystem::path owned_;
};

// The sample set as the tool renders it without arguments, and on one worker.
inline const SharedRun& sampleSet() {
    static const SharedRun run("sample-set", "");
    return run;
}
inline const SharedRun& sampleSetOnOneWorker() {
    static const SharedRun run("sample-set-one-worker", "--workers 1");
    return run;
}

class RenderToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a slash, which would make the folder a subfolder of one
        // that TearDown leaves behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = std::filesystem::temp_directory_path() / ("velnorath-render-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    ToolRun run(const std::string& arguments) const { return runTool(dir_ / "out", arguments); }

    void writeFile(const std::filesystem::path& path, const velnorath::tools::Bytes& bytes) const {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::filesystem::path dir_;
};

inline uint8_t toByte(float v) { return uint8_t(std::floor((v > 0 ? (v < 1 ? v : 1) : 0) * 255.0f + 0.5f)); }

// Every pixel of the PNG is the RGBA colour (each channel of the float colour rounded as the
// engine's Rgba8 working format does).
inline void expectUniformPng(const std::filesystem::path& path, int width, int height, const float colour[4]) {
    SCOPED_TRACE(path.string());
    int w = 0;
    int h = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &w, &h, &channels, 0), stbi_image_free);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    ASSERT_EQ(channels, 4);
    const uint8_t expected[4] = {toByte(colour[0]), toByte(colour[1]), toByte(colour[2]), toByte(colour[3])};
    for (int i = 0; i < w * h; ++i) {
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(pixels.get()[4 * i + k], expected[k]) << "pixel " << i << " channel " << k;
    }
}

// A PNG as stored (no channel conversion); width 0 when it cannot be read.
struct Png {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * channels; }
};

inline Png loadPng(const std::filesystem::path& path) {
    Png png;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &png.width, &png.height, &png.channels, 0),
                                                     stbi_image_free);
    if (!pixels) return Png{};
    png.pixels.assign(pixels.get(), pixels.get() + size_t(png.width) * png.height * png.channels);
    return png;
}

using Rgba = std::array<uint8_t, 4>;

inline Rgba rgbaAt(const Png& png, int x, int y) {
    const uint8_t* p = png.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace velnorath::render_tool_test
