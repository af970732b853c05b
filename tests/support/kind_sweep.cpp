/*
 * Builds small one-consumer graphs for a table of node kinds and renders them through the public
 * API. A kind's function asks a KindGraph for its image inputs and parameter values; each request
 * is numbered in call order, and that numbering is how a variant names the one slot or value it
 * changes. The same function therefore serves two runs: a plain one that only collects the shape,
 * and a varied one that ends in a blob. Offsets that depend on the final layout are noted while
 * building and written by finish() after the blob exists. The render half takes such a blob
 * through a fresh context and handle, copies the outputs out and checks that nothing stays
 * allocated.
 */
#include "support/kind_sweep.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/shape_list_writer.h"
#include "runtime/memory_poison.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"
#include "support/graph_sources.h"
#include "support/scatter_graphs.h"
#include "support/text_fonts.h"

namespace velnorath::test {

// Build state kept out of the header. KindGraph owns it through a plain pointer, so the destructor
// has to stay below this definition, where the type is complete.
struct KindGraph::State {
    SourceGraph graph;
    tools::CodeEmitter code;
    // A 32-bit field of a node record that must hold the blob offset of a resource. The offset is
    // known only after build(), so the three indices wait here until finish().
    struct Pointer {
        uint32_t node, byteOffset, resource;
    };
    std::vector<Pointer> pointers;
    // Counts every slot() call, also those answered with an empty or zero producer, so a slot
    // keeps its index whatever the variant does to the others.
    uint32_t slotsAsked = 0;
    struct Program {
        uint32_t node, root, resource;
        tools::PatternProgramWriter writer;
    };
    // At most one scatter program per graph: a second attachProgram() would replace the first, and
    // only the last would be written into the blob.
    std::optional<Program> program;
};

KindGraph::KindGraph(const SweepVariant& variant, bool colour)
    : variant_(variant), colour_(colour), state_(new State) {}

KindGraph::~KindGraph() { delete state_; }

tools::GraphBuilder& KindGraph::builder() { return state_->graph.builder; }
tools::CodeEmitter& KindGraph::code() { return state_->code; }

tools::NodeHeadValues KindGraph::head() {
    tools::NodeHeadValues head;
    head.log2Width = variant_.log2Width;
    head.log2Height = variant_.log2Height;
    head.precision = variant_.precision;
    // A size from code emits instructions into the graph's code, so each call of head() adds them
    // again. The kinds call it once, before any parameter of theirs emits code.
    if (variant_.dynamicSize) {
        head.dynamicSize = state_->code.constantFloats({(*variant_.dynamicSize)[0], (*variant_.dynamicSize)[1]});
    }
    return head;
}

// Gives the node index to store in the consumer's input field and, apart from the early return
// below, adds that producer to present(). The checks run in order, so a slot named both empty and
// zero is empty. Slots must be asked for before the consumer is added, since the producers have to
// precede it.
uint32_t KindGraph::slot(bool listed) {
    const uint32_t index = state_->slotsAsked++;
    shape_.slots = state_->slotsAsked;
    // An empty slot names a producer that gives no image. One slot: a node of kind 28 (which
    // has no planner) before the consumer. Every slot: the node after the consumer, which cannot
    // be an input; finish() adds it (no sources are made, so the consumer comes next).
    if (variant_.emptySlot == kAllSlotsEmpty && !listed) return builder().nodeCount() + 1;
    if (variant_.emptySlot == int32_t(index) || variant_.emptySlot == kAllSlotsEmpty) {
        const uint32_t node = builder().addNode(tools::NodeRecordWriter(28).bytes());
        present_.push_back(node);
        return node;
    }
    // The zero producer takes its channel count from the graph, not from the slot index, so slot 1
    // of a colour graph gets a four-channel zero here although its normal source has one channel.
    if (variant_.zeroSlot == int32_t(index)) {
        tools::UniformColorNode zero;
        zero.head.log2Width = variant_.log2Width;
        zero.head.log2Height = variant_.log2Height;
        zero.head.precision = variant_.precision;
        zero.color = colour_;
        zero.value = floatParam(colour_ ? std::vector<float>{0, 0, 0, 0} : std::vector<float>{0});
        const uint32_t node = builder().addNode(tools::encodeUniformColorNode(zero));
        present_.push_back(node);
        return node;
    }
    // Sources of the node's stored size (inside the range a node can have), a seeded pattern of
    // colour patches each; slot 1 is one-channel so that its fetch converts.
    const Shape2D size{uint8_t(std::clamp<int>(variant_.log2Width, 4, 14)),
                       uint8_t(std::clamp<int>(variant_.log2Height, 4, 14))};
    const bool colour = index != 1;
    // The base and the seed both depend on the index, so no two inputs of a node look alike: slot
    // 0 starts at 0.2 with seed 11, slot 2 at 0.4 with seed 13. Swapped inputs then show in the
    // render.
    const std::array<float, 4> base = {0.2f + 0.1f * float(index), 0.5f, 0.7f, 0.9f};
    const uint32_t node = state_->graph.patches(colour, 0, size, base,
                                                randomPatches(11 + index, size.log2Width, size.log2Height, 8));
    present_.push_back(node);
    return node;
}

// Applies the variant to the parameter recorded last, so the caller must push its entry to
// shape_.params first. With three entries recorded the index is 2, and a variant with param 2 and
// component 1 changes the second value. A component beyond the parameter's size changes nothing
// and leaves fromCode false.
std::vector<float> KindGraph::replaced(std::vector<float> values, bool* fromCode) {
    const int32_t index = int32_t(shape_.params.size()) - 1;
    *fromCode = false;
    if (variant_.param == index && variant_.component < values.size()) {
        values[variant_.component] = variant_.value;
        *fromCode = variant_.fromCode;
    }
    return values;
}

// An ordinary parameter: constant in the node, or computed by the graph's code when the variant
// replaces one of its values and asks for that. In the second case all components come from code,
// the untouched ones with their defaults.
tools::ParamValue KindGraph::floats(const char* name, std::vector<float> defaults) {
    shape_.params.push_back({name, uint32_t(defaults.size()), false, false});
    bool fromCode = false;
    const std::vector<float> values = replaced(std::move(defaults), &fromCode);
    // The null name keeps codeFloats() from recording the parameter a second time, which would
    // shift the index of every later one.
    if (fromCode) return tools::ParamValue::dynamic(codeFloats(nullptr, values));
    return floatParam(values);
}

// A value that the node reads from code in any case; the result is the entry to store in the node.
// The variant's fromCode makes no difference here, so the flag is dropped.
uint32_t KindGraph::codeFloats(const char* name, std::vector<float> defaults) {
    std::vector<float> values = std::move(defaults);
    if (name != nullptr) {
        shape_.params.push_back({name, uint32_t(values.size()), true, false});
        bool fromCode = false;
        values = replaced(std::move(values), &fromCode);
    }
    std::vector<uint32_t> words;
    // The bits are passed on unchanged, 1.0f as 0x3F800000, so that NaNs, infinities and negative
    // zero reach the program as the variant gave them.
    for (float v : values) words.push_back(std::bit_cast<uint32_t>(v));
    return state_->code.constantResults(words);
}

// A value that the caller writes itself into a record, a resource or a program. It cannot be moved
// into the node's parameter code, so fromCode is ignored and only the value is replaced.
std::vector<float> KindGraph::storedFloats(const char* name, std::vector<float> defaults) {
    shape_.params.push_back({name, uint32_t(defaults.size()), false, true});
    bool fromCode = false;
    return replaced(std::move(defaults), &fromCode);
}

void KindGraph::attachProgram(uint32_t node, const tools::PatternProgramWriter& program, uint32_t root) {
    // Only reserves zeroed room of the program's present size; finish() writes the real content,
    // which holds blob offsets. The writer is copied below, so quadrants and transforms added to
    // the caller's program after this call would be lost.
    const uint32_t resource = builder().addResource(tools::Bytes(program.size(), 0));
    state_->program = State::Program{node, root, resource, program};
}

// byteOffset counts from the start of the node's record. The field is overwritten in finish(),
// whatever the encoder put there.
void KindGraph::pointAt(uint32_t node, uint32_t byteOffset, uint32_t resource) {
    state_->pointers.push_back({node, byteOffset, resource});
}

// Turns the collected parts into a blob, with `node` as output 0. Gives nothing when a text kind
// found no font. The extra empty node has to be added before build(), and the offsets can be
// written only after it.
std::optional<tools::GraphBlob> KindGraph::finish(uint32_t node) {
    if (noFont_) return std::nullopt;
    tools::GraphBuilder& b = builder();
    // Keeps the promise slot() made when it returned the number after the consumer. The check
    // fails if a kind added another node after its consumer, because the inputs would then name
    // the wrong one.
    if (variant_.emptySlot == kAllSlotsEmpty && shape_.slots != 0) {
        EXPECT_EQ(b.addNode(tools::NodeRecordWriter(28).bytes()), node + 1) << "the consumer is not the last node";
    }
    // The output has the host form of the node's own working format, so the rendered bytes show
    // the node's result at its precision.
    b.addOutput(0, node, hostFormatOf(workingFormatOf(colour_, variant_.precision)), VelnorathTypeImage, 1);
    if (state_->code.size() != 0) b.setCode(state_->code.code());
    tools::GraphBlob blob = b.build();
    for (const State::Pointer& p : state_->pointers) {
        blob.poke32(blob.nodeRecordOffset(p.node) + p.byteOffset, uint32_t(blob.resourceOffset(p.resource)));
    }
    if (state_->program) {
        State::Program& program = *state_->program;
        // The program's inner references are blob offsets too, so it is written at its resource's
        // final place first; then the node's field at byte 8 gets the offset of the root quadrant.
        program.writer.placeInBlob(blob, blob.resourceOffset(program.resource));
        blob.poke32(blob.nodeRecordOffset(program.node) + 8, program.writer.blobOffset(program.root));
    }
    return blob;
}

// ---- The kinds -------------------------------------------------------------------------------------

namespace {

// Gives a parameter four components in colour graphs and one in gray graphs, under the same name
// and index in both.
std::vector<float> colourOr(const KindGraph& g, std::vector<float> colour, float gray) {
    return g.colour() ? colour : std::vector<float>{gray};
}

// Writes the float's bits low byte first, whatever the host's byte order: 1.0f becomes 00 00 80
// 3F.
void appendF32(tools::Bytes& out, float v) {
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(bits >> (8 * k)));
}

uint32_t gradientMap(KindGraph& g) {
    tools::GradientMapNode node;
    node.head = g.head();
    node.color = g.colour();
    node.input = g.slot();
    node.floatKeys = true;
    node.keyCount = 2;
    const uint32_t n = g.builder().addNode(tools::encodeGradientMapNode(node), g.present());
    tools::Bytes keys;
    // A key is five floats in colour and two in gray, so the two keys take 40 or 16 bytes. The
    // first float, 0 and 1 here, is present in both forms.
    const std::vector<float> first = g.colour() ? std::vector<float>{0.0f, 0.0f, 0.1f, 0.2f, 0.3f}
                                                : std::vector<float>{0.0f, 0.1f};
    const std::vector<float> last = g.colour() ? std::vector<float>{1.0f, 0.9f, 0.8f, 0.7f, 1.0f}
                                               : std::vector<float>{1.0f, 0.9f};
    // A braced list is evaluated left to right, so key 0 is recorded as parameter 0 and key 1 as
    // parameter 1.
    for (const std::vector<float>& key : {g.storedFloats("key 0", first), g.storedFloats("key 1", last)}) {
        for (float v : key) appendF32(keys, v);
    }
    g.pointAt(n, 12, g.builder().addResource(keys));
    return n;
}

uint32_t blend(KindGraph& g) {
    tools::BlendNode node;
    node.head = g.head();
    node.color = g.colour();
    node.blendMode = 10;  // Screen
    node.background = g.slot();
    node.foreground = g.slot();
    // The third slot. Only slot 1, the foreground, comes from a one-channel source; background and
    // mask come from colour sources.
    node.mask = g.slot();
    node.opacity = g.floats("opacity", {0.75f});
    return g.builder().addNode(tools::encodeBlendNode(node), g.present());
}

uint32_t transform(KindGraph& g) {
    tools::TransformNode node;
    node.head = g.head();
    node.color = g.colour();
    node.bilinear = true;
    node.input = g.slot();
    node.matrixSelector = 1;
    node.matrix = g.floats("matrix", {0.9f, 0.3f, -0.3f, 0.9f});
    node.offsetSelector = 1;
    node.offset = g.floats("offset", {0.1f, -0.2f});
    node.borderSelector = 1;
    node.border = g.floats("border", colourOr(g, {0.1f, 0.2f, 0.3f, 1.0f}, 0.4f));
    node.levelSelector = 30;
    // Level is parameter 3, after matrix, offset and border. It is read from code in every
    // variant.
    node.levelEntry = g.codeFloats("level", {0.0f});
    return g.builder().addNode(tools::encodeTransformNode(node), g.present());
}

// The inline forms: a and d stored in the record, the offset as powers of two.
uint32_t transformInline(KindGraph& g) {
    tools::TransformNode node;
    node.head = g.head();
    node.color = g.colour();
    node.tiling = 1;
    node.input = g.slot();
    node.matrixSelector = 3;
    // Recorded as one parameter of two components: component 0 replaces a, component 1 replaces d.
    // It is the only parameter of this form, so variants cannot reach the offset exponents.
    const std::vector<float> ad = g.storedFloats("inline a and d", {0.7f, 1.5f});
    node.inlineA = ad[0];
    node.inlineD = ad[1];
    node.offsetSelector = 5;
    node.offsetExponents[0] = -2;
    node.offsetExponents[1] = -3;
    node.borderSelector = 4;
    return g.builder().addNode(tools::encodeTransformNode(node), g.present());
}

uint32_t grayscale(KindGraph& g) {
    tools::GrayscaleNode node;
    node.head = g.head();
    node.flatten = true;
    // The graph is gray but its input is slot 0, whose normal source is always colour, so the
    // weights have several channels to mix.
    node.input = g.slot();
    node.weights = g.floats("weights", {0.3f, 0.59f, 0.11f, 0.0f});
    node.backgroundLevel = g.floats("background level", {0.25f});
    return g.builder().addNode(tools::encodeGrayscaleNode(node), g.present());
}

uint32_t channelShuffle(KindGraph& g) {
    tools::ChannelShuffleNode node;
    node.head = g.head();
    node.channelSource = {5, 0, 6, 3};
    node.inputA = g.slot();
    node.inputB = g.slot();
    return g.builder().addNode(tools::encodeChannelShuffleNode(node), g.present());
}

// A pattern scatter over the image input and the background slot: a quadtree of discs placed by
// the graph's code, a disc under a constant transform and an image pattern, blended by `mode`
// (0 add, 1 max or over).
uint32_t patternScatter(KindGraph& g, uint8_t mode, bool backgroundInput) {
    tools::PatternScatterNode node;
    node.head = g.head();
    node.color = g.colour();
    node.tiling = 3;
    // The listed slot, asked for first: when every slot is empty it gets a real node before the
    // scatter, and the background slot below can still count on the scatter coming next.
    node.imageInputs = {g.slot(true)};
    if (backgroundInput) {
        // A background input replaces the background parameter, which moves the later parameters
        // down by one: the series ratio is parameter 0 here and parameter 1 in the other branch.
        node.backgroundInput = g.slot();
    } else {
        node.background = g.floats("background", colourOr(g, {0.1f, 0.2f, 0.3f, 0.5f}, 0.125f));
    }
    node.seriesRatio = g.floats("series ratio", {0.5f});
    node.seriesScale = g.floats("series scale", {1.0f});
    node.mapRange = g.floats("map range", {0.0f, 0.0f, 1.0f, 1.0f});
    node.useCropRange = true;
    node.cropRange = g.floats("crop range", {0.0f, 0.0f, 1.0f, 1.0f});

    tools::PatternProgramWriter program;
    tools::QuadrantFields disc;
    disc.transformSource = 2;
    const std::vector<float> c = g.storedFloats("disc colour from code", {0.9f, 0.6f, 0.3f, 0.7f});
    // The transform, with the disc colour in it, is emitted into the graph's code, so the quadrant
    // holds a code entry and no values. The colour is still a stored parameter, because it is
    // fixed when the code is written.
    disc.transform = {g.code().jitteredTransform(0.9f, 0.5f, {c[0], c[1], c[2], c[3]})};
    disc.byte3 = 1;  // Disc
    disc.mode = mode;
    // One quadrant is shared by the whole tree, and the top quadrant refers to that tree twice, as
    // first and last child. The program stays small while many discs are drawn.
    const uint32_t discs = quadtreeOver(program, program.quadrant(disc), 3);
    std::array<uint32_t, 16> words{};
    const std::vector<float> t = g.storedFloats("constant transform",
                                                {1, 1, 1, 1, 0.5f, 0.5f, 0.1f, -0.1f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0});
    for (uint32_t k = 0; k < 16; ++k) words[k] = std::bit_cast<uint32_t>(t[k]);
    tools::QuadrantFields placed;
    placed.transformSource = 1;
    placed.transform = tools::PatternProgramWriter::ref(program.transform(words));
    placed.byte3 = 1;
    placed.mode = mode;
    tools::QuadrantFields image;
    image.patternType = 2;
    image.byte3 = 0;  // image input 0
    tools::QuadrantFields top;
    top.patternType = 0;
    top.children = {tools::PatternProgramWriter::ref(discs), tools::PatternProgramWriter::ref(program.quadrant(placed)),
                    tools::PatternProgramWriter::ref(program.quadrant(image)), tools::PatternProgramWriter::ref(discs)};
    const uint32_t root = program.quadrant(top);
    const uint32_t n = g.builder().addNode(tools::encodePatternScatterNode(node), g.present());
    // Must come after the last quadrant is added, because the size and the content of the program
    // are taken here.
    g.attachProgram(n, program, root);
    return n;
}

uint32_t patternScatterOver(KindGraph& g) { return patternScatter(g, 1, false); }
uint32_t patternScatterOverInput(KindGraph& g) { return patternScatter(g, 1, true); }
uint32_t patternScatterAdd(KindGraph& g) { return patternScatter(g, 0, true); }

uint32_t shape(KindGraph& g) {
    tools::ShapeNode node;
    node.head = g.head();
    node.color = g.colour();
    // Byte 4 of the record, rewritten through the pointAt() below.
    node.commands = 1;  // the list's offset is set once the blob is laid out
    node.backgroundInput = g.slot();
    const uint32_t n = g.builder().addNode(tools::encodeShapeNode(node), g.present());
    const std::vector<float> v = g.storedFloats("triangle", {0.1f, 0.1f, 0.9f, 0.2f, 0.4f, 0.9f});
    tools::ShapeListWriter list;
    list.setColour(250, 120, 30).polygon({{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}}).end();
    g.pointAt(n, 4, g.builder().addResource(list.bytes()));
    return n;
}

// Has no image slot, so only the background varies between variants. The triangle is fixed; its
// corners are swept by the kind that draws over an input.
uint32_t shapeOnColour(KindGraph& g) {
    tools::ShapeNode node;
    node.head = g.head();
    node.color = g.colour();
    node.commands = 1;
    node.background = g.floats("background", colourOr(g, {0.0f, 0.1f, 0.2f, 1.0f}, 0.3f));
    const uint32_t n = g.builder().addNode(tools::encodeShapeNode(node), g.present());
    tools::ShapeListWriter list;
    list.setColour(30, 200, 90).polygon({{0.0f, 0.5f}, {0.5f, 0.0f}, {1.0f, 0.7f}}).end();
    g.pointAt(n, 4, g.builder().addResource(list.bytes()));
    return n;
}

uint32_t uniformColour(KindGraph& g) {
    tools::UniformColorNode node;
    node.head = g.head();
    node.color = g.colour();
    node.value = g.floats("value", colourOr(g, {0.9f, 0.45f, 0.1f, 1.0f}, 0.6f));
    return g.builder().addNode(tools::encodeUniformColorNode(node), g.present());
}

// The fields the filter kinds share, asked for in this order: head, colour (for the kinds that have
// one), tiling, first input, then a unit size factor and the intensity.
template <class Node>
Node filterNode(KindGraph& g, uint8_t tiling, float intensity) {
    Node node;
    node.head = g.head();
    // Node types without a colour field skip the assignment at compile time, which lets one
    // template serve both sorts.
    if constexpr (requires { node.color; }) node.color = g.colour();
    node.tiling = tiling;
    node.input = g.slot();
    node.sizeFactor = g.floats("size factor", {1.0f, 1.0f});
    node.intensity = g.floats("intensity", {intensity});
    return node;
}

uint32_t heightWarp(KindGraph& g) {
    auto node = filterNode<tools::HeightWarpNode>(g, 3, 2.0f);
    // Slot 1, so the height map comes from a one-channel source while the warped image comes from
    // a colour one.
    node.heightInput = g.slot();
    node.nearest.entry = g.codeFloats("nearest switch", {1.0f});
    return g.builder().addNode(tools::encodeHeightWarpNode(node), g.present());
}

uint32_t emboss(KindGraph& g) {
    auto node = filterNode<tools::EmbossNode>(g, 3, 4.0f);
    node.heightInput = g.slot();
    node.angle = g.floats("angle", {0.125f});
    node.highlightColor = g.floats("highlight colour", colourOr(g, {1.0f, 0.9f, 0.8f, 1.0f}, 0.9f));
    node.shadowColor = g.floats("shadow colour", colourOr(g, {0.1f, 0.0f, 0.2f, 1.0f}, 0.1f));
    return g.builder().addNode(tools::encodeEmbossNode(node), g.present());
}

uint32_t gradientAlignedBlur(KindGraph& g) {
    auto node = filterNode<tools::GradientAlignedBlurNode>(g, 3, 3.0f);
    node.guideInput = g.slot();
    node.angle = g.floats("angle", {0.1f});
    return g.builder().addNode(tools::encodeGradientAlignedBlurNode(node), g.present());
}

uint32_t blur(KindGraph& g) {
    auto node = filterNode<tools::BlurNode>(g, 3, 3.5f);
    return g.builder().addNode(tools::encodeBlurNode(node), g.present());
}

uint32_t directionalBlur(KindGraph& g) {
    auto node = filterNode<tools::DirectionalBlurNode>(g, 0, 6.5f);
    node.angle = g.floats("angle", {1.0f / 12.0f});
    return g.builder().addNode(tools::encodeDirectionalBlurNode(node), g.present());
}

uint32_t directionalWarp(KindGraph& g) {
    auto node = filterNode<tools::DirectionalWarpNode>(g, 3, 0.3f);
    node.intensityInput = g.slot();
    node.angle = g.floats("angle", {0.2f});
    node.nearest.entry = g.codeFloats("nearest switch", {0.0f});
    node.mapOffset = g.floats("map offset", {0.25f});
    return g.builder().addNode(tools::encodeDirectionalWarpNode(node), g.present());
}

uint32_t sharpen(KindGraph& g) {
    auto node = filterNode<tools::SharpenNode>(g, 3, 2.0f);
    node.keepAlpha.entry = g.codeFloats("keep alpha switch", {1.0f});
    return g.builder().addNode(tools::encodeSharpenNode(node), g.present());
}

uint32_t hsl(KindGraph& g) {
    tools::HslNode node;
    node.head = g.head();
    node.input = g.slot();
    node.hue = g.floats("hue", {0.6f});
    node.saturation = g.floats("saturation", {0.4f});
    node.lightness = g.floats("lightness", {0.55f});
    return g.builder().addNode(tools::encodeHslNode(node), g.present());
}

uint32_t levels(KindGraph& g) {
    tools::LevelsNode node;
    node.head = g.head();
    node.color = g.colour();
    node.input = g.slot();
    // In gray graphs each parameter has one component, so a variant that asks for component 1 to 3
    // changes nothing there.
    const auto values = [&](float v) { return g.colour() ? std::vector<float>{v, v, v, v} : std::vector<float>{v}; };
    node.inLow = g.floats("in low", values(0.1f));
    node.inHigh = g.floats("in high", values(0.9f));
    node.midtone = g.floats("midtone", values(0.4f));
    node.outLow = g.floats("out low", values(0.05f));
    node.outHigh = g.floats("out high", values(0.95f));
    return g.builder().addNode(tools::encodeLevelsNode(node), g.present());
}

// The only picture comes from a resource and there is no slot, so empty and zero slot variants
// leave this graph as it is. The resource must be as large as the node will be, hence the size is
// worked out here before building.
uint32_t imageInput(KindGraph& g) {
    tools::ImageInputNode node;
    node.head = g.head();
    node.color = g.colour();
    node.sourceFormat = 0;
    // Raw pixels in the host code of its working format, of the node's size before the clamp to
    // an image: the stored one or the one from code (r + 0.5 truncated into 0 to 15, NaN as 0).
    const uint32_t pixelBytes =
        g.colour() ? (g.variant().precision == 0 ? 4 : 16) : (g.variant().precision < 2 ? 2 : 4);
    const auto side = [&](int axis) {
        float log2 = axis == 0 ? g.variant().log2Width : g.variant().log2Height;
        // Examples: 5.7 gives trunc(6.2) = 6, a side of 64 pixels; 20 is cut to 15; -2 gives -1
        // and so 0. A NaN fails the comparison below and also ends as 0.
        if (g.variant().dynamicSize) log2 = std::trunc((*g.variant().dynamicSize)[axis] + 0.5f);
        return log2 >= 0.0f ? uint32_t(std::min(log2, 15.0f)) : 0u;
    };
    const uint32_t lw = side(0), lh = side(1);
    // The 64-bit start value matters for large sizes: 16 bytes shifted by 15 and 15 is 2^34, more
    // than 32 bits hold. A small case: 4 bytes at log2 sizes 5 and 4 give 2048.
    tools::Bytes raw((uint64_t(pixelBytes) << lw) << lh);
    // The seed is fixed, so two builds of one variant carry the same pixels and their renders can
    // be compared.
    std::mt19937 random(5);
    for (uint8_t& v : raw) v = uint8_t(random() >> 24 & 0x7F);  // keeps floats finite
    node.index = g.builder().addResource(raw);
    return g.builder().addNode(tools::encodeImageInputNode(node), g.present());
}

uint32_t text(KindGraph& g) {
    const std::vector<uint8_t> font = readFontFile();
    // Only marks the graph. Building goes on, so the slots and parameters are still recorded in
    // full for the shape, and finish() then gives no blob.
    if (font.empty()) g.noFont();
    tools::TextNode node;
    node.head = g.head();
    node.color = g.colour();
    node.textTiling = 1;
    node.text = 1;  // the text and font offsets are set once the blob is laid out
    node.font = 1;
    node.backgroundInput = g.slot();
    node.textColor = g.floats("text colour", colourOr(g, {1.0f, 0.6f, 0.1f, 1.0f}, 0.9f));
    node.textMatrix = g.floats("text matrix", {0.98f, -0.17f, 0.17f, 0.98f});
    node.textOrigin = g.floats("text origin", {0.1f, -0.1f});
    node.fontSize = g.floats("font size", {0.3f});
    const uint32_t n = g.builder().addNode(tools::encodeTextNode(node), g.present());
    const std::string word = "Sweep";
    // Each char becomes one 32-bit unit. That works as the word is plain ASCII; other text would
    // need decoding to code points first.
    g.pointAt(n, 8, g.builder().addResource(tools::encodeTextData(std::vector<uint32_t>(word.begin(), word.end()))));
    g.pointAt(n, 12, g.builder().addResource(tools::encodeFontData(0x5EE9, font)));
    return n;
}

uint32_t textOnColour(KindGraph& g) {
    const std::vector<uint8_t> font = readFontFile();
    if (font.empty()) g.noFont();
    tools::TextNode node;
    node.head = g.head();
    node.color = g.colour();
    node.text = 1;
    node.font = 1;
    node.alignment = 1;
    node.background = g.floats("background", colourOr(g, {0.1f, 0.1f, 0.3f, 1.0f}, 0.25f));
    node.textColor = g.floats("text colour", colourOr(g, {0.9f, 0.9f, 0.2f, 0.8f}, 0.9f));
    node.textOrigin = g.floats("text origin", {0.0f, 0.15f});
    node.fontSize = g.floats("font size", {0.25f});
    // Parameter 4, after background, colour, origin and size. The line break in the text gives the
    // alignment two lines of different length to work on.
    node.alignmentEntry = g.codeFloats("alignment", {1.0f});
    const uint32_t n = g.builder().addNode(tools::encodeTextNode(node), g.present());
    const std::string word = "two\nlines";
    g.pointAt(n, 8, g.builder().addResource(tools::encodeTextData(std::vector<uint32_t>(word.begin(), word.end()))));
    g.pointAt(n, 12, g.builder().addResource(tools::encodeFontData(0x5EEA, font)));
    return n;
}

uint32_t normalMap(KindGraph& g) {
    auto node = filterNode<tools::NormalMapNode>(g, 3, 5.0f);
    node.flipY = 3;
    node.flipYEntry = g.codeFloats("flip y", {1.0f});
    node.heightToAlpha.entry = g.codeFloats("height to alpha switch", {1.0f});
    return g.builder().addNode(tools::encodeNormalMapNode(node), g.present());
}

uint32_t axisLookup(KindGraph& g) {
    tools::AxisLookupNode node;
    node.head = g.head();
    node.color = g.colour();
    node.axis = 1;
    node.wrap = true;
    node.mapInput = g.slot();
    // Slot 1, so the image being looked up comes from a one-channel source, in the colour kind
    // too; the map is slot 0.
    node.input = g.slot();
    node.position = g.floats("position", {0.3f});
    return g.builder().addNode(tools::encodeAxisLookupNode(node), g.present());
}

uint32_t parameterProgram(KindGraph& g) {
    tools::ParameterProgramNode node;
    node.head = g.head();
    node.color = g.colour();
    // Always four values, in gray graphs as well. Being asked for before the slot changes nothing,
    // since slots and parameters are counted separately.
    node.programEntry = g.codeFloats("program values", {0.2f, 0.4f, 0.6f, 0.8f});
    node.inputs = std::vector<uint32_t>{g.slot()};
    return g.builder().addNode(tools::encodeParameterProgramNode(node), g.present());
}

uint32_t distance(KindGraph& g) {
    tools::DistanceNode node;
    node.head = g.head();
    node.color = g.colour();
    node.tiling = 3;
    node.input = g.slot();
    node.secondInput = g.slot();
    node.metric = 7;
    // Parameter 0, because it is asked for before the size factor and the maximum distance.
    // Reordering these calls would renumber the parameters that variants refer to.
    node.metricEntry = g.codeFloats("metric", {1.0f});
    node.sizeFactor = g.floats("size factor", {1.0f, 1.0f});
    node.maxDistance = g.floats("max distance", {0.25f});
    return g.builder().addNode(tools::encodeDistanceNode(node), g.present());
}

uint32_t curves(KindGraph& g) {
    tools::CurvesNode node;
    node.head = g.head();
    node.color = g.colour();
    node.input = g.slot();
    const uint32_t n = g.builder().addNode(tools::encodeCurvesNode(node), g.present());
    const auto key = [&](const char* name, std::vector<float> values) {
        const std::vector<float> v = g.storedFloats(name, std::move(values));
        return tools::CurveKeyValues{v[0], v[1], v[2], v[3], v[4], v[5]};
    };
    // Both keys are made once and shared by every curve, so a colour node with five curves still
    // has two parameters, and a replaced value appears in all five.
    const std::vector<tools::CurveKeyValues> keys = {key("key 0", {0.0f, 0.1f, 0.0f, 0.1f, 0.2f, 0.3f}),
                                                     key("key 1", {1.0f, 0.8f, 0.8f, 0.9f, 1.0f, 0.8f})};
    g.pointAt(n, 12, g.builder().addResource(tools::encodeCurveData(
                         std::vector<std::vector<tools::CurveKeyValues>>(g.colour() ? 5 : 1, keys))));
    return n;
}

}  // namespace

// The rows pair a name with the node kind number, the colour flag and the build function. Several
// rows may share a number, such as 4 for both gray transforms, when they set the node up
// differently. Odd numbers go with colour graphs. Kind 28 has no row; it serves as the producer
// without an image.
const std::vector<SweepKind>& sweepKinds() {
    static const std::vector<SweepKind> kinds = {
        {"GradientMapGray", 0, false, gradientMap},
        {"GradientMapColor", 1, true, gradientMap},
        {"BlendGray", 2, false, blend},
        {"BlendColor", 3, true, blend},
        {"TransformGray", 4, false, transform},
        {"TransformColor", 5, true, transform},
        {"TransformGrayInline", 4, false, transformInline},
        {"TransformColorInline", 5, true, transformInline},
        {"Grayscale", 6, false, grayscale},
        {"ChannelShuffle", 7, true, channelShuffle},
        {"PatternScatterGray", 8, false, patternScatterOver},
        {"PatternScatterColor", 9, true, patternScatterOver},
        {"PatternScatterGrayOnInput", 8, false, patternScatterOverInput},
        {"PatternScatterColorOnInput", 9, true, patternScatterOverInput},
        {"PatternScatterGrayAdd", 8, false, patternScatterAdd, true},
        {"PatternScatterColorAdd", 9, true, patternScatterAdd, true},
        {"ShapeGray", 10, false, shape},
        {"ShapeColor", 11, true, shape},
        {"ShapeGrayOnColour", 10, false, shapeOnColour},
        {"ShapeColorOnColour", 11, true, shapeOnColour},
        {"UniformColorGray", 12, false, uniformColour},
        {"UniformColorColor", 13, true, uniformColour},
        {"HeightWarpGray", 14, false, heightWarp},
        {"HeightWarpColor", 15, true, heightWarp},
        {"EmbossGray", 16, false, emboss},
        {"EmbossColor", 17, true, emboss},
        {"GradientAlignedBlurGray", 18, false, gradientAlignedBlur},
        {"GradientAlignedBlurColor", 19, true, gradientAlignedBlur},
        {"BlurGray", 20, false, blur},
        {"BlurColor", 21, true, blur},
        {"DirectionalBlurGray", 22, false, directionalBlur},
        {"DirectionalBlurColor", 23, true, directionalBlur},
        {"DirectionalWarpGray", 24, false, directionalWarp},
        {"DirectionalWarpColor", 25, true, directionalWarp},
        {"SharpenGray", 26, false, sharpen},
        {"SharpenColor", 27, true, sharpen},
        {"Hsl", 29, true, hsl},
        {"LevelsGray", 30, false, levels},
        {"LevelsColor", 31, true, levels},
        {"ImageInputGray", 32, false, imageInput},
        {"ImageInputColor", 33, true, imageInput},
        {"TextGray", 34, false, text},
        {"TextColor", 35, true, text},
        {"TextGrayOnColour", 34, false, textOnColour},
        {"TextColorOnColour", 35, true, textOnColour},
        {"NormalMap", 37, true, normalMap},
        {"AxisLookupGray", 38, false, axisLookup},
        {"AxisLookupColor", 39, true, axisLookup},
        {"ParameterProgramGray", 40, false, parameterProgram},
        {"ParameterProgramColor", 41, true, parameterProgram},
        {"DistanceGray", 42, false, distance},
        {"DistanceColor", 43, true, distance},
        {"CurvesGray", 44, false, curves},
        {"CurvesColor", 45, true, curves},
    };
    return kinds;
}

// Runs the build function with the default variant just to record what it asks for. No blob is
// made, so this works without a font too. The result tells which slot and parameter indices a
// variant can name.
SweepShape sweepShapeOf(const SweepKind& kind) {
    KindGraph g(SweepVariant{}, kind.colour);
    kind.build(g);
    return g.shape();
}

// The build function must ask in the same order as in the shape run, or the variant's indices
// would hit other slots and values. Empty when the kind needs a font that is not there.
std::optional<tools::GraphBlob> buildSweepGraph(const SweepKind& kind, const SweepVariant& variant) {
    KindGraph g(variant, kind.colour);
    const uint32_t node = kind.build(g);
    return g.finish(node);
}

// ---- Renders ---------------------------------------------------------------------------------------

uint64_t textureBytes(uint8_t format, uint32_t width, uint32_t height, uint32_t mipCount) {
    uint64_t total = 0;
    // A mip count of 0 is counted as one level.
    for (uint32_t level = 0; level < std::max<uint32_t>(mipCount, 1); ++level) {
        // Sides stop at 1: an 8 x 2 texture continues with 4 x 1, 2 x 1 and 1 x 1.
        const uint64_t w = std::max<uint32_t>(width >> level, 1), h = std::max<uint32_t>(height >> level, 1);
        switch (format) {
            case VelnorathFormatBc1:
            case VelnorathFormatBc4:
                // Blocks cover 4 x 4 pixels and partial ones count in full: 5 x 5 pixels take 2 x
                // 2 blocks, 32 bytes. An 8 x 8 texture with four levels has 4 + 1 + 1 + 1 blocks,
                // 56 bytes.
                total += ((w + 3) / 4) * ((h + 3) / 4) * 8;
                break;
            case VelnorathFormatBc2:
            case VelnorathFormatBc3:
            case VelnorathFormatBc5:
                total += ((w + 3) / 4) * ((h + 3) / 4) * 16;
                break;
            default: {
                // One channel only when both bits of 0x0C are set, otherwise four. An 8 x 8 image
                // of four one-byte channels with four levels takes (64 + 16 + 4 + 1) x 4 = 340
                // bytes.
                const uint64_t channels = (format & 0x0C) == 0x0C ? 1 : 4;
                const uint64_t sampleBytes = (format & 0x40) != 0 ? ((format & 0x10) != 0 ? 2 : 4)
                                                                 : ((format & 0x10) != 0 ? 2 : 1);
                total += w * h * channels * sampleBytes;
            }
        }
    }
    return total;
}

// Renders the blob in a context of its own and returns copies of the outputs. Failures are
// reported without leaving the function, so that the releases at the end still run. `rendered` is
// true only when every step succeeded and each output had a texture.
SweepRender renderSweepGraph(const tools::GraphBlob& blob, uint32_t workers, std::optional<uint32_t> poison,
                             const std::string& what, uint32_t maxLog2Size) {
    SweepRender out;
    CountingAllocator& allocator = CountingAllocator::instance();
    VelnorathContext* context = nullptr;
    if (velnorathContextInit(&context, nullptr) != VelnorathSuccess || context == nullptr) {
        ADD_FAILURE() << what << ": no context";
        return out;
    }
    // Installed before the handle exists, so that the handle's blocks are counted and the check
    // for leftovers at the end covers them.
    allocator.install(context);
    if (poison) setMemoryPoison(*poison);
    VelnorathRuntimeSettings settings{};
    if (workers != 0) {
        // Marks every core from `workers` on and leaves the first ones at 0; with 2 workers, cores
        // 0 and 1 stay unmarked. Zero workers leaves the settings at their defaults. The sizeof
        // serves as the element count, which holds for one-byte elements.
        for (uint32_t core = workers; core < sizeof(settings.processors); ++core) settings.processors[core] = 1;
    }
    VelnorathHandle* handle = nullptr;
    // Each step's result, so that a failure names the call that refused.
    const auto step = [&](const char* call, VelnorathErrorCode result) {
        EXPECT_EQ(result, VelnorathSuccess) << what << ": " << call;
        return result == VelnorathSuccess;
    };
    // From here each call runs only if the ones before it succeeded, so a refused step is reported
    // once and the later ones are skipped.
    bool rendered =
        step("HandleInit", velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings));
    if (rendered && maxLog2Size != 0) {
        rendered = step("HandleSetMaxNodeSize", velnorathHandleSetMaxNodeSize(handle, maxLog2Size, maxLog2Size));
    }
    // Zeroed, so a failure before or in the description call leaves no outputs and the loop over
    // textures does nothing.
    VelnorathGraphDesc desc{};
    rendered = rendered && step("HandleGetDesc", velnorathHandleGetDesc(handle, &desc));
    std::vector<VelnorathTextureRecord> textures(desc.outputCount);
    rendered = rendered && step("HandlePushOutputs", velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0));
    rendered = rendered && step("HandleStart", velnorathHandleStart(handle, 0));
    rendered = rendered && step("HandleGetOutputs",
                                velnorathHandleGetOutputs(handle, 0, 0, desc.outputCount, textures.data()));
    for (VelnorathTextureRecord& t : textures) {
        SweepTexture texture{t.width, t.height, t.format, t.mipCount, {}};
        if (t.buffer != nullptr) {
            const uint64_t bytes = textureBytes(t.format, t.width, t.height, t.mipCount);
            // Copied before the release below, after which the buffer must not be read.
            texture.bytes.assign(static_cast<const uint8_t*>(t.buffer), static_cast<const uint8_t*>(t.buffer) + bytes);
            EXPECT_EQ(velnorathContextTextureRelease(context, &t), VelnorathSuccess) << what;
        } else {
            // The number of textures collected so far is the index of this output. The record is
            // still added below, with no bytes, so that later outputs keep their positions.
            ADD_FAILURE() << what << ": output " << out.outputs.size() << " has no texture";
            rendered = false;
        }
        out.outputs.push_back(std::move(texture));
    }
    if (handle != nullptr) {
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess) << what;
    }
    // The context goes last, after the textures and the handle that were made from it. The
    // allocator's counts are read only after this, since the context's own blocks would otherwise
    // show as left over.
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess) << what;
    // The poison setting is not tied to the context, so it is cleared here and does not carry over
    // into the next render.
    clearMemoryPoison();
    EXPECT_EQ(allocator.liveBlocks(), 0u) << what << ": allocations left after release";
    EXPECT_FALSE(allocator.sawForeignFree()) << what;
    out.rendered = rendered;
    return out;
}

}  // namespace velnorath::test
