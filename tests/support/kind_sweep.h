// The graphs and renders of the robustness sweep: one small graph per node kind, written by the
// graph builder's encoders, in which one thing can be varied at a time (an input slot left empty,
// one float of one parameter replaced, given as a constant or returned by the graph's code, the
// node's size as constants or from code), and a render of every output of a graph through the
// public interface in a context with the counting allocator, under a chosen worker count and
// memory-poison pattern.
//
//   const SweepKind& kind = sweepKinds()[k];
//   SweepVariant v;
//   v.emptySlot = 1;
//   const std::optional<tools::GraphBlob> blob = buildSweepGraph(kind, v);
//   const SweepRender a = renderSweepGraph(*blob, 0, kPoisonA), b = renderSweepGraph(*blob, 0, kPoisonB);
//   EXPECT_TRUE(a == b);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/pattern_program_writer.h"

namespace velnorath::test {

class KindGraph;

// One node kind in the sweep: its name (for test names), whether its working format is colour,
// and the function that adds the node under test to a graph and returns its index. addBlended:
// the node sums contributions in an order that follows the workers' timing (pattern scatter with
// add-blended patterns), so several workers give its output only within rounding.
struct SweepKind {
    const char* name;
    uint8_t kind;
    bool colour;
    uint32_t (*build)(KindGraph& g);
    bool addBlended = false;
};
// Every kind whose planner renders pixels, in kind order.
const std::vector<SweepKind>& sweepKinds();

inline constexpr int32_t kNoEmptySlot = -1;
inline constexpr int32_t kAllSlotsEmpty = -2;

// What a case changes in its kind's graph; the default is the kind's plain graph, 32 x 32.
struct SweepVariant {
    uint8_t precision = 0;
    uint8_t log2Width = 5;
    uint8_t log2Height = 5;
    // Present: the node takes its size from the graph's code, which returns these (log2 width,
    // log2 height) as floats.
    std::optional<std::array<float, 2>> dynamicSize;
    int32_t emptySlot = kNoEmptySlot;  // a slot index, kNoEmptySlot or kAllSlotsEmpty
    // A slot index: that slot reads a uniform node of zeros in the node's own format and size,
    // the image an empty slot must stand for.
    int32_t zeroSlot = kNoEmptySlot;
    // The parameter (in the order the kind's builder asks for them) whose float `component` is
    // replaced by value; fromCode: the whole parameter is returned by the graph's code.
    int32_t param = -1;
    uint32_t component = 0;
    float value = 0.0f;
    bool fromCode = false;
};

// A parameter the kind's builder asked for: its name and float count.
struct SweepParam {
    std::string name;
    uint32_t floats;
    bool codeOnly;   // always returned by the graph's code (a program's values, a Dynamic selector)
    bool constOnly;  // floats stored in the record or the data it points at (keys, vertices)
};
// What a kind's graph has: its input slot count and float parameters (found by building it once).
struct SweepShape {
    uint32_t slots = 0;
    std::vector<SweepParam> params;
};
SweepShape sweepShapeOf(const SweepKind& kind);

// The kind's graph for the variant: the node under test as output 0 in the host format of its
// working format; nullopt when the kind cannot be built here (no font on the machine).
std::optional<tools::GraphBlob> buildSweepGraph(const SweepKind& kind, const SweepVariant& variant);

// The outputs of one render, each as the texture the host got (all levels back to back).
struct SweepTexture {
    uint16_t width = 0, height = 0;
    uint8_t format = 0, mipCount = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const SweepTexture&) const = default;
};
struct SweepRender {
    bool rendered = false;  // the handle loaded and every output was delivered
    std::vector<SweepTexture> outputs;
    bool operator==(const SweepRender&) const = default;
};

inline constexpr uint32_t kPoisonA = 0xFFFFFFFF;  // a NaN in every float, 0xFFFF in 16-bit samples
inline constexpr uint32_t kPoisonB = 0x4040A5A5;

// Renders every output of the blob synchronously in a context of its own with the counting
// allocator, workers of them (0: all the machine has), every recycled buffer and scratch tile
// filled with poison (nullopt: none); the counting allocator must balance once the context is
// released (checked here, with the failure named by `what`).
// maxLog2Size, when not 0, caps every node at that log2 side (SetMaxNodeSize).
SweepRender renderSweepGraph(const tools::GraphBlob& blob, uint32_t workers, std::optional<uint32_t> poison,
                             const std::string& what, uint32_t maxLog2Size = 0);
// The bytes of a texture with its levels, from its record.
uint64_t textureBytes(uint8_t format, uint32_t width, uint32_t height, uint32_t mipCount);

// A graph under construction for one kind: sources for its slots, its parameters and the head of
// the node under test, all shaped by the variant.
class KindGraph {
public:
    KindGraph(const SweepVariant& variant, bool colour);
    ~KindGraph();

    const SweepVariant& variant() const { return variant_; }
    bool colour() const { return colour_; }
    tools::GraphBuilder& builder();
    tools::CodeEmitter& code();

    // The head of the node under test (its size, precision and dynamic size entry).
    tools::NodeHeadValues head();
    // The next input slot: a source image of the node's size (its own pattern per slot), or a
    // producer without image when the variant leaves the slot empty. present() lists the
    // predecessors for addNode.
    // listed: the slot is a node list entry (pattern-scatter image inputs) that must name a
    // predecessor, so even "every slot empty" gives it a producer without image.
    uint32_t slot(bool listed = false);
    std::vector<uint32_t> present() const { return present_; }
    // The next float parameter with its default values, the variant's replacement applied.
    tools::ParamValue floats(const char* name, std::vector<float> defaults);
    // The code entry of the next parameter returned by the graph's code.
    uint32_t codeFloats(const char* name, std::vector<float> defaults);
    // The next floats stored as they are (record fields, keys, vertices), the replacement applied.
    std::vector<float> storedFloats(const char* name, std::vector<float> defaults);
    // The 32-bit record field at byteOffset of node takes the resource's blob offset once built.
    void pointAt(uint32_t node, uint32_t byteOffset, uint32_t resource);
    // The node's pattern program: placed in a resource of the graph, its root's blob offset
    // written to the record's word at +8.
    void attachProgram(uint32_t node, const tools::PatternProgramWriter& program, uint32_t root);
    // Marks the font as unavailable: the graph cannot be built.
    void noFont() { noFont_ = true; }

    const SweepShape& shape() const { return shape_; }
    std::optional<tools::GraphBlob> finish(uint32_t node);

private:
    struct State;
    std::vector<float> replaced(std::vector<float> values, bool* fromCode);

    SweepVariant variant_;
    bool colour_;
    State* state_;
    SweepShape shape_;
    std::vector<uint32_t> present_;
    bool noFont_ = false;
};

}  // namespace velnorath::test
