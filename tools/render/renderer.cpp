/*
 * Loads a compiled graph into an engine handle, sets its inputs, and lists or renders its outputs,
 * writing images as PNG files and printing numeric values and a timing table. open() must succeed
 * before load(), and load() before the calls that use the handle. Inputs are queued on the handle
 * and take effect when it is started, by applyQueuedInputs() or renderTo(). The engine's callbacks
 * find their Renderer through the handle's user data and fill the progress display and ready times
 * that renderTo() sets up. Failures are printed by fail() and returned as an Outcome or a negative
 * count.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "render/input_values.h"
#include "render/texture_files.h"

namespace velnorath::tools {

namespace {

using Clock = std::chrono::steady_clock;

// The largest font file --input reads; the engine takes a font's size as 32 bits.
constexpr uint64_t kMaxFontBytes = UINT32_MAX;

// A code outside this list becomes "unknown"; errorCodeText() puts the number in front of the
// name, so such a code can still be told apart.
const char* errorCodeName(VelnorathErrorCode code) {
    switch (code) {
        case VelnorathSuccess:
            return "Success";
        case VelnorathIndexOutOfRange:
            return "IndexOutOfRange";
        case VelnorathBadDataHeader:
            return "BadDataHeader";
        case VelnorathTargetMismatch:
            return "TargetMismatch";
        case VelnorathFormatVersionMismatch:
            return "FormatVersionMismatch";
        case VelnorathDataNotAligned:
            return "DataNotAligned";
        case VelnorathInvalidContext:
            return "InvalidContext";
        case VelnorathInvalidHandle:
            return "InvalidHandle";
        case VelnorathHandleRunning:
            return "HandleRunning";
        case VelnorathTypeMismatch:
            return "TypeMismatch";
        case VelnorathContextPoolFull:
            return "ContextPoolFull";
        case VelnorathInvalidArgument:
            return "InvalidArgument";
        case VelnorathOutputNotReady:
            return "OutputNotReady";
        case VelnorathCpuUnsupported:
            return "CpuUnsupported";
        case VelnorathWaiterPresent:
            return "WaiterPresent";
        case VelnorathEmptyOutputList:
            return "EmptyOutputList";
        case VelnorathUnknownOutputId:
            return "UnknownOutputId";
        case VelnorathStatesLost:
            return "StatesLost";
        case VelnorathNotImageInput:
            return "NotImageInput";
        case VelnorathUnusedImageInput:
            return "UnusedImageInput";
        case VelnorathCacheMapMismatch:
            return "CacheMapMismatch";
        case VelnorathEmptyCacheMap:
            return "EmptyCacheMap";
        case VelnorathApiVersionMismatch:
            return "ApiVersionMismatch";
        case VelnorathInvalidInitFlags:
            return "InvalidInitFlags";
        case VelnorathGraphHeaderMismatch:
            return "GraphHeaderMismatch";
        case VelnorathCpuLevelUnsupported:
            return "CpuLevelUnsupported";
        case VelnorathInputValueRejected:
            return "InputValueRejected";
        case VelnorathOutOfMemory:
            return "OutOfMemory";
        case VelnorathSystemResourceFailure:
            return "SystemResourceFailure";
        case VelnorathMalformedGraph:
            return "MalformedGraph";
        case VelnorathContextBusy:
            return "ContextBusy";
        default:
            return "unknown";
    }
}

// Why HandleInit refused a graph, in words; the header word (the graph's first two bytes) gives the
// format version and the target it names.
std::string refusalText(VelnorathErrorCode code, const uint8_t* bytes, uint64_t size) {
    // The word is little-endian, and data shorter than two bytes counts as 0 without being read.
    // Bytes 0x0E 0x4C make 0x4C0E: bits 0-6 give version 14, bits 8-9 add nothing, and the shift
    // by 10 leaves target 19. With bit 8 set as well, the shift by one would move it to bit 7 and
    // add 128 to the version.
    const uint32_t word = size >= 2 ? uint32_t(bytes[0] | bytes[1] << 8) : 0;
    switch (code) {
        case VelnorathBadDataHeader:
            return "not a compiled graph: its header word is wrong";
        case VelnorathFormatVersionMismatch:
            // version = bits 0-6 with bits 8-9 as its bits 7-8
            return "not a compiled graph this engine reads: its header word names format version " +
                   std::to_string((word & 0x7F) | ((word >> 1) & 0x180)) + ", not 14";
        case VelnorathTargetMismatch:
            return "not a compiled graph this engine reads: its header word names target " +
                   std::to_string(word >> 10) + ", not 19";
        case VelnorathGraphHeaderMismatch:
            return "not a compiled graph: its graph header's check byte is wrong";
        case VelnorathCpuLevelUnsupported:
            return "a graph for a processor level this machine or engine does not have";
        case VelnorathMalformedGraph:
            return "not a well-formed compiled graph: a count, offset or index lies outside its data";
        case VelnorathOutOfMemory:
            return "too large to load: memory ran out";
        case VelnorathSystemResourceFailure:
            return "not loaded: a thread, semaphore or executable mapping could not be made";
        default:
            return "refused by the engine";
    }
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Ids 3, 7 and 9 become "3, 7, 9". No ids give an empty string, so callers word that case
// themselves.
std::string idList(const std::vector<uint32_t>& ids) {
    std::string list;
    for (uint32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
    return list;
}

}  // namespace

std::string errorCodeText(VelnorathErrorCode code) {
    return "error code " + std::to_string(code) + ", " + errorCodeName(code);
}

// The handle was made from the context, so it goes first. Both are released in the destructor's
// body, before the members that hold the graph bytes and the input images are destroyed.
Renderer::~Renderer() {
    releaseHandle();
    if (context_ != nullptr) velnorathContextRelease(context_);
}

VelnorathErrorCode Renderer::open() {
    // The current API version: its output descriptions carry the value type.
    VelnorathErrorCode code = velnorathContextInitImpl(&context_, nullptr, VELNORATH_API_VERSION, 0xFFFFFFFF);
    // Both callbacks are set on the context, before any handle is made from it. If setting one
    // fails, the context stays in context_ and the destructor releases it.
    if (code == VelnorathSuccess) {
        code =
            velnorathContextSetCallback(context_, VelnorathProgressCallbackSlot, reinterpret_cast<void*>(onProgress));
    }
    if (code == VelnorathSuccess) {
        code = velnorathContextSetCallback(context_, VelnorathOutputReadyCallbackSlot,
                                           reinterpret_cast<void*>(onOutputReady));
    }
    return code;
}

// The prefix is the name given to load(), which stores it before its first step that can fail.
void Renderer::fail(const std::string& message) const {
    // What was printed before the failure comes first when both streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), message.c_str());
}

// The user data is the address that initHandle() stored, so the Renderer must stay at that address
// while the handle lives. A value of 0 comes back as null, which both callbacks check for.
Renderer* Renderer::fromHandle(VelnorathHandle* handle) {
    uint64_t value = 0;
    if (velnorathHandleGetUserData(handle, &value) != VelnorathSuccess) return nullptr;
    return reinterpret_cast<Renderer*>(static_cast<uintptr_t>(value));
}

void Renderer::onProgress(VelnorathHandle* handle, uint32_t current, uint32_t end) {
    Renderer* renderer = fromHandle(handle);
    // progress_ is set just while renderTo() runs the engine. Progress reported at other times,
    // such as during applyQueuedInputs(), is dropped here.
    if (renderer != nullptr && renderer->progress_ != nullptr) renderer->progress_->update(current, end);
}

void Renderer::onOutputReady(VelnorathHandle* handle, uint32_t outputIndex, uint64_t) {
    Renderer* renderer = fromHandle(handle);
    // renderTo() sizes readyTimes_ to the number of outputs before it starts the handle. Until
    // then the vector is empty and the bounds check drops the call. A second delivery of the same
    // output would overwrite the first time.
    if (renderer != nullptr && outputIndex < renderer->readyTimes_.size()) {
        renderer->readyTimes_[outputIndex] = Clock::now();
    }
}

// Clearing the pointer makes a repeated call harmless: load(), rewriteOutputFormats() and the
// destructor call this without knowing whether a handle exists.
void Renderer::releaseHandle() {
    if (handle_ != nullptr) velnorathHandleRelease(handle_);
    handle_ = nullptr;
}

// Makes a handle from the bytes now in graph_ and gives it the settings that belong to a handle.
// load() and rewriteOutputFormats() both come through here, so a graph loaded again gets the same
// processors, size limit and user data. The caller releases the old handle first, since handle_ is
// overwritten.
VelnorathErrorCode Renderer::initHandle() {
    VelnorathRuntimeSettings settings{};
    if (settings_.workers) selectProcessors(*settings_.workers, settings.processors);
    VelnorathErrorCode code = velnorathHandleInit(&handle_, context_, graph_.data(), graph_.size(), &settings);
    if (code != VelnorathSuccess) {
        // No handle was made, so releaseHandle() must find null. When a later step fails instead,
        // handle_ stays set and the next releaseHandle() frees it.
        handle_ = nullptr;
        return code;
    }
    // The height is read without a test of its own, so the two limits have to be set together.
    if (settings_.maxLog2Width) {
        code = velnorathHandleSetMaxNodeSize(handle_, *settings_.maxLog2Width, *settings_.maxLog2Height);
    }
    // Without this address fromHandle() could not lead the callbacks back to this object, and
    // neither progress nor ready times would be recorded.
    if (code == VelnorathSuccess) code = velnorathHandleSetUserData(handle_, reinterpret_cast<uintptr_t>(this));
    return code;
}

Outcome Renderer::load(const uint8_t* bytes, uint64_t size, const std::string& name) {
    // The old handle goes before images_ and graph_ change, because both hold memory that was
    // passed to it.
    releaseHandle();
    images_.clear();
    name_ = name;
    graph_ = GraphBlob::fromBytes(Bytes(bytes, bytes + size));
    const VelnorathErrorCode code = initHandle();
    if (code != VelnorathSuccess) {
        // The reason is worked out from the caller's bytes, whose first two hold the header word.
        // An empty file gets its own prefix, because its header word would otherwise simply be
        // called wrong.
        fail((size == 0 ? "the file is empty: " : "") + refusalText(code, bytes, size) + " (" + errorCodeText(code) +
             ")");
        return Outcome::Failed;
    }
    // The graph is changed and loaded a second time only if the mip setting or a format setting
    // asks for it; otherwise the handle just made is kept.
    return settings_.mips || !settings_.formats.empty() ? rewriteOutputFormats() : Outcome::Done;
}

// Outputs are appended in index order, so after a success the entry at position i describes output
// i. After a failure the list may be incomplete and its last entry unfilled, and both callers give
// up on it.
bool Renderer::describeOutputs(std::vector<Output>* outputs) {
    VelnorathGraphDesc graph{};
    VelnorathErrorCode code = velnorathHandleGetDesc(handle_, &graph);
    for (uint32_t i = 0; code == VelnorathSuccess && i < graph.outputCount; ++i) {
        Output output{i, {}};
        code = velnorathHandleGetOutputDesc(handle_, i, &output.desc);
        outputs->push_back(output);
    }
    if (code != VelnorathSuccess) fail("the outputs cannot be described (" + errorCodeText(code) + ")");
    return code == VelnorathSuccess;
}

// The format word of an image output's record holds the mip count in bits 0-3 (0 the full chain)
// and the format code in bits 4-15. The graph the engine accepted is released, the words are
// rewritten in the tool's copy, and the copy is loaded again.
Outcome Renderer::rewriteOutputFormats() {
    std::vector<Output> outputs;
    if (!describeOutputs(&outputs)) return Outcome::Failed;
    // One slot for each output, empty where the format stays as it is. Settings are applied in
    // order, so a later one replaces an earlier one for the same output: a general setting
    // followed by one for id 7 leaves only output 7 different.
    std::vector<std::optional<uint32_t>> codes(outputs.size());
    for (const FormatSetting& setting : settings_.formats) {
        if (!setting.outputId) {
            for (const Output& output : outputs) {
                // A setting without an id passes over numeric outputs silently, while one that
                // names a numeric output is an error further down.
                if (output.desc.valueType == VelnorathTypeImage) codes[output.index] = setting.code;
            }
            continue;
        }
        const auto named = std::find_if(outputs.begin(), outputs.end(),
                                        [&](const Output& output) { return output.desc.id == *setting.outputId; });
        if (named == outputs.end()) {
            std::vector<uint32_t> ids;
            for (const Output& output : outputs) ids.push_back(output.desc.id);
            fail(setting.option + ": the graph has no output of id " + std::to_string(*setting.outputId) +
                 (ids.empty() ? " (it has no outputs)" : " (its outputs: " + idList(ids) + ")"));
            return Outcome::BadCommandLine;
        }
        if (named->desc.valueType != VelnorathTypeImage) {
            fail(setting.option + ": output " + std::to_string(*setting.outputId) + " is a " +
                 valueTypeName(named->desc.valueType) + " output, not an image");
            return Outcome::BadCommandLine;
        }
        codes[named->index] = setting.code;
    }
    // The settings have all been checked by now, so a bad command line returns with the accepted
    // handle untouched. The handle was made from graph_'s bytes and has to go before they are
    // rewritten.
    releaseHandle();
    for (const Output& output : outputs) {
        if (output.desc.valueType != VelnorathTypeImage) continue;
        const uint64_t at = graph_.outputFieldOffset(output.index, OutputField::FormatWord);
        uint16_t word = graph_.peek16(at);
        // Clearing the low four bits asks for the full chain, and a new code replaces the upper
        // twelve and keeps the low four. A word of 0x0473 becomes 0x0470 with the mip setting, and
        // code 0x1C then makes it 0x01C0; without the mip setting the same code gives 0x01C3.
        if (settings_.mips) word &= 0xFFF0;
        if (codes[output.index]) word = uint16_t((word & 0xF) | *codes[output.index] << 4);
        graph_.poke16(at, word);
    }
    const VelnorathErrorCode code = initHandle();
    if (code != VelnorathSuccess) {
        fail("the graph with its outputs' formats changed was refused (" + errorCodeText(code) + ")");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Takes the input's index, not its id; findInput() translates between them. The value is queued
// and takes effect when the handle is next started.
VelnorathErrorCode Renderer::setInput(uint32_t input, VelnorathValueType type, const void* value) {
    return velnorathHandlePushSetInput(handle_, 0, input, type, value, 0);
}

// Looks through the inputs in index order and stops at the first with this id. The description is
// overwritten at each input tried, so it means something only when the result is true. An input
// that cannot be described counts as no match.
bool Renderer::findInput(uint32_t id, uint32_t* index, VelnorathInputDesc* desc) {
    VelnorathGraphDesc graph{};
    if (velnorathHandleGetDesc(handle_, &graph) != VelnorathSuccess) return false;
    for (uint32_t i = 0; i < graph.inputCount; ++i) {
        if (velnorathHandleGetInputDesc(handle_, i, desc) == VelnorathSuccess && desc->id == id) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Serves the error text alone, so inputs that cannot be described are left out instead of causing
// a second error.
std::string Renderer::inputIdList() {
    VelnorathGraphDesc graph{};
    std::vector<uint32_t> ids;
    if (velnorathHandleGetDesc(handle_, &graph) == VelnorathSuccess) {
        for (uint32_t i = 0; i < graph.inputCount; ++i) {
            VelnorathInputDesc desc{};
            if (velnorathHandleGetInputDesc(handle_, i, &desc) == VelnorathSuccess) ids.push_back(desc.id);
        }
    }
    return ids.empty() ? "it has no inputs" : "its inputs: " + idList(ids);
}

Outcome Renderer::applyInputs(const std::vector<InputSetting>& inputs) {
    for (const InputSetting& setting : inputs) {
        const Outcome outcome = applyInput(setting);
        // The first setting that fails ends the loop; the values queued before it stay on the
        // handle.
        if (outcome != Outcome::Done) return outcome;
    }
    return Outcome::Done;
}

// The type the graph declares for the input decides how the setting is read, and the value is
// queued under that type. BadCommandLine means that the option does not fit the graph or cannot be
// parsed; Failed means that a file could not be used or the engine refused the value.
Outcome Renderer::applyInput(const InputSetting& setting) {
    uint32_t index = 0;
    VelnorathInputDesc desc{};
    if (!findInput(setting.id, &index, &desc)) {
        fail(setting.option + ": the graph has no input of id " + std::to_string(setting.id) + " (" + inputIdList() +
             ")");
        return Outcome::BadCommandLine;
    }
    const std::string typeName = valueTypeName(desc.valueType);
    VelnorathErrorCode code = VelnorathSuccess;
    if (!setting.fromFile) {
        uint32_t words[4] = {};
        std::string problem;
        if (!parseInputValue(setting.text, desc.valueType, words, &problem)) {
            fail(setting.option + ": " + problem);
            return Outcome::BadCommandLine;
        }
        // A refusal is not reported here: the code falls through to the check at the end of the
        // method, which the image and font branches share.
        code = velnorathHandlePushSetInput(handle_, 0, index, desc.valueType, words, 0);
        if (code == VelnorathSuccess) {
            std::printf("input %u (%s) = %s\n", setting.id, typeName.c_str(),
                        formatValueWords(desc.valueType, words).c_str());
        }
    } else if (desc.valueType == VelnorathTypeImage) {
        // The image lives on the heap because the engine is given the address of its record. That
        // address stays the same when the pointer moves into images_ and when that vector grows.
        auto image = std::make_unique<HostImage>();
        std::string problem;
        if (!loadHostImage(setting.text, image.get(), &problem)) {
            fail(setting.option + ": cannot read the image " + setting.text + ": " + problem);
            return Outcome::Failed;
        }
        code = velnorathHandlePushSetInput(handle_, 0, index, VelnorathTypeImage, &image->record, 0);
        if (code == VelnorathSuccess) {
            std::printf("input %u (image) = %s, %u x %u %s\n", setting.id, setting.text.c_str(), image->record.width,
                        image->record.height, formatName(image->record.format).c_str());
            // An accepted image is kept until the next load() or the end of the Renderer. A
            // refused one is freed when this block ends.
            images_.push_back(std::move(image));
        }
    } else if (desc.valueType == VelnorathTypeFont) {
        std::vector<uint8_t> bytes;
        std::string problem;
        // The size limit is what makes the narrowing of the byte count to 32 bits below lossless.
        if (!readWholeFile(setting.text, kMaxFontBytes, &bytes, &problem)) {
            fail(setting.option + ": cannot read the font " + setting.text + ": " + problem);
            return Outcome::Failed;
        }
        // The engine keeps its own copy of the font; the bytes may go when the call returns.
        const VelnorathFontData font{bytes.data(), uint32_t(bytes.size()), 0};
        code = velnorathHandlePushSetInput(handle_, 0, index, VelnorathTypeFont, &font, 0);
        // This code means that the font's content was turned down, so the message names the file.
        // Other errors get the general message below.
        if (code == VelnorathInputValueRejected) {
            fail(setting.option + ": " + setting.text + " is not a font the engine can use (" + errorCodeText(code) +
                 ")");
            return Outcome::Failed;
        }
        if (code == VelnorathSuccess) std::printf("input %u (font) = %s\n", setting.id, setting.text.c_str());
    } else {
        // A file was given for an input that is neither an image nor a font, so the message shows
        // the option that takes typed values.
        fail(setting.option + ": input " + std::to_string(setting.id) + " is a " + typeName +
             " input: set it with --set " + std::to_string(setting.id) + "=v[,v,v,v]");
        return Outcome::BadCommandLine;
    }
    if (code != VelnorathSuccess) {
        fail(setting.option + ": the engine refused the value (" + errorCodeText(code) + ")");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Starts the handle without adding any outputs, so that the inputs queued so far are applied.
// renderTo() starts the same queue with its outputs added.
Outcome Renderer::applyQueuedInputs() {
    const VelnorathErrorCode code = velnorathHandleStart(handle_, 0);
    if (code != VelnorathSuccess) {
        fail("the input values were not applied (" + errorCodeText(code) + ")");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

Outcome Renderer::list() {
    VelnorathGraphDesc graph{};
    VelnorathErrorCode code = velnorathHandleGetDesc(handle_, &graph);
    if (code != VelnorathSuccess) {
        fail("the graph cannot be described (" + errorCodeText(code) + ")");
        return Outcome::Failed;
    }
    std::printf("%s: %u input(s), %u output(s); graph format %u, target %u\n", name_.c_str(), graph.inputCount,
                graph.outputCount, graph.formatVersion, graph.target);
    if (graph.inputCount != 0) std::printf("  inputs:\n    %-10s %-8s %s\n", "id", "type", "value");
    for (uint32_t i = 0; i < graph.inputCount; ++i) {
        VelnorathInputDesc desc{};
        code = velnorathHandleGetInputDesc(handle_, i, &desc);
        // The code is kept: it stops the output loop below from running and leads to the failure
        // message shared by both loops.
        if (code != VelnorathSuccess) break;
        std::string value;
        // Numeric inputs show the values in their description, and image inputs show what the
        // graph expects. For other types, such as fonts, the column stays empty.
        if (numericWordCount(desc.valueType) != 0) {
            value = formatValueWords(desc.valueType, desc.values);
        } else if (desc.valueType == VelnorathTypeImage) {
            VelnorathInputImageRecord expected{};
            // The result goes into a variable of its own so that an image input without an
            // expected format leaves its value blank and does not end the listing.
            const VelnorathErrorCode image = velnorathHandleGetInputImageDesc(handle_, i, &expected);
            if (image == VelnorathUnusedImageInput) {
                value = "no node reads it";
            } else if (image == VelnorathSuccess && expected.width == 0) {
                value = "expects a " + formatName(expected.format) + " image of any size";
            } else if (image == VelnorathSuccess) {
                value = "expects " + std::to_string(expected.width) + " x " + std::to_string(expected.height) + " " +
                        formatName(expected.format);
            }
        }
        std::printf("    %-10u %-8s %s\n", desc.id, valueTypeName(desc.valueType).c_str(), value.c_str());
    }
    if (graph.outputCount != 0) {
        std::printf("  outputs:\n    %-10s %-8s %-13s %-8s %s\n", "id", "type", "size", "format", "levels");
    }
    for (uint32_t i = 0; code == VelnorathSuccess && i < graph.outputCount; ++i) {
        VelnorathOutputDesc desc{};
        code = velnorathHandleGetOutputDesc(handle_, i, &desc);
        if (code != VelnorathSuccess) break;
        if (desc.valueType != VelnorathTypeImage) {
            std::printf("    %-10u %s\n", desc.id, valueTypeName(desc.valueType).c_str());
            continue;
        }
        // A width of 0 means that the graph fixes no size, and a mip count of 0 stands for the
        // full chain, so neither is printed as a number.
        const std::string size = desc.width == 0 ? std::string("no fixed size")
                                                 : std::to_string(desc.width) + " x " + std::to_string(desc.height);
        const std::string levels = desc.mipCount == 0 ? std::string("full chain") : std::to_string(desc.mipCount);
        std::printf("    %-10u %-8s %-13s %-8s %s\n", desc.id, "image", size.c_str(), formatName(desc.format).c_str(),
                    levels.c_str());
    }
    if (code != VelnorathSuccess) {
        fail("the graph cannot be described (" + errorCodeText(code) + ")");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Returns the number of image outputs written, 0 if there are none, or -1 after a failure that has
// already been reported. Level files are not counted apart: one image written with four levels
// adds 1.
int Renderer::renderTo(const std::filesystem::path& dir, const std::string& stem) {
    kept_.clear();
    std::vector<Output> outputs;
    if (!describeOutputs(&outputs)) return -1;
    if (outputs.empty()) {
        std::printf("%s: no outputs\n", stem.c_str());
        return 0;
    }
    std::vector<uint32_t> list;
    size_t images = 0;
    for (const Output& output : outputs) {
        list.push_back(output.index);
        if (output.desc.valueType == VelnorathTypeImage) ++images;
    }

    // The display is a local object, so progress_ may point to it only while the engine runs. It
    // is reset right after the start call, ahead of the returns below.
    ProgressDisplay progress(stdout, settings_.terminal, stem);
    progress_ = &progress;
    // This must come before the start, since onOutputReady() ignores indexes beyond the vector's
    // size. It also clears the times of an earlier render.
    readyTimes_.assign(outputs.size(), std::nullopt);
    // The measured time includes queuing the outputs and applying the inputs still queued.
    // Fetching and encoding the results comes after the end time.
    const Clock::time_point start = Clock::now();
    VelnorathErrorCode code = velnorathHandlePushOutputs(handle_, 0, list.data(), uint32_t(list.size()), 0);
    if (code == VelnorathSuccess) code = velnorathHandleStart(handle_, 0);
    const Clock::time_point end = Clock::now();
    progress_ = nullptr;
    // Closing the progress line first keeps a following error message or summary off that line.
    progress.finish();
    if (code != VelnorathSuccess) {
        fail("rendering failed (" + errorCodeText(code) + ")");
        return -1;
    }
    const double total = millisecondsBetween(start, end);
    std::printf("%s: rendered %zu output(s) in %.3f ms\n", stem.c_str(), outputs.size(), total);

    // Each output's time runs from the previous delivery (or the start) to its own.
    std::vector<TimingRow> rows(outputs.size());
    std::vector<uint32_t> byTime;
    for (const Output& output : outputs) {
        // Outputs without a ready time are left out of the sort. Their rows keep the default of
        // -1, which the table prints as "-".
        if (readyTimes_[output.index]) byTime.push_back(output.index);
    }
    std::sort(byTime.begin(), byTime.end(), [&](uint32_t a, uint32_t b) { return *readyTimes_[a] < *readyTimes_[b]; });
    // With deliveries 5 ms and 12 ms after the start, the rows get 5 and 7 ms. The rows together
    // reach up to the last delivery, while the total runs until the start call returns, so it can
    // be larger than their sum.
    Clock::time_point previous = start;
    for (uint32_t index : byTime) {
        rows[index].milliseconds = millisecondsBetween(previous, *readyTimes_[index]);
        previous = *readyTimes_[index];
    }

    // The image outputs are taken first, their files written side by side (the encoding is the
    // slow part), then reported in output order.
    std::vector<PendingImage> pending(outputs.size());
    // Early returns use this to give back the textures still held. A null buffer marks a slot with
    // nothing taken, such as a numeric output's. The released flag covers those
    // finishImageOutput() has given back, whose buffer pointer may still be set.
    const auto releasePending = [&] {
        for (PendingImage& image : pending) {
            if (image.texture.buffer != nullptr && !image.released)
                velnorathContextTextureRelease(context_, &image.texture);
        }
    };
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& output = outputs[i];
        if (output.desc.valueType != VelnorathTypeImage) continue;
        // A single image output takes the plain stem, as in stone.png. With several, the id keeps
        // the names apart: ids 3 and 7 give stone_3.png and stone_7.png.
        const std::string name = images == 1 ? stem : stem + "_" + std::to_string(output.desc.id);
        if (!takeImageOutput(dir, name, output, &pending[i])) {
            releasePending();
            return -1;
        }
    }
    {
        // One thread per image. Each works on its own element of pending, and the vector does not
        // change size meanwhile, so the captured references stay valid. The joins must come before
        // the results are read below.
        std::vector<std::thread> writers;
        for (PendingImage& image : pending) {
            if (image.texture.buffer != nullptr) writers.emplace_back([this, &image] { writePendingImage(&image); });
        }
        for (std::thread& writer : writers) writer.join();
    }

    int files = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& output = outputs[i];
        // Rows are found by output index, the same key under which the times were stored above.
        TimingRow& row = rows[output.index];
        row.id = output.desc.id;
        if (output.desc.valueType == VelnorathTypeImage) {
            // The image that failed has already given back its texture, so releasePending() frees
            // just those after it.
            if (!finishImageOutput(&pending[i], &row)) {
                releasePending();
                return -1;
            }
            ++files;
        } else {
            row.kind = valueTypeName(output.desc.valueType);
            // A type without numeric words is mentioned but is no failure; its row still appears
            // in the timing table.
            if (numericWordCount(output.desc.valueType) == 0) {
                std::printf("  output %u (%s): not a value the tool reads\n", output.desc.id, row.kind.c_str());
            } else if (!printNumericOutput(output)) {
                releasePending();
                return -1;
            }
        }
    }
    const std::string workers = !settings_.workers        ? std::string("every core")
                                : *settings_.workers == 1 ? std::string("1 worker")
                                                          : std::to_string(*settings_.workers) + " workers";
    std::printf("%s: timing with %s\n%s", stem.c_str(), workers.c_str(), formatTimingTable(rows, total).c_str());
    return files;
}

// Fetches one rendered texture and fills the pending slot. The slot is filled only on success, so
// after a failure releasePending() finds a null buffer there and does not release anything twice.
bool Renderer::takeImageOutput(const std::filesystem::path& dir, const std::string& name, const Output& output,
                               PendingImage* pending) {
    const uint32_t id = output.desc.id;
    VelnorathTextureRecord texture{};
    const VelnorathErrorCode code = velnorathHandleGetOutputs(handle_, 0, output.index, 1, &texture);
    if (code != VelnorathSuccess) {
        fail("output " + std::to_string(id) + " not delivered (" + errorCodeText(code) + ")");
        return false;
    }
    if (texture.buffer == nullptr || texture.mipCount == 0) {
        // A texture with a buffer but no levels is still owned here and has to be given back
        // before the error return.
        if (texture.buffer != nullptr) velnorathContextTextureRelease(context_, &texture);
        fail("output " + std::to_string(id) + " has no pixels");
        return false;
    }
    pending->id = id;
    pending->name = name;
    pending->path = dir / (name + ".png");
    pending->texture = texture;
    // Level 0 always; the levels above it only with --mips.
    pending->written = settings_.mips ? texture.mipCount : 1;
    return true;
}

// Runs on a writer thread, so it prints nothing and records a failure in the slot for
// finishImageOutput() to report. The loop ends at the first file that cannot be written. Level 2
// of an image named stone_3 goes to stone_3_mip2.png.
void Renderer::writePendingImage(PendingImage* pending) const {
    const std::filesystem::path& dir = pending->path.parent_path();
    for (uint32_t level = 0; level < pending->written && pending->failed.empty(); ++level) {
        const std::filesystem::path file =
            level == 0 ? pending->path : dir / (pending->name + "_mip" + std::to_string(level) + ".png");
        if (!writeLevelPng(file, pending->texture, level)) pending->failed = file;
    }
    // The pixels of level 0 are taken now, while the texture is still held; finishImageOutput()
    // releases it. An image whose files could not be written is not kept.
    if (pending->failed.empty() && settings_.keepImages) {
        pending->kept.id = pending->id;
        pending->kept.width = pending->texture.width;
        pending->kept.height = pending->texture.height;
        pending->kept.pixels = levelPixels(pending->texture, 0, &pending->kept.channels);
    }
}

bool Renderer::finishImageOutput(PendingImage* pending, TimingRow* row) {
    // The copy serves for sizes, format and level count. Its buffer pointer must not be followed
    // once the texture is released.
    const VelnorathTextureRecord delivered = pending->texture;  // the release may clear the record
    // Releasing ahead of the failure check covers both ways out of this method, and the flag tells
    // releasePending() to leave this texture alone.
    velnorathContextTextureRelease(context_, &pending->texture);
    pending->released = true;
    if (!pending->failed.empty()) {
        fail("output " + std::to_string(pending->id) + ": " + pending->failed.string() + " could not be written");
        return false;
    }
    // renderTo() calls this in output order, so kept_ has that order too, whichever writer
    // finished first.
    if (settings_.keepImages) kept_.push_back(std::move(pending->kept));

    const uint32_t written = pending->written;
    row->image = true;
    row->kind = formatName(delivered.format);
    row->width = delivered.width;
    row->height = delivered.height;
    row->levels = delivered.mipCount;
    for (uint32_t level = 0; level < delivered.mipCount; ++level) {
        // All delivered levels count, even when just level 0 is written, because the engine
        // rendered them all. Levels of 4 x 4, 2 x 2 and 1 x 1 add up to 21 pixels. Widening before
        // the multiplication matters: 65536 x 65536 does not fit in 32 bits.
        row->pixels += uint64_t(levelWidth(delivered, level)) * levelHeight(delivered, level);
    }
    std::string levels;
    if (delivered.mipCount > 1) {
        // For nine levels this reads ", level 0 of 9" when one was written and ", 9 levels" when
        // all were. A texture with a single level gets no such text.
        levels = written == 1 ? ", level 0 of " + std::to_string(delivered.mipCount)
                              : ", " + std::to_string(delivered.mipCount) + " levels";
    }
    std::printf("  wrote %s (%u x %u, format 0x%02x%s)\n", pending->path.c_str(), delivered.width, delivered.height,
                delivered.format, levels.c_str());
    if (written > 1) {
        std::printf("  wrote levels 1 to %u as %s_mip1.png to %s_mip%u.png\n", written - 1, pending->name.c_str(),
                    pending->name.c_str(), written - 1);
    }
    return true;
}

bool Renderer::printNumericOutput(const Output& output) {
    uint32_t words[4] = {};
    const VelnorathErrorCode code =
        velnorathHandleGetOutputs(handle_, VelnorathGetOutputsNumericValue, output.index, 1, words);
    if (code != VelnorathSuccess) {
        fail("output " + std::to_string(output.desc.id) + " not delivered (" + errorCodeText(code) + ")");
        return false;
    }
    std::printf("  output %u (%s) = %s\n", output.desc.id, valueTypeName(output.desc.valueType).c_str(),
                formatValueWords(output.desc.valueType, words).c_str());
    return true;
}

}  // namespace velnorath::tools
