// The decoders of kinds 0-21 and the dispatcher: records written by the builder's encoders decode
// to the fields of their kind, Dynamic fields take their values from code called in record order,
// every decoder reads its record to the last byte and no further, and every malformed record is
// refused, by the dispatcher, by the record walk and by HandleInit.
#include "graph/decoders/node_decoder.h"

#include <gtest/gtest.h>
#include <velnorath/velnorath.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "support/loaded_graph.h"

namespace velnorath {
namespace {

using tools::Bytes;
using tools::CodeEmitter;
using tools::GraphBlob;
using tools::GraphBuilder;
using tools::ParamValue;

// Floats are compared by bit pattern because == treats 0.0f and -0.0f as equal and never matches a
// NaN. The transform case that expects an offset of exactly -0.0f depends on this.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

constexpr uint8_t kSlotsLog2 = 6;  // P = 64: 128 value words
// Twice the 64 slots that kSlotsLog2 asks for, so the two constants have to change together. The
// walk tests copy and compare this many words of values(), and a pair starting at the last one,
// word 127, is the out-of-range case of the malformed records.
constexpr uint32_t kValueWords = 128;
// The probe writes its record from this word on, so it must stay clear of the pointer pair at
// words 20 and 21 and of the image value at word 22. An overlap would let a probe call change the
// inputs that other cases read.
constexpr uint32_t kProbeFirstWord = 40;  // the probe's record words
constexpr uint32_t kPointerWord = 20;     // the value of the graph's pointer input
constexpr uint32_t kImageWord = 22;       // the value of the graph's image input
constexpr uint64_t kHostPointer = 0x1122334455667788;
// 1/255 rounded to a float and given by its bits. Packed colour bytes are expected as byte *
// kByteScale, for example 128 * kByteScale. Dividing 128 by 255 instead may round differently, and
// the comparison is bit for bit.
constexpr float kByteScale = std::bit_cast<float>(0x3B808081u);

// Initial values with kHostPointer at words kPointerWord and kPointerWord + 1.
std::vector<uint32_t> initialValuesWithPointer() {
    // Index 0 of this vector is value word kInitialValuesFirstWord, so every index is a word
    // number minus that base. The + 2 makes the vector end just after the second half of the
    // pointer, and the subtraction needs kPointerWord to be no smaller than the base.
    std::vector<uint32_t> words(kPointerWord - kInitialValuesFirstWord + 2, 0);
    words[kPointerWord - kInitialValuesFirstWord] = uint32_t(kHostPointer);
    words[kPointerWord - kInitialValuesFirstWord + 1] = uint32_t(kHostPointer >> 32);
    return words;
}

// Bytes of little-endian u32 words.
Bytes wordBytes(std::initializer_list<uint32_t> words) {
    // The bytes are split off by shifting, so the order is the same on any host: 0x03000040
    // becomes 40 00 00 03.
    Bytes out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

// What a graph's records may name: the offsets its resources landed at, its size and its code's.
struct GraphFacts {
    // Indexed like GraphSetup::resources. During the first of the two builds every entry is 0, but
    // the vector already has its full size, so a record callback may index it in both passes.
    std::vector<uint32_t> resources;
    uint64_t blobBytes = 0;
    // Known before either build, unlike the other two. As an entry offset this value is one past
    // the last code byte, which the malformed cases use as the first entry that must be refused.
    uint32_t codeBytes = 0;
};

// A graph of a uniform-colour producer (node 0, which the cases use as their input) followed by
// the given records, with resources after them. The records may name resource offsets and the
// blob size, so the graph is built once to learn them and again with them; the record sizes do
// not depend on the values, so both builds place everything alike.
struct GraphSetup {
    // Leaving this empty means the graph gets no code at all, because setCode is then skipped.
    // Tests that need a resource to end exactly at the blob's end rely on that.
    Bytes code;
    std::vector<Bytes> resources;
    std::vector<uint32_t> initialValues = initialValuesWithPointer();
};

// The callback runs twice, first with zero offsets and a blob size of 0, then with the real
// numbers. It must return records of the same count and sizes both times and may not depend on the
// first pass's values. A result such as uint32_t(blobBytes - 8) wraps to 0xFFFFFFF8 in the first
// pass, which does no harm because that blob is used only for its layout.
GraphBlob buildGraph(const GraphSetup& setup, const std::function<std::vector<Bytes>(const GraphFacts&)>& records) {
    auto build = [&](const GraphFacts& facts) {
        GraphBuilder b;
        b.setParameterSlotsLog2(kSlotsLog2).setInitialValues(setup.initialValues);
        // One pointer input and one image input, so that a record naming a value word can be
        // tested against both: a pointer pair at kPointerWord is accepted, while the same
        // reference to kImageWord must be refused for its type.
        b.addInput(1, VelnorathTypePointer, kPointerWord, {}).addInput(2, VelnorathTypeImage, kImageWord, {});
        if (!setup.code.empty()) b.setCode(setup.code);
        // This producer takes node index 0, so the records of the callback start at node 1. That
        // is why the callers decode i + 1, and why an input index of 0 names an existing node in
        // every graph built here.
        b.addNode(tools::encodeUniformColorNode({}));
        // The loop iterates over the temporary vector the callback returned, which lives until the
        // loop ends, so its records can be moved into the builder instead of copied.
        for (Bytes& record : records(facts)) b.addNode(std::move(record));
        for (const Bytes& resource : setup.resources) b.addResource(resource);
        return b.build();
    };
    GraphFacts facts;
    // Sized and zeroed before the first build because the record callbacks read facts.resources[0]
    // and [1] in that pass as well.
    facts.resources.assign(setup.resources.size(), 0);
    facts.codeBytes = uint32_t(setup.code.size());
    const GraphBlob first = build(facts);
    // The offsets come from the first blob and are used to write the second. They hold for the
    // second one only while both have the same layout.
    for (size_t i = 0; i < setup.resources.size(); ++i) facts.resources[i] = uint32_t(first.resourceOffset(i));
    facts.blobBytes = first.size();
    GraphBlob blob = build(facts);
    // Checks the assumption behind the two passes. If a record changed its size with its values,
    // the sizes would differ and the learned offsets would point at the wrong bytes, so the cases
    // built on them would fail for a misleading reason.
    EXPECT_EQ(blob.size(), facts.blobBytes);
    return blob;
}

// A loaded graph whose nodes decode from fresh values with the host's pointer input set, either in
// place or as a copy of the record outside the blob.
class DecoderGraph : public test::LoadedGraph {
public:
    using test::LoadedGraph::LoadedGraph;

    // What the host's PushSetInput of the pointer input leaves in the values.
    void storeHostPointer() {
        // The low half goes into the first word and the high half into the next, the same order as
        // in initialValuesWithPointer, so a decoder that joins the pair gets 0x1122334455667788
        // back.
        values()[kPointerWord] = uint32_t(kHostPointer);
        values()[kPointerWord + 1] = uint32_t(kHostPointer >> 32);
    }

    // Node i decoded from fresh values into a block full of stale bytes.
    NodeDecodeResult decode(uint64_t node, NodeParams* p) {
        // The reset comes first and the pointer after it, so the pointer is in place whatever the
        // reset writes. Starting from fresh values also restarts the probe's call count, which
        // lets every case number its calls from 1.
        resetParameterValues(&context);
        storeHostPointer();
        // With 0xCD in every byte, a field that decoding forgets to write shows up as garbage. Had
        // the block been zeroed here, a forgotten field would match the zeroed expectation and the
        // mistake would pass unnoticed.
        std::memset(static_cast<void*>(p), 0xCD, sizeof(*p));
        context.frame.nodeWord = 0xDEAD;  // the dispatcher clears it
        return decodeNode(&context, node, p);
    }

    // A copy of exactly these bytes decoded as a record outside the blob (the dispatcher's steps
    // after the bounds), so AddressSanitizer sees any read past its end.
    NodeDecodeResult decodeRecord(const Bytes& record, NodeParams* p, const uint8_t** copyStart = nullptr) {
        // The allocation has exactly the record's size, so one byte too many is already outside
        // it. Replacing copy_ frees the previous copy: pointers a former call left in NodeParams
        // or handed out through copyStart are dangling from here on, so callers must finish
        // comparing them before they decode again.
        copy_.reset(new uint8_t[record.size()]);
        // An empty record is a legal argument, since the cut loop starts at size 0. memcpy is
        // skipped for it because the data() of an empty vector may be null, which memcpy does not
        // allow even for a length of 0.
        if (!record.empty()) std::memcpy(copy_.get(), record.data(), record.size());
        if (copyStart != nullptr) *copyStart = copy_.get();
        resetParameterValues(&context);
        storeHostPointer();
        // Zeroed rather than filled with 0xCD as in decode, because this path goes around the
        // dispatcher and calls the kind's decoder directly. Fields the decoder leaves alone must
        // still equal the zeroed expectation.
        std::memset(static_cast<void*>(p), 0, sizeof(*p));
        // Has to run before the head is decoded: a dynamic size already calls code, and that code
        // must not see a node word left by an earlier decode.
        clearNodeWords(&context.frame);
        NodeRecordHead head{};
        // The end pointer is the end of the copy, so the head decoder is held to the cut length. A
        // record too short for its head counts as Malformed, just like one whose later parameters
        // run out, which lets the cut loop expect a single result for every length.
        switch (decodeNodeHead(copy_.get(), copy_.get() + record.size(), &p->head, &head)) {
            case NodeHeadResult::NoDecoder:
                return NodeDecodeResult::NoDecoder;
            case NodeHeadResult::Truncated:
                return NodeDecodeResult::Malformed;
            case NodeHeadResult::Decoded:
                break;
        }
        // The table entry is called without a null check. That relies on the NoDecoder case above
        // having returned for kinds that have none, so a change to how the head reports such kinds
        // has to keep that order.
        return nodeDecoder(p->head.kind)(&context, &head, p) ? NodeDecodeResult::Decoded : NodeDecodeResult::Malformed;
    }

    // Does no bounds check. An offset equal to the blob's size gives the one-past-the-end address,
    // which one of the key range cases compares but does not read.
    const uint8_t* at(uint64_t offset) const { return blob().data() + offset; }
    const uint8_t* record(uint64_t node) const { return at(blob().nodeRecordOffset(node)); }

private:
    // Owns the copy made last by decodeRecord. It is a member so that fields pointing into the
    // record stay valid after the call returns, until the next decodeRecord or the end of the
    // graph.
    std::unique_ptr<uint8_t[]> copy_;
};

// ---- Field comparison ----

#define EXPECT_FIELD(name) EXPECT_EQ(a.name, e.name) << #name
// Expects the two structs to be called a and e where it is used. The bits decide the result, and
// the printed floats are there because a bit pattern alone is hard to read in a failure message.
#define EXPECT_FLOAT_FIELD(name) EXPECT_EQ(bits(a.name), bits(e.name)) << #name << ": " << a.name << " vs " << e.name
// Uses EXPECT inside the loop, so one run reports every differing element and not just the first.
// The loop variable k is visible to the arguments, so neither name nor n may refer to another k in
// the calling function.
#define EXPECT_ARRAY_FIELD(name, n)                                                                                 \
    for (int k = 0; k < (n); ++k) {                                                                                 \
        EXPECT_EQ(bits(a.name[k]), bits(e.name[k])) << #name "[" << k << "]: " << a.name[k] << " vs " << e.name[k]; \
    }

// runDecodeCases picks one of these overloads by the type of the fields, so a new kind needs its
// own before its cases compile. A field not listed here is not checked at all. keys is compared as
// an address: equal key data at another place fails. keyParam is compared as a raw word.
void expectFields(const GradientMapFields& a, const GradientMapFields& e) {
    EXPECT_FIELD(input);
    EXPECT_FIELD(keyMode);
    EXPECT_FIELD(floatKeys);
    EXPECT_FIELD(keyCount);
    EXPECT_FIELD(wrap);
    EXPECT_FIELD(keyParam);
    EXPECT_FIELD(keys);
}

// clipRects is an address in the blob or the host's pointer value, while the four clipRect entries
// are integers held in the struct itself. The two clip forms are checked together, so a decoder
// that filled both for one record would fail.
void expectFields(const BlendFields& a, const BlendFields& e) {
    EXPECT_FIELD(blendFlags);
    EXPECT_FIELD(blendMode);
    EXPECT_FIELD(background);
    EXPECT_FIELD(foreground);
    EXPECT_FIELD(mask);
    EXPECT_FLOAT_FIELD(opacity);
    EXPECT_FIELD(clipRects);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.clipRect[k], e.clipRect[k]) << "clipRect " << k;
}

// The float arrays go through the bitwise comparison, which matters here more than elsewhere:
// exponents beyond the float range are expected to give -inf and -0.0f, and the sign of that zero
// is part of the result.
void expectFields(const TransformFields& a, const TransformFields& e) {
    EXPECT_FIELD(tiling);
    EXPECT_FIELD(input);
    EXPECT_FIELD(levelSet);
    EXPECT_FIELD(bilinear);
    EXPECT_FIELD(level);
    EXPECT_ARRAY_FIELD(matrix, 4);
    EXPECT_ARRAY_FIELD(offset, 2);
    EXPECT_ARRAY_FIELD(borderColor, 4);
}

void expectFields(const GrayscaleFields& a, const GrayscaleFields& e) {
    EXPECT_FIELD(input);
    EXPECT_FIELD(flatten);
    EXPECT_ARRAY_FIELD(weights, 4);
    EXPECT_FLOAT_FIELD(backgroundLevel);
}

void expectFields(const ChannelShuffleFields& a, const ChannelShuffleFields& e) {
    EXPECT_FIELD(inputA);
    EXPECT_FIELD(inputB);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.channelSource[k], e.channelSource[k]) << "channelSource " << k;
}

// program, extraInputs and imageInputs are compared as addresses, the first inside the blob and
// the other two inside the record. Since the record may be the blob's or a copy, the expectation
// has to be built anew for each place.
void expectFields(const PatternScatterFields& a, const PatternScatterFields& e) {
    EXPECT_FIELD(tiling);
    EXPECT_FIELD(patternFlag);
    EXPECT_FIELD(patternBits);
    EXPECT_FIELD(imageInputCount);
    EXPECT_FIELD(extraInputCount);
    EXPECT_ARRAY_FIELD(backgroundColor, 4);
    EXPECT_FIELD(backgroundInput);
    EXPECT_ARRAY_FIELD(mapRange, 4);
    EXPECT_ARRAY_FIELD(cropRange, 4);
    EXPECT_FLOAT_FIELD(seriesRatio);
    EXPECT_FLOAT_FIELD(seriesScale);
    EXPECT_FIELD(nodeWord);
    EXPECT_FIELD(program);
    EXPECT_FIELD(extraInputs);
    EXPECT_FIELD(imageInputs);
}

// For a list that comes from the values, commands and commandsEnd are expected to stay null and
// commandsValueWord names the pair. For a list in the blob it is the other way round, so comparing
// all three shows that the forms do not mix.
void expectFields(const ShapeFields& a, const ShapeFields& e) {
    EXPECT_FIELD(shapeFlag);
    EXPECT_FIELD(backgroundFromInput);
    EXPECT_ARRAY_FIELD(backgroundColor, 4);
    EXPECT_FIELD(backgroundInput);
    EXPECT_FIELD(commands);
    EXPECT_FIELD(commandsEnd);
    EXPECT_FIELD(commandsValueWord);
}

void expectFields(const UniformColorFields& a, const UniformColorFields& e) { EXPECT_ARRAY_FIELD(color, 4); }

// nearest is an integer, not a flag reduced to 0 or 1: a stored 3 has to arrive as 3, while a
// value computed by code arrives as 1 when it is not zero.
void expectFields(const HeightWarpFields& a, const HeightWarpFields& e) {
    EXPECT_ARRAY_FIELD(sizeFactor, 2);
    EXPECT_FIELD(tiling);
    EXPECT_FIELD(input);
    EXPECT_FIELD(heightInput);
    EXPECT_FIELD(skipPair);
    EXPECT_FLOAT_FIELD(intensity);
    EXPECT_FIELD(nearest);
}

void expectFields(const EmbossFields& a, const EmbossFields& e) {
    EXPECT_ARRAY_FIELD(sizeFactor, 2);
    EXPECT_FIELD(tiling);
    EXPECT_FIELD(input);
    EXPECT_FIELD(heightInput);
    EXPECT_FIELD(skipPair);
    EXPECT_FLOAT_FIELD(intensity);
    EXPECT_FLOAT_FIELD(angle);
    EXPECT_ARRAY_FIELD(highlightColor, 4);
    EXPECT_ARRAY_FIELD(shadowColor, 4);
}

void expectFields(const GradientAlignedBlurFields& a, const GradientAlignedBlurFields& e) {
    EXPECT_ARRAY_FIELD(sizeFactor, 2);
    EXPECT_FIELD(tiling);
    EXPECT_FIELD(input);
    EXPECT_FIELD(guideInput);
    EXPECT_FLOAT_FIELD(intensity);
    EXPECT_FLOAT_FIELD(angle);
}

void expectFields(const BlurFields& a, const BlurFields& e) {
    EXPECT_ARRAY_FIELD(sizeFactor, 2);
    EXPECT_FIELD(tiling);
    EXPECT_FIELD(input);
    EXPECT_FLOAT_FIELD(intensity);
}

// Writes as many floats as the list has and does not know the size of the destination, so the list
// must not be longer than the array. Elements past the list keep what they had, which is 0 in a
// fresh expectation.
void setFloats(float* out, std::initializer_list<float> values) {
    for (float v : values) *out++ = v;
}

// ---- The case runner ----

// One record and what it decodes to. expect fills the kind's fields (given zeroed) from the
// record's address, for the fields that point into the record, and the graph.
template <class Fields>
struct DecodeCase {
    // Shown by SCOPED_TRACE with any failure of this case, which is the quickest way to tell which
    // of several records in one graph went wrong.
    const char* name;
    Bytes record;
    // Called twice for a case, once with the address of the record in the blob and once with that
    // of the copy. Fields that point into the record must therefore be computed from the argument
    // and not from a captured address. It may also check raw bytes of the record, as the blend
    // mask case does.
    std::function<void(Fields& e, const uint8_t* record, const DecoderGraph& g)> expect;
    // The width's log2 in the high four bits and the height's in the low four. The default 0x88
    // means 256 x 256, and the dynamic size of CaseCode gives 0x98, which is 512 x 256.
    uint8_t log2Size = 0x88;
    // Precision in the low four bits and the kind bits above them: precision 1 with kind bits 2 is
    // expected as 0x21.
    uint8_t formatBits = 0;
    uint8_t headFlags = 0;
    // Stays all zero for records without header words, so the runner's check also shows that the
    // decoder leaves no stale words in the head for them.
    std::array<uint32_t, 4> headerWords{};
};

template <class Fields>
using CaseMaker = std::function<std::vector<DecodeCase<Fields>>(const GraphFacts&)>;

// Decodes each case as node i + 1 of one graph, and as an exact copy outside it; every shorter
// copy is refused, so the decoder reads the record to its last byte and no further.
template <class Fields>
void runDecodeCases(const GraphSetup& setup, const CaseMaker<Fields>& make, Fields NodeParams::*member) {
    // Filled as a side effect of the build below. The callback assigns the whole vector in both
    // passes, so what remains is the second pass's version, with the real offsets, which matches
    // the records in the final blob. Appending instead of assigning would leave every case in here
    // twice.
    std::vector<DecodeCase<Fields>> cases;
    DecoderGraph g(buildGraph(setup, [&](const GraphFacts& facts) {
        cases = make(facts);
        std::vector<Bytes> records;
        for (const DecodeCase<Fields>& c : cases) records.push_back(c.record);
        return records;
    }));
    // Case i sits at node i + 1 because buildGraph puts its own producer at node 0.
    for (size_t i = 0; i < cases.size(); ++i) {
        const DecodeCase<Fields>& c = cases[i];
        SCOPED_TRACE(c.name);
        NodeParams p;
        // An ASSERT and not an EXPECT: after a failed decode the block holds fill bytes or half a
        // record, and comparing them would only bury the real failure.
        ASSERT_EQ(g.decode(i + 1, &p), NodeDecodeResult::Decoded);
        // The kind is the low seven bits of the record's first byte. Masking the encoder's output
        // keeps this check independent of how bit 7 is set.
        EXPECT_EQ(p.head.kind, c.record[0] & 0x7F);
        EXPECT_EQ(p.head.log2Size, c.log2Size);
        EXPECT_EQ(p.head.formatBits, c.formatBits);
        EXPECT_EQ(p.head.headFlags, c.headFlags);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p.head.headerWords[k], c.headerWords[k]) << "header word " << k;
        // Starts from zero, so an expectation names just the fields that are not zero, and every
        // field it leaves out is checked to be 0 or null.
        Fields expected{};
        c.expect(expected, g.record(i + 1), g);
        expectFields(p.*member, expected);
        // Decoding also publishes the node's size to the values, as floats, for parameter code to
        // read. For a log2Size of 0x98 the two words hold 9.0 and 8.0. They are read here before
        // the copy is decoded, which resets the values.
        EXPECT_EQ(g.context.frame.values[ValueWordNodeLog2Width], bits(float(c.log2Size >> 4)));
        EXPECT_EQ(g.context.frame.values[ValueWordNodeLog2Height], bits(float(c.log2Size & 15)));

        const uint8_t* copy = nullptr;
        // The same record outside the blob must give the same fields. The comparison with the
        // copy's address has to come before the loop below, since the next decodeRecord frees this
        // copy.
        ASSERT_EQ(g.decodeRecord(c.record, &p, &copy), NodeDecodeResult::Decoded);
        Fields expectedCopy{};
        c.expect(expectedCopy, copy, g);
        expectFields(p.*member, expectedCopy);
        // Tries every proper prefix, from the empty record to one byte short. If a decoder never
        // looked at its last bytes, the longest of these cuts would be accepted and the test would
        // fail, while a read past the cut would leave the exact allocation.
        for (size_t size = 0; size < c.record.size(); ++size) {
            EXPECT_EQ(g.decodeRecord(Bytes(c.record.begin(), c.record.begin() + size), &p), NodeDecodeResult::Malformed)
                << "cut to " << size << " of " << c.record.size() << " bytes";
        }
    }
}

// The code every case table uses. The probe's call n gives result words 16n + k, so the values
// fields receive show in which order the calls were made.
struct CaseCode {
    // Must stay the first member: the initialisers of probe and size98 append their code to it,
    // and members are initialised in the order of their declaration.
    CodeEmitter emitter;
    // The entry offset of the probe. Besides returning its numbered words it leaves 0x77 as the
    // node word, which is how the pattern scatter cases recognise that one of their parameters ran
    // it.
    uint32_t probe = emitter.probe(kProbeFirstWord, 0x77);
    uint32_t size98 = emitter.constantFloats({9.0f, 8.0f});  // a dynamic size of 512 x 256
};

// Calls count from 1, so the first probe call of a decode returns 16, 17, 18 and so on, and
// probed(2, 3) is 35. A swapped pair of calls shifts the fields by 16 and a wrong component by 1,
// so a failure tells the two apart. Running size98 does not count, as it is different code.
float probed(uint32_t call, uint32_t k = 0) { return float(16 * call + k); }

// Adds both optional parts of the head, the size entry and the header words, so one case per kind
// checks that the fields after them are still found. The words are stored in 16 bits, and 0x8000
// and 0xFFFF would show it if widening them extended the sign.
tools::NodeHeadValues dynamicHead(uint32_t sizeEntry) {
    tools::NodeHeadValues head;
    head.dynamicSize = sizeEntry;
    head.headerWords = std::array<uint16_t, 4>{1, 2, 0x8000, 0xFFFF};
    return head;
}
constexpr std::array<uint32_t, 4> kWrittenHeaderWords{1, 2, 0x8000, 0xFFFF};

// ---- Kinds 0/1 ----

TEST(GradientMapDecoder, KeysModesAndTheMovedTail) {
    // Four key forms share one resource of 240 bytes. The case with colour points is the one with
    // a longer record: its extra parameter comes before the key offset, so a decoder using the
    // short layout would take the parameter's bits for the offset.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {Bytes(240, 0x5A)}};
    runDecodeCases<GradientMapFields>(
        setup,
        [&](const GraphFacts& facts) {
            const uint32_t keys = facts.resources[0];
            tools::GradientMapNode stops;
            stops.head.precision = 1;
            stops.head.kindBits = 2;
            stops.wrap = true;
            stops.keyCount = 3;
            stops.keyOffset = keys;
            tools::GradientMapNode points;
            points.head = dynamicHead(code.size98);
            points.color = true;
            points.keyMode = 2;
            points.floatKeys = true;
            points.keyCount = 12;  // 20-byte points: exactly the 240 bytes
            // The parameter is carried as raw bits on both sides, so the expectation repeats
            // bits(0.75f) and no conversion to a float takes place in between.
            points.keyParam = bits(0.75f);
            points.keyOffset = keys;
            tools::GradientMapNode smoothed;
            smoothed.color = true;
            smoothed.keyMode = 1;
            smoothed.floatKeys = true;
            smoothed.keyCount = 10;  // 24 bytes each with the bias
            smoothed.keyOffset = keys;
            tools::GradientMapNode steps;
            steps.keyMode = 3;
            steps.keyCount = 60;
            steps.keyOffset = keys;
            return std::vector<DecodeCase<GradientMapFields>>{
                {"u16 stops, wrapped", tools::encodeGradientMapNode(stops),
                 [keys](GradientMapFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.wrap = 1;
                     e.keyCount = 3;
                     e.keys = g.at(keys);
                 },
                 0x88, 0x21},
                {"colour points: keyParam at +12, keys at +16, tail at +20", tools::encodeGradientMapNode(points),
                 [keys](GradientMapFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.keyMode = 2;
                     e.floatKeys = 1;
                     e.keyCount = 12;
                     e.keyParam = bits(0.75f);
                     e.keys = g.at(keys);
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"smoothed float stops", tools::encodeGradientMapNode(smoothed),
                 [keys](GradientMapFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.keyMode = 1;
                     e.floatKeys = 1;
                     e.keyCount = 10;
                     e.keys = g.at(keys);
                 }},
                {"u16 steps", tools::encodeGradientMapNode(steps),
                 [keys](GradientMapFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.keyMode = 3;
                     e.keyCount = 60;
                     e.keys = g.at(keys);
                 }},
            };
        },
        &NodeParams::gradientMap);
}

// ---- Kinds 2/3 ----

TEST(BlendDecoder, FlagsMaskOpacityAndEveryClipForm) {
    // Goes through the clip sources one by one: none, 1 for a rectangle in the record, 2 for an
    // offset into the blob and 3 for a word of the values that holds a pointer. The masked case
    // also covers the optional mask index in the middle of the record.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {Bytes(16, 0)}};
    runDecodeCases<BlendFields>(
        setup,
        [&](const GraphFacts& facts) {
            const uint32_t rects = facts.resources[0];
            tools::BlendNode masked;
            masked.head = dynamicHead(code.size98);
            masked.color = true;
            masked.blendMode = 11;
            masked.combineAlpha = true;
            masked.alphaMode = 2;
            masked.background = 0;
            masked.foreground = 1;
            masked.mask = 2;
            masked.opacity = ParamValue::dynamic(code.probe);
            tools::BlendNode inlineClip;
            inlineClip.blendMode = 7;
            inlineClip.spareFlag = true;
            inlineClip.opacity = ParamValue::constantFloats({0.5f});
            inlineClip.clipSource = 1;
            inlineClip.clipRect = {8192, 0, 24576, 32768};
            tools::BlendNode blobClip;
            blobClip.color = true;
            blobClip.alphaMode = 3;
            blobClip.clipSource = 2;
            blobClip.clipWord = rects;
            tools::BlendNode valueClip;
            // Mode 3 here means that no bytes follow. The opacity must fall back to 1.0 and, more
            // important, the decoder must not step over bytes that are not there, or the clip word
            // after it would be read from the wrong place.
            valueClip.opacity = ParamValue::noBytes(tools::ValueMode::PackedColor);
            valueClip.clipSource = 3;
            valueClip.clipWord = kPointerWord;
            return std::vector<DecodeCase<BlendFields>>{
                {"dynamic size, header words and a mask: mask at +28, then opacity", tools::encodeBlendNode(masked),
                 [](BlendFields& e, const uint8_t* record, const DecoderGraph&) {
                     // Pins the byte position of the mask for a record with a dynamic size and
                     // header words. Without it, an encoder and a decoder that were both wrong by
                     // the same amount would still agree with each other.
                     EXPECT_EQ(loadU32(record + 28), 2u);
                     e.blendFlags = 0x01 | kBlendFlagMask | 2 << kBlendAlphaModeShift;
                     e.blendMode = 11;
                     e.foreground = 1;
                     e.mask = 2;
                     // The first probe call, so 16.0. The dynamic size ran earlier but is separate
                     // code and does not advance the probe's count.
                     e.opacity = probed(1);
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"inline clip rectangle", tools::encodeBlendNode(inlineClip),
                 [](BlendFields& e, const uint8_t*, const DecoderGraph&) {
                     // The spare flag is expected to come through to blendFlags unchanged.
                     // clipRect[1] is 0 in the record and needs no line of its own.
                     e.blendFlags = kBlendFlagUnused | kBlendFlagClipRect;
                     e.blendMode = 7;
                     e.opacity = 0.5f;
                     e.clipRect[0] = 8192;
                     e.clipRect[2] = 24576;
                     e.clipRect[3] = 32768;
                 }},
                {"clip rectangles in the blob", tools::encodeBlendNode(blobClip),
                 [rects](BlendFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.blendFlags = kBlendFlagClipRects | 3 << kBlendAlphaModeShift;
                     e.opacity = 1.0f;
                     e.clipRects = g.at(rects);
                 }},
                {"clip rectangles from the values, opacity in mode 3 reads nothing", tools::encodeBlendNode(valueClip),
                 [](BlendFields& e, const uint8_t*, const DecoderGraph&) {
                     e.blendFlags = kBlendFlagClipRects;
                     e.opacity = 1.0f;
                     // The number is not an address of real data. The case passes only as long as
                     // the decoder hands the pointer on without reading through it, which it
                     // cannot check anyway because the memory belongs to the host.
                     e.clipRects = reinterpret_cast<const uint8_t*>(kHostPointer);
                 }},
            };
        },
        &NodeParams::blend);
}

// ---- Kinds 4/5 ----

TEST(TransformDecoder, SelectorsOfLevelMatrixOffsetAndBorder) {
    // The extra entries are appended before code() is taken for the setup. Code emitted after that
    // point would not be in the graph, and its offsets would lie past the end of the code that is.
    CaseCode code;
    const uint32_t level300 = code.emitter.constantFloats({300.7f});
    const uint32_t levelNegative = code.emitter.constantFloats({-4.0f});
    // A quiet NaN given as raw bits. Converting a NaN to an integer is undefined in C++, so the
    // decoder has to catch it before the cast, and the case expects level 0.
    const uint32_t levelNaN = code.emitter.constantResults({0x7FC00000});
    GraphSetup setup{code.emitter.code(), {}};
    const float inf = std::numeric_limits<float>::infinity();
    runDecodeCases<TransformFields>(
        setup,
        [&](const GraphFacts&) {
            tools::TransformNode powers;
            powers.head.precision = 2;
            powers.head.kindBits = 3;
            powers.tiling = 3;
            powers.bilinear = true;
            // Selector 6 builds the diagonal from powers of two and negates the second: exponents
            // -2 and 3 give 2^-2 = 0.25 and -(2^3) = -8. With the level selector left as the
            // builder sets it, level is 31 and levelSet stays 0.
            powers.matrixSelector = 6;
            powers.exponentX = -2;
            powers.exponentY = 3;
            tools::TransformNode clamped;
            clamped.color = true;
            // Selector 30 takes the level from code, and the float must be limited before it
            // becomes a byte: 300.7 gives 255, where a plain narrowing of 300 would give 44.
            // Offset selector 5 negates just x, so exponents 1 and -1 give -2 and 0.5.
            clamped.levelSelector = 30;
            clamped.levelEntry = level300;
            clamped.matrixSelector = 1;
            clamped.matrix = ParamValue::constantFloats({1, 2, 3, 4});
            clamped.offsetSelector = 5;
            clamped.offsetExponents[0] = 1;
            clamped.offsetExponents[1] = -1;
            clamped.borderSelector = 4;
            tools::TransformNode inlined;
            inlined.color = true;
            inlined.levelSelector = 30;
            // A negative level becomes 0 but levelSet is still 1, so a clamped level remains
            // different from one that was never given.
            inlined.levelEntry = levelNegative;
            inlined.matrixSelector = 3;
            inlined.inlineA = 2.0f;
            inlined.inlineD = -0.5f;
            inlined.offsetSelector = 3;
            inlined.borderSelector = 3;
            inlined.border = ParamValue::packedColor(255, 128, 0, 64);
            tools::TransformNode dynamic;
            dynamic.head = dynamicHead(code.size98);
            dynamic.color = true;
            // All four parameters use the same probe, so the call numbers alone show the order:
            // level is call 1, matrix 2, offset 3 and border 4. The level is therefore 16 and the
            // matrix starts at 32.
            dynamic.levelSelector = 30;
            dynamic.levelEntry = code.probe;
            dynamic.matrixSelector = 2;
            dynamic.matrix = ParamValue::dynamic(code.probe);
            dynamic.offsetSelector = 2;
            dynamic.offset = ParamValue::dynamic(code.probe);
            dynamic.borderSelector = 2;
            dynamic.border = ParamValue::dynamic(code.probe);
            tools::TransformNode gray;
            gray.levelSelector = 7;
            gray.matrixSelector = 4;
            gray.exponentY = 127;
            // Selector 7 negates both offsets. 2^200 is too large for a float and gives -inf, and
            // 2^-200 is too small and gives -0.0f. Exponent 127 in the matrix is the largest power
            // of two a float can still hold, so it must come out finite.
            gray.offsetSelector = 7;
            gray.offsetExponents[0] = 200;  // far past the f32 range: never a shift
            gray.offsetExponents[1] = -200;
            gray.borderSelector = 1;
            gray.border = ParamValue::constantFloats({0.25f});
            tools::TransformNode unset;
            unset.levelSelector = 30;
            unset.levelEntry = levelNaN;
            unset.matrixSelector = 0;
            unset.offsetSelector = 1;
            unset.offset = ParamValue::constantFloats({0.5f, -0.5f});
            unset.borderSelector = 6;
            // Copies unset and changes just the level and the border. Selector 29 is taken as the
            // level itself, right below the 30 that means a call, so the entry copied along from
            // unset must be ignored.
            tools::TransformNode opaque = unset;
            opaque.color = true;
            opaque.levelSelector = 29;
            opaque.borderSelector = 5;
            return std::vector<DecodeCase<TransformFields>>{
                {"matrix selector 6 with exponents -2 and 3", tools::encodeTransformNode(powers),
                 [](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.tiling = 3;
                     e.bilinear = 1;
                     e.level = 31;
                     setFloats(e.matrix, {0.25f, 0, 0, -8.0f});
                 },
                 0x88, 0x32},
                {"level 300.7 clamps to 255; constant matrix; offset exponents negate x",
                 tools::encodeTransformNode(clamped),
                 [](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.levelSet = 1;
                     e.level = 255;
                     setFloats(e.matrix, {1, 2, 3, 4});
                     setFloats(e.offset, {-2.0f, 0.5f});
                     setFloats(e.borderColor, {1, 1, 1, 1});
                 }},
                {"level -4 gives 0; inline a and d; offset selector 3 reads nothing; packed border",
                 tools::encodeTransformNode(inlined),
                 [](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.levelSet = 1;
                     setFloats(e.matrix, {2.0f, 0, 0, -0.5f});
                     setFloats(e.borderColor, {1.0f, 128 * kByteScale, 0.0f, 64 * kByteScale});
                 }},
                {"every selector Dynamic, called in record order", tools::encodeTransformNode(dynamic),
                 [](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.levelSet = 1;
                     e.level = 16;  // 16 + 0.5 truncated
                     setFloats(e.matrix, {probed(2), probed(2, 1), probed(2, 2), probed(2, 3)});
                     setFloats(e.offset, {probed(3), probed(3, 1)});
                     setFloats(e.borderColor, {probed(4), probed(4, 1), probed(4, 2), probed(4, 3)});
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"gray border copied; exponents past the float range", tools::encodeTransformNode(gray),
                 [inf](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.levelSet = 1;
                     e.level = 7;
                     setFloats(e.matrix, {1.0f, 0, 0, std::ldexp(1.0f, 127)});
                     setFloats(e.offset, {-inf, -0.0f});
                     setFloats(e.borderColor, {0.25f, 0.25f, 0.25f, 0.25f});
                 }},
                {"NaN level gives 0; identity default; border selector 6 leaves zeros",
                 tools::encodeTransformNode(unset),
                 [](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.levelSet = 1;
                     setFloats(e.matrix, {1, 0, 0, 1});
                     setFloats(e.offset, {0.5f, -0.5f});
                 }},
                {"border selector 5: opaque black", tools::encodeTransformNode(opaque),
                 [](TransformFields& e, const uint8_t*, const DecoderGraph&) {
                     e.levelSet = 1;
                     e.level = 29;
                     setFloats(e.matrix, {1, 0, 0, 1});
                     setFloats(e.offset, {0.5f, -0.5f});
                     setFloats(e.borderColor, {0, 0, 0, 1});
                 }},
            };
        },
        &NodeParams::transform);
}

// ---- Kinds 6 and 7 ----

TEST(GrayscaleDecoder, WeightsAndBackgroundLevel) {
    // Two cases place a parameter after one that stores no bytes or has a default. If weights in
    // mode 3 consumed anything, the background level behind them would not read as 0.25.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<GrayscaleFields>(
        setup,
        [&](const GraphFacts&) {
            tools::GrayscaleNode absent;
            tools::GrayscaleNode packed;
            packed.flatten = true;
            packed.weights = ParamValue::noBytes(tools::ValueMode::PackedColor);
            packed.backgroundLevel = ParamValue::constantFloats({0.25f});
            tools::GrayscaleNode dynamic;
            dynamic.head = dynamicHead(code.size98);
            dynamic.weights = ParamValue::dynamic(code.probe);
            dynamic.backgroundLevel = ParamValue::dynamic(code.probe);
            tools::GrayscaleNode constant;
            constant.head.precision = 3;
            constant.weights = ParamValue::constantFloats({0.3f, 0.6f, 0.1f, 1.0f});
            auto defaults = [](GrayscaleFields& e) {
                // The defaults are kept as bit patterns and cast back, so the expected weights are
                // exactly those floats, with no decimal rounding in between.
                for (int k = 0; k < 4; ++k) e.weights[k] = std::bit_cast<float>(kGrayscaleWeightDefaults[k]);
            };
            return std::vector<DecodeCase<GrayscaleFields>>{
                {"defaults", tools::encodeGrayscaleNode(absent),
                 [defaults](GrayscaleFields& e, const uint8_t*, const DecoderGraph&) {
                     defaults(e);
                     e.backgroundLevel = 1.0f;
                 }},
                {"weights in mode 3 read nothing", tools::encodeGrayscaleNode(packed),
                 [defaults](GrayscaleFields& e, const uint8_t*, const DecoderGraph&) {
                     defaults(e);
                     e.flatten = 1;
                     e.backgroundLevel = 0.25f;
                 }},
                {"weights, then the level", tools::encodeGrayscaleNode(dynamic),
                 [](GrayscaleFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.weights, {probed(1), probed(1, 1), probed(1, 2), probed(1, 3)});
                     e.backgroundLevel = probed(2);
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"constant weights", tools::encodeGrayscaleNode(constant),
                 [](GrayscaleFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.weights, {0.3f, 0.6f, 0.1f, 1.0f});
                     e.backgroundLevel = 1.0f;
                 },
                 0x88, 3},
            };
        },
        &NodeParams::grayscale);
}

TEST(ChannelShuffleDecoder, SourcesKeepThreeBits) {
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<ChannelShuffleFields>(
        setup,
        [&](const GraphFacts&) {
            tools::ChannelShuffleNode node;
            node.head = dynamicHead(code.size98);
            node.head.precision = 1;
            // Bytes with high bits set on purpose: 0xFF & 7 is 7, 0x0A & 7 is 2, 3 stays 3 and
            // 0x80 & 7 is 0. The last one needs no line in the expectation because it starts as 0.
            node.channelSource = {0xFF, 0x0A, 3, 0x80};
            node.inputB = 1;
            return std::vector<DecodeCase<ChannelShuffleFields>>{
                {"sources and inputs", tools::encodeChannelShuffleNode(node),
                 [](ChannelShuffleFields& e, const uint8_t*, const DecoderGraph&) {
                     e.inputB = 1;
                     e.channelSource[0] = 7;
                     e.channelSource[1] = 2;
                     e.channelSource[2] = 3;
                 },
                 0x98, 1, kHeadFlagHeaderWords, kWrittenHeaderWords},
            };
        },
        &NodeParams::channelShuffle);
}

// ---- Kinds 8/9 ----

TEST(PatternScatterDecoder, NodeListsBackgroundRangesAndNodeWord) {
    // The cases cover a record with both input lists, one with an empty extra list, one without
    // lists and one whose background is computed. The roots in the two resources have to be
    // complete, since a root running past the blob's end is refused.
    CaseCode code;
    // A Quadrant root (six words) and a Switch root with three children (five words).
    GraphSetup setup{code.emitter.code(), {Bytes(24, 0), wordBytes({0x03000040, 0, 0, 0, 0})}};
    runDecodeCases<PatternScatterFields>(
        setup,
        [&](const GraphFacts& facts) {
            const uint32_t quadrant = facts.resources[0];
            const uint32_t switchNode = facts.resources[1];
            tools::PatternScatterNode lists;
            lists.color = true;
            lists.patternFlag = true;
            lists.tiling = 2;
            lists.useCropRange = true;
            lists.head.kindBits = 3;
            lists.programOffset = quadrant;
            lists.extraInputs = std::vector<uint32_t>{1, 0};
            lists.imageInputs = {0, 1, 2};
            // The first pair runs backwards, 0.5 to 0.2, and is expected to be replaced by 0 to 1,
            // while the second is already in order.
            lists.mapRange = ParamValue::constantFloats({0.5f, 0.2f, 0.0f, 1.0f});
            // The first pair, 0.25 to 0.5, is kept. The second is empty, 0.7 to 0.7, and is
            // replaced by 0 to 1 too, so the repair covers equal ends and not just reversed ones.
            // Each pair is judged on its own.
            lists.cropRange = ParamValue::constantFloats({0.25f, 0.5f, 0.7f, 0.7f});
            tools::PatternScatterNode dynamic;
            dynamic.head = dynamicHead(code.size98);
            dynamic.backgroundInput = 3;
            dynamic.seriesRatio = ParamValue::dynamic(code.probe);
            dynamic.seriesScale = ParamValue::dynamic(code.probe);
            dynamic.mapRange = ParamValue::dynamic(code.probe);
            dynamic.cropRange = ParamValue::dynamic(code.probe);
            tools::PatternScatterNode gray;
            gray.programOffset = switchNode;
            // An empty list is not the same as no list: its count word is still in the record, so
            // the image inputs start at +16, but the count is 0 and extraInputs is expected to be
            // null.
            gray.extraInputs = std::vector<uint32_t>{};
            gray.imageInputs = {2};
            gray.background = ParamValue::constantFloats({0.25f});
            tools::PatternScatterNode colour;
            colour.color = true;
            colour.background = ParamValue::dynamic(code.probe);
            auto unitRanges = [](PatternScatterFields& e) {
                setFloats(e.mapRange, {0, 1, 0, 1});
                setFloats(e.cropRange, {0, 1, 0, 1});
            };
            return std::vector<DecodeCase<PatternScatterFields>>{
                {"2 extra and 3 image inputs form one list; reversed ranges repaired",
                 tools::encodePatternScatterNode(lists),
                 [quadrant, unitRanges](PatternScatterFields& e, const uint8_t* record, const DecoderGraph& g) {
                     e.tiling = 2;
                     e.patternFlag = 1;
                     e.patternBits = kPatternUseCropRange;
                     e.imageInputCount = 3;
                     e.extraInputCount = 2;
                     unitRanges(e);
                     e.cropRange[0] = 0.25f;
                     e.cropRange[1] = 0.5f;
                     e.seriesRatio = 1.0f;
                     e.seriesScale = 1.0f;
                     e.program = g.at(quadrant);
                     e.extraInputs = record + 16;  // after the tail and the count
                     // Two extra inputs of four bytes each follow +16, which puts the image inputs
                     // at 16 + 2 x 4 = 24.
                     e.imageInputs = record + 24;  // the list's third entry
                 },
                 0x88, 0x30},
                {"background from an input; parameters in record order; the last call's nodeWord",
                 tools::encodePatternScatterNode(dynamic),
                 [](PatternScatterFields& e, const uint8_t*, const DecoderGraph&) {
                     e.patternBits = kPatternBackgroundFromInput;
                     e.backgroundInput = 3;
                     e.seriesRatio = probed(1);
                     e.seriesScale = probed(2);
                     // Call 3 gives 48, 49, 50 and 51. Both pairs ascend, so the range repair
                     // leaves them alone and the raw results remain visible.
                     setFloats(e.mapRange, {probed(3), probed(3, 1), probed(3, 2), probed(3, 3)});
                     setFloats(e.cropRange, {probed(4), probed(4, 1), probed(4, 2), probed(4, 3)});
                     // The word the probe leaves behind. It has to be picked up after the last
                     // parameter ran. The cases without dynamic parameters expect 0 here.
                     e.nodeWord = 0x77;
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"gray background copied; an empty extra list", tools::encodePatternScatterNode(gray),
                 [switchNode, unitRanges](PatternScatterFields& e, const uint8_t* record, const DecoderGraph& g) {
                     e.imageInputCount = 1;
                     setFloats(e.backgroundColor, {0.25f, 0.25f, 0.25f, 0.25f});
                     unitRanges(e);
                     e.seriesRatio = 1.0f;
                     e.seriesScale = 1.0f;
                     e.program = g.at(switchNode);
                     e.imageInputs = record + 16;
                 }},
                {"colour background of four words", tools::encodePatternScatterNode(colour),
                 [unitRanges](PatternScatterFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.backgroundColor, {probed(1), probed(1, 1), probed(1, 2), probed(1, 3)});
                     unitRanges(e);
                     e.seriesRatio = 1.0f;
                     e.seriesScale = 1.0f;
                     e.nodeWord = 0x77;
                 }},
            };
        },
        &NodeParams::patternScatter);
}

// ---- Kinds 10/11 ----

// Every command form: a colour, a polygon of three vertices, a record 4 of three triples (seven
// words), a record 5, the end (word 20).
Bytes shapeCommandList() {
    // The opcode is the low byte of a record's first word. The colour takes word 0, the polygon
    // words 1 to 8 (opcode, count and three pairs), record 4 words 9 to 15 and record 5 words 16
    // to 19. Record 4 packs three triples of 16-bit numbers, 18 bytes, into five words with the
    // last half unused, so its length has to be rounded up.
    return wordBytes({0x00FF8003, 1,          3, bits(0.1f), bits(0.1f), bits(0.9f), bits(0.1f),
                      bits(0.5f), bits(0.9f), 4, 3,          0x00020001, 0x00040003, 0x00060005,
                      0x00080007, 0x00000009, 5, 0,          0,          0,          0});
}
// 1 + 8 + 7 + 4 words of records come before the end. A change to shapeCommandList has to update
// this number, since the expected commandsEnd is computed from it.
constexpr uint32_t kShapeListEndWord = 20;

// The list ends at an opcode above 5 (word 2); nothing after it is read.
Bytes shapeListEndingAtOpcode6() { return wordBytes({0x00FF0003, 0x00000103, 0x12345606, 1, 0xFFFFFFFF}); }

// A record 2 of one vertex and the end.
Bytes shapeListEndingAtTheBlobEnd() { return wordBytes({2, 1, 0, 0, 0}); }

// Checks that the decoder finds the end of a list by stepping over every record form, and that it
// does not look for an end when the list is named by a word of the values. The four background
// forms are spread over the same cases.
TEST(ShapeDecoder, CommandsAndBackground) {
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {shapeCommandList(), shapeListEndingAtOpcode6()}};
    runDecodeCases<ShapeFields>(
        setup,
        [&](const GraphFacts& facts) {
            const uint32_t list = facts.resources[0];
            tools::ShapeNode colour;
            colour.color = true;
            colour.commands = list;
            colour.background = ParamValue::constantFloats({0.1f, 0.2f, 0.3f, 0.4f});
            tools::ShapeNode fromValues;
            fromValues.head.precision = 2;
            fromValues.head.kindBits = 3;
            fromValues.shapeFlag = true;
            fromValues.commandsFromValues = true;
            // Here commands is a word number in the values and not a blob offset. The list behind
            // it cannot be walked at this point, so the expectation has no commands and no end,
            // just the word to take the pointer from later.
            fromValues.commands = kPointerWord;
            fromValues.background = ParamValue::constantFloats({0.5f});
            tools::ShapeNode input;
            input.head = dynamicHead(code.size98);
            input.color = true;
            input.commands = list;
            input.backgroundInput = 2;
            tools::ShapeNode dynamic;
            dynamic.color = true;
            dynamic.commands = list;
            dynamic.background = ParamValue::dynamic(code.probe);
            tools::ShapeNode opcode6;
            opcode6.commands = facts.resources[1];
            return std::vector<DecodeCase<ShapeFields>>{
                {"commands in the blob, colour background", tools::encodeShapeNode(colour),
                 [list](ShapeFields& e, const uint8_t*, const DecoderGraph& g) {
                     setFloats(e.backgroundColor, {0.1f, 0.2f, 0.3f, 0.4f});
                     e.commands = g.at(list);
                     // commandsEnd is the address of the word that ends the list, not the one
                     // after it: 4 x 20 = 80 bytes past the start.
                     e.commandsEnd = g.at(list + 4 * kShapeListEndWord);
                 }},
                {"commands from the values, gray background copied", tools::encodeShapeNode(fromValues),
                 [](ShapeFields& e, const uint8_t*, const DecoderGraph&) {
                     e.shapeFlag = 1;
                     setFloats(e.backgroundColor, {0.5f, 0.5f, 0.5f, 0.5f});
                     e.commandsValueWord = kPointerWord;
                 },
                 0x88, 0x32},
                {"background from an input", tools::encodeShapeNode(input),
                 [list](ShapeFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.backgroundFromInput = 1;
                     e.backgroundInput = 2;
                     e.commands = g.at(list);
                     e.commandsEnd = g.at(list + 4 * kShapeListEndWord);
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"dynamic colour background", tools::encodeShapeNode(dynamic),
                 [list](ShapeFields& e, const uint8_t*, const DecoderGraph& g) {
                     setFloats(e.backgroundColor, {probed(1), probed(1, 1), probed(1, 2), probed(1, 3)});
                     e.commands = g.at(list);
                     e.commandsEnd = g.at(list + 4 * kShapeListEndWord);
                 }},
                {"a list ended by opcode 6", tools::encodeShapeNode(opcode6),
                 [at = facts.resources[1]](ShapeFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.commands = g.at(at);
                     // The first two words both have opcode 3 in their low byte, and 0x12345606
                     // has 6, so the list ends at word 2, which is 8 bytes in.
                     e.commandsEnd = g.at(at + 8);
                 }},
            };
        },
        &NodeParams::shape);
}

// A graph without code, whose last resource is the list: its end is the blob's last word.
TEST(ShapeDecoder, ListEndingAtTheBlobsLastWord) {
    // Without code the single resource is the tail of the blob. The list has a record of four
    // words (opcode, count and one vertex) and then its end word, so a walk that asked for even
    // one word beyond the end would wrongly refuse it.
    GraphSetup setup{{}, {shapeListEndingAtTheBlobEnd()}};
    runDecodeCases<ShapeFields>(
        setup,
        [&](const GraphFacts& facts) {
            tools::ShapeNode node;
            node.commands = facts.resources[0];
            return std::vector<DecodeCase<ShapeFields>>{
                {"a list whose end is the blob's last word", tools::encodeShapeNode(node),
                 [at = facts.resources[0]](ShapeFields& e, const uint8_t*, const DecoderGraph& g) {
                     e.commands = g.at(at);
                     e.commandsEnd = g.at(at + 16);
                     // Checks the premise of the test: five words after the list's start the blob
                     // is over. Should the builder ever put something behind the resources, this
                     // fails instead of the case silently losing its edge.
                     EXPECT_EQ(at + 20, g.blob().size());
                 }},
            };
        },
        &NodeParams::shape);
}

// ---- Kinds 12/13 ----

TEST(UniformColorDecoder, ColourAndGrayLevel) {
    // Colour and gray nodes differ in three ways: a gray value is one float copied to all four
    // channels, its default is 0 in all of them where the colour default has alpha 1, and mode 3
    // is a packed colour for one and nothing at all for the other.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<UniformColorFields>(
        setup,
        [&](const GraphFacts&) {
            auto node = [](bool color, ParamValue value) {
                tools::UniformColorNode n;
                n.color = color;
                n.value = std::move(value);
                return n;
            };
            // The gray value takes one result of the call, so every channel is expected to be 16.
            // Decoded as a colour, the same record would give 16, 17, 18 and 19.
            tools::UniformColorNode dynamicGray = node(false, ParamValue::dynamic(code.probe));
            dynamicGray.head = dynamicHead(code.size98);
            return std::vector<DecodeCase<UniformColorFields>>{
                {"packed (0, 0, 255, 255)",
                 tools::encodeUniformColorNode(node(true, ParamValue::packedColor(0, 0, 255, 255))),
                 [](UniformColorFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.color, {0, 0, 1, 1});
                 }},
                {"colour default: opaque black", tools::encodeUniformColorNode(node(true, ParamValue::absent())),
                 [](UniformColorFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.color, {0, 0, 0, 1});
                 }},
                {"colour constant",
                 tools::encodeUniformColorNode(node(true, ParamValue::constantFloats({0.1f, 0.2f, 0.3f, 0.4f}))),
                 [](UniformColorFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.color, {0.1f, 0.2f, 0.3f, 0.4f});
                 }},
                {"colour dynamic", tools::encodeUniformColorNode(node(true, ParamValue::dynamic(code.probe))),
                 [](UniformColorFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.color, {probed(1), probed(1, 1), probed(1, 2), probed(1, 3)});
                 }},
                {"gray mode 3 is Absent",
                 tools::encodeUniformColorNode(node(false, ParamValue::noBytes(tools::ValueMode::PackedColor))),
                 [](UniformColorFields&, const uint8_t*, const DecoderGraph&) {}},
                {"gray constant copied", tools::encodeUniformColorNode(node(false, ParamValue::constantFloats({0.5f}))),
                 [](UniformColorFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.color, {0.5f, 0.5f, 0.5f, 0.5f});
                 }},
                {"gray dynamic after a dynamic size", tools::encodeUniformColorNode(dynamicGray),
                 [](UniformColorFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.color, {probed(1), probed(1), probed(1), probed(1)});
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
            };
        },
        &NodeParams::uniformColor);
}

// ---- Kinds 14/15 ----

TEST(HeightWarpDecoder, SkippedPairIntensityAndSwitch) {
    // The three cases cover the defaults, every optional part at once and the forms that store no
    // code entry. The order of calls is size factor, intensity, switch.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<HeightWarpFields>(
        setup,
        [&](const GraphFacts&) {
            tools::HeightWarpNode defaults;
            tools::HeightWarpNode dynamic;
            dynamic.head = dynamicHead(code.size98);
            dynamic.head.kindBits = 2;
            dynamic.color = true;
            dynamic.tiling = 3;
            dynamic.heightInput = 1;
            dynamic.sizeFactor = ParamValue::dynamic(code.probe);
            // Two stored words that the decoder steps over, recording just that they were there.
            // The intensity follows them, so a decoder that did not skip them would take
            // 0xDEADBEEF for an entry offset and fail.
            dynamic.skipPair = std::array<uint32_t, 2>{0xDEADBEEF, 0xFEEDFACE};
            dynamic.intensity = ParamValue::dynamic(code.probe);
            // The switch is the third probe call and receives 48, which is expected as 1: a
            // computed switch is reduced to whether it is zero, unlike a stored one.
            dynamic.nearest.entry = code.probe;
            tools::HeightWarpNode stored;
            stored.sizeFactor = ParamValue::constantFloats({0.5f, 2.0f});
            stored.intensity = ParamValue::noBytes(tools::ValueMode::PackedColor);
            stored.nearest.stored = 3;
            return std::vector<DecodeCase<HeightWarpFields>>{
                {"defaults", tools::encodeHeightWarpNode(defaults),
                 [](HeightWarpFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 1.0f;
                 }},
                {"size factor, the skipped pair, intensity and switch in order", tools::encodeHeightWarpNode(dynamic),
                 [](HeightWarpFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {probed(1), probed(1, 1)});
                     e.tiling = 3;
                     e.heightInput = 1;
                     e.skipPair = 1;
                     e.intensity = probed(2);
                     e.nearest = 1;
                 },
                 0x98, 0x20, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"stored switch 3; intensity in mode 3 reads nothing", tools::encodeHeightWarpNode(stored),
                 [](HeightWarpFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {0.5f, 2.0f});
                     e.intensity = 1.0f;
                     e.nearest = 3;
                 }},
            };
        },
        &NodeParams::heightWarp);
}

// ---- Kinds 16/17 ----

TEST(EmbossDecoder, LightAndColours) {
    // The highlight and the shadow follow different rules for alpha, which the cases keep apart: a
    // colour highlight has 0 as its fourth value whatever the record says, while the shadow keeps
    // the alpha it was given.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<EmbossFields>(
        setup,
        [&](const GraphFacts&) {
            tools::EmbossNode alpha;
            alpha.color = true;
            // The 0.8 is there to be dropped. The packed shadow after it has alpha 255 and keeps
            // it as 1, which shows that the rule belongs to the highlight and not to colours in
            // general.
            alpha.highlightColor = ParamValue::constantFloats({0.2f, 0.4f, 0.6f, 0.8f});
            alpha.shadowColor = ParamValue::packedColor(255, 0, 0, 255);
            tools::EmbossNode colourDefaults;
            colourDefaults.color = true;
            // For a gray node the default highlight is 1 in all four values, where the colour
            // default ends in 0. Angle and shadow have no line in either expectation because their
            // defaults are 0.
            tools::EmbossNode grayDefaults;
            tools::EmbossNode dynamic;
            dynamic.head = dynamicHead(code.size98);
            dynamic.head.kindBits = 5;
            dynamic.tiling = 1;
            dynamic.heightInput = 2;
            dynamic.sizeFactor = ParamValue::dynamic(code.probe);
            // The pair holds small numbers that would look like plausible entries if they were
            // read. The calls behind it are numbered 2 to 5, right after the size factor's call 1,
            // so skipping it must not run anything.
            dynamic.skipPair = std::array<uint32_t, 2>{1, 2};
            dynamic.intensity = ParamValue::dynamic(code.probe);
            dynamic.angle = ParamValue::dynamic(code.probe);
            dynamic.highlightColor = ParamValue::dynamic(code.probe);
            dynamic.shadowColor = ParamValue::dynamic(code.probe);
            tools::EmbossNode grayPacked;
            grayPacked.highlightColor = ParamValue::noBytes(tools::ValueMode::PackedColor);
            grayPacked.shadowColor = ParamValue::constantFloats({0.25f});
            tools::EmbossNode colourDynamic;
            colourDynamic.color = true;
            colourDynamic.highlightColor = ParamValue::dynamic(code.probe);
            return std::vector<DecodeCase<EmbossFields>>{
                {"a colour highlight's fourth word is always 0", tools::encodeEmbossNode(alpha),
                 [](EmbossFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 5.0f;
                     setFloats(e.highlightColor, {0.2f, 0.4f, 0.6f, 0.0f});
                     setFloats(e.shadowColor, {1, 0, 0, 1});
                 }},
                {"colour defaults", tools::encodeEmbossNode(colourDefaults),
                 [](EmbossFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 5.0f;
                     setFloats(e.highlightColor, {1, 1, 1, 0});
                 }},
                {"gray defaults", tools::encodeEmbossNode(grayDefaults),
                 [](EmbossFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 5.0f;
                     setFloats(e.highlightColor, {1, 1, 1, 1});
                 }},
                {"every parameter Dynamic past the skipped pair, in record order", tools::encodeEmbossNode(dynamic),
                 [](EmbossFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {probed(1), probed(1, 1)});
                     e.tiling = 1;
                     e.heightInput = 2;
                     e.skipPair = 1;
                     e.intensity = probed(2);
                     e.angle = probed(3);
                     setFloats(e.highlightColor, {probed(4), probed(4), probed(4), probed(4)});
                     setFloats(e.shadowColor, {probed(5), probed(5), probed(5), probed(5)});
                 },
                 0x98, 0x50, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"gray highlight in mode 3 reads nothing", tools::encodeEmbossNode(grayPacked),
                 [](EmbossFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 5.0f;
                     setFloats(e.highlightColor, {1, 1, 1, 1});
                     setFloats(e.shadowColor, {0.25f, 0.25f, 0.25f, 0.25f});
                 }},
                {"dynamic colour highlight loses its alpha", tools::encodeEmbossNode(colourDynamic),
                 [](EmbossFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 5.0f;
                     setFloats(e.highlightColor, {probed(1), probed(1, 1), probed(1, 2), 0.0f});
                 }},
            };
        },
        &NodeParams::emboss);
}

// ---- Kinds 18-21 ----

TEST(GradientAlignedBlurDecoder, SizeFactorIntensityAngle) {
    // Same record order as emboss up to the angle but with no pair to skip. The dynamic case
    // numbers the calls: size factor 1, intensity 2, angle 3.
    CaseCode code;
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<GradientAlignedBlurFields>(
        setup,
        [&](const GraphFacts&) {
            tools::GradientAlignedBlurNode defaults;
            tools::GradientAlignedBlurNode dynamic;
            dynamic.head = dynamicHead(code.size98);
            dynamic.head.precision = 3;
            dynamic.head.kindBits = 1;
            dynamic.color = true;
            dynamic.tiling = 3;
            dynamic.guideInput = 1;
            dynamic.sizeFactor = ParamValue::dynamic(code.probe);
            dynamic.intensity = ParamValue::dynamic(code.probe);
            dynamic.angle = ParamValue::dynamic(code.probe);
            tools::GradientAlignedBlurNode constant;
            constant.sizeFactor = ParamValue::constantFloats({0.5f, 0.25f});
            constant.intensity = ParamValue::constantFloats({3.0f});
            constant.angle = ParamValue::constantFloats({-0.125f});
            return std::vector<DecodeCase<GradientAlignedBlurFields>>{
                {"defaults", tools::encodeGradientAlignedBlurNode(defaults),
                 [](GradientAlignedBlurFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 1.0f;
                 }},
                {"Dynamic in record order", tools::encodeGradientAlignedBlurNode(dynamic),
                 [](GradientAlignedBlurFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {probed(1), probed(1, 1)});
                     e.tiling = 3;
                     e.guideInput = 1;
                     e.intensity = probed(2);
                     e.angle = probed(3);
                 },
                 0x98, 0x13, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"constants", tools::encodeGradientAlignedBlurNode(constant),
                 [](GradientAlignedBlurFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {0.5f, 0.25f});
                     e.intensity = 3.0f;
                     e.angle = -0.125f;
                 }},
            };
        },
        &NodeParams::gradientAlignedBlur);
}

TEST(BlurDecoder, SizeFactorAndIntensitySeeTheNodeSize) {
    // These entries copy words of the values instead of returning fixed numbers, so the fields
    // show what the parameter code saw at the time of its call. The node's final size has to be in
    // the values before the first parameter runs.
    CaseCode code;
    const uint32_t nodeSize = code.emitter.copyValueWords(ValueWordNodeWidth, 2);
    const uint32_t log2Width = code.emitter.copyValueWords(ValueWordNodeLog2Width, 1);
    GraphSetup setup{code.emitter.code(), {}};
    runDecodeCases<BlurFields>(
        setup,
        [&](const GraphFacts&) {
            tools::BlurNode defaults;
            tools::BlurNode sized;
            sized.head = dynamicHead(code.size98);
            sized.color = true;
            sized.sizeFactor = ParamValue::dynamic(nodeSize);
            sized.intensity = ParamValue::dynamic(log2Width);
            tools::BlurNode constant;
            constant.head.precision = 1;
            constant.head.kindBits = 5;
            constant.tiling = 2;
            constant.sizeFactor = ParamValue::constantFloats({2.0f, 0.5f});
            // Zero differs from the default of 10, so a stored 0 must not be mistaken for a
            // missing value. The expectation has no line for it because fields start at 0.
            constant.intensity = ParamValue::constantFloats({0.0f});
            return std::vector<DecodeCase<BlurFields>>{
                {"defaults", tools::encodeBlurNode(defaults),
                 [](BlurFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {1, 1});
                     e.intensity = 10.0f;
                 }},
                {"parameters read after the tail see the node's final size", tools::encodeBlurNode(sized),
                 [](BlurFields& e, const uint8_t*, const DecoderGraph&) {
                     // The dynamic size is 2^9 x 2^8, so the code must see 512, 256 and a log2
                     // width of 9. If the size from before the call were still published, other
                     // numbers would arrive here.
                     setFloats(e.sizeFactor, {512.0f, 256.0f});
                     e.intensity = 9.0f;
                 },
                 0x98, 0, kHeadFlagHeaderWords, kWrittenHeaderWords},
                {"constants", tools::encodeBlurNode(constant),
                 [](BlurFields& e, const uint8_t*, const DecoderGraph&) {
                     setFloats(e.sizeFactor, {2.0f, 0.5f});
                     e.tiling = 2;
                 },
                 0x88, 0x51},
            };
        },
        &NodeParams::blur);
}

// ---- The dispatcher and the record walk ----

TEST(NodeDecoderTable, EveryKindWithALayoutHasADecoder) {
    // The counter is wider than the byte it stands for, because a uint8_t could never reach 256
    // and the loop would not end. The check works in both directions: a layout without a decoder
    // fails, and so does a decoder without a layout.
    for (uint32_t kind = 0; kind < 256; ++kind) {
        const bool hasLayout = nodeKindLayout(uint8_t(kind)) != nullptr;
        EXPECT_EQ(nodeDecoder(uint8_t(kind)) != nullptr, hasLayout) << "kind " << kind;
    }
}

TEST(NodeDecoderTable, KindsWithoutDecoderAndNodesOutsideTheGraph) {
    // A decoder is chosen by the low seven bits alone, so this record must decode as an ordinary
    // gray blur, with its default intensity of 10, although bit 7 is set.
    Bytes blur = tools::encodeBlurNode({});
    blur[0] |= 0x80;  // bit 7 is not part of the kind
    DecoderGraph g(buildGraph({}, [&](const GraphFacts&) {
        return std::vector<Bytes>{{28, 0x44, 0, 0}, {36, 0x44, 0, 0}, {46, 0, 0, 0}, {127, 0, 0, 0}, blur};
    }));
    NodeParams p;
    // Nodes 1 to 4 hold four kinds that have no decoder. That is a result of its own, different
    // from Malformed, because the record itself breaks no rule.
    for (uint64_t node = 1; node <= 4; ++node) EXPECT_EQ(g.decode(node, &p), NodeDecodeResult::NoDecoder) << node;
    ASSERT_EQ(g.decode(5, &p), NodeDecodeResult::Decoded);
    EXPECT_EQ(p.head.kind, KindBlurGray);
    EXPECT_EQ(p.blur.intensity, 10.0f);
    // The graph has nodes 0 to 5, so 6 is the first index outside. The largest 64-bit index below
    // checks that a bounds test cannot be passed by an index calculation that wraps.
    EXPECT_EQ(g.decode(6, &p), NodeDecodeResult::Malformed);
    EXPECT_EQ(g.decode(~0ull, &p), NodeDecodeResult::Malformed);
    // The walk accepts the same graph: a node without a decoder does not make a graph malformed,
    // so HandleInit cannot refuse it on that ground.
    EXPECT_EQ(validateNodeRecords(&g.context, test::walkContext()), VelnorathSuccess);
}

// Each node's first call sees nodeWord 0, whatever the node before it left there.
TEST(NodeDecoderTable, NodeWordIsClearedBeforeEachNode) {
    // Calls decodeNode directly instead of DecoderGraph::decode, which would reset the values and
    // set the node word itself. The two nodes have to be decoded in this order, since the second
    // one checks what the first left behind.
    CaseCode code;
    const uint32_t readNodeWord = code.emitter.nodeWordToResult();
    tools::PatternScatterNode first;
    first.seriesRatio = ParamValue::dynamic(code.probe);  // leaves nodeWord 0x77
    tools::BlurNode second;
    second.intensity = ParamValue::dynamic(readNodeWord);
    DecoderGraph g(buildGraph({code.emitter.code(), {}}, [&](const GraphFacts&) {
        return std::vector<Bytes>{tools::encodePatternScatterNode(first), tools::encodeBlurNode(second)};
    }));
    NodeParams p;
    ASSERT_EQ(decodeNode(&g.context, 1, &p), NodeDecodeResult::Decoded);
    EXPECT_EQ(p.patternScatter.nodeWord, 0x77u);
    // The probe records the node word it found when it was called. It is 0 here although the same
    // call then sets 0x77, so the word was cleared before the code of node 1 ran.
    EXPECT_EQ(g.values()[kProbeFirstWord + tools::ProbeNodeWord], 0u);
    ASSERT_EQ(decodeNode(&g.context, 2, &p), NodeDecodeResult::Decoded);
    // The blur's intensity is the node word as raw bits. If the 0x77 of node 1 were still there,
    // this would be a tiny nonzero float, which the comparison of bits catches.
    EXPECT_EQ(bits(p.blur.intensity), 0u);
}

// The walk decodes every node with the live values and then puts the values area back as it was.
TEST(NodeRecordWalk, AcceptsAWellFormedGraphAndRestoresTheValues) {
    CaseCode code;
    tools::BlurNode blur;
    // The node is chosen so that decoding it really changes the values: the size is published and
    // the probe writes its record. Without such changes the comparison below would pass even if
    // nothing were restored.
    blur.head.dynamicSize = code.size98;
    blur.intensity = ParamValue::dynamic(code.probe);
    DecoderGraph g(buildGraph({code.emitter.code(), {}}, [&](const GraphFacts&) {
        return std::vector<Bytes>{tools::encodeBlurNode(blur), tools::encodeGrayscaleNode({})};
    }));
    // Copied before the walk, straight after loading. It covers the whole values area and not just
    // the words known to change, so a stray write elsewhere is found too.
    const std::vector<uint32_t> initial(g.values(), g.values() + kValueWords);
    EXPECT_EQ(validateNodeRecords(&g.context, test::walkContext()), VelnorathSuccess);
    EXPECT_EQ(std::vector<uint32_t>(g.values(), g.values() + kValueWords), initial);
    EXPECT_EQ(g.context.frame.nodeWord, 0u);
}

// ---- Malformed records ----

// A record the graph's node 1 holds, the resources it may name, and whether the graph has code.
struct MalformedCase {
    const char* name;
    // Runs in both passes of buildGraph, so it must return a record of the same size each time.
    // Offsets it takes from the blob size are meaningful in the second pass.
    std::function<Bytes(const GraphFacts&)> record;
    // Cases that leave this empty may not use facts.resources, which is then empty as well.
    std::vector<Bytes> resources = {};
    // Set to false in two situations: when the absence of code is what must be refused, and when
    // the last resource has to end exactly where the blob ends.
    bool withCode = true;
};

GraphBlob malformedGraph(const MalformedCase& c, const Bytes& code) {
    // The given code is dropped for a case that wants none, so callers can pass the same code for
    // every case.
    GraphSetup setup{c.withCode ? code : Bytes{}, c.resources};
    return buildGraph(setup, [&](const GraphFacts& facts) {
        // A node after the bad one bounds its record, so a read past it would meet that record.
        return std::vector<Bytes>{c.record(facts), tools::encodeUniformColorNode({})};
    });
}

// Refused by the dispatcher and by the record walk, which still restores the values.
void expectRefused(const GraphBlob& blob) {
    // Takes a copy because the caller keeps its blob. The braces matter: with parentheses,
    // DecoderGraph g(GraphBlob(blob)) would declare a function.
    DecoderGraph g{GraphBlob(blob)};
    const std::vector<uint32_t> initial(g.values(), g.values() + kValueWords);
    NodeParams p;
    EXPECT_EQ(g.decode(1, &p), NodeDecodeResult::Malformed);
    // decode has changed the values, so they are put back before the walk. The walk is then
    // expected to leave them equal to the copy taken at loading, even though it stops at the bad
    // node.
    resetParameterValues(&g.context);
    // The walk has to report the same fault as the dispatcher and under the error code that
    // HandleInit returns for these graphs.
    EXPECT_EQ(validateNodeRecords(&g.context, test::walkContext()), VelnorathMalformedGraph);
    EXPECT_EQ(std::vector<uint32_t>(g.values(), g.values() + kValueWords), initial);
}

// A shape record whose command list is the graph's first resource.
Bytes shapeNamingFirstResource(const GraphFacts& f) {
    tools::ShapeNode n;
    // Needs the case to supply at least one resource, since the index is not checked.
    n.commands = f.resources[0];
    return tools::encodeShapeNode(n);
}

// One record per rule a decoder enforces.
std::vector<MalformedCase> malformedCases() {
    const uint32_t lastWord = kValueWords - 1;  // a pair starting here ends past the values area
    // Every graph made from this table has three nodes: the producer, the bad record and the node
    // behind it. Input index 3 is therefore the smallest one that names no node. Apart from the
    // point a case is about, its record should be valid, or it would be refused for another reason
    // and prove nothing.
    return {
        {"a parameter past the record's end",
         [](const GraphFacts&) {
             tools::BlurNode n;
             n.intensity = ParamValue::constantFloats({1.0f});
             Bytes r = tools::encodeBlurNode(n);
             // Cuts off the float that the intensity's mode announces. The next node's record
             // follows, so bytes are there to read, and the refusal has to come from the end of
             // this record and not from the end of the blob.
             r.erase(r.end() - 4, r.end());
             return r;
         }},
        {"gradient keys past the blob's end",
         [](const GraphFacts& f) {
             tools::GradientMapNode n;
             n.floatKeys = true;
             n.keyCount = 2;
             // Leaves 8 bytes for two float keys. The start is inside the blob, so checking the
             // offset alone would accept it and the length has to be counted too.
             n.keyOffset = uint32_t(f.blobBytes - 8);
             return tools::encodeGradientMapNode(n);
         }},
        {"gradient key offset far outside the blob",
         [](const GraphFacts&) {
             tools::GradientMapNode n;
             n.keyMode = 2;
             // Close to 2^32, so offset plus length overflows 32 bits: 0xFFFFFFF0 + 16 is 0, which
             // looks like a place inside the blob. The range has to be checked in a wider type or
             // by subtraction.
             n.keyOffset = 0xFFFFFFF0;
             return tools::encodeGradientMapNode(n);
         }},
        {"gradient input names no node",
         [](const GraphFacts&) {
             tools::GradientMapNode n;
             n.input = 3;
             return tools::encodeGradientMapNode(n);
         }},
        {"blend mode 12",
         [](const GraphFacts&) {
             tools::BlendNode n;
             // The first mode past the highest one used in the blend cases above, 11, so this
             // marks the exact border. Mode 15 in the next case is tried on the colour kind.
             n.blendMode = 12;
             return tools::encodeBlendNode(n);
         }},
        {"blend mode 15",
         [](const GraphFacts&) {
             tools::BlendNode n;
             n.color = true;
             n.blendMode = 15;
             return tools::encodeBlendNode(n);
         }},
        {"blend clip rectangles past the blob's end",
         [](const GraphFacts& f) {
             tools::BlendNode n;
             n.clipSource = 2;
             // The list of rectangles starts inside the blob with just 4 bytes left, which is less
             // than one rectangle.
             n.clipWord = uint32_t(f.blobBytes - 4);
             return tools::encodeBlendNode(n);
         }},
        {"blend clip pointer pair past the values area",
         [lastWord](const GraphFacts&) {
             tools::BlendNode n;
             n.clipSource = 3;
             n.clipWord = lastWord;
             return tools::encodeBlendNode(n);
         }},
        {"blend clip pointer pair that is an image input's value",
         [](const GraphFacts&) {
             tools::BlendNode n;
             n.clipSource = 3;
             // The pair lies inside the values and belongs to an input, but to an image input.
             // Taking it as a pointer would turn some other value into an address, so the type of
             // the input has to be checked as well as its position.
             n.clipWord = kImageWord;
             return tools::encodeBlendNode(n);
         }},
        {"blend mask names no node",
         [](const GraphFacts&) {
             tools::BlendNode n;
             n.mask = 3;
             return tools::encodeBlendNode(n);
         }},
        {"blend opacity entry past the code",
         [](const GraphFacts& f) {
             tools::BlendNode n;
             // The entry equals the size of the code, so it points just behind the last byte. The
             // comparison has to refuse equality and not just larger offsets.
             n.opacity = ParamValue::dynamic(f.codeBytes);
             return tools::encodeBlendNode(n);
         }},
        {"dynamic size entry past the code",
         [](const GraphFacts& f) {
             tools::GrayscaleNode n;
             // The same limit for the size in the head. This entry is used before any field of the
             // kind is read, so it needs its own check.
             n.head.dynamicSize = f.codeBytes;
             return tools::encodeGrayscaleNode(n);
         }},
        {"transform level entry past the code",
         [](const GraphFacts& f) {
             tools::TransformNode n;
             n.levelSelector = 30;
             n.levelEntry = f.codeBytes;
             return tools::encodeTransformNode(n);
         }},
        {"height warp switch entry past the code",
         [](const GraphFacts& f) {
             tools::HeightWarpNode n;
             n.nearest.entry = f.codeBytes;
             return tools::encodeHeightWarpNode(n);
         }},
        {"a Dynamic parameter in a graph without code",
         [](const GraphFacts&) {
             tools::EmbossNode n;
             // Entry 0 is the smallest possible offset, but with no code there is no offset that
             // can be called.
             n.angle = ParamValue::dynamic(0);
             return tools::encodeEmbossNode(n);
         },
         {},
         false},
        {"channel shuffle input names no node",
         [](const GraphFacts&) {
             tools::ChannelShuffleNode n;
             n.inputB = 0xFFFFFFFF;
             return tools::encodeChannelShuffleNode(n);
         }},
        {"pattern program outside the blob",
         [](const GraphFacts& f) {
             tools::PatternScatterNode n;
             // Equal to the blob's size, the first offset with no byte behind it.
             n.programOffset = uint32_t(f.blobBytes);
             return tools::encodePatternScatterNode(n);
         }},
        {"pattern program root running past the blob's end",
         [](const GraphFacts& f) {
             tools::PatternScatterNode n;
             // The root's first word is readable and announces three children, which takes five
             // words, but the blob ends after two. The check must use the size of the whole root
             // and not stop at its first word.
             n.programOffset = uint32_t(f.blobBytes - 8);
             return tools::encodePatternScatterNode(n);
         },
         {wordBytes({0x03000040, 0})},  // the last resource: a Switch of three children in two words
         false},
        {"pattern image input count past the record",
         [](const GraphFacts&) {
             tools::PatternScatterNode n;
             n.imageInputs = {0};
             Bytes r = tools::encodePatternScatterNode(n);
             // The count is changed in the finished record, since the encoder would write one that
             // matches its list. Two hundred inputs need 800 bytes, far more than the record has.
             r[6] = 200;
             return r;
         }},
        {"pattern extra input count past the record",
         [](const GraphFacts&) {
             tools::PatternScatterNode n;
             n.extraInputs = std::vector<uint32_t>{0};
             Bytes r = tools::encodePatternScatterNode(n);
             // Sets the count word in front of the extra list to 2^32 - 1. Times four that
             // overflows 32 bits, so the length must be computed in a wider type before it is
             // compared with the record's end.
             r[12] = r[13] = r[14] = r[15] = 0xFF;
             return r;
         }},
        {"pattern image input names no node",
         [](const GraphFacts&) {
             tools::PatternScatterNode n;
             n.extraInputs = std::vector<uint32_t>{0, 1};
             // Just the last entry is bad, and it comes after two valid extra inputs and two valid
             // image inputs. The check has to run over the whole joined list.
             n.imageInputs = {0, 2, 3};
             return tools::encodePatternScatterNode(n);
         }},
        {"pattern background input names no node",
         [](const GraphFacts&) {
             tools::PatternScatterNode n;
             n.backgroundInput = 3;
             return tools::encodePatternScatterNode(n);
         }},
        {"shape list without an end", shapeNamingFirstResource, {wordBytes({0x00FF0003, 0x00FF0003})}, false},
        {"shape polygon running past the blob's end",
         shapeNamingFirstResource,
         {wordBytes({1, 3, 0, 0, 0, 0, 0, 0})},  // 8 words of 2 + 2 x 3
         false},
        {"shape polygon count that wraps a 32-bit length",
         shapeNamingFirstResource,
         {wordBytes({2, 0x7FFFFFFF, 0, 0})}},
        {"shape polygon of 2^32 - 1 vertices", shapeNamingFirstResource, {wordBytes({3, 1, 0xFFFFFFFF, 0, 0, 0})}},
        {"shape record 4 count running past the blob's end",
         shapeNamingFirstResource,
         {wordBytes({4, 0xFFFFFFFF, 0, 0})}},
        {"shape list cut inside a record 5", shapeNamingFirstResource, {wordBytes({3, 5, 0, 0})}, false},
        {"shape list of one byte short of a word",
         [](const GraphFacts& f) {
             tools::ShapeNode n;
             // Three bytes remain, so not even the opcode word of the first record can be loaded.
             // A check of the offset alone would let a four-byte read cross the end.
             n.commands = uint32_t(f.blobBytes - 3);
             return tools::encodeShapeNode(n);
         }},
        {"shape list outside the blob",
         [](const GraphFacts& f) {
             tools::ShapeNode n;
             n.commands = uint32_t(f.blobBytes);
             return tools::encodeShapeNode(n);
         }},
        {"shape list pointer pair past the values area",
         [lastWord](const GraphFacts&) {
             tools::ShapeNode n;
             n.commandsFromValues = true;
             // The pair would use words 127 and 128, and the values area ends with word 127.
             // Checking the first word is not enough.
             n.commands = lastWord;
             return tools::encodeShapeNode(n);
         }},
        {"shape list pointer pair that is no input's value",
         [](const GraphFacts&) {
             tools::ShapeNode n;
             n.commandsFromValues = true;
             // Word 21 is the second half of the pointer input's value. It is in range and next to
             // a valid pair, but a pointer read from there would mix the high half with the image
             // input's first word.
             n.commands = kPointerWord + 1;
             return tools::encodeShapeNode(n);
         }},
        {"shape list pointer pair that is an image input's value",
         [](const GraphFacts&) {
             tools::ShapeNode n;
             n.commandsFromValues = true;
             n.commands = kImageWord;
             return tools::encodeShapeNode(n);
         }},
        {"shape background input names no node",
         [](const GraphFacts& f) {
             tools::ShapeNode n;
             n.commandsFromValues = true;
             n.commands = kPointerWord;
             // The list is named correctly through the pointer input, which leaves the background
             // as the one thing to refuse. The blob size serves as an index far beyond the three
             // nodes.
             n.backgroundInput = uint32_t(f.blobBytes);
             return tools::encodeShapeNode(n);
         }},
    };
}

TEST(MalformedRecords, EachIsRefusedByTheDecoderAndTheWalk) {
    // The code is emitted once and shared by all cases, since malformedGraph copies it and the
    // entry offsets do not change.
    CaseCode code;
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        expectRefused(malformedGraph(c, code.emitter.code()));
    }
}

TEST(MalformedRecords, HandleInitRefusesEachWithMalformedGraph) {
    CaseCode code;
    VelnorathContext* context = nullptr;
    // One context serves all the refused graphs in turn, so a failed HandleInit must also leave
    // the context fit for the next call.
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        const GraphBlob blob = malformedGraph(c, code.emitter.code());
        // Starts as null for each case, so the check below can tell whether this call produced a
        // handle.
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathMalformedGraph);
        // Runs just when a graph was wrongly accepted. Releasing the handle then keeps that
        // failure from leaking it or leaving it alive when the context is released.
        if (handle != nullptr) velnorathHandleRelease(handle);
    }
    velnorathContextRelease(context);
}

// Data ranges may end exactly at the blob's end and no further; point and step lists need their
// first key whatever the count, since their planner reads it.
TEST(MalformedRecords, DataRangesEndAtTheBlobEnd) {
    struct Case {
        const char* name;
        uint8_t keyMode;
        bool color;
        uint16_t keyCount;
        // The keys start this many bytes before the end of the blob, so it is exactly the room
        // they have. Six gray stops in 24 bytes are accepted at four bytes each, and a seventh
        // would need 28.
        uint32_t keyBytes;  // of the tail of the blob the keys start at
        // The rows with a count of 0 show the difference between the modes: an empty list of stops
        // needs no bytes and may start at the very end, while points and steps are refused there
        // for want of a first key.
        bool accepted;
    };
    const Case cases[] = {
        {"u16 gray stops ending at the blob's end", 0, false, 6, 24, true},
        {"one u16 gray stop too many", 0, false, 7, 24, false},
        {"smoothed u16 colour stops ending at the blob's end", 1, true, 3, 24, true},
        {"one smoothed u16 colour stop too many", 1, true, 4, 24, false},
        {"colour points ending at the blob's end", 2, true, 1, 20, true},
        {"no stops at the blob's end", 0, false, 0, 0, true},
        {"no points at the blob's end", 2, false, 0, 0, false},
        {"no steps at the blob's end", 3, true, 0, 0, false},
        {"u16 colour steps ending at the blob's end", 3, true, 4, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MalformedCase graph{"",
                            [&c](const GraphFacts& f) {
                                tools::GradientMapNode n;
                                n.color = c.color;
                                n.keyMode = c.keyMode;
                                // Points are tried with float keys, one colour point filling 20
                                // bytes, and the other modes with 16-bit keys.
                                n.floatKeys = c.keyMode == 2;
                                n.keyCount = c.keyCount;
                                // The resource has 24 bytes and the graph no code, so the offset
                                // lies inside that resource, or at the blob's end when keyBytes is
                                // 0.
                                n.keyOffset = uint32_t(f.blobBytes - c.keyBytes);
                                return tools::encodeGradientMapNode(n);
                            },
                            {Bytes(24, 0)},
                            false};
        const GraphBlob blob = malformedGraph(graph, {});
        if (c.accepted) {
            DecoderGraph g{GraphBlob(blob)};
            NodeParams p;
            ASSERT_EQ(g.decode(1, &p), NodeDecodeResult::Decoded);
            // The keys must be found where the record says. For keyBytes 0 both sides are the
            // address just past the blob, which may be compared but not read.
            EXPECT_EQ(p.gradientMap.keys, g.at(blob.size() - c.keyBytes));
            EXPECT_EQ(validateNodeRecords(&g.context, test::walkContext()), VelnorathSuccess);
        } else {
            // A refused row goes through the same checks as the malformed table, including that
            // the walk restores the values.
            expectRefused(blob);
        }
    }
}

}  // namespace
}  // namespace velnorath
