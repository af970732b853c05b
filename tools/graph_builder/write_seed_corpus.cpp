// Writes the seed corpus of the graph-format fuzzer: a few small graphs that use every table of the
// format, two the engine must refuse, and inputs that once crashed it. The files named valid-* are
// replayed by the graph tests, which expect them to be accepted; regression-* files must be refused.
//   velnorath-graph-seeds fuzz/corpus/graph_format
#include <velnorath/velnorath.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/pattern_program_writer.h"

namespace {

using velnorath::tools::Bytes;
using velnorath::tools::GraphBlob;
using velnorath::tools::GraphBuilder;

Bytes record(uint8_t kind, uint8_t sizeByte, uint8_t byte2 = 0, size_t length = 16) {
    Bytes bytes(length, 0);
    bytes[0] = kind;
    bytes[1] = sizeByte;
    bytes[2] = byte2;
    return bytes;
}

Bytes run(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + 3 * i);
    return bytes;
}

// A chain of four nodes with outputs, inputs of each record form, initial values, misaligned
// constant data, two resources and code.
GraphBlob chainGraph() {
    GraphBuilder b;
    const uint32_t n0 = b.addNode(record(12, 0x88));
    const uint32_t n1 = b.addNode(record(13, 0x99, 0x40), {n0});
    const uint32_t n2 = b.addNode(record(3, 0xAA, 0, 24), {n0, n1});
    const uint32_t n3 = b.addNode(record(21, 0xAA), {n2});
    b.markBypass(n2);
    b.addOutput(40, n3, VelnorathFormatRgba8, VelnorathTypeImage)
        .addOutput(5, n2, VelnorathFormatL8, VelnorathTypeImage, 1, true)
        .addOutput(12, n1, 0, VelnorathTypeFloat4);
    b.addInput(100, VelnorathTypeFloat3, 16, {n1, n2})
        .addInputForAllNodes(101, VelnorathTypeInt, 19)
        .addInput(102, VelnorathTypeImage, 20, {n0});
    b.setInitialValues({0x3F800000, 2, 3, 4}).setConstantData(run(40, 1), 16, 4).setCode({0xC3, 0x90, 0x90, 0xC3});
    b.addResource(run(12, 0x40));
    b.addResource(run(6, 0x80));
    return b.build();
}

// Two paths from one source joined again, an SSE4.1 graph, aligned constants, no resources.
GraphBlob diamondGraph() {
    GraphBuilder b;
    const uint32_t source = b.addNode(record(13, 0x77));
    const uint32_t left = b.addNode(record(21, 0x77, 0x40), {source});
    const uint32_t right = b.addNode(record(7, 0x77), {source});
    const uint32_t join = b.addNode(record(3, 0x77, 0, 20), {left, right});
    b.markBypass(left).markBypass(join);
    b.addOutput(1, join, VelnorathFormatRgba32f, VelnorathTypeImage).addOutput(2, right, 0, VelnorathTypeInt2);
    b.addInputForAllNodes(9, VelnorathTypeFont, 16).addInput(10, VelnorathTypeInt4, 20, {right, join});
    b.setProcessorLevel(1).setParameterSlotsLog2(3).setConstantData(run(32, 7)).setCode(run(20, 0x90));
    return b.build();
}

// Nodes and a resource but no code section.
GraphBlob withoutCode() {
    GraphBuilder b;
    const uint32_t image = b.addNode(record(33, 0x66, 0, 12));
    b.addNode(record(5, 0x66, 0, 32), {image});
    b.addInput(4, VelnorathTypeImage, 16, {image});
    b.addResource(run(16, 0xD0));
    return b.build();
}

// A text node reading its text through a pointer input placed on the node size words, which the
// engine fills with floats while it decodes the node before it: the graph must be refused before
// anything follows them.
GraphBlob pointerOnEngineWords() {
    GraphBuilder b;
    velnorath::tools::TextNode text;
    text.textFromValues = true;
    text.text = 1;
    b.addNode(record(12, 0x44));  // decoded first: writes its size, 16.0f, into words 1 and 2
    const uint32_t node = b.addNode(velnorath::tools::encodeTextNode(text));
    b.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage);
    b.addInput(3, VelnorathTypePointer, 1, {node});
    return b.build();
}

// A pattern-scatter node whose program uses every node kind and transform source, shares one node
// between several parents and holds a leaf of kind 5; its code entries return at once.
GraphBlob patternProgramGraph() {
    using velnorath::tools::PatternProgramWriter;
    using velnorath::tools::ProgramWord;
    PatternProgramWriter p;
    auto ref = PatternProgramWriter::ref;
    const uint32_t constant =
        p.transform({0x3F800000, 0, 0, 0x3F000000, 0, 0, 0, 0, 0x3F000000, 0x3F000000, 0, 0, 0, 0, 0, 0});
    const uint32_t shape = p.quadrant({.byte3 = 4, .mode = 1});
    const uint32_t image = p.quadrant({.transformSource = 1, .transform = ref(constant), .patternType = 2, .mode = 5});
    const uint32_t fromCode = p.quadrant({.transformSource = 2,
                                          .transform = {16},
                                          .patternType = 2,
                                          .imageIndexFromCode = true,
                                          .mode = 11,
                                          .children = {ref(shape)}});
    const uint32_t leaf = p.add({ProgramWord{velnorath::tools::programHead(5, 0, 0, 0)}});
    const uint32_t choice = p.switchNode(16, {ref(shape), ref(image), ref(leaf)});
    const uint32_t branch = p.conditional(ref(choice), ref(fromCode), 0);
    const uint32_t shared = p.quadrant({.patternType = 0, .sharedChild = true, .children = {ref(branch)}});
    const uint32_t root = p.repeat(ref(shape), ref(shared), 0, 0);

    GraphBuilder b;
    const uint32_t source = b.addNode(record(12, 0x55));
    velnorath::tools::PatternScatterNode scatter;
    scatter.imageInputs = {source};
    const uint32_t node = b.addNode(velnorath::tools::encodePatternScatterNode(scatter), {source});
    b.addOutput(1, node, VelnorathFormatL8, VelnorathTypeImage);
    const uint32_t resource = b.addResource(Bytes(p.size(), 0));
    b.setCode(Bytes(32, 0xC3));
    GraphBlob blob = b.build();
    p.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(node) + 8, p.blobOffset(root));
    return blob;
}

bool write(const std::string& folder, const std::string& name, const GraphBlob& blob) {
    std::ofstream file(folder + "/" + name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    GraphBlob forward = chainGraph();
    forward.poke32(forward.edgeOffset(0), 3);  // node 1 lists a later node
    const GraphBlob chain = chainGraph();
    const bool ok = write(folder, "valid-empty.blob", GraphBuilder().build()) &&
                    write(folder, "valid-chain.blob", chain) && write(folder, "valid-diamond.blob", diamondGraph()) &&
                    write(folder, "valid-without-code.blob", withoutCode()) &&
                    write(folder, "valid-pattern-program.blob", patternProgramGraph()) &&
                    write(folder, "invalid-truncated.blob", chain.prefix(chain.size() / 2)) &&
                    write(folder, "invalid-forward-edge.blob", forward) &&
                    write(folder, "regression-pointer-on-engine-words.blob", pointerOnEngineWords());
    if (!ok) std::fprintf(stderr, "could not write the corpus to %s\n", folder.c_str());
    return ok ? 0 : 1;
}
