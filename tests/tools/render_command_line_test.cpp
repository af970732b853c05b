// The render tool's parts that need no engine, run directly: the command line and its refusals,
// input values by type, the progress display fed the numbers the engine's progress callback gives,
// the timing table, and the reading of the user's files (graphs, fonts and images, 16-bit PNGs
// included).
#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

// A private stb_image_write for the PNG files written here.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/command_line.h"
#include "render/host_files.h"
#include "render/input_values.h"
#include "render/render_report.h"

namespace {

namespace fs = std::filesystem;
namespace tools = velnorath::tools;

// The exact bits of a float, so that a comparison tells -0 from 0 and one denormal from the next:
// 0.5 gives 0x3F000000.
uint32_t bitsOf(float v) {
    uint32_t word = 0;
    std::memcpy(&word, &v, 4);
    return word;
}

// Takes a vector so that a braced list of strings converts at the call; {} is an empty command
// line.
tools::ParsedCommandLine parse(const std::vector<std::string>& arguments) { return tools::parseCommandLine(arguments); }

TEST(RenderCommandLineTest, ParsesEveryOption) {
    // Values come in both spellings, as the next argument (--set 3=0.5,1) and joined by '='
    // (--input=4=photo.png). In the joined form the first '=' ends the option's name and the
    // second parts the id from the file.
    const tools::ParsedCommandLine parsed =
        parse({"-o", "folder", "--set", "3=0.5,1", "--input=4=photo.png", "--size", "512x64", "--workers=3", "--format",
               "bc3", "--format", "2=L16", "--mips", "--list", "my.graph"});
    ASSERT_EQ(parsed.error, "");
    const tools::RenderOptions& o = parsed.options;
    EXPECT_EQ(o.outputDir, "folder");
    EXPECT_EQ(o.graphPath, "my.graph");
    // --set and --input share one list in command line order, told apart by fromFile. The size is
    // asserted first because the elements are indexed right after.
    ASSERT_EQ(o.inputs.size(), 2u);
    EXPECT_EQ(o.inputs[0].id, 3u);
    EXPECT_EQ(o.inputs[0].text, "0.5,1");
    EXPECT_FALSE(o.inputs[0].fromFile);
    EXPECT_EQ(o.inputs[1].id, 4u);
    EXPECT_EQ(o.inputs[1].text, "photo.png");
    EXPECT_TRUE(o.inputs[1].fromFile);
    // Sizes are kept as base-two logarithms: 512 is 2^9 and 64 is 2^6.
    EXPECT_EQ(o.maxLog2Width, 9u);
    EXPECT_EQ(o.maxLog2Height, 6u);
    EXPECT_EQ(o.workers, 3u);
    ASSERT_EQ(o.formats.size(), 2u);
    // A format without an id carries no outputId. 2=L16 is bound to output 2, and its upper-case
    // name is accepted.
    EXPECT_FALSE(o.formats[0].outputId.has_value());
    EXPECT_EQ(o.formats[0].code, uint32_t(VelnorathFormatBc3));
    EXPECT_EQ(o.formats[1].outputId, 2u);
    EXPECT_EQ(o.formats[1].code, uint32_t(VelnorathFormatL16));
    EXPECT_TRUE(o.mips);
    EXPECT_TRUE(o.list);
    EXPECT_FALSE(o.help);

    // Defaults; one size for both sides; after "--" a name may start with '-'.
    const tools::ParsedCommandLine plain = parse({"--size", "1", "--", "-odd.graph"});
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.options.outputDir, "out");
    EXPECT_EQ(plain.options.graphPath, "-odd.graph");
    // Size 1 is 2^0, so 0 is a real size here and not a sign that the option is absent.
    EXPECT_EQ(plain.options.maxLog2Width, 0u);
    EXPECT_EQ(plain.options.maxLog2Height, 0u);
    // Without --workers the count stays unset, which callers can tell from a number that was asked
    // for.
    EXPECT_FALSE(plain.options.workers.has_value());
    // The upper limits themselves are accepted: 32768 is 2^15, and 32 is the largest worker count.
    EXPECT_EQ(parse({"--size", "32768"}).options.maxLog2Width, 15u);
    EXPECT_EQ(parse({"--workers", "32"}).options.workers, 32u);
    // A line without a GRAPH is not a parse error by itself; the refusals below concern options
    // that need one.
    EXPECT_EQ(parse({}).error, "");
}

TEST(RenderCommandLineTest, RefusesBadLinesInWords) {
    // Each message is matched in part, so the text around it may change. Several values sit just
    // outside a limit: 4294967296 is 2^32, one more than a 32-bit id holds, and 65536 is a power
    // of two but one step above 32768. The last three lines are well formed and refused only
    // because an id means nothing without a GRAPH.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"-x"}, "unknown option -x"},
        {{"-o"}, "-o needs a value: -o DIR"},
        {{"-o", ""}, "the folder name is empty"},
        {{"g.graph", "--set"}, "--set needs a value"},
        {{"a.graph", "b.graph"}, "two graphs given (a.graph and b.graph)"},
        {{"--mips=1"}, "--mips takes no value"},
        {{"g.graph", "--set", "3"}, "--set 3: expected ID=v[,v,v,v]"},
        {{"g.graph", "--set", "x=1"}, "--set x=1: expected ID=v[,v,v,v]"},
        {{"g.graph", "--set", "-1=1"}, "--set -1=1: expected ID"},
        {{"g.graph", "--set", "4294967296=1"}, "expected ID"},
        {{"g.graph", "--set", "3="}, "--set 3=: no value after '='"},
        {{"g.graph", "--input", "3"}, "--input 3: expected ID=FILE"},
        {{"g.graph", "--input", "3="}, "no file after '='"},
        {{"--size", "1000"}, "--size 1000: a size is N or WxH, each side a power of two from 1 to 32768"},
        {{"--size", "0"}, "a power of two"},
        {{"--size", "65536"}, "a power of two"},
        {{"--size", "64x"}, "a power of two"},
        {{"--size", "x64"}, "a power of two"},
        {{"--size", "-64"}, "a power of two"},
        {{"--size", "64x48"}, "a power of two"},
        {{"--workers", "0"}, "--workers 0: the worker count is a whole number from 1 to 32"},
        {{"--workers", "33"}, "from 1 to 32"},
        {{"--workers", "2.5"}, "from 1 to 32"},
        {{"--workers", " 4"}, "from 1 to 32"},
        {{"--workers", "99999999999999999999999"}, "from 1 to 32"},
        {{"--format", "bc7"}, "--format bc7: unknown format 'bc7'; the formats are rgba8, l8"},
        {{"--format", "jpeg"}, "unknown format 'jpeg'"},
        {{"g.graph", "--format", "x=bc1"}, "expected NAME or ID=NAME"},
        {{"g.graph", "--format", "1=bc9"}, "unknown format 'bc9'"},
        {{"--set", "3=1"}, "--set 3=1: inputs are set on a GRAPH"},
        {{"--input", "3=a.png"}, "--input 3=a.png: inputs are set on a GRAPH"},
        {{"--format", "1=bc1"}, "--format 1=bc1: an output id needs a GRAPH"},
    };
    for (const auto& c : cases) {
        // Brackets around each argument make an empty one visible as [] and a leading blank as [
        // 4] when a case fails.
        std::string line;
        for (const std::string& a : c.arguments) line += "[" + a + "]";
        SCOPED_TRACE(line);
        const tools::ParsedCommandLine parsed = parse(c.arguments);
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
        // A mistake is reported as an error and must not turn into a request for help.
        EXPECT_FALSE(parsed.options.help);
    }
}

TEST(RenderCommandLineTest, HelpWinsOverMistakesButNotAfterTheEnd) {
    // Both mistakes stand before -h, so a parser that gave up at the first one would miss the
    // request for help.
    EXPECT_TRUE(parse({"--bogus", "--workers", "0", "-h"}).options.help);
    EXPECT_TRUE(parse({"--help"}).options.help);
    // After "--" the same word is a graph name, even though it is spelled like an option.
    const tools::ParsedCommandLine after = parse({"--", "--help"});
    EXPECT_FALSE(after.options.help);
    EXPECT_EQ(after.options.graphPath, "--help");

    // The help names every option and every format.
    const std::string help = tools::helpText();
    for (const char* named : {"-o DIR", "--set ID=v[,v,v,v]", "--input ID=FILE", "--size N", "--size WxH",
                              "--workers N", "--format NAME", "--format ID=NAME", "--mips", "--list", "--help",
                              "progress", "timing table", "milliseconds", "megapixels per second", "exit status"}) {
        EXPECT_NE(help.find(named), std::string::npos) << named;
    }
    // The comma is part of the search: without it rgba16 would be found inside rgba16f. bc5 ends
    // the list, hence its line break, and the blank added below makes the match begin at the start
    // of a name.
    for (const char* format : {"rgba8,", "l8,", "rgba16,", "l16,", "rgba32f,", "l32f,", "rgba16f,", "l16f,", "bc1,",
                               "bc2,", "bc3,", "bc4,", "bc5\n"}) {
        EXPECT_NE(help.find(std::string(" ") + format), std::string::npos) << format;
    }
    // Every line fits a terminal.
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        // The length leaves out the line break, and a failure prints the line that is too long.
        EXPECT_LE(end - start, 96u) << help.substr(start, end - start);
    }
}

TEST(RenderCommandLineTest, WorkersSelectTheFirstCores) {
    for (uint32_t workers : {1u, 5u, 32u}) {
        uint8_t processors[32];
        // Neither 0 nor 1, so an entry that selectProcessors leaves unwritten fails whichever of
        // the two is expected.
        std::memset(processors, 0xAA, sizeof(processors));
        tools::selectProcessors(workers, processors);
        // A 0 selects the core and a 1 leaves it out: with 5 workers, entries 0 to 4 are 0 and
        // entries 5 to 31 are 1.
        for (uint32_t core = 0; core < 32; ++core) EXPECT_EQ(processors[core], core < workers ? 0 : 1) << core;
    }
}

TEST(RenderCommandLineTest, FormatNamesAndCodes) {
    // Each pair is checked in both directions, so the names stand here exactly as formatName
    // prints them, in lower case.
    const struct {
        const char* name;
        uint32_t code;
    } cases[] = {{"rgba8", 0x00}, {"l8", 0x0C},      {"rgba16", 0x10}, {"l16", 0x1C}, {"rgba32f", 0x40},
                 {"l32f", 0x4C},  {"rgba16f", 0x50}, {"l16f", 0x5C},   {"bc1", 0x01}, {"bc2", 0x05},
                 {"bc3", 0x0D},   {"bc4", 0x19},     {"bc5", 0x15}};
    for (const auto& c : cases) {
        EXPECT_EQ(tools::formatCodeOf(c.name), c.code) << c.name;
        EXPECT_EQ(tools::formatName(c.code), c.name);
    }
    // Reading a name ignores case. The start of a name, such as rgba, is not enough to select a
    // format.
    EXPECT_EQ(tools::formatCodeOf("BC5"), 0x15u);
    EXPECT_FALSE(tools::formatCodeOf("").has_value());
    EXPECT_FALSE(tools::formatCodeOf("rgba").has_value());
    // The second codes of Bc2 and Bc3, a code read after masking with 0x5F, and one outside the table.
    EXPECT_EQ(tools::formatName(0x09), "bc2");
    EXPECT_EQ(tools::formatName(0x11), "bc3");
    // 0xA1 & 0x5F is 0x01, the code of bc1.
    EXPECT_EQ(tools::formatName(0xA1), "bc1");
    // The mask leaves 0x1F as it is; a code without a name is printed in hexadecimal instead of
    // failing.
    EXPECT_EQ(tools::formatName(0x1F), "0x1f");
}

// ---- Input values ----------------------------------------------------------------------------

TEST(RenderInputValuesTest, ParsesEachTypesWords) {
    // The expected words are bit patterns, with integers in two's complement: -7 is 0xFFFFFFF9.
    // Decimal integers keep to the signed range, while a hexadecimal one may use all 32 bits, so
    // 0xFFFFFFFF is accepted. Blanks around a component and a leading plus are allowed.
    const struct {
        uint32_t type;
        const char* text;
        std::vector<uint32_t> words;
    } cases[] = {
        {VelnorathTypeFloat, "0.5", {bitsOf(0.5f)}},
        {VelnorathTypeFloat, "+2", {bitsOf(2.0f)}},
        {VelnorathTypeFloat, "-0", {bitsOf(-0.0f)}},
        {VelnorathTypeFloat, "1e-45", {1u}},  // the smallest denormal
        {VelnorathTypeFloat, "1e-50", {0u}},  // an underflow: a value all the same
        {VelnorathTypeFloat2, " 1 , -2.25 ", {bitsOf(1.0f), bitsOf(-2.25f)}},
        {VelnorathTypeFloat3, "0.1,0.2,3e2", {bitsOf(0.1f), bitsOf(0.2f), bitsOf(300.0f)}},
        {VelnorathTypeFloat4, "1,2,3,4", {bitsOf(1.0f), bitsOf(2.0f), bitsOf(3.0f), bitsOf(4.0f)}},
        {VelnorathTypeInt, "-7", {uint32_t(-7)}},
        {VelnorathTypeInt, "2147483647", {0x7FFFFFFFu}},
        {VelnorathTypeInt, "-2147483648", {0x80000000u}},
        {VelnorathTypeInt2, "0x10,+3", {16u, 3u}},
        {VelnorathTypeInt3, "0xFFFFFFFF,0,1", {0xFFFFFFFFu, 0u, 1u}},
        {VelnorathTypeInt4, "1,2,3,-4", {1u, 2u, 3u, uint32_t(-4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tools::valueTypeName(c.type)) + " " + c.text);
        // A marker in all four words, so that the last loop can see which of them the parser
        // wrote.
        uint32_t words[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        std::string error;
        ASSERT_TRUE(tools::parseInputValue(c.text, c.type, words, &error)) << error;
        EXPECT_EQ(std::vector<uint32_t>(words, words + c.words.size()), c.words);
        // Words past the type's own must stay untouched: a float2 fills words 0 and 1 and leaves 2
        // and 3 alone.
        for (size_t k = c.words.size(); k < 4; ++k) EXPECT_EQ(words[k], 0xDEADBEEFu) << "word " << k;
    }
}

TEST(RenderInputValuesTest, RefusesValuesThatDoNotFitTheType) {
    // The comma in "1," opens a second, empty component, so the count suits float2 and the refusal
    // is about ''. 1e39 is above the largest float, about 3.4e38: overflow is refused although
    // underflow to 0 is accepted. The integer cases lie one past each end of the signed range, and
    // 0x100000000 needs 33 bits.
    const struct {
        uint32_t type;
        const char* text;
        const char* says;
    } cases[] = {
        {VelnorathTypeFloat3, "1,2", "a float3 input takes 3 values, not 2"},
        {VelnorathTypeFloat, "1,2", "a float input takes 1 value, not 2"},
        {VelnorathTypeFloat4, "1,2,3,4,5", "takes 4 values, not 5"},
        {VelnorathTypeFloat2, "1,", "'' is not a finite number"},
        {VelnorathTypeFloat, "abc", "'abc' is not a finite number"},
        {VelnorathTypeFloat, "1.5x", "'1.5x' is not a finite number"},
        {VelnorathTypeFloat, "nan", "not a finite number"},
        {VelnorathTypeFloat, "inf", "not a finite number"},
        {VelnorathTypeFloat, "1e39", "not a finite number"},
        {VelnorathTypeFloat, "++1", "not a finite number"},
        {VelnorathTypeInt, "1.5", "'1.5' is not a whole number that fits 32 bits"},
        {VelnorathTypeInt, "2147483648", "not a whole number"},
        {VelnorathTypeInt, "-2147483649", "not a whole number"},
        {VelnorathTypeInt, "0x100000000", "not a whole number"},
        {VelnorathTypeInt, "0x", "not a whole number"},
        {VelnorathTypeInt2, "1, two", "'two' is not a whole number"},
        {VelnorathTypeImage, "1", "it is an image input: give it a file with --input ID=FILE"},
        {VelnorathTypeFont, "1", "it is a font input: give it a file"},
        {VelnorathTypePointer, "1", "it is a pointer input, which the tool cannot set"},
        {11, "1", "it is a type 11 input, which the tool cannot set"},
    };
    for (const auto& c : cases) {
        // The type belongs in the trace because the same text, such as "1" or "1,2", is tried
        // under several types.
        SCOPED_TRACE(std::string(tools::valueTypeName(c.type)) + " " + c.text);
        uint32_t words[4] = {};
        std::string error;
        // Only the result and the message are checked; what a refused value leaves in words is not
        // fixed here.
        EXPECT_FALSE(tools::parseInputValue(c.text, c.type, words, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RenderInputValuesTest, PrintsWordsThatReadBack) {
    // Values whose shortest exact text differs in length: 0.1 needs one digit, while the smallest
    // normal float needs eight to read back to the same bits.
    const uint32_t floats[4] = {bitsOf(0.1f), bitsOf(-2.0f), bitsOf(1e10f), bitsOf(1.17549435e-38f)};
    const std::string text = tools::formatValueWords(VelnorathTypeFloat4, floats);
    EXPECT_EQ(text, "0.1, -2, 1e+10, 1.1754944e-38");
    uint32_t back[4] = {};
    std::string error;
    ASSERT_TRUE(tools::parseInputValue(text, VelnorathTypeFloat4, back, &error)) << error;
    // Compared as words, so a float that comes back one bit off fails.
    EXPECT_EQ(std::vector<uint32_t>(back, back + 4), std::vector<uint32_t>(floats, floats + 4));
    // Integer words are printed as signed: 0x80000000 comes out as -2147483648.
    const uint32_t ints[3] = {uint32_t(-5), 0x7FFFFFFF, 0x80000000};
    EXPECT_EQ(tools::formatValueWords(VelnorathTypeInt3, ints), "-5, 2147483647, -2147483648");
    // An image input has no value words, so its text is empty and the words passed in do not
    // matter.
    EXPECT_EQ(tools::formatValueWords(VelnorathTypeImage, ints), "");
}

// ---- Progress and timing -----------------------------------------------------------------------

// What a ProgressDisplay writes, collected in memory.
class Captured {
public:
    Captured() : file_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        // The stream is closed before the buffer is freed, because closing may still write to it.
        // The memory that open_memstream allocates belongs to the caller, hence the free.
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // buffer_ and size_ are only up to date after a flush or a close, so reading them without
        // this could miss the latest output.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    // buffer_ and size_ must stay declared before file_. Members are initialised in this order,
    // and open_memstream receives the addresses of both; declared later, they would be reset to
    // null and 0 after the stream was opened.
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// The numbers a job over `nodes` needed nodes gives before its steps: the range shrinks from its
// start, the scan stays at its first node, and the last step sees an empty range (both numbers
// then below zero as 32-bit values).
std::vector<std::pair<uint32_t, uint32_t>> engineProgress(uint32_t nodes) {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    // The pairs run from (0, nodes) down to (0, 1), so the nodes done at each call are nodes -
    // left.
    for (uint32_t left = nodes; left > 0; --left) calls.push_back({0, left});
    // Unsigned subtraction wraps, which gives the negative numbers as 32-bit words: for 20 nodes
    // the pair is 0xFFFFFFFF and 0xFFFFFFEC, that is -1 and -20.
    calls.push_back({uint32_t(0) - 1, uint32_t(0) - nodes});
    return calls;
}

TEST(RenderProgressTest, PlainLinesAtEachTenth) {
    Captured out;
    tools::ProgressDisplay progress(out.file(), false, "floor");
    for (const auto& [current, end] : engineProgress(20)) progress.update(current, end);
    progress.finish();
    std::string expected;
    // Each of the 21 updates adds 5%, so only every second one reaches a new tenth. Eleven lines
    // are expected, from 0 to 20 in steps of 2, and the odd counts print nothing.
    for (int done = 0; done <= 20; done += 2) {
        expected += "floor: " + std::to_string(done) + " of 20 nodes (" + std::to_string(done * 5) + "%)\n";
    }
    EXPECT_EQ(out.text(), expected);
}

TEST(RenderProgressTest, OneLineRewrittenOnATerminal) {
    Captured out;
    tools::ProgressDisplay progress(out.file(), true, "floor");
    for (const auto& [current, end] : engineProgress(3)) progress.update(current, end);
    progress.finish();
    // Percentages are rounded down: 1 of 3 is 33 and 2 of 3 is 66. Each rewrite returns to the
    // start of the line, and the escape sequence after the text clears what a longer one left
    // behind. The last update already shows 100%, so finish adds only the line break.
    EXPECT_EQ(out.text(),
              "\rfloor: 0 of 3 nodes (0%)\033[K\rfloor: 1 of 3 nodes (33%)\033[K\rfloor: 2 of 3 nodes (66%)\033[K"
              "\rfloor: 3 of 3 nodes (100%)\033[K\n");

    // More steps than percents: one rewrite per percent.
    Captured many;
    tools::ProgressDisplay large(many.file(), true, "big");
    for (const auto& [current, end] : engineProgress(1000)) large.update(current, end);
    large.finish();
    const std::string text = many.text();
    // The percents 0 to 100 are 101 values, so 1001 updates come down to 101 rewrites, about one
    // for every ten nodes.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 101);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // The last rewrite must show the full count, not the count at which an earlier percent was
    // reached.
    EXPECT_TRUE(text.ends_with("\rbig: 1000 of 1000 nodes (100%)\033[K\n")) << text.substr(text.size() - 40);
}

TEST(RenderProgressTest, FinishCompletesAndARangeThatGrowsRaisesTheTotal) {
    // A job that ends without a last step at an empty range still ends at 100%.
    Captured out;
    tools::ProgressDisplay progress(out.file(), false, "job");
    // The first range sets the total to 4, so a range of 2 in the next call means that 2 of 4 are
    // done.
    progress.update(0, 4);
    progress.update(0, 2);
    progress.update(0, 6);  // eviction: nodes are needed again
    // The range of 6 exceeded the old total, so 6 became the total and the count fell back to 0. A
    // range of 3 now means 3 of 6.
    progress.update(0, 3);
    // Three nodes are still open at this point, so finish itself writes the line for 6 of 6.
    progress.finish();
    EXPECT_EQ(out.text(),
              "job: 0 of 4 nodes (0%)\njob: 2 of 4 nodes (50%)\njob: 0 of 6 nodes (0%)\njob: 3 of 6 nodes (50%)\n"
              "job: 6 of 6 nodes (100%)\n");

    // No progress call, no line; a job whose only step sees an empty range is complete.
    Captured none;
    tools::ProgressDisplay silent(none.file(), true, "none");
    // Even in terminal mode, finish writes no line break when no update came before it.
    silent.finish();
    EXPECT_EQ(none.text(), "");
    Captured empty;
    tools::ProgressDisplay cached(empty.file(), false, "cached");
    // With both numbers below zero on the first call nothing was needed: the total is 0, and the
    // display must give 100% without dividing by it. The finish that follows adds no second line.
    cached.update(uint32_t(-3), uint32_t(-5));
    cached.finish();
    EXPECT_EQ(empty.text(), "cached: 0 of 0 nodes (100%)\n");
}

TEST(RenderTimingTableTest, RowsTotalAndThroughput) {
    std::vector<tools::TimingRow> rows(3);
    // 1048576 pixels in 2 ms are 524.288 million per second, shown as 524.3.
    rows[0] = {1, true, "rgba8", 1024, 1024, 1, 1024 * 1024, 2.0};
    rows[1] = {2, true, "bc5", 256, 128, 9, 43690, -1.0};  // not timed
    // A negative time marks a row without a measurement: both its time and its throughput become
    // dashes.
    rows[2] = {7, false, "float3", 0, 0, 0, 0, 0.25};
    // The total time is an argument of its own and not the sum of the rows, which would be 2.25
    // ms. The pixels are summed over the rows, the untimed one included: (1048576 + 43690) / 4 ms
    // gives 273.1. The float3 row is no image, so its size and levels are dashes.
    const std::string table = tools::formatTimingTable(rows, 4.0);
    EXPECT_EQ(table,
              "  output   size          format   levels          ms      Mpx/s\n"
              "  1        1024 x 1024   rgba8         1       2.000      524.3\n"
              "  2        256 x 128     bc5           9           -          -\n"
              "  7        -             float3        -       0.250          -\n"
              "  total                                        4.000      273.1\n");
    // A time of zero gives no throughput rather than a division by zero.
    rows.resize(1);
    rows[0].milliseconds = 0.0;
    // The match runs on into the total line, which ties the dash to the end of the row above it.
    EXPECT_NE(tools::formatTimingTable(rows, 0.0).find("0.000          -\n  total"), std::string::npos);
}

// ---- The user's files --------------------------------------------------------------------------

class RenderHostFilesTest : public ::testing::Test {
protected:
    // The test's name and the process id keep tests that run at the same time out of each other's
    // folders. Leftovers under the same name are removed first, because process ids come round
    // again.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velnorath-host-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Binary mode and an explicit length keep the bytes as given, zeros included; an empty vector
    // makes an empty file.
    void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::path dir_;
};

TEST_F(RenderHostFilesTest, ReadsRegularFilesWithinTheirLimit) {
    const std::vector<uint8_t> bytes(70000, 0x5A);  // more than one read chunk
    write(dir_ / "data", bytes);
    std::vector<uint8_t> read;
    std::string error;
    // The limit is inclusive: 70000 bytes pass a limit of 70000, and the same file is refused
    // below at 69999.
    ASSERT_TRUE(tools::readWholeFile((dir_ / "data").string(), 70000, &read, &error)) << error;
    EXPECT_EQ(read, bytes);
    write(dir_ / "empty", {});
    // read still holds the 70000 bytes of the first file, so an empty result shows that the call
    // replaces the old contents.
    ASSERT_TRUE(tools::readWholeFile((dir_ / "empty").string(), 0, &read, &error)) << error;
    EXPECT_TRUE(read.empty());

    const struct {
        fs::path path;
        uint64_t limit;
        const char* says;
    } refused[] = {
        {dir_ / "data", 69999, "larger than 69999 bytes"},
        {dir_, 1 << 20, "not a regular file"},
        {"/dev/zero", 1 << 20, "not a regular file"},  // a read that would never end
        {dir_ / "missing", 1 << 20, "No such file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.string());
        std::string why;
        // The refusal must come with its reason, so each case gets a fresh string and no earlier
        // message can satisfy the check.
        EXPECT_FALSE(tools::readWholeFile(c.path.string(), c.limit, &read, &why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// A PNG of 16-bit samples (stb_image_write writes 8-bit ones only): colour type 6 (RGBA) or 0
// (gray), one stored deflate block, rows with filter 0, samples big-endian.
std::vector<uint8_t> png16(uint32_t width, uint32_t height, uint8_t colourType, const std::vector<uint16_t>& samples) {
    // The CRC-32 that PNG uses, taken bit by bit from the low end. 0u - (crc & 1) is all ones when
    // the low bit is set and 0 otherwise, so the polynomial is applied without a branch.
    const auto crc32 = [](const uint8_t* p, size_t n) {
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    };
    // Most significant byte first, as PNG stores its numbers: a width of 5 becomes 00 00 00 05.
    const auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length counts the data alone, while the checksum covers the type and the data; body
    // joins these two so that one call can sum them. The type is copied as four characters without
    // its terminator.
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(png, uint32_t(data.size()));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        be32(png, crc32(body.data(), body.size()));
    };
    std::vector<uint8_t> header;
    be32(header, width);
    be32(header, height);
    // Bit depth 16 and the colour type, then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {16, colourType, 0, 0, 0});
    chunk("IHDR", header);
    const uint32_t channels = colourType == 6 ? 4 : 1;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Every row starts with its filter byte; 0 means that the samples follow unchanged. A row
        // of 5 RGBA pixels takes 1 + 5 * 4 * 2 = 41 bytes, so three rows make 123.
        raw.push_back(0);
        for (uint32_t i = 0; i < width * channels; ++i) {
            const uint16_t v = samples[y * width * channels + i];
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
    }
    uint32_t a = 1, b = 0;  // Adler-32 of the raw rows
    for (uint8_t byte : raw) {
        // a starts at 1 and b adds up the successive values of a, so the sum depends on the order
        // of the bytes as well as on their values.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // Two bytes of zlib header, then 0x01 for a final stored block, then the length and its
    // complement, low byte first: 123 bytes give 7B 00 84 FF. The length field has 16 bits, so raw
    // must stay below 65536 bytes for this single block.
    std::vector<uint8_t> zlib = {0x78,
                                 0x01,
                                 0x01,
                                 uint8_t(raw.size()),
                                 uint8_t(raw.size() >> 8),
                                 uint8_t(~raw.size()),
                                 uint8_t(~raw.size() >> 8)};
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    // The checksum closes the stream with b in the upper half, and high byte first, unlike the
    // block length.
    be32(zlib, (b << 16) | a);
    chunk("IDAT", zlib);
    chunk("IEND", {});
    return png;
}

TEST_F(RenderHostFilesTest, ImagesBecomeRgbaRecords) {
    // 8-bit RGBA and gray PNGs give Rgba8 rows; gray is spread to RGB with an opaque alpha.
    constexpr int kWidth = 5, kHeight = 3;
    std::vector<uint8_t> rgba(kWidth * kHeight * 4), gray(kWidth * kHeight);
    // 37 is odd, so the 60 bytes all differ modulo 256 and a swapped channel or a shifted row
    // shows. Alpha varies too.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + 11);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 17);
    ASSERT_NE(stbi_write_png((dir_ / "rgba.png").c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4), 0);
    ASSERT_NE(stbi_write_png((dir_ / "gray.png").c_str(), kWidth, kHeight, 1, gray.data(), kWidth), 0);
    std::vector<uint8_t> grayAsRgba;
    for (uint8_t v : gray) grayAsRgba.insert(grayAsRgba.end(), {v, v, v, 255});

    // 16-bit PNGs give Rgba16 rows with every bit of the samples.
    std::vector<uint16_t> wide(kWidth * kHeight * 4), wideGray(kWidth * kHeight);
    // High and low bytes carry different values, so a lost low byte or a wrong byte order shows:
    // sample 1 is 4099 + 257 + 7 = 4363, or 0x110B.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(i * 4099 + 0x0101 * (i & 1) + 7);
    // Falls from 65535 to 65535 - 14 * 3001 = 23521, so it starts at the maximum and does not
    // wrap.
    for (size_t i = 0; i < wideGray.size(); ++i) wideGray[i] = uint16_t(0xFFFF - i * 3001);
    write(dir_ / "rgba16.png", png16(kWidth, kHeight, 6, wide));
    write(dir_ / "gray16.png", png16(kWidth, kHeight, 0, wideGray));
    std::vector<uint16_t> wideGrayAsRgba;
    for (uint16_t v : wideGray) wideGrayAsRgba.insert(wideGrayAsRgba.end(), {v, v, v, 0xFFFF});

    // The expected pixels are held as bytes so that one comparison serves both depths. The 16-bit
    // ones are in the host's byte order, although the PNG stores them high byte first.
    const struct {
        const char* name;
        uint8_t format;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"rgba.png", VelnorathFormatRgba8, rgba},
        {"gray.png", VelnorathFormatRgba8, grayAsRgba},
        {"rgba16.png", VelnorathFormatRgba16,
         std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(wide.data()),
                              reinterpret_cast<const uint8_t*>(wide.data() + wide.size()))},
        {"gray16.png", VelnorathFormatRgba16,
         std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(wideGrayAsRgba.data()),
                              reinterpret_cast<const uint8_t*>(wideGrayAsRgba.data() + wideGrayAsRgba.size()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools::HostImage image;
        std::string error;
        ASSERT_TRUE(tools::loadHostImage((dir_ / c.name).string(), &image, &error)) << error;
        // The record points at the memory that image.pixels owns, so it can be used only while
        // image keeps it.
        EXPECT_EQ(image.record.pixels, image.pixels.get());
        EXPECT_EQ(image.record.width, uint32_t(kWidth));
        EXPECT_EQ(image.record.height, uint32_t(kHeight));
        EXPECT_EQ(image.record.format, c.format);
        EXPECT_EQ(image.record.channelOrder, 0xE4);
        EXPECT_EQ(image.record.mipCount, 1);
        const auto* pixels = static_cast<const uint8_t*>(image.record.pixels);
        // The length comes from the expected pixels, 60 bytes for 8-bit and 120 for 16-bit images,
        // and the rows must follow each other without padding.
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + c.pixels.size()), c.pixels);
    }

    // What is not an image is refused with stb_image's reason; a folder is not read at all.
    write(dir_ / "text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // Half of the 191 bytes still holds the signature and the whole header, 33 bytes together, and
    // ends inside the pixel data. The file is therefore recognised as a PNG and must fail while it
    // is decoded.
    std::vector<uint8_t> truncated = png16(kWidth, kHeight, 6, wide);
    truncated.resize(truncated.size() / 2);
    write(dir_ / "truncated.png", truncated);
    for (const fs::path& path : {dir_ / "text.png", dir_ / "truncated.png", dir_ / "missing.png", dir_}) {
        SCOPED_TRACE(path.string());
        tools::HostImage image;
        std::string error;
        EXPECT_FALSE(tools::loadHostImage(path.string(), &image, &error));
        EXPECT_FALSE(error.empty());
        // A refused load must leave the image owning nothing.
        EXPECT_EQ(image.pixels, nullptr);
    }
}

}  // namespace
