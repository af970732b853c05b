// The render tool's command line: the options, their checks and the help text. Everything here is
// plain parsing, with no call into the engine, so the tool's test runs it directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnorath::tools {

// --set ID=v[,v,v,v] (the text after '=' is parsed once the input's type is known) or
// --input ID=FILE.
struct InputSetting {
    uint32_t id = 0;
    std::string text;
    bool fromFile = false;
    std::string option;  // the option as given, for messages
};

// --format NAME (every image output) or --format ID=NAME (the image output of that id).
struct FormatSetting {
    std::optional<uint32_t> outputId;
    uint32_t code = 0;
    std::string option;
};

struct RenderOptions {
    std::filesystem::path outputDir = "out";
    std::optional<std::string> graphPath;
    std::vector<InputSetting> inputs;  // in the order given; a later one overrides an earlier one
    std::vector<FormatSetting> formats;
    std::optional<uint32_t> maxLog2Width;  // --size, with maxLog2Height
    std::optional<uint32_t> maxLog2Height;
    std::optional<uint32_t> workers;
    bool mips = false;
    bool list = false;
    bool help = false;
};

// The options, or the first problem found in words the user can act on (error not empty).
struct ParsedCommandLine {
    RenderOptions options;
    std::string error;
};

// Arguments without the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// What --help prints.
std::string helpText();

// The processor selection of --workers: the first `workers` cores take part, the others are marked
// not to be used (a 1 byte).
void selectProcessors(uint32_t workers, uint8_t processors[32]);

// Output format names (rgba8, l16, bc3, ...) and their codes; formatName gives "0x.." for a code
// outside the table.
std::optional<uint32_t> formatCodeOf(std::string_view name);
std::string formatName(uint32_t code);
std::string formatNameList();

constexpr uint32_t kMaxWorkers = 32;       // the settings hold one byte per core for 32 cores
constexpr uint32_t kMaxNodeSideLog2 = 15;  // SetMaxNodeSize takes log2 sizes up to 15

}  // namespace velnorath::tools
