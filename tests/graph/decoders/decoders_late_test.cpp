// The decoders of kinds 22-45 on records the graph builder writes: each kind's fields from Absent,
// Constant, Dynamic and packed-colour parameters, the edge cases of its record format, the code
// called in record order, the cursor stopping exactly at the record's end, and malformed records
// refused by the node walk and by HandleInit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graph/decoders/node_decoder.h"
#include "graph/decoders/node_params.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"
#include "support/loaded_graph.h"

namespace velnorath {
namespace {

using tools::Bytes;
using tools::CodeEmitter;
using tools::GraphBlob;
using tools::GraphBuilder;
using tools::NodeHeadValues;
using tools::ParamValue;

// Comparing representations instead of values makes the sign of zero count and lets a NaN equal
// itself: 0.0f and -0.0f are equal as floats but give 0x00000000 and 0x80000000 here.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// The probe entry counts its calls in ParameterValues word kProbeWords and answers call n with
// result word k = 16 n + k, so a field shows which call filled it.
constexpr uint32_t kProbeWords = 40;
constexpr uint8_t kParameterSlotsLog2 = 6;  // 64 + 64 value words
// Twice 1 << kParameterSlotsLog2, so the two must change together. The refused cases use
// kValueWords - 1 = 127: a valid index for one word, but a pair starting there needs word 128,
// which lies outside the area.
constexpr uint64_t kValueWords = 128;
// The result a field must hold when call n filled it from result word k, for example call(2, 1) =
// 33. Steps of 16 keep the calls apart as long as k stays below 16. n starts at 1, because the
// count is reset to 0 before each decode.
float call(uint32_t n, uint32_t k = 0) { return float(16 * n + k); }

// Compares by representation, so a default of 0.0 does not match -0.0. Only as many words as the
// list holds are read, so actual must point to at least that many, and words after them go
// unchecked.
void expectFloats(const float* actual, std::initializer_list<float> expected) {
    uint32_t k = 0;
    for (float e : expected) {
        // EXPECT instead of ASSERT, so one run reports each wrong word with its index.
        EXPECT_EQ(bits(actual[k]), bits(e)) << "word " << k << ": " << actual[k] << " != " << e;
        ++k;
    }
}

// A 64-bit pointer fills two value words, word and word + 1. The byte copy needs neither 8-byte
// alignment of the destination nor a cast between unrelated pointer types.
void storePointer(uint32_t* values, uint32_t word, const void* pointer) {
    std::memcpy(values + word, &pointer, sizeof(pointer));
}

// A loaded graph whose nodes decode with the probe's call count and the decoder cursor's stop.
class LoadedGraph : public test::LoadedGraph {
public:
    using test::LoadedGraph::LoadedGraph;

    // What one decode leaves for the checks. The result, params and calls come from the pass
    // through the dispatcher, consumed from the second, direct pass.
    struct Decoded {
        NodeDecodeResult result;
        NodeParams params;
        uint32_t calls;     // probe calls the decode made
        uint64_t consumed;  // record bytes the decoder's cursor passed
    };

    // Decodes the node through the dispatcher, then once more through its decoder directly to see
    // where the cursor stopped.
    Decoded decode(uint64_t node) {
        // consumed starts at 0 and is set only when the direct pass succeeds, so a decoder that
        // fails there cannot match the record size in expectDecoded.
        Decoded d{};
        // The cases of one table share a graph and therefore this counter. Without the reset the
        // probe would count on from the case before, and the call(n) expectations as well as the
        // number of calls would depend on the order of the table.
        values()[kProbeWords] = 0;
        d.result = decodeNode(&context, node, &d.params);
        // Has to be read before the direct pass below, which runs the record's entries again and
        // would raise the count.
        d.calls = values()[kProbeWords];

        // begin is kept after the bounds are found because consumed is measured from it.
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        NodeParams again;
        // The local has no initializer, so a field the decoder does not write would otherwise be
        // indeterminate during the second pass.
        std::memset(static_cast<void*>(&again), 0, sizeof(again));
        NodeRecordHead head{};
        // The order matters: the bounds feed the head decoder, and the head supplies both the kind
        // that selects the decoder and the cursor it continues from. Short-circuiting leaves the
        // later steps out when an earlier one refuses the record.
        if (recordBounds(node, &begin, &end) &&
            decodeNodeHead(begin, end, &again.head, &head) == NodeHeadResult::Decoded) {
            // This pass goes round decodeNode, so the node words set by the first pass, such as
            // the one a program's set-up stores, are cleared here before the entries run again.
            clearNodeWords(&context.frame);
            // The cursor is used only when the decoder reports success, since after a refusal it
            // may have stopped at any field.
            if (nodeDecoder(again.head.kind)(&context, &head, &again)) {
                // Counted from the record's first byte, head included, so that it can be compared
                // directly with the size of the encoded record.
                d.consumed = uint64_t(head.cursor.position - begin);
            }
        }
        return d;
    }
};

// The record every case names as its input: a uniform colour without parameters.
Bytes inputRecord() { return Bytes{12, 0x88, 0, 0}; }

// A record field that holds a blob offset: written once the blob is built, as the offset of one of
// the case's resources plus add.
struct OffsetPatch {
    // Byte position inside the record, not the blob. The text cases patch the text offset at 8 and
    // the font offset at 12, the curve cases their data offset at 12.
    uint32_t field;
    // Counted within the case, from 0. applyPatches adds the index of the case's first resource,
    // so a case stays valid wherever it stands in the table.
    uint32_t resource;
    uint32_t add = 0;
};

// One row for both kinds of table. expectDecoded uses check and calls but not withoutCode;
// expectRefused uses withoutCode but neither check nor calls. The rows are filled by position, so
// a new field belongs at the end, or the tables need editing.
struct RecordCase {
    std::string name;
    Bytes record;
    std::function<void(const NodeParams&)> check = {};  // decoded cases
    uint32_t calls = 0;                                 // probe calls the decode makes
    std::vector<Bytes> resources = {};
    std::vector<OffsetPatch> patches = {};
    std::function<void(uint32_t* values)> prepare = {};  // values the record reads
    bool withoutCode = false;  // refused cases: a graph without code, so its last resource ends the blob
};

// The code every table shares: the probe first, further entries as the cases need them.
struct SharedCode {
    // Must stay declared before probe: members are initialized in declaration order, and the
    // initializer of probe emits into this object.
    CodeEmitter code;
    // The second argument is the value a probe call leaves in the node word. The decoders called
    // with it as an ordinary parameter do not show that value; the program test with a probed
    // set-up does.
    uint32_t probe = code.probe(kProbeWords, 0x51);
    // Measured against the code emitted so far. Call it after the last entry has been added, since
    // further code could grow past the 64 and make the offset a valid one.
    uint32_t pastTheEnd() const { return code.size() + 64; }
};

// The value words of the graph's image input and pointer input: the only words a decoder takes a
// pointer from, each only for a reader of its type, and only once the host stored one there.
constexpr uint32_t kHostImageWord = 20;
// Each pointer takes two words, so the image occupies 20-21 and the text 24-25. The font pair of
// the text tests follows at 26-27. None of them touches the probe's counter at word 40.
constexpr uint32_t kTextWord = 24;

// Runs on the finished blob because resource offsets exist only after build(). node is the index
// in the graph, while patch.resource is relative to firstResource.
void applyPatches(GraphBlob& blob, uint32_t node, const RecordCase& c, uint32_t firstResource) {
    for (const OffsetPatch& patch : c.patches) {
        // Overwrites the placeholder that the encoder left in the record with the resource's
        // offset in the blob.
        blob.poke32(blob.nodeRecordOffset(node) + patch.field,
                    uint32_t(blob.resourceOffset(firstResource + patch.resource) + patch.add));
    }
}

// Every case as node i + 1 of one graph (node 0 is the input): decoded, probed calls counted,
// the record consumed to its last byte, and the case's own checks.
void expectDecoded(SharedCode& shared, const std::vector<RecordCase>& cases) {
    GraphBuilder b;
    b.addNode(inputRecord());
    // The input takes index 0, so case i becomes node i + 1. The patches and the decode calls
    // below rely on the same shift.
    for (const RecordCase& c : cases) b.addNode(c.record);
    // The cases' resources in case order: a case's resource r has index firstResource + r.
    std::vector<uint32_t> firstResource(cases.size());
    // Running total of the resources added. In the curves table the first case owns resource 0 and
    // the second starts at 1, so the same patch {12, 0} finds a different resource in each.
    uint32_t resources = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        firstResource[i] = resources;
        for (const Bytes& r : cases[i].resources) {
            b.addResource(r);
            ++resources;
        }
    }
    // Takes the code as it stands now. A test has to emit all its entries, including those made in
    // loops over a table, before it calls this helper.
    b.setParameterSlotsLog2(kParameterSlotsLog2).setCode(shared.code.code());
    b.addInput(1, VelnorathTypeImage, kHostImageWord, {}).addInput(2, VelnorathTypePointer, kTextWord, {});
    GraphBlob blob = b.build();
    // All records are patched before the graph is loaded, as the blob is handed over in the next
    // step.
    for (size_t i = 0; i < cases.size(); ++i) applyPatches(blob, uint32_t(i + 1), cases[i], firstResource[i]);

    LoadedGraph g(std::move(blob));
    for (size_t i = 0; i < cases.size(); ++i) {
        const RecordCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // Runs just before its own case. The value words belong to the shared graph, so what one
        // case stores is still there for the cases after it unless they overwrite it.
        if (c.prepare) c.prepare(g.values());
        const LoadedGraph::Decoded d = g.decode(i + 1);
        // A refused record has no fields worth checking, so this ends the whole helper, and the
        // cases after the failing one are not run.
        ASSERT_EQ(d.result, NodeDecodeResult::Decoded);
        // Shows that no entry was run twice or left out, and that constant and absent parameters
        // run no code.
        EXPECT_EQ(d.calls, c.calls);
        // Catches a decoder that skips or overreads bytes at the end of the record even though all
        // its fields came out right.
        EXPECT_EQ(d.consumed, c.record.size());
        if (c.check) c.check(d.params);
    }
}

// Each case alone in a graph (the input, the case, a trailing record that bounds it): refused by
// the dispatcher, by the walk over every node and by HandleInit.
void expectRefused(SharedCode& shared, const std::vector<RecordCase>& cases) {
    // One context serves all cases, whereas each case gets its own graph. A refusal must leave the
    // context usable for the next one.
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder b;
        b.addNode(inputRecord());
        b.addNode(c.record);
        // Bounds the record under test, so the bytes a cut record lacks belong to a neighbour
        // instead of to nothing. It also serves below to show that the neighbour still decodes.
        b.addNode(inputRecord());
        for (const Bytes& r : c.resources) b.addResource(r);
        b.setParameterSlotsLog2(kParameterSlotsLog2);
        b.addInput(1, VelnorathTypeImage, kHostImageWord, {}).addInput(2, VelnorathTypePointer, kTextWord, {});
        if (!c.withoutCode) b.setCode(shared.code.code());
        GraphBlob blob = b.build();
        // The graph holds only this case's resources, so they start at index 0 and the case is
        // node 1.
        applyPatches(blob, 1, c, 0);
        {
            // Passed as an lvalue because blob is needed again for HandleInit; expectDecoded,
            // which is done with its blob at this point, moves it.
            LoadedGraph g(blob);
            if (c.prepare) c.prepare(g.values());
            EXPECT_EQ(g.decode(1).result, NodeDecodeResult::Malformed);
            // The refusal concerns one record only: the node behind it decodes although node 1 is
            // malformed.
            EXPECT_EQ(g.decode(2).result, NodeDecodeResult::Decoded);
            // Stores the values a second time, because the decodes above reset the probe's counter
            // and may have run code that writes to them.
            if (c.prepare) c.prepare(g.values());
            EXPECT_EQ(validateNodeRecords(&g.context, context), VelnorathMalformedGraph);
        }
        if (!c.prepare) {  // HandleInit sees only the blob's own values
            VelnorathHandle* handle = nullptr;
            EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr),
                      VelnorathMalformedGraph);
            // Needed only if the init succeeded against expectation; the handle is then given back
            // before its context is released.
            if (handle != nullptr) velnorathHandleRelease(handle);
        }
    }
    // Checks that the refused inits left the context in a state that can still be released.
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// A record cut by its last four bytes: the bytes of its final parameter lie past its end.
Bytes cut(Bytes record) {
    // Takes its own copy, so the caller's record stays whole. The record must hold at least four
    // bytes, or the subtraction wraps to a huge size. Applied repeatedly it removes more: three
    // times takes off 12 bytes.
    record.resize(record.size() - 4);
    return record;
}

// The head with a dynamic size from the probe (its first call: (16, 17), clamped to 15 x 15) and
// header words.
NodeHeadValues probedHead(const SharedCode& shared) {
    // Using this head spends the probe's call 1 on the size, so the first dynamic parameter of
    // such a node sees call 2.
    NodeHeadValues head;
    head.dynamicSize = shared.probe;
    // The last word is the largest 16-bit value, so a decoder that read it as signed would not
    // give back 0xFFFF.
    head.headerWords = std::array<uint16_t, 4>{1, 2, 3, 0xFFFF};
    return head;
}

void expectProbedHead(const NodeParams& p) {
    // The byte holds two log2 sizes of four bits each. The probe's 16 and 17 are both limited to
    // 15, which gives 0xF and 0xF.
    EXPECT_EQ(p.head.log2Size, 0xFF);
    // Masking and comparing with the same constant leaves the other head flags free to differ
    // between kinds.
    EXPECT_EQ(p.head.headFlags & kHeadFlagHeaderWords, kHeadFlagHeaderWords);
    EXPECT_EQ(p.head.headerWords[3], 0xFFFFu);
}

// ---- Kinds 22/23, directional blur ----

TEST(DirectionalBlurDecoder, FieldsInEveryMode) {
    SharedCode s;
    // Parameters that are not set are encoded as Absent, so this record holds none of their bytes
    // and the decoder has to supply the defaults.
    tools::DirectionalBlurNode absent;
    absent.tiling = 2;
    tools::DirectionalBlurNode constant;
    constant.color = true;
    constant.head.precision = 2;
    constant.head.kindBits = 1;
    constant.tiling = 3;
    constant.sizeFactor = ParamValue::constantFloats({0.5f, 2.0f});
    constant.intensity = ParamValue::constantFloats({4.0f});
    // The mode that claims a packed colour adds no bytes for a scalar parameter. Were the decoder
    // to read any for it, consumed would no longer equal the record size.
    constant.angle = ParamValue::noBytes(tools::ValueMode::PackedColor);  // not a colour: Absent
    tools::DirectionalBlurNode dynamic;
    dynamic.head = probedHead(s);
    dynamic.sizeFactor = ParamValue::dynamic(s.probe);
    dynamic.intensity = ParamValue::dynamic(s.probe);
    dynamic.angle = ParamValue::dynamic(s.probe);

    expectDecoded(s, {
                         {"absent", encodeDirectionalBlurNode(absent),
                          [](const NodeParams& p) {
                              const DirectionalBlurFields& f = p.directionalBlur;
                              EXPECT_EQ(p.head.kind, KindDirectionalBlurGray);
                              // 8 in each half: 256 x 256, the size a node has here when the test
                              // sets none.
                              EXPECT_EQ(p.head.log2Size, 0x88);
                              EXPECT_EQ(f.tiling, 2u);
                              EXPECT_EQ(f.input, 0u);
                              expectFloats(f.sizeFactor, {1.0f, 1.0f});
                              // The defaults differ by kind: an absent intensity is 10 here, 0 for
                              // the directional warp and 1 for sharpen and the normal map.
                              EXPECT_EQ(f.intensity, 10.0f);
                              EXPECT_EQ(f.angle, 0.0f);
                          }},
                         {"constant", encodeDirectionalBlurNode(constant),
                          [](const NodeParams& p) {
                              const DirectionalBlurFields& f = p.directionalBlur;
                              EXPECT_EQ(p.head.kind, KindDirectionalBlurColor);
                              // (1 << 4) | 2: the kind bits lie above the four low bits that hold
                              // the precision.
                              EXPECT_EQ(p.head.formatBits, 0x12);  // precision 2, kindBits 1
                              EXPECT_EQ(f.tiling, 3u);
                              expectFloats(f.sizeFactor, {0.5f, 2.0f});
                              EXPECT_EQ(f.intensity, 4.0f);
                              EXPECT_EQ(f.angle, 0.0f);
                          }},
                         {"dynamic in record order", encodeDirectionalBlurNode(dynamic),
                          [](const NodeParams& p) {
                              // Four calls in all: the size takes the first, then size factor,
                              // intensity and angle follow. An exchanged pair of reads would show
                              // as exchanged multiples of 16.
                              expectProbedHead(p);
                              // One call fills both components, from result words 0 and 1: 32 and
                              // 33.
                              expectFloats(p.directionalBlur.sizeFactor, {call(2, 0), call(2, 1)});
                              EXPECT_EQ(p.directionalBlur.intensity, call(3));
                              EXPECT_EQ(p.directionalBlur.angle, call(4));
                          },
                          4},
                     });
}

// ---- Kinds 24/25, directional warp ----

TEST(DirectionalWarpDecoder, FieldsInEveryModeWithTheSkippedPair) {
    SharedCode s;
    // An entry that answers 0 without touching the probe's counter, so the case using it expects
    // no calls.
    const uint32_t off = s.code.constantResults({0});
    tools::DirectionalWarpNode constant;
    constant.color = true;
    constant.tiling = 1;
    constant.input = 0;
    constant.intensityInput = 0;
    // Recognizable values: if the pair were not skipped, intensity would come out as 99 instead of
    // 0.25.
    constant.skipPair = std::array<uint32_t, 2>{bits(99.0f), bits(98.0f)};
    constant.intensity = ParamValue::constantFloats({0.25f});
    // More than a plain on/off value, to show that a stored switch reaches the field unchanged.
    constant.nearest.stored = 3;
    constant.mapOffset = ParamValue::constantFloats({0.5f});
    tools::DirectionalWarpNode dynamic;
    dynamic.head = probedHead(s);
    dynamic.sizeFactor = ParamValue::dynamic(s.probe);
    // A pair of zeros still takes its 8 bytes. Whether it is there is decided by the record, not
    // by the contents.
    dynamic.skipPair = std::array<uint32_t, 2>{0, 0};
    dynamic.intensity = ParamValue::dynamic(s.probe);
    dynamic.angle = ParamValue::dynamic(s.probe);
    dynamic.nearest.entry = s.probe;
    dynamic.mapOffset = ParamValue::dynamic(s.probe);
    tools::DirectionalWarpNode switchOff;
    switchOff.nearest.entry = off;

    expectDecoded(s, {
                         {"constant", encodeDirectionalWarpNode(constant),
                          [](const NodeParams& p) {
                              const DirectionalWarpFields& f = p.directionalWarp;
                              EXPECT_EQ(f.tiling, 1u);
                              // Only the presence of the pair is recorded; its two values reach
                              // none of the fields checked here.
                              EXPECT_EQ(f.skipPair, 1u);
                              expectFloats(f.sizeFactor, {1.0f, 1.0f});
                              EXPECT_EQ(f.intensity, 0.25f);  // read after the 8 skipped bytes
                              EXPECT_EQ(f.angle, 0.0f);
                              // A stored switch keeps its value, 3 here, whereas one computed by
                              // code is reduced to 0 or 1, as the next cases show.
                              EXPECT_EQ(f.nearest, 3u);
                              EXPECT_EQ(f.mapOffset, 0.5f);
                          }},
                         {"dynamic in record order", encodeDirectionalWarpNode(dynamic),
                          [](const NodeParams& p) {
                              const DirectionalWarpFields& f = p.directionalWarp;
                              expectProbedHead(p);
                              expectFloats(f.sizeFactor, {call(2, 0), call(2, 1)});
                              EXPECT_EQ(f.intensity, call(3));
                              EXPECT_EQ(f.angle, call(4));
                              // The entry was call 5 and answered 80; any such nonzero result
                              // becomes 1. That call is also why the map offset below comes from
                              // call 6.
                              EXPECT_EQ(f.nearest, 1u);
                              EXPECT_EQ(f.mapOffset, call(6));
                          },
                          6},
                         {"dynamic switch off", encodeDirectionalWarpNode(switchOff),
                          [](const NodeParams& p) {
                              // Without the pair the flag is 0 and the parameters follow directly.
                              EXPECT_EQ(p.directionalWarp.skipPair, 0u);
                              EXPECT_EQ(p.directionalWarp.intensity, 0.0f);
                              EXPECT_EQ(p.directionalWarp.nearest, 0u);
                          }},
                     });
}

// ---- Kinds 26/27, sharpen ----

TEST(SharpenDecoder, FieldsInEveryMode) {
    SharedCode s;
    tools::SharpenNode absent;
    absent.tiling = 3;
    absent.head.kindBits = 3;
    tools::SharpenNode dynamic;
    dynamic.color = true;
    dynamic.head = probedHead(s);
    // A constant between dynamic parameters: it uses record bytes but no probe call, so the
    // intensity comes from call 2 and not 3.
    dynamic.sizeFactor = ParamValue::constantFloats({3.0f, 4.0f});
    dynamic.intensity = ParamValue::dynamic(s.probe);
    // The switch is read last and takes call 3, whose 48 becomes 1.
    dynamic.keepAlpha.entry = s.probe;

    expectDecoded(s, {
                         {"absent", encodeSharpenNode(absent),
                          [](const NodeParams& p) {
                              // Kind bits 3 shifted by four, with precision 0 below them.
                              EXPECT_EQ(p.head.formatBits, 0x30);
                              EXPECT_EQ(p.sharpen.tiling, 3u);
                              expectFloats(p.sharpen.sizeFactor, {1.0f, 1.0f});
                              EXPECT_EQ(p.sharpen.intensity, 1.0f);
                              EXPECT_EQ(p.sharpen.keepAlpha, 0u);
                          }},
                         {"constant and dynamic", encodeSharpenNode(dynamic),
                          [](const NodeParams& p) {
                              expectProbedHead(p);
                              expectFloats(p.sharpen.sizeFactor, {3.0f, 4.0f});
                              EXPECT_EQ(p.sharpen.intensity, call(2));
                              EXPECT_EQ(p.sharpen.keepAlpha, 1u);
                          },
                          3},
                     });
}

// ---- Kind 29, hue-saturation-lightness ----

TEST(HslDecoder, FieldsInEveryModeInRecordOrder) {
    SharedCode s;
    tools::HslNode absent;
    absent.head.kindBits = 2;
    tools::HslNode mixed;
    mixed.hue = ParamValue::constantFloats({0.75f});
    // Placed between two constants on purpose: if this parameter consumed bytes, the lightness
    // after it would be read from the wrong place.
    mixed.saturation = ParamValue::noBytes(tools::ValueMode::PackedColor);
    mixed.lightness = ParamValue::constantFloats({0.1f});
    tools::HslNode dynamic;
    dynamic.head = probedHead(s);
    dynamic.hue = ParamValue::dynamic(s.probe);
    dynamic.saturation = ParamValue::dynamic(s.probe);
    dynamic.lightness = ParamValue::dynamic(s.probe);

    expectDecoded(s, {
                         {"absent", encodeHslNode(absent),
                          [](const NodeParams& p) {
                              EXPECT_EQ(p.head.kind, KindHsl);
                              EXPECT_EQ(p.head.formatBits, 0x20);
                              // All three defaults are 0.5 in this kind, so an absent and an
                              // unusable mode give the same field value.
                              EXPECT_EQ(p.hsl.hue, 0.5f);
                              EXPECT_EQ(p.hsl.saturation, 0.5f);
                              EXPECT_EQ(p.hsl.lightness, 0.5f);
                          }},
                         {"constant", encodeHslNode(mixed),
                          [](const NodeParams& p) {
                              EXPECT_EQ(p.hsl.hue, 0.75f);
                              EXPECT_EQ(p.hsl.saturation, 0.5f);
                              EXPECT_EQ(p.hsl.lightness, 0.1f);
                          }},
                         {"dynamic", encodeHslNode(dynamic),
                          [](const NodeParams& p) {
                              // Hue, saturation and lightness take the calls 2, 3 and 4 in this
                              // order, answering 32, 48 and 64.
                              EXPECT_EQ(p.hsl.hue, call(2));
                              EXPECT_EQ(p.hsl.saturation, call(3));
                              EXPECT_EQ(p.hsl.lightness, call(4));
                          },
                          4},
                     });
}

// ---- Kinds 30/31, levels ----

TEST(LevelsDecoder, OneWordValuesAreReplicatedFourWordValuesAreNot) {
    SharedCode s;
    tools::LevelsNode grayConstant;  // 5 x 4 bytes after the tail
    grayConstant.clampInput = true;
    grayConstant.inLow = ParamValue::constantFloats({0.1f});
    grayConstant.inHigh = ParamValue::constantFloats({0.9f});
    grayConstant.midtone = ParamValue::constantFloats({0.3f});
    grayConstant.outLow = ParamValue::constantFloats({0.2f});
    grayConstant.outHigh = ParamValue::constantFloats({0.8f});
    tools::LevelsNode grayDefaults;
    grayDefaults.inHigh = ParamValue::dynamic(s.probe);
    // Packed colours do not apply to the midtone either, so it falls back to its default without
    // using any bytes.
    grayDefaults.midtone = ParamValue::noBytes(tools::ValueMode::PackedColor);
    tools::LevelsNode color;
    color.color = true;
    color.head = probedHead(s);
    color.inLow = ParamValue::dynamic(s.probe);
    // Constants between dynamic values: four words are read from the record, and the midtone still
    // gets the very next probe call.
    color.inHigh = ParamValue::constantFloats({1.0f, 0.9f, 0.8f, 0.7f});
    color.midtone = ParamValue::dynamic(s.probe);
    color.outHigh = ParamValue::constantFloats({0.5f, 0.6f, 0.7f, 0.8f});

    expectDecoded(s, {
                         {"kind 30, all constant", encodeLevelsNode(grayConstant),
                          [](const NodeParams& p) {
                              const LevelsFields& f = p.levels;
                              EXPECT_EQ(f.clampInput, 1u);
                              // Kind 30 stores one word per value but fills all four components,
                              // the fourth included. The grey colours of the text node differ
                              // here: they keep alpha at 1.
                              expectFloats(f.inLow, {0.1f, 0.1f, 0.1f, 0.1f});
                              expectFloats(f.inHigh, {0.9f, 0.9f, 0.9f, 0.9f});
                              expectFloats(f.midtone, {0.3f, 0.3f, 0.3f, 0.3f});
                              expectFloats(f.outLow, {0.2f, 0.2f, 0.2f, 0.2f});
                              expectFloats(f.outHigh, {0.8f, 0.8f, 0.8f, 0.8f});
                          }},
                         {"kind 30, defaults and a dynamic value", encodeLevelsNode(grayDefaults),
                          [](const NodeParams& p) {
                              const LevelsFields& f = p.levels;
                              EXPECT_EQ(f.clampInput, 0u);
                              expectFloats(f.inLow, {0.0f, 0.0f, 0.0f, 0.0f});
                              // Without a dynamic size this is the first call. Taking the words
                              // 0-3, as kind 31 does, would give 16, 17, 18, 19 instead of four
                              // times 16.
                              expectFloats(f.inHigh, {call(1), call(1), call(1), call(1)});  // result word 0 only
                              expectFloats(f.midtone, {0.5f, 0.5f, 0.5f, 0.5f});
                              expectFloats(f.outLow, {0.0f, 0.0f, 0.0f, 0.0f});
                              expectFloats(f.outHigh, {1.0f, 1.0f, 1.0f, 1.0f});
                          },
                          1},
                         {"kind 31", encodeLevelsNode(color),
                          [](const NodeParams& p) {
                              const LevelsFields& f = p.levels;
                              expectProbedHead(p);
                              expectFloats(f.inLow, {call(2, 0), call(2, 1), call(2, 2), call(2, 3)});
                              expectFloats(f.inHigh, {1.0f, 0.9f, 0.8f, 0.7f});
                              // Call 3, as the constant inHigh before it made none.
                              expectFloats(f.midtone, {call(3, 0), call(3, 1), call(3, 2), call(3, 3)});
                              expectFloats(f.outLow, {0.0f, 0.0f, 0.0f, 0.0f});
                              expectFloats(f.outHigh, {0.5f, 0.6f, 0.7f, 0.8f});
                          },
                          3},
                     });
}

// ---- Kinds 32/33, image input ----

TEST(ImageInputDecoder, EmbeddedResourcesAndHostImages) {
    SharedCode s;
    tools::ImageInputNode none;  // resource index 0xFFFFFFFF
    none.sourceFormat = 4;
    tools::ImageInputNode jpeg;
    jpeg.color = true;
    jpeg.sourceFormat = 4;
    jpeg.streamCount = 2;
    // An index into the graph's resource table, not an offset to patch. It fits because this is
    // the first case in the table with resources; an earlier case with resources of its own would
    // shift the numbering.
    jpeg.index = 0;
    // Its 4 * 8 pixels of two bytes each match the 64 bytes of resource 1 exactly.
    tools::ImageInputNode raw;  // a 4 x 8 node in L16: 64 bytes
    raw.head.log2Width = 2;
    raw.head.log2Height = 3;
    raw.index = 1;
    tools::ImageInputNode other;  // a format without data: no size checked
    other.sourceFormat = 9;
    other.index = 2;
    tools::ImageInputNode host;
    host.color = true;
    host.head = probedHead(s);
    // Has to follow the assignment of the whole head, which would otherwise replace the precision
    // again.
    host.head.precision = 2;
    host.fromValues = true;
    // With fromValues set, the index names a value word instead of a resource.
    host.index = kHostImageWord;
    // A NaN, a value above 1 and a negative one show that the fallback colour is passed on as
    // stored, neither clamped nor repaired.
    host.fallbackColor = {0.5f, std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f};

    // Static, so the lambdas can name it without a capture and the address stays the same from the
    // store to the check. Its 32 bytes are the size of the record the decoder expects behind the
    // pointer.
    static const uint8_t hostRecord[32] = {};
    const std::vector<Bytes> resources = {tools::encodeJpegResource(Bytes(30, 0xFF), Bytes(10, 0xD8)), Bytes(64, 7),
                                          Bytes(4, 0)};
    // The resources are in the blob; where, the blob tells (resource i at its offset).
    auto resourceAt = [](const NodeParams& p, uint32_t length) {
        // resource points at the length words that precede the stream data: the first length at +0
        // and, with two streams, the second at +4.
        ASSERT_NE(p.imageInput.resource, nullptr);
        EXPECT_EQ(loadU32(p.imageInput.resource), length);
    };
    expectDecoded(s, {
                         {"no resource", encodeImageInputNode(none),
                          [](const NodeParams& p) {
                              const ImageInputFields& f = p.imageInput;
                              EXPECT_EQ(f.sourceFormat, 4u);
                              EXPECT_EQ(f.fromValues, 0u);
                              // The index 0xFFFFFFFF means no resource and is accepted; an index
                              // that is merely too large is refused, as the malformed cases show.
                              EXPECT_EQ(f.resource, nullptr);
                              EXPECT_EQ(f.hostImage, nullptr);
                              expectFloats(f.fallbackColor, {0.0f, 0.0f, 0.0f, 0.0f});
                          }},
                         {"two JPEG streams", encodeImageInputNode(jpeg),
                          [&](const NodeParams& p) {
                              EXPECT_EQ(p.imageInput.streamCount, 2u);
                              resourceAt(p, 30);
                              EXPECT_EQ(loadU32(p.imageInput.resource + 4), 10u);
                          },
                          0, resources},
                         {"raw pixels of the node's size", encodeImageInputNode(raw),
                          [](const NodeParams& p) {
                              // Width in the upper half, height in the lower: 2 and 3.
                              EXPECT_EQ(p.head.log2Size, 0x23);
                              ASSERT_NE(p.imageInput.resource, nullptr);
                              // The last of the 64 filler bytes, which shows that the pointer is
                              // the start of the resource and the raw pixels have no length word
                              // before them.
                              EXPECT_EQ(p.imageInput.resource[63], 7);
                          }},
                         {"a format without data", encodeImageInputNode(other),
                          [](const NodeParams& p) { EXPECT_NE(p.imageInput.resource, nullptr); }},
                         {"host image from the values",
                          encodeImageInputNode(host),
                          [](const NodeParams& p) {
                              const ImageInputFields& f = p.imageInput;
                              expectProbedHead(p);
                              // Precision 2 with kind bits 0, set after probedHead filled the
                              // rest.
                              EXPECT_EQ(p.head.formatBits, 2);
                              EXPECT_EQ(f.fromValues, 1u);
                              EXPECT_EQ(f.valueWord, kHostImageWord);
                              EXPECT_EQ(f.hostImage, hostRecord);
                              // Only one of the two sources is set: a host image leaves the
                              // resource pointer null.
                              EXPECT_EQ(f.resource, nullptr);
                              EXPECT_EQ(f.fallbackColor[0], 0.5f);
                              // A NaN is unequal to itself, so EXPECT_EQ would fail here even on
                              // the right value.
                              EXPECT_TRUE(std::isnan(f.fallbackColor[1]));
                              EXPECT_EQ(f.fallbackColor[2], 2.0f);
                              EXPECT_EQ(f.fallbackColor[3], -1.0f);
                          },
                          1,
                          {},
                          {},
                          [](uint32_t* values) { storePointer(values, kHostImageWord, hostRecord); }},
                     });
}

// ---- Kinds 34/35, text ----

constexpr uint32_t kFontWord = 26;

TEST(TextDecoder, TextAndFontFromTheBlobOrTheValues) {
    SharedCode s;
    tools::TextNode blobText;  // text and font in the blob
    blobText.color = true;
    blobText.fontFace = 3;
    blobText.textTiling = 2;
    tools::TextNode noFont;  // offsets 0: no text, no font, face 0
    // Without a font the stored face 5 must not show; the check expects 0.
    noFont.fontFace = 5;
    tools::TextNode valueText;
    valueText.textFromValues = true;
    // With textFromValues the same field holds a value word index instead of a blob offset.
    valueText.text = kTextWord;
    valueText.fontFromValues = true;
    valueText.font = kFontWord;
    valueText.fontFace = 9;  // not read: the face comes from the values
    // Same record as valueText; only what the host stored in the values differs, so the null
    // pointer alone decides the outcome.
    tools::TextNode nullText = valueText;

    // The 33 after the zero would raise the length to 3 or more if counting did not stop at the
    // terminator.
    static const uint32_t hostText[] = {72, 105, 0, 33};
    // The last code point does not fit in 16 bits, so it shows that the text is read as 32-bit
    // words.
    const std::vector<uint32_t> codePoints = {0x48, 0x69, 0x1F600};
    expectDecoded(
        s, {
               {"blob text and font",
                encodeTextNode(blobText),
                [](const NodeParams& p) {
                    const TextFields& f = p.text;
                    EXPECT_EQ(f.textTiling, 2u);
                    // Asserted before the third word at byte 8 is read, which exists only if the
                    // length is right.
                    ASSERT_EQ(f.textLength, 3u);
                    ASSERT_NE(f.text, nullptr);
                    EXPECT_EQ(loadU32(f.text + 8), 0x1F600u);
                    EXPECT_EQ(f.fontId, 0xF0E1D2C3u);
                    EXPECT_EQ(f.fontFace, 3u);
                    ASSERT_NE(f.font, nullptr);
                    // The pointer leads past the font's id to the first of the given bytes, 0x00
                    // 0x01.
                    EXPECT_EQ(f.font[0], 0x00);
                    EXPECT_EQ(f.font[1], 0x01);
                },
                0,
                {tools::encodeTextData(codePoints), tools::encodeFontData(0xF0E1D2C3, Bytes{0x00, 0x01, 0x00, 0x00})},
                {{8, 0}, {12, 1}}},
               {"no text, no font", encodeTextNode(noFont),
                [](const NodeParams& p) {
                    EXPECT_EQ(p.text.text, nullptr);
                    EXPECT_EQ(p.text.textLength, 0u);
                    EXPECT_EQ(p.text.font, nullptr);
                    EXPECT_EQ(p.text.fontId, 0u);
                    EXPECT_EQ(p.text.fontFace, 0u);
                }},
               {"text and font from the values",
                encodeTextNode(valueText),
                [](const NodeParams& p) {
                    // The decoder keeps the pointer; the host's array is measured at evaluation.
                    EXPECT_EQ(p.text.text, reinterpret_cast<const uint8_t*>(hostText));
                    EXPECT_TRUE(p.text.textFromValues);
                    // Tells the reader of the fields that the length below is not known yet and 0
                    // does not mean empty text.
                    EXPECT_EQ(p.text.textLength, 0u);
                    EXPECT_EQ(hostTextLength(p.text.text), 2u);  // (72, 105, 0)
                    EXPECT_EQ(p.text.font, nullptr);
                    // The font pair in the values is the id in word 26 and the face in word 27.
                    // The face 9 in the record is ignored.
                    EXPECT_EQ(p.text.fontId, 0xABCDu);
                    EXPECT_EQ(p.text.fontFace, 1u);
                },
                0,
                {},
                {},
                [](uint32_t* values) {
                    storePointer(values, kTextWord, hostText);
                    values[kFontWord] = 0xABCD;
                    values[kFontWord + 1] = 1;
                }},
               {"a null text pointer in the values",
                encodeTextNode(nullText),
                [](const NodeParams& p) {
                    // The case before left its pointer in word 24 of the same graph, so null has
                    // to be stored explicitly. A null text is valid and means no text.
                    EXPECT_EQ(p.text.text, nullptr);
                    EXPECT_EQ(p.text.textLength, 0u);
                    EXPECT_EQ(hostTextLength(p.text.text), 0u);
                },
                0,
                {},
                {},
                [](uint32_t* values) { storePointer(values, kTextWord, nullptr); }},
           });
}

// The host's array is counted to its terminating 0, and never past kMaxHostTextLength code points.
TEST(TextDecoder, HostTextLengthStopsAtTheZeroOrTheLimit) {
    // The terminator stands 7 entries past the limit. It keeps even an unlimited count inside the
    // vector, yet such a count would give the limit + 7 and fail.
    std::vector<uint32_t> text(kMaxHostTextLength + 8, 0x41);
    text.back() = 0;
    EXPECT_EQ(hostTextLength(reinterpret_cast<const uint8_t*>(text.data())), kMaxHostTextLength);
    // The first zero wins over both the limit and the later terminator: entries 0-2 count, which
    // makes 3.
    text[3] = 0;
    EXPECT_EQ(hostTextLength(reinterpret_cast<const uint8_t*>(text.data())), 3u);
    EXPECT_EQ(hostTextLength(nullptr), 0u);
}

TEST(TextDecoder, ParametersBackgroundAndAlignment) {
    SharedCode s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tools::TextNode grayDefaults;
    tools::TextNode gray;
    gray.background = ParamValue::constantFloats({0.25f});
    // One word is enough for a colour in kind 34; kind 35 reads four words or a packed colour.
    gray.textColor = ParamValue::constantFloats({0.75f});
    gray.textMatrix = ParamValue::constantFloats({2.0f, 0.5f, -0.5f, 3.0f});
    gray.textOrigin = ParamValue::constantFloats({0.1f, 0.2f});
    gray.fontSize = ParamValue::constantFloats({0.125f});
    gray.alignment = 2;
    tools::TextNode colorDefaults;
    colorDefaults.color = true;
    colorDefaults.alignment = 1;
    tools::TextNode packed;
    packed.color = true;
    packed.background = ParamValue::constantFloats({0.1f, 0.2f, 0.3f, 0.4f});
    // The one colour mode in this table that stores bytes instead of floats. The components come
    // back in the order given, each divided by 255.
    packed.textColor = ParamValue::packedColor(0, 0, 255, 255);
    tools::TextNode dynamic;  // every parameter from the probe, in record order
    dynamic.color = true;
    dynamic.head = probedHead(s);
    dynamic.background = ParamValue::dynamic(s.probe);
    dynamic.textColor = ParamValue::dynamic(s.probe);
    dynamic.textMatrix = ParamValue::dynamic(s.probe);
    dynamic.textOrigin = ParamValue::dynamic(s.probe);
    dynamic.fontSize = ParamValue::dynamic(s.probe);
    dynamic.alignmentEntry = s.probe;  // 112.5: limited to 2
    tools::TextNode fromInput;         // the background node right after the tail (+16 + 4 + 8)
    fromInput.head = probedHead(s);
    // The input index stands in for the background colour, so no colour parameter is read and the
    // text colour gets call 2.
    fromInput.backgroundInput = 0;
    fromInput.textColor = ParamValue::dynamic(s.probe);

    std::vector<RecordCase> cases = {
        {"kind 34 defaults", encodeTextNode(grayDefaults),
         [](const NodeParams& p) {
             const TextFields& f = p.text;
             // The alignment and the background source share this word; 0 means alignment 0 and a
             // background colour from the record.
             EXPECT_EQ(f.textFlags, 0u);
             // Black but opaque: alpha defaults to 1 and not to 0.
             expectFloats(f.backgroundColor, {0.0f, 0.0f, 0.0f, 1.0f});
             expectFloats(f.textColor, {1.0f, 1.0f, 1.0f, 1.0f});
             // The identity matrix, so an absent matrix leaves the text unrotated and unscaled.
             expectFloats(f.textMatrix, {1.0f, 0.0f, 0.0f, 1.0f});
             expectFloats(f.textOrigin, {0.0f, 0.0f});
             EXPECT_EQ(f.fontSize, 0.25f);
         }},
        {"kind 34 constants", encodeTextNode(gray),
         [](const NodeParams& p) {
             const TextFields& f = p.text;
             EXPECT_EQ(f.textFlags, 2u << kTextAlignmentShift);
             // The grey value goes to the first three components, and alpha stays 1.
             expectFloats(f.backgroundColor, {0.25f, 0.25f, 0.25f, 1.0f});
             expectFloats(f.textColor, {0.75f, 0.75f, 0.75f, 1.0f});
             expectFloats(f.textMatrix, {2.0f, 0.5f, -0.5f, 3.0f});
             expectFloats(f.textOrigin, {0.1f, 0.2f});
             EXPECT_EQ(f.fontSize, 0.125f);
         }},
        {"kind 35 defaults", encodeTextNode(colorDefaults),
         [](const NodeParams& p) {
             EXPECT_EQ(p.text.textFlags, 1u << kTextAlignmentShift);
             expectFloats(p.text.backgroundColor, {0.0f, 0.0f, 0.0f, 1.0f});
             expectFloats(p.text.textColor, {1.0f, 1.0f, 1.0f, 1.0f});
         }},
        {"kind 35 packed text colour", encodeTextNode(packed),
         [](const NodeParams& p) {
             expectFloats(p.text.backgroundColor, {0.1f, 0.2f, 0.3f, 0.4f});
             // (0, 0, 255, 255) as floats.
             expectFloats(p.text.textColor, {0.0f, 0.0f, 1.0f, 1.0f});
         }},
        {"kind 35 dynamic", encodeTextNode(dynamic),
         [](const NodeParams& p) {
             const TextFields& f = p.text;
             expectProbedHead(p);
             expectFloats(f.backgroundColor, {call(2, 0), call(2, 1), call(2, 2), call(2, 3)});
             expectFloats(f.textColor, {call(3, 0), call(3, 1), call(3, 2), call(3, 3)});
             expectFloats(f.textMatrix, {call(4, 0), call(4, 1), call(4, 2), call(4, 3)});
             expectFloats(f.textOrigin, {call(5, 0), call(5, 1)});
             EXPECT_EQ(f.fontSize, call(6));
             // The seventh call answers 112, far above the last alignment, and ends up as 2. The
             // count of 7 covers the size, the five parameters and the alignment.
             EXPECT_EQ(f.textFlags, 2u << kTextAlignmentShift);
         },
         7},
        {"background from an input", encodeTextNode(fromInput),
         [](const NodeParams& p) {
             EXPECT_EQ(p.text.textFlags, kTextBackgroundFromInput);
             EXPECT_EQ(p.text.backgroundInput, 0u);
             expectFloats(p.text.backgroundColor, {0.0f, 0.0f, 0.0f, 0.0f});  // not written
             // Grey again: result word 0 in three components and a fixed alpha. Using the words
             // 0-2 would give 32, 33, 34.
             expectFloats(p.text.textColor, {call(2), call(2), call(2), 1.0f});
         },
         2},
    };
    // A Dynamic alignment: result word 0 + 0.5, at least 0 (NaN too), at most 2, truncated.
    const struct {
        // Worked through: 0.7 + 0.5 = 1.2 gives 1, 0.49 + 0.5 = 0.99 gives 0, and 1.5 + 0.5 = 2.0
        // gives 2. Limiting before the conversion keeps 1e30 from reaching an integer type that
        // cannot hold it.
        float result;
        uint32_t alignment;
    } alignments[] = {{0.7f, 1}, {0.49f, 0}, {1.5f, 2}, {-3.0f, 0}, {nan, 0}, {1e30f, 2}};
    // The checks run only after the loop, inside expectDecoded, so each one keeps its own copy of
    // the row.
    for (const auto& a : alignments) {
        tools::TextNode node;
        // Emits one more entry into the shared code for each row, which is fine because the graph
        // is built after the loop.
        node.alignmentEntry = s.code.constantFloats({a.result});
        cases.push_back(
            {"dynamic alignment " + std::to_string(a.result), encodeTextNode(node),
             [a](const NodeParams& p) { EXPECT_EQ(p.text.textFlags, a.alignment << kTextAlignmentShift); }});
    }
    expectDecoded(s, cases);
}

// ---- Kind 37, normal map ----

TEST(NormalMapDecoder, FlipSelectorsAndParameters) {
    SharedCode s;
    const uint32_t zero = s.code.constantFloats({0.0f});
    // Differs from zero only in the sign bit. The pair separates a test of the result's bits from
    // a float comparison, which would treat both as 0.
    const uint32_t negativeZero = s.code.constantFloats({-0.0f});
    std::vector<RecordCase> cases;
    const struct {
        uint8_t selector;
        std::optional<uint32_t> entry;
        // Two fields, because selector 0 leaves the direction open and selector 1 sets it to 0:
        // flipY is 0 in both cases, and only flipYSet tells them apart.
        uint32_t flipY, flipYSet;
    } flips[] = {{0, std::nullopt, 0, 0},
                 {1, std::nullopt, 0, 1},
                 {2, std::nullopt, 1, 1},
                 {3, zero, 0, 1},
                 {3, negativeZero, 1, 1}};
    // Selector 3 takes the direction from code: 0.0 gives 0, while -0.0 gives 1 because its bits
    // are not zero.
    for (const auto& flip : flips) {
        tools::NormalMapNode node;
        node.flipY = flip.selector;
        node.flipYEntry = flip.entry;
        cases.push_back(
            {"flip selector " + std::to_string(flip.selector), encodeNormalMapNode(node), [flip](const NodeParams& p) {
                 EXPECT_EQ(p.normalMap.flipY, flip.flipY);
                 EXPECT_EQ(p.normalMap.flipYSet, flip.flipYSet);
             }});
    }
    tools::NormalMapNode absent;
    absent.tiling = 2;
    absent.head.kindBits = 1;
    // As with the other switches, a stored value is kept as it is and not reduced to 1.
    absent.heightToAlpha.stored = 3;
    cases.push_back({"absent", encodeNormalMapNode(absent), [](const NodeParams& p) {
                         EXPECT_EQ(p.head.kind, KindNormalMap);
                         EXPECT_EQ(p.head.formatBits, 0x10);
                         EXPECT_EQ(p.normalMap.tiling, 2u);
                         expectFloats(p.normalMap.sizeFactor, {1.0f, 1.0f});
                         EXPECT_EQ(p.normalMap.intensity, 1.0f);
                         EXPECT_EQ(p.normalMap.heightToAlpha, 3u);
                     }});
    tools::NormalMapNode dynamic;
    dynamic.head = probedHead(s);
    dynamic.sizeFactor = ParamValue::dynamic(s.probe);
    dynamic.intensity = ParamValue::dynamic(s.probe);
    dynamic.flipYEntry = s.probe;
    // Read after the flip entry: the flip gets call 4, this switch call 5, and both nonzero
    // answers become 1.
    dynamic.heightToAlpha.entry = s.probe;
    cases.push_back({"dynamic in record order", encodeNormalMapNode(dynamic),
                     [](const NodeParams& p) {
                         expectProbedHead(p);
                         expectFloats(p.normalMap.sizeFactor, {call(2, 0), call(2, 1)});
                         EXPECT_EQ(p.normalMap.intensity, call(3));
                         // Call 4 answered 64.
                         EXPECT_EQ(p.normalMap.flipY, 1u);
                         EXPECT_EQ(p.normalMap.heightToAlpha, 1u);
                     },
                     5});
    tools::NormalMapNode constant;
    constant.sizeFactor = ParamValue::constantFloats({2.0f, 0.5f});
    constant.intensity = ParamValue::constantFloats({7.0f});
    // A switch computed by code that answers 0.0 must come out as off. The entry is not the probe,
    // so no calls are expected.
    constant.heightToAlpha.entry = zero;
    cases.push_back({"constant", encodeNormalMapNode(constant), [](const NodeParams& p) {
                         expectFloats(p.normalMap.sizeFactor, {2.0f, 0.5f});
                         EXPECT_EQ(p.normalMap.intensity, 7.0f);
                         EXPECT_EQ(p.normalMap.heightToAlpha, 0u);
                     }});
    expectDecoded(s, cases);
}

// ---- Kinds 38/39, axis lookup ----

TEST(AxisLookupDecoder, AxisWrapAndPosition) {
    SharedCode s;
    tools::AxisLookupNode absent;
    absent.head.kindBits = 3;
    tools::AxisLookupNode constant;
    constant.color = true;
    constant.axis = 1;
    constant.wrap = true;
    constant.position = ParamValue::constantFloats({0.75f});
    tools::AxisLookupNode dynamic;
    dynamic.head = probedHead(s);
    dynamic.position = ParamValue::dynamic(s.probe);

    expectDecoded(s, {
                         {"absent", encodeAxisLookupNode(absent),
                          [](const NodeParams& p) {
                              EXPECT_EQ(p.head.formatBits, 0x30);
                              EXPECT_EQ(p.axisLookup.axis, 0u);
                              EXPECT_EQ(p.axisLookup.wrap, 0u);
                              EXPECT_EQ(p.axisLookup.position, 0.0f);
                          }},
                         {"constant", encodeAxisLookupNode(constant),
                          [](const NodeParams& p) {
                              EXPECT_EQ(p.axisLookup.axis, 1u);
                              // The flag keeps its place in the record's bits, 1 << 6, instead of
                              // becoming 1. Code that uses it has to test for nonzero.
                              EXPECT_EQ(p.axisLookup.wrap, 64u);
                              EXPECT_EQ(p.axisLookup.position, 0.75f);
                          }},
                         {"dynamic", encodeAxisLookupNode(dynamic),
                          [](const NodeParams& p) {
                              expectProbedHead(p);
                              // Call 1 went to the size.
                              EXPECT_EQ(p.axisLookup.position, call(2));
                          },
                          2},
                     });
}

// ---- Kinds 40/41, parameter program ----

TEST(ParameterProgramDecoder, InputListSetUpCallAndValueCount) {
    SharedCode s;
    // An entry that leaves a known value in the node word, so the field can be traced back to the
    // set-up call.
    const uint32_t setup = s.code.setNodeWord(0x1234);
    tools::ParameterProgramNode bare;  // no list, no set-up
    bare.programEntry = s.probe;       // never called by the decoder
    bare.valueCount = 4;
    tools::ParameterProgramNode full;
    full.color = true;
    full.head.dynamicSize = s.probe;
    full.programEntry = s.probe;
    // Names the same node three times: repeated inputs are allowed and are counted one by one.
    full.inputs = std::vector<uint32_t>{0, 0, 0};
    full.setupEntry = setup;
    tools::ParameterProgramNode probedSetup;  // the set-up sees nodeWord 0 and leaves 0x51
    // A list that is present but empty, as opposed to no list at all; both give a count of 0.
    probedSetup.inputs = std::vector<uint32_t>{};
    probedSetup.setupEntry = s.probe;
    Bytes highCount = encodeParameterProgramNode(full);
    // Bytes 14 and 15 are the upper half of the little-endian count word at +12, so the word
    // becomes 0xFFFF0003 and the count must still be 3.
    highCount[14] = 0xFF;  // the count word's high 16 bits are not part of the count
    highCount[15] = 0xFF;

    expectDecoded(s, {
                         {"no list, no set-up", encodeParameterProgramNode(bare),
                          [&s](const NodeParams& p) {
                              const ParameterProgramFields& f = p.parameterProgram;
                              EXPECT_EQ(f.inputCount, 0u);
                              // No list means a null pointer, not a pointer to an empty one.
                              EXPECT_EQ(f.inputs, nullptr);
                              EXPECT_EQ(f.nodeWord, 0u);
                              // 4 is the largest count the tests show accepted; 5 and 7 are
                              // refused below.
                              EXPECT_EQ(f.valueCount, 4u);
                              // The entry is only recorded. With no set-up and no dynamic size the
                              // case expects no calls, so running the program here would be
                              // noticed.
                              EXPECT_EQ(f.programOffset, s.probe);
                          }},
                         {"list and set-up", encodeParameterProgramNode(full),
                          [&s](const NodeParams& p) {
                              const ParameterProgramFields& f = p.parameterProgram;
                              EXPECT_EQ(p.head.log2Size, 0xFF);
                              EXPECT_EQ(f.valueCount, 0u);
                              EXPECT_EQ(f.programOffset, s.probe);
                              EXPECT_EQ(f.inputCount, 3u);
                              ASSERT_NE(f.inputs, nullptr);
                              EXPECT_EQ(loadU32(f.inputs - 4), 3u);  // right after the count word at +12
                              // Written by the set-up entry during the decode and then copied into
                              // the fields.
                              EXPECT_EQ(f.nodeWord, 0x1234u);
                          },
                          1},
                         {"high count bits", highCount,
                          [](const NodeParams& p) { EXPECT_EQ(p.parameterProgram.inputCount, 3u); }, 1},
                         {"probed set-up", encodeParameterProgramNode(probedSetup),
                          [](const NodeParams& p) {
                              EXPECT_EQ(p.parameterProgram.inputCount, 0u);
                              // The value given to the probe in SharedCode; it shows that the
                              // set-up ran and that its node word was the one kept.
                              EXPECT_EQ(p.parameterProgram.nodeWord, 0x51u);
                          },
                          1},
                     });
}

// ---- Kinds 42/43, distance ----

TEST(DistanceDecoder, MetricSelectorsAndTheSecondInput) {
    SharedCode s;
    std::vector<RecordCase> cases;
    const uint32_t staticMetrics[] = {0, 1, 2, 2, 0, 1, 2};  // selectors 0-6: bits 0-1, limited to 2
    // Stops before 7, the selector that takes the metric from code. Of the rest, 3 is limited to
    // 2, and 4-6 repeat 0-2 because only the low two bits count.
    for (uint8_t selector = 0; selector < 7; ++selector) {
        tools::DistanceNode node;
        node.metric = selector;
        // Copied into a local so that the lambda keeps the value for its own selector after the
        // loop has moved on.
        const uint32_t expected = staticMetrics[selector];
        cases.push_back({"selector " + std::to_string(selector), encodeDistanceNode(node),
                         [expected](const NodeParams& p) { EXPECT_EQ(p.distance.metric, expected); }});
    }
    // Selector 7: result word 0 + 0.5 truncated to a signed 64-bit integer, taken as u32, limited
    // to 2 as an unsigned number.
    const struct {
        // Worked through: -3.0 + 0.5 = -2.5 truncates to -2, which as u32 is 4294967294 and is
        // limited to 2, where the text alignment would give 0. 5e9 keeps its low 32 bits,
        // 705032704, and also gives 2. 2^32 has low bits of 0 and gives 0.
        float result;
        uint32_t metric;
    } dynamicMetrics[] = {{1.4f, 1}, {-3.0f, 2}, {0.2f, 0},          {-0.5f, 0},
                          {1.5f, 2}, {5e9f, 2},  {4294967296.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& m : dynamicMetrics) {
        tools::DistanceNode node;
        node.metricEntry = s.code.constantFloats({m.result});
        cases.push_back({"dynamic metric " + std::to_string(m.result), encodeDistanceNode(node),
                         [m](const NodeParams& p) { EXPECT_EQ(p.distance.metric, m.metric); }});
    }
    tools::DistanceNode absent;
    absent.tiling = 1;
    cases.push_back({"absent", encodeDistanceNode(absent), [](const NodeParams& p) {
                         const DistanceFields& f = p.distance;
                         EXPECT_EQ(f.tiling, 1u);
                         EXPECT_EQ(f.hasSecondInput, 0u);
                         EXPECT_EQ(f.attenuateByDistance, 0u);
                         expectFloats(f.sizeFactor, {1.0f, 1.0f});
                         // Absent means 10, not unlimited.
                         EXPECT_EQ(f.maxDistance, 10.0f);
                     }});
    tools::DistanceNode second;  // the tail moves to +16
    second.color = true;
    second.head = probedHead(s);
    second.secondInput = 0;
    second.attenuateByDistance = true;
    second.sizeFactor = ParamValue::dynamic(s.probe);
    second.maxDistance = ParamValue::dynamic(s.probe);
    second.metricEntry = s.probe;
    cases.push_back({"second input, dynamic", encodeDistanceNode(second),
                     [](const NodeParams& p) {
                         const DistanceFields& f = p.distance;
                         expectProbedHead(p);
                         // Both flags keep their bit positions, 1 << 2 and 1 << 3, so nonzero
                         // means set. Comparing them with 1 would fail.
                         EXPECT_EQ(f.hasSecondInput, 4u);
                         EXPECT_EQ(f.attenuateByDistance, 8u);
                         EXPECT_EQ(f.secondInput, 0u);
                         expectFloats(f.sizeFactor, {call(2, 0), call(2, 1)});
                         EXPECT_EQ(f.maxDistance, call(3));
                         // The metric comes from call 4, after size factor and maximum distance,
                         // and is limited to 2.
                         EXPECT_EQ(f.metric, 2u);  // 64.5
                     },
                     4});
    tools::DistanceNode constant;
    // A factor of 0 is passed through and not replaced by the default of 1.
    constant.sizeFactor = ParamValue::constantFloats({0.0f, 3.0f});
    constant.maxDistance = ParamValue::constantFloats({64.0f});
    cases.push_back({"constant", encodeDistanceNode(constant), [](const NodeParams& p) {
                         expectFloats(p.distance.sizeFactor, {0.0f, 3.0f});
                         EXPECT_EQ(p.distance.maxDistance, 64.0f);
                     }});
    expectDecoded(s, cases);
}

// ---- Kinds 44/45, curves ----

TEST(CurvesDecoder, CurvesFollowOneAnother) {
    SharedCode s;
    // A key is six floats, 24 bytes. The values differ between the two keys where the checks below
    // look.
    const tools::CurveKeyValues a{0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.3f};
    const tools::CurveKeyValues b{1.0f, 0.5f, 0.8f, 0.5f, 1.0f, 0.5f};
    tools::CurvesNode gray;
    gray.curveFlag = true;
    gray.extraWord = 0xCAFE;
    gray.head.kindBits = 1;
    tools::CurvesNode color;  // key counts 0, 1, 2, 0, 3
    color.color = true;
    color.wrap = true;
    color.head = probedHead(s);

    expectDecoded(s, {
                         {"one curve",
                          encodeCurvesNode(gray),
                          [a, b](const NodeParams& p) {
                              const CurvesFields& f = p.curves;
                              EXPECT_EQ(p.head.formatBits, 0x10);
                              EXPECT_EQ(f.curveCount, 1u);
                              EXPECT_EQ(f.curveFlag, 1u);
                              EXPECT_EQ(f.wrap, 0u);
                              EXPECT_EQ(f.extraWord, 0xCAFEu);
                              ASSERT_EQ(f.curveKeyCount[0], 2u);
                              // The last float of the first key, at byte 20.
                              EXPECT_EQ(loadF32(f.curveKeys[0] + 4 * 5), a[5]);
                              // The third float of the second key, 0.8; it is found only if the
                              // keys follow each other without a gap.
                              EXPECT_EQ(loadF32(f.curveKeys[0] + kCurveKeyBytes + 4 * 2), b[2]);
                              // Kind 44 has one curve, and the slots of the other four stay null.
                              EXPECT_EQ(f.curveKeys[1], nullptr);
                          },
                          0,
                          {tools::encodeCurveData({{a, b}})},
                          {{12, 0}}},
                         {"five curves",
                          encodeCurvesNode(color),
                          [](const NodeParams& p) {
                              const CurvesFields& f = p.curves;
                              expectProbedHead(p);
                              EXPECT_EQ(f.curveCount, 5u);
                              EXPECT_EQ(f.curveFlag, 0u);
                              EXPECT_EQ(f.wrap, 1u);
                              const uint32_t counts[5] = {0, 1, 2, 0, 3};
                              // Offsets are from the start of the data, whose first word is the
                              // first curve's count; curveKeys[0] therefore lies at 4. The counts
                              // 0, 1, 2, 0, 3 put the keys at 4, 8, 36, 88 and 92.
                              uint64_t at = 4;  // curve i + 1 starts (n_i * 6 + 1) * 4 bytes after curve i
                              for (uint32_t i = 0; i < 5; ++i) {
                                  EXPECT_EQ(f.curveKeyCount[i], counts[i]);
                                  // This holds for the curves without keys too: they get a pointer
                                  // to where their keys would start, not null.
                                  EXPECT_EQ(f.curveKeys[i], f.curveKeys[0] + at - 4);
                                  at += (counts[i] * 6 + 1) * 4;
                              }
                              // The third key of the fifth curve is b, whose first float is 1.0; a
                              // wrong step over any earlier curve would miss it.
                              EXPECT_EQ(loadF32(f.curveKeys[4] + 2 * kCurveKeyBytes), 1.0f);
                          },
                          1,
                          {tools::encodeCurveData({{}, {a}, {a, b}, {}, {a, a, b}})},
                          {{12, 0}}},
                     });
}

// ---- Malformed records ----

TEST(LateDecoders, MalformedRecordsAreRefused) {
    SharedCode s;
    // Taken after the shared code is complete; this test emits no further entries.
    const uint32_t badEntry = s.pastTheEnd();
    // Equal to the number of nodes, so it is the smallest index that must be refused and catches a
    // check that is off by one.
    constexpr uint32_t kNoNode = 3;  // the graphs of expectRefused have nodes 0-2
    std::vector<RecordCase> cases;
    // Fills in what a refused case does not use, the check and the call count, so that each row
    // below names only its input.
    auto add = [&cases](std::string name, Bytes record, std::vector<Bytes> resources = {},
                        std::vector<OffsetPatch> patches = {}) {
        cases.push_back({std::move(name), std::move(record), {}, 0, std::move(resources), std::move(patches)});
    };

    // A truncated record and a bad input index or entry offset per kind.
    tools::DirectionalBlurNode blur;
    // A constant makes the last parameter take four bytes, which are exactly what cut removes.
    blur.angle = ParamValue::constantFloats({1.0f});
    add("directional blur cut", cut(encodeDirectionalBlurNode(blur)));
    // The uncut record is encoded again with a bad index, so each case has one fault only. The
    // nodes below are reused in the same way.
    blur.input = kNoNode;
    add("directional blur input", encodeDirectionalBlurNode(blur));
    tools::DirectionalWarpNode warp;
    warp.skipPair = std::array<uint32_t, 2>{0, 0};
    add("directional warp cut in the skipped pair", cut(cut(cut(encodeDirectionalWarpNode(warp)))));
    warp.intensityInput = kNoNode;
    add("directional warp intensity input", encodeDirectionalWarpNode(warp));
    tools::DirectionalWarpNode warpSwitch;
    warpSwitch.nearest.entry = badEntry;
    add("directional warp switch entry", encodeDirectionalWarpNode(warpSwitch));
    tools::SharpenNode sharpen;
    // The switch's entry offset is the last word of this record, so the cut removes the code
    // offset itself.
    sharpen.keepAlpha.entry = s.probe;
    add("sharpen cut", cut(encodeSharpenNode(sharpen)));
    sharpen.input = kNoNode;
    add("sharpen input", encodeSharpenNode(sharpen));
    tools::HslNode hsl;
    hsl.lightness = ParamValue::dynamic(badEntry);
    add("hsl entry", encodeHslNode(hsl));
    tools::LevelsNode levels;
    levels.color = true;
    levels.inLow = ParamValue::constantFloats({0.0f, 0.0f, 0.0f, 0.0f});
    // Four words for a colour value: after the cut, 12 of its 16 bytes are left, so checking only
    // the start of a parameter is not enough.
    levels.inHigh = ParamValue::constantFloats({1.0f, 1.0f, 1.0f, 1.0f});
    add("levels cut", cut(encodeLevelsNode(levels)));
    tools::LevelsNode levelsSize;
    levelsSize.head.dynamicSize = badEntry;
    add("levels size entry", encodeLevelsNode(levelsSize));
    tools::NormalMapNode normal;
    normal.flipYEntry = badEntry;
    add("normal map flip entry", encodeNormalMapNode(normal));
    // Back to a valid entry, so that only the missing bytes can cause the refusal.
    normal.flipYEntry = s.probe;
    add("normal map cut", cut(encodeNormalMapNode(normal)));
    tools::AxisLookupNode axis;
    axis.mapInput = kNoNode;
    add("axis lookup map input", encodeAxisLookupNode(axis));

    // Image input: resources and host words.
    tools::ImageInputNode image;
    image.sourceFormat = 4;
    // Not 0xFFFFFFFF, which stands for no resource and would be accepted.
    image.index = 0x7FFFFFFF;
    add("image input resource index", encodeImageInputNode(image));
    image.index = 0;
    image.streamCount = 2;
    add("image input JPEG past the blob", encodeImageInputNode(image),
        {tools::encodeJpegResource(Bytes(16, 0), Bytes(4, 0))});
    // Byte 7 is the top byte of the second length word. The row is edited in place, as add has
    // already moved the resource into the table.
    cases.back().resources[0][7] = 0x7F;  // length2 0x7F000004
    // The resource ends the blob: a stream length one byte longer than the bytes after its words.
    for (const uint32_t streams : {1u, 2u}) {
        tools::ImageInputNode embedded;
        embedded.sourceFormat = 4;
        embedded.index = 0;
        embedded.streamCount = streams;
        Bytes resource = streams == 2 ? tools::encodeJpegResource(Bytes(16, 0), Bytes(8, 0))
                                      : tools::encodeJpegResource(Bytes(16, 0));
        // Needs one byte more than there is: 17 of 16 for one stream, 17 + 8 = 25 of 24 for two.
        resource[0] = 17;  // length1 16 + 1
        add("image input JPEG " + std::to_string(streams) + " stream(s) a byte past the blob",
            encodeImageInputNode(embedded), {resource});
        // With code behind the resource the extra byte would still lie inside the blob, and the
        // record would not be out of bounds.
        cases.back().withoutCode = true;
    }
    // The size demands 4096 * 4096 * 2 = 33554432 bytes.
    tools::ImageInputNode rawImage;       // 4096 x 4096 L16 from 64 bytes
    rawImage.head.log2Width = 12;
    rawImage.head.log2Height = 12;
    rawImage.index = 0;
    add("image input raw pixels past the blob", encodeImageInputNode(rawImage), {Bytes(64, 0)});
    // A 4 x 4 node needs 16 pixels of its working format; the resource ends the blob a byte short.
    const struct {
        bool color;
        uint8_t precision;
        // 16 pixels at 2, 4, 4 and 16 bytes each.
        uint32_t bytes;
    } rawFormats[] = {{false, 1, 32}, {false, 2, 64}, {true, 0, 64}, {true, 1, 256}};
    for (const auto& format : rawFormats) {
        tools::ImageInputNode small;
        small.color = format.color;
        small.head.precision = format.precision;
        small.head.log2Width = small.head.log2Height = 2;
        small.index = 0;
        // Each resource is one byte smaller than needed, so a check that compares with < instead
        // of <= by mistake, or uses the wrong pixel size, is noticed.
        add("image input raw pixels a byte short, " + std::to_string(format.bytes), encodeImageInputNode(small),
            {Bytes(format.bytes - 1, 0)});
        cases.back().withoutCode = true;
    }
    tools::ImageInputNode hostImage;
    hostImage.fromValues = true;
    hostImage.index = kValueWords - 1;  // the pair's second word lies past the area
    add("image input host word", encodeImageInputNode(hostImage));
    // A pointer input holds a list or an array, far shorter than the 32-byte record read from it.
    hostImage.index = kTextWord;
    add("image input host word of the pointer input", encodeImageInputNode(hostImage));

    // Text: offsets, counts and words.
    tools::TextNode text;
    // Close to the top of the 32-bit range: adding 16 already wraps to 0, so a bounds check on a
    // 32-bit sum would accept it.
    text.text = 0xFFFFFFF0;
    add("text offset", encodeTextNode(text));
    tools::TextNode longText;
    add("text count", encodeTextNode(longText), {tools::encodeTextData({1, 2})}, {{8, 0}});
    // The byte length shows the point: 0x40000002 * 4 = 0x100000008, which in 32 bits is 8,
    // exactly the size of the two code points present. The product has to be checked in 64 bits or
    // by division.
    cases.back().resources[0][3] = 0x40;  // 0x40000002 code points
    tools::TextNode fontText;
    // Adding the four bytes of one word wraps this offset to 0.
    fontText.font = 0xFFFFFFFC;
    add("font offset", encodeTextNode(fontText));
    tools::TextNode valueText;
    valueText.textFromValues = true;
    // One word would fit, but the pointer's second half would be word 128.
    valueText.text = kValueWords - 1;
    add("text word", encodeTextNode(valueText));
    // An image input holds a 32-byte record with no terminating zero, not an array of code points.
    valueText.text = kHostImageWord;
    add("text word of the image input", encodeTextNode(valueText));
    tools::TextNode valueFont;
    valueFont.fontFromValues = true;
    // The pair of id and face would start at the last word and end outside the area.
    valueFont.font = kValueWords - 1;
    add("font word", encodeTextNode(valueFont));
    tools::TextNode textBackground;
    // A dynamic size ahead of it makes the bad input index stand behind a code call, at a shifted
    // position in the record.
    textBackground.head.dynamicSize = s.probe;
    textBackground.backgroundInput = kNoNode;
    add("text background input", encodeTextNode(textBackground));
    tools::TextNode textAlignment;
    textAlignment.alignmentEntry = badEntry;
    add("text alignment entry", encodeTextNode(textAlignment));
    textAlignment.alignmentEntry = s.probe;
    add("text cut", cut(encodeTextNode(textAlignment)));

    // Programs: value count, entries, the input list.
    tools::ParameterProgramNode program;
    program.programEntry = s.probe;
    // One above the largest accepted count.
    program.valueCount = 5;
    add("program value count 5", encodeParameterProgramNode(program));
    program.valueCount = 7;
    add("program value count 7", encodeParameterProgramNode(program));
    // Each step from here repairs the previous fault before it adds the next one; skipping a
    // repair would let a case pass for the wrong reason.
    program.valueCount = 1;
    program.programEntry = badEntry;
    add("program entry", encodeParameterProgramNode(program));
    program.programEntry = s.probe;
    program.setupEntry = badEntry;
    add("program set-up entry", encodeParameterProgramNode(program));
    program.setupEntry = std::nullopt;
    // The first index is valid, so looking only at the start of the list would miss the second.
    program.inputs = std::vector<uint32_t>{0, kNoNode};
    add("program input", encodeParameterProgramNode(program));
    program.inputs = std::vector<uint32_t>{0, 0};
    Bytes overlong = encodeParameterProgramNode(program);
    // The low byte of the count word, which lies at +8 here because the node has no dynamic size
    // entry before it; in the decoded cases it is at +12.
    overlong[8] = 200;  // 200 inputs in a record that holds 2
    add("program input count", overlong);
    // Puts an entry offset after the list, so the cut removes that word and leaves the list whole.
    program.setupEntry = s.probe;
    add("program cut", cut(encodeParameterProgramNode(program)));

    // Distance.
    tools::DistanceNode distance;
    distance.secondInput = kNoNode;
    add("distance second input", encodeDistanceNode(distance));
    // Valid again, which leaves the metric entry as the only fault.
    distance.secondInput = 0;
    distance.metricEntry = badEntry;
    add("distance metric entry", encodeDistanceNode(distance));
    distance.metricEntry = s.probe;
    add("distance cut", cut(encodeDistanceNode(distance)));

    // Curves: the data offset, a key count past the blob, a fifth curve past the blob.
    tools::CurvesNode curves;
    // Reading the first count word would need the bytes up to offset + 4, which wraps to 2 in 32
    // bits.
    curves.curveOffset = 0xFFFFFFFE;
    add("curve offset", encodeCurvesNode(curves));
    tools::CurvesNode bigCurve;
    add("curve key count", encodeCurvesNode(bigCurve), {tools::encodeCurveData({{}})}, {{12, 0}});
    // Byte 2 of the count word turns 0 into 0x00100000. At 24 bytes per key that asks for 25165824
    // bytes.
    cases.back().resources[0][2] = 0x10;  // 0x100000 keys
    tools::CurvesNode fiveCurves;
    // Makes it kind 45, which reads five curves; kind 44 would stop after the first and accept the
    // same data.
    fiveCurves.color = true;
    // Four curves in the blob's last bytes: the fifth count word lies past its end.
    add("fifth curve", encodeCurvesNode(fiveCurves), {tools::encodeCurveData({{}, {}, {}, {}})}, {{12, 0}});
    // Otherwise the code would follow the resource, and its first word would be taken for the
    // fifth count.
    cases.back().withoutCode = true;

    expectRefused(s, cases);
}

}  // namespace
}  // namespace velnorath
