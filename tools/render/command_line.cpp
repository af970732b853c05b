/*
 * Turns the command line into either a set of render options or one error text, and translates
 * between format names and format codes. Parsing goes through the arguments once: each is taken as
 * the graph path or as an option, whose handler stores its result or sets the shared error text,
 * and the first error ends the walk. Rules that depend on whether a graph was given are checked
 * after the walk, because the path may follow the options. One table of formats serves name
 * lookup, its reverse, the error messages and the help, so they agree on names and order.
 */
#include "render/command_line.h"

#include <velnorath/velnorath.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace velnorath::tools {

namespace {

// Names are stored in lower case, because formatCodeOf lowers only the text it is given before
// comparing. formatName compares a masked code with `code`, so an entry is found there only if its
// code has no bits outside 0x5F.
struct NamedFormat {
    const char* name;
    uint32_t code;
};

// The formats an output can be delivered in, in the order the help lists them.
constexpr NamedFormat kFormats[] = {
    {"rgba8", VelnorathFormatRgba8},     {"l8", VelnorathFormatL8},           {"rgba16", VelnorathFormatRgba16},
    {"l16", VelnorathFormatL16},         {"rgba32f", VelnorathFormatRgba32f}, {"l32f", VelnorathFormatL32f},
    {"rgba16f", VelnorathFormatRgba16f}, {"l16f", VelnorathFormatL16f},       {"bc1", VelnorathFormatBc1},
    {"bc2", VelnorathFormatBc2},         {"bc3", VelnorathFormatBc3},         {"bc4", VelnorathFormatBc4},
    {"bc5", VelnorathFormatBc5},
};

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The cast matters where char is signed: std::tolower is undefined for negative values other
    // than EOF, which bytes of a UTF-8 name would give.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A whole decimal number of at most `max`: digits only, no sign, no spaces.
std::optional<uint64_t> parseCount(std::string_view text, uint64_t max) {
    // The empty test is needed because all_of is true for an empty range. The digit test refuses
    // "12x", where from_chars alone would stop at the x and report success.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too big for 64 bits leaves `value` at 0 and is reported only through `error`, so
    // testing against `max` alone would accept it as 0.
    if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// The log2 of a power-of-two side of 1 to 32768 pixels.
std::optional<uint32_t> parseSideLog2(std::string_view text) {
    const std::optional<uint64_t> side = parseCount(text, uint64_t(1) << kMaxNodeSideLog2);
    // A power of two has a single set bit, which side & (side - 1) clears: 1024 & 1023 is 0, but
    // 1000 & 999 is 992. Zero would pass that test too, so it is refused on its own.
    if (!side || *side == 0 || (*side & (*side - 1)) != 0) return std::nullopt;
    uint32_t log2 = 0;
    while ((uint64_t(1) << log2) < *side) ++log2;
    return log2;
}

// ID=REST, the id a whole number; the two halves, or nothing.
bool splitId(std::string_view text, uint32_t* id, std::string* rest) {
    // The first '=' splits, so a file name may contain more of them: "3=a=b.png" gives id 3 and
    // "a=b.png". The rest may come back empty, which callers must handle, and neither output is
    // written on failure.
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    const std::optional<uint64_t> value = parseCount(text.substr(0, equals), UINT32_MAX);
    if (!value) return false;
    *id = uint32_t(*value);
    *rest = std::string(text.substr(equals + 1));
    return true;
}

bool isHelp(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// Serves one run() only, since that moves the options and the error out. Every handler either
// stores its setting or sets error_.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    ParsedCommandLine run() {
        ParsedCommandLine result;
        // Help wins over everything else on the line, mistakes included.
        for (const std::string& argument : arguments_) {
            // Arguments after "--" are paths, so "-- -h" names a graph called -h. Before it this
            // scan doesn't know which arguments are values, so "-o -h" prints the help too.
            if (argument == "--") break;
            if (isHelp(argument)) {
                result.options.help = true;
                return result;
            }
        }
        bool optionsEnded = false;
        // The loop has no step of its own because option() may also advance next_ to take a value.
        // Testing error_ here keeps the first message from being overwritten by a later one.
        for (next_ = 0; next_ < arguments_.size() && error_.empty();) {
            const std::string& argument = arguments_[next_++];
            // A lone "-" and an empty argument are shorter than two characters and go to graph(),
            // which refuses the empty one. After "--" everything goes there, a second "--"
            // included.
            if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
                graph(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else {
                option(argument);
            }
        }
        if (error_.empty()) checkNeedsGraph();
        result.options = std::move(options_);
        result.error = std::move(error_);
        return result;
    }

private:
    void graph(const std::string& path) {
        if (options_.graphPath) {
            error_ = "two graphs given (" + *options_.graphPath + " and " + path + "); the tool renders one GRAPH";
        } else if (path.empty()) {
            error_ = "the GRAPH path is empty";
        } else {
            options_.graphPath = path;
        }
    }

    void option(const std::string& argument) {
        // A long option may carry its value after '=': --size=1024.
        std::string name = argument;
        // Empty optional and empty string differ: "--size" alone takes the next argument as its
        // value, while "--size=" has an empty value, which size() refuses.
        std::optional<std::string> value;
        if (argument.rfind("--", 0) == 0) {
            // Only the first '=' separates name and value, so "--set=5=1,2" becomes --set with
            // "5=1,2". The short form isn't split: "-o=out" is looked up whole and is unknown.
            const size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                name = argument.substr(0, equals);
                value = argument.substr(equals + 1);
            }
        }
        if (name == "--mips" || name == "--list") {
            if (value) {
                error_ = name + " takes no value";
            } else {
                (name == "--mips" ? options_.mips : options_.list) = true;
            }
            return;
        }
        static const char* const kValued[][2] = {
            {"-o", "DIR"},          {"--set", "ID=v[,v,v,v]"}, {"--input", "ID=FILE"},
            {"--size", "N or WxH"}, {"--workers", "N"},        {"--format", "NAME or ID=NAME"},
        };
        const auto known =
            std::find_if(std::begin(kValued), std::end(kValued), [&](const auto& entry) { return name == entry[0]; });
        if (known == std::end(kValued)) {
            error_ = "unknown option " + name;
            return;
        }
        if (!value) {
            if (next_ == arguments_.size()) {
                error_ = name + " needs a value: " + name + " " + (*known)[1];
                return;
            }
            // The next argument is taken whatever it looks like, so "-o --mips" names a folder
            // "--mips" and doesn't turn mips on.
            value = arguments_[next_++];
        }
        // Messages quote this form even when '=' was typed: "--size=7" is reported as "--size 7".
        const std::string given = name + " " + *value;
        if (name == "-o") {
            outputDir(*value);
        } else if (name == "--set" || name == "--input") {
            input(given, *value, name == "--input");
        } else if (name == "--size") {
            size(given, *value);
        } else if (name == "--workers") {
            workers(given, *value);
        } else {
            // Only --format is left, because kValued let no other name through; a new entry there
            // needs its own branch above.
            format(given, *value);
        }
    }

    void outputDir(const std::string& value) {
        if (value.empty()) {
            error_ = "-o: the folder name is empty";
        } else {
            options_.outputDir = value;
        }
    }

    // The text after '=' is stored unread: whether it suits the input's type isn't checked here. A
    // repeated id isn't refused, and both settings are kept in command-line order.
    void input(const std::string& given, const std::string& value, bool fromFile) {
        InputSetting setting;
        setting.fromFile = fromFile;
        setting.option = given;
        if (!splitId(value, &setting.id, &setting.text)) {
            error_ = given + ": expected " + (fromFile ? "ID=FILE" : "ID=v[,v,v,v]") +
                     ", ID the input's id (a whole number; --list shows them)";
        } else if (setting.text.empty()) {
            error_ = given + ": no " + (fromFile ? "file" : "value") + " after '='";
        } else {
            options_.inputs.push_back(std::move(setting));
        }
    }

    void size(const std::string& given, const std::string& value) {
        // Without an x the substr below takes the whole text and the height copies the width, so
        // "256" is 256 x 256. "512x256" stores 9 and 8. "512x" leaves an empty height and "1x2x3"
        // the height "2x3", both refused by parseCount.
        const size_t x = value.find_first_of("xX");
        const std::string width = value.substr(0, x);
        const std::string height = x == std::string::npos ? width : value.substr(x + 1);
        const std::optional<uint32_t> log2Width = parseSideLog2(width);
        const std::optional<uint32_t> log2Height = parseSideLog2(height);
        if (!log2Width || !log2Height) {
            error_ = given + ": a size is N or WxH, each side a power of two from 1 to 32768 pixels";
            return;
        }
        options_.maxLog2Width = log2Width;
        options_.maxLog2Height = log2Height;
    }

    void workers(const std::string& given, const std::string& value) {
        const std::optional<uint64_t> count = parseCount(value, kMaxWorkers);
        // parseCount has only an upper bound, so 0 is refused here; it would make selectProcessors
        // set every entry to 1.
        if (!count || *count == 0) {
            error_ = given + ": the worker count is a whole number from 1 to " + std::to_string(kMaxWorkers);
            return;
        }
        options_.workers = uint32_t(*count);
    }

    void format(const std::string& given, const std::string& value) {
        FormatSetting setting;
        setting.option = given;
        std::string name = value;
        // An '=' decides the form: "7=bc1" sets output 7, while "bc1" leaves outputId empty.
        if (value.find('=') != std::string::npos) {
            uint32_t id = 0;
            if (!splitId(value, &id, &name)) {
                error_ = given + ": expected NAME or ID=NAME, ID an output's id (a whole number)";
                return;
            }
            setting.outputId = id;
        }
        const std::optional<uint32_t> code = formatCodeOf(name);
        if (!code) {
            error_ = given + ": unknown format '" + name + "'; the formats are " + formatNameList();
            return;
        }
        setting.code = *code;
        options_.formats.push_back(std::move(setting));
    }

    void checkNeedsGraph() {
        if (options_.graphPath) return;
        // Inputs are checked before formats, so when both need a graph the message names the first
        // input, whatever their order on the line.
        if (!options_.inputs.empty()) {
            error_ = options_.inputs.front().option + ": inputs are set on a GRAPH; the sample graphs take none";
            return;
        }
        for (const FormatSetting& setting : options_.formats) {
            if (setting.outputId) {
                error_ = setting.option + ": an output id needs a GRAPH; for the samples use --format NAME";
                return;
            }
        }
    }

    // A reference, not a copy: the caller's vector must outlive the parser.
    const std::vector<std::string>& arguments_;
    // Index of the first argument not yet consumed, shared by run() and option().
    size_t next_ = 0;
    RenderOptions options_;
    // Empty means no error, so a failure must always set some text.
    std::string error_;
};

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) { return Parser(arguments).run(); }

// Writes kMaxWorkers entries, which the array must have room for. With 3 workers, entries 0 to 2
// get 0 and the rest 1.
void selectProcessors(uint32_t workers, uint8_t processors[32]) {
    for (uint32_t core = 0; core < kMaxWorkers; ++core) processors[core] = core < workers ? 0 : 1;
}

std::optional<uint32_t> formatCodeOf(std::string_view name) {
    const std::string lower = lowerCase(name);
    for (const NamedFormat& format : kFormats) {
        if (lower == format.name) return format.code;
    }
    return std::nullopt;
}

std::string formatName(uint32_t code) {
    // The engine reads a code after masking it with 0x5F; 0x09 and 0x11 are the second codes of
    // Bc2 and Bc3.
    const uint32_t masked = code & 0x5F;
    // The table has one code per name, so the second codes are matched before it is searched. 0x89
    // masks to 0x09 and gives "bc2".
    if (masked == 0x09) return "bc2";
    if (masked == 0x11) return "bc3";
    for (const NamedFormat& format : kFormats) {
        if (masked == format.code) return format.name;
    }
    char text[8];
    // An unknown code is shown by its low byte before masking, so the bits the mask drops stay
    // visible. Four characters and the terminator fit the buffer.
    std::snprintf(text, sizeof(text), "0x%02x", code & 0xFF);
    return text;
}

std::string formatNameList() {
    std::string list;
    for (const NamedFormat& format : kFormats) list += (list.empty() ? "" : ", ") + std::string(format.name);
    return list;
}

namespace {

// The format names for the help, wrapped under the option column.
std::string formatsHelp() {
    const std::string indent(22, ' ');
    std::string text = indent + "formats:";
    size_t lineStart = 0;
    for (const NamedFormat& format : kFormats) {
        // The last item is recognised by its address, which works only because the loop variable
        // is a reference into the table.
        const std::string item = std::string(" ") + format.name + (&format == std::end(kFormats) - 1 ? "" : ",");
        // Width is counted from lineStart, the first character after the last newline. The first
        // line reaches 89 characters with " bc1,", and " bc2," would make it 94, so it starts the
        // second line.
        if (text.size() - lineStart + item.size() > 90) {
            text += "\n";
            lineStart = text.size();
            // One space less than the indent, because each item brings its own leading space.
            text += indent.substr(1);
        }
        text += item;
    }
    return text + "\n";
}

}  // namespace

// The limits 32768 and 32 are written out in this text, so it must be changed along with
// kMaxNodeSideLog2 and kMaxWorkers, and with the options Parser accepts. Only the format list is
// built from its table.
std::string helpText() {
    return "usage: velnorath-render [options] [GRAPH]\n"
           "\n"
           "Renders every output of the compiled graph file GRAPH, or without GRAPH the tool's sample\n"
           "graphs, and writes each image output as a PNG file: GRAPH.png for a graph with one image\n"
           "output, GRAPH_ID.png for each of several. Block formats (bc1-bc5) are decoded and formats\n"
           "wider than 8 bits scaled to 8 bits. Numeric outputs are printed.\n"
           "\n"
           "options:\n"
           "  -o DIR              write the PNG files to DIR (default: out), made when missing\n"
           "  --set ID=v[,v,v,v]  set the input of id ID to the numbers given, as many as its type\n"
           "                      holds (float and int 1, float2 and int2 2, ..., float4 and int4 4);\n"
           "                      whole numbers for int inputs\n"
           "  --input ID=FILE     feed input ID from a file: an image for an image input (PNG or any\n"
           "                      format stb_image reads, given as 8-bit RGBA, or 16-bit RGBA for a\n"
           "                      16-bit PNG), a TrueType font for a font input\n"
           "  --size N, --size WxH\n"
           "                      the largest node image, N x N or W x H pixels, each side a power of\n"
           "                      two up to 32768; larger nodes render at that size.\n"
           "                      Node images have 16 to 16384 pixels a side, so a side below 16\n"
           "                      gives 16\n"
           "  --workers N         spread the kernel work over N workers, 1 to 32 (default: one per\n"
           "                      processor core); more than the machine's cores uses every core\n"
           "  --format NAME       deliver every image output in format NAME\n"
           "  --format ID=NAME    deliver image output ID in format NAME (over a --format NAME)\n" +
           formatsHelp() +
           "  --mips              deliver the full mip chain of every image output and write each\n"
           "                      level L above 0 as ..._mipL.png too\n"
           "  --list              print the inputs (id, type, value; expected size of an image input)\n"
           "                      and the outputs (id, type, size, format, levels); render nothing\n"
           "  -h, --help          print this help\n"
           "\n"
           "Long options also take their value after '=' (--size=1024). --set, --input and\n"
           "--format ID=NAME need a GRAPH; --list without GRAPH lists the samples.\n"
           "\n"
           "While it renders, the tool shows its progress from the engine's progress callback: one line\n"
           "updated in place on a terminal, plain lines otherwise. Each render ends with a timing table:\n"
           "per output the time from the previous output's delivery to its own, and the whole render,\n"
           "in milliseconds and in megapixels per second (the pixels of every level delivered).\n"
           "\n"
           "exit status: 0 success; 1 a graph, input file or output file that fails (a file that is not\n"
           "a compiled graph among them); 2 a bad command line (an unknown option, id or value).\n";
}

}  // namespace velnorath::tools
