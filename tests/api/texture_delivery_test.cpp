// Image outputs as the host receives them, through the public interface: a uniform colour node in
// each working format delivered in every uncompressed output code (and in codes outside the table
// or without their encoder), every pixel and every texture-record byte checked against values
// computed here from the export and conversion formulas; then the ways a texture's memory is found:
// one engine buffer, host buffers at the host's pitch and alignment, and a host that declines.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

namespace velnorath {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint8_t kCanary = 0xA5;

// The converters' constants, by bit pattern.
const float kOneOver65535 = std::bit_cast<float>(0x37800080u);
const float kOneOver765 = std::bit_cast<float>(0x3AAB5602u);
const float kOneOver255 = std::bit_cast<float>(0x3B808081u);
const float kOneThird = std::bit_cast<float>(0x3EAAAAABu);

// ---------------------------------------------------------------------------------------------
// Scalar model of a delivered pixel
// ---------------------------------------------------------------------------------------------

// The processor's MINPS / MAXPS: the second operand when either is a NaN.
float minps(float a, float b) { return a < b ? a : b; }
float maxps(float a, float b) { return a > b ? a : b; }
// clamp(v, 0, 1) with NaN as 0, as the uniform colour node fills its image.
float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
// trunc(c x scale + 0.5) of a c already within [0, 1].
uint32_t scaled(float c, float scale) { return uint32_t(c * scale + 0.5f); }

// Half float, rounding to nearest with ties away from zero; NaN as 0x7E00 with its sign.
uint16_t halfOf(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t a = bits & 0x7FFFFFFF;
    if (a >= 0x7F800000) return uint16_t(sign | (a == 0x7F800000 ? 0x7C00 : 0x7E00));
    const float product = std::bit_cast<float>(a & ~0xFFFu) * std::bit_cast<float>(0x07800000u);  // x 2^-112
    const uint32_t b = std::min(std::bit_cast<uint32_t>(product) + 0x1000, 0x0F800000u);
    return uint16_t(sign | (b >> 13));
}

// The node's pixel in host rows, after export: one of the four working formats.
struct NodePixel {
    enum Kind { L16, L32f, Rgba8, Rgba32f } kind;
    uint16_t l16 = 0;  // 16-bit host range
    float gray = 0.0f;
    uint8_t rgba8[4] = {};
    float rgba[4] = {};
};

// A uniform colour node's pixel: gray nodes read c[0]; 8- and 16-bit gray is the 15-bit L16 value
// widened on export by (v << 1) + (v >> 14); colour at 16 bits is clamped floats; float precision
// keeps the values as given.
NodePixel nodePixel(bool color, uint8_t precision, const float c[4]) {
    NodePixel p{};
    if (!color && precision < 2) {
        p.kind = NodePixel::L16;
        const uint32_t v = scaled(clampUnit(c[0]), 32767.0f);
        p.l16 = uint16_t((v << 1) + (v >> 14));
    } else if (!color) {
        p.kind = NodePixel::L32f;
        p.gray = c[0];
    } else if (precision == 0) {
        p.kind = NodePixel::Rgba8;
        for (int i = 0; i < 4; ++i) p.rgba8[i] = uint8_t(scaled(clampUnit(c[i]), 255.0f));
    } else {
        p.kind = NodePixel::Rgba32f;
        for (int i = 0; i < 4; ++i) p.rgba[i] = precision == 1 ? clampUnit(c[i]) : c[i];
    }
    return p;
}

class PixelBytes {
public:
    template <typename T>
    PixelBytes& put(T v) {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        bytes_.insert(bytes_.end(), b, b + sizeof(T));
        return *this;
    }
    // (g, g, g, alpha)
    template <typename T>
    PixelBytes& gray(T g, T alpha) {
        return put(g).put(g).put(g).put(alpha);
    }
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The pixel an uncompressed output code (from the table) holds for the node's pixel.
std::vector<uint8_t> deliveredPixel(const NodePixel& p, uint16_t code) {
    PixelBytes out;
    switch (p.kind) {
        case NodePixel::L16: {
            const uint16_t v = p.l16;
            const float f = float(v) * kOneOver65535;
            const uint8_t g = uint8_t(v >> 8);
            switch (code) {
                case VelnorathFormatRgba8:
                    return out.gray<uint8_t>(g, 255).bytes();
                case VelnorathFormatL8:
                    return out.put(g).bytes();
                case VelnorathFormatRgba16:
                    return out.gray<uint16_t>(v, 65535).bytes();
                case VelnorathFormatL16:
                    return out.put(v).bytes();
                case VelnorathFormatRgba32f:
                    return out.gray(f, 1.0f).bytes();
                case VelnorathFormatL32f:
                    return out.put(f).bytes();
                case VelnorathFormatRgba16f:
                    return out.gray<uint16_t>(halfOf(f), 0x3C00).bytes();
                case VelnorathFormatL16f:
                    return out.put(halfOf(f)).bytes();
            }
            break;
        }
        case NodePixel::L32f: {
            const float x = p.gray;
            const float high = maxps(minps(x, 1.0f), 0.0f);       // NaN as 1
            const float low = x >= 0.0f ? minps(x, 1.0f) : 0.0f;  // NaN as 0
            switch (code) {
                case VelnorathFormatRgba8:
                    return out.gray<uint8_t>(uint8_t(scaled(low, 255.0f)), 255).bytes();
                case VelnorathFormatL8:
                    return out.put(uint8_t(scaled(high, 255.0f))).bytes();
                case VelnorathFormatRgba16:
                    return out.gray<uint16_t>(uint16_t(scaled(low, 65535.0f)), 65535).bytes();
                case VelnorathFormatL16:
                    return out.put(uint16_t(scaled(high, 65535.0f))).bytes();
                case VelnorathFormatRgba32f:
                    return out.gray(x, 1.0f).bytes();
                case VelnorathFormatL32f:
                    return out.put(x).bytes();
                case VelnorathFormatRgba16f:
                    return out.gray<uint16_t>(halfOf(x), 0x3C00).bytes();
                case VelnorathFormatL16f:
                    return out.put(halfOf(x)).bytes();
            }
            break;
        }
        case NodePixel::Rgba8: {
            const uint8_t* c = p.rgba8;
            const uint32_t s = uint32_t(c[0]) + c[1] + c[2];
            switch (code) {
                case VelnorathFormatRgba8:
                    return out.put(c[0]).put(c[1]).put(c[2]).put(c[3]).bytes();
                case VelnorathFormatL8:
                    return out.put(uint8_t((s + 1) / 3)).bytes();
                case VelnorathFormatL16:
                    return out.put(uint16_t(std::min((s + 1) * 257 / 3, 65535u))).bytes();
                case VelnorathFormatL32f:
                    return out.put(float(s) * kOneOver765).bytes();
                case VelnorathFormatL16f:
                    return out.put(halfOf(float(s) * kOneOver765)).bytes();
            }
            for (int i = 0; i < 4; ++i) {
                if (code == VelnorathFormatRgba16) out.put(uint16_t(c[i] * 257));
                if (code == VelnorathFormatRgba32f) out.put(float(c[i]) * kOneOver255);
                if (code == VelnorathFormatRgba16f) out.put(halfOf(float(c[i]) * kOneOver255));
            }
            return out.bytes();
        }
        case NodePixel::Rgba32f: {
            const float* c = p.rgba;
            const float m = ((c[0] + c[1]) + c[2]) * kOneThird;
            float gray = maxps(m, 0.0f);  // NaN as 0
            if (gray >= 1.0f) gray = 1.0f;
            switch (code) {
                case VelnorathFormatL8:
                    return out.put(uint8_t(scaled(gray, 255.0f))).bytes();
                case VelnorathFormatL16:
                    return out.put(uint16_t(scaled(gray, 65535.0f))).bytes();
                case VelnorathFormatL32f:
                    return out.put(m).bytes();
                case VelnorathFormatL16f:
                    return out.put(halfOf(m)).bytes();
            }
            for (int i = 0; i < 4; ++i) {
                const float upper = minps(c[i], 1.0f);  // NaN as 1
                if (code == VelnorathFormatRgba8) out.put(uint8_t(scaled(maxps(upper, 0.0f), 255.0f)));
                if (code == VelnorathFormatRgba16) out.put(uint16_t(scaled(upper > 0.0f ? upper : 0.0f, 65535.0f)));
                if (code == VelnorathFormatRgba32f) out.put(c[i]);
                if (code == VelnorathFormatRgba16f) out.put(halfOf(c[i]));
            }
            return out.bytes();
        }
    }
    return out.bytes();
}

// ---------------------------------------------------------------------------------------------
// Output codes and level geometry
// ---------------------------------------------------------------------------------------------

// A requested output code, the table code whose pixels it delivers, and the code its record
// carries: codes are looked up after masking with 0x5F; a code outside the table is delivered as
// Rgba8 and recorded as such. (Block codes have their own tests with the encoders.)
struct OutputCode {
    uint16_t requested;
    uint16_t delivered;
    uint8_t recorded;
};
constexpr OutputCode kOutputCodes[] = {
    {VelnorathFormatRgba8, VelnorathFormatRgba8, VelnorathFormatRgba8},
    {VelnorathFormatL8, VelnorathFormatL8, VelnorathFormatL8},
    {VelnorathFormatRgba16, VelnorathFormatRgba16, VelnorathFormatRgba16},
    {VelnorathFormatL16, VelnorathFormatL16, VelnorathFormatL16},
    {VelnorathFormatRgba32f, VelnorathFormatRgba32f, VelnorathFormatRgba32f},
    {VelnorathFormatL32f, VelnorathFormatL32f, VelnorathFormatL32f},
    {VelnorathFormatRgba16f, VelnorathFormatRgba16f, VelnorathFormatRgba16f},
    {VelnorathFormatL16f, VelnorathFormatL16f, VelnorathFormatL16f},
    {0x2C, VelnorathFormatL8, 0x2C},  // bit 5 is masked off: L8, the record keeps the code
    {0x03, VelnorathFormatRgba8, VelnorathFormatRgba8},
    {0x2F, VelnorathFormatRgba8, VelnorathFormatRgba8},
};

uint32_t bytesPerPixel(uint16_t code) {
    switch (code) {
        case VelnorathFormatL8:
            return 1;
        case VelnorathFormatL16:
        case VelnorathFormatL16f:
            return 2;
        case VelnorathFormatRgba16:
        case VelnorathFormatRgba16f:
            return 8;
        case VelnorathFormatRgba32f:
            return 16;
        default:
            return 4;
    }
}
bool isOneChannel(uint16_t code) { return (code & 0x0F) == 0x0C; }

// Mip level L of a w x h texture: max(1, w >> L) x max(1, h >> L), packed rows.
struct Level {
    uint32_t width, height;
    uint64_t pitch;  // tight
    uint64_t bytes() const { return pitch * height; }
};
Level levelOf(uint32_t width, uint32_t height, uint32_t level, uint16_t code) {
    const uint32_t w = std::max(1u, width >> level);
    const uint32_t h = std::max(1u, height >> level);
    return {w, h, uint64_t(bytesPerPixel(code)) * w};
}

// Whether every pixel of a level's rows at `pitch` equals `pixel`.
::testing::AssertionResult everyPixelIs(const uint8_t* rows, uint64_t pitch, const Level& level,
                                        const std::vector<uint8_t>& pixel) {
    for (uint32_t y = 0; y < level.height; ++y) {
        for (uint32_t x = 0; x < level.width; ++x) {
            const uint8_t* p = rows + y * pitch + x * pixel.size();
            if (std::memcmp(p, pixel.data(), pixel.size()) != 0) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is "
                       << ::testing::PrintToString(std::vector<uint8_t>(p, p + pixel.size())) << ", expected "
                       << ::testing::PrintToString(pixel);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------------------------

// One output of the test graph: its code and mip count (0 = full chain).
struct OutputCase {
    uint16_t code;
    uint8_t mipLevels;
};

// A uniform colour node of width x height pixels with one image output per entry, ids 1, 2, ...
tools::GraphBlob uniformGraph(bool color, uint8_t precision, const float c[4], uint32_t log2Width, uint32_t log2Height,
                              const std::vector<OutputCase>& outputs) {
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.head.log2Width = uint8_t(log2Width);
    node.head.log2Height = uint8_t(log2Height);
    node.head.precision = precision;
    node.color = color;
    node.value =
        color ? tools::ParamValue::constantFloats({c[0], c[1], c[2], c[3]}) : tools::ParamValue::constantFloats({c[0]});
    const uint32_t n = builder.addNode(tools::encodeUniformColorNode(node));
    for (uint32_t i = 0; i < outputs.size(); ++i)
        builder.addOutput(i + 1, n, outputs[i].code, VelnorathTypeImage, outputs[i].mipLevels);
    return builder.build();
}

class TextureDelivery : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess); }
    void TearDown() override {
        unload();
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
    }
    void unload() {
        if (handle_ != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
        }
        handle_ = nullptr;
    }

    // Loads the graph and renders its first outputCount outputs synchronously, each by a job of its
    // own whose user data is jobUserData(output).
    void render(tools::GraphBlob blob, uint32_t outputCount) {
        unload();
        blob_ = std::move(blob);
        ASSERT_EQ(velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), nullptr), VelnorathSuccess);
        for (uint32_t i = 0; i < outputCount; ++i) {
            ASSERT_EQ(velnorathHandlePushOutputs(handle_, 0, &i, 1, jobUserData(i)), VelnorathSuccess);
        }
        ASSERT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    }
    static uint64_t jobUserData(uint32_t output) { return 0x0123456789ABCDEFull + output; }

    // Takes output `index` with GetOutputs into a canary-filled pair of records: exactly the first
    // is written, and a second GetOutputs finds the texture taken.
    VelnorathTextureRecord take(uint32_t index) {
        VelnorathTextureRecord records[2];
        std::memset(records, kCanary, sizeof(records));
        const VelnorathErrorCode result = velnorathHandleGetOutputs(handle_, 0, index, 1, records);
        EXPECT_EQ(result, VelnorathSuccess);
        if (result != VelnorathSuccess) return VelnorathTextureRecord{};  // no buffer to read through
        const auto* second = reinterpret_cast<const uint8_t*>(&records[1]);
        EXPECT_TRUE(std::all_of(second, second + sizeof(records[1]), [](uint8_t b) { return b == kCanary; }))
            << "GetOutputs wrote past the one record asked for";
        VelnorathTextureRecord again;
        EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, index, 1, &again), VelnorathOutputNotReady);
        return records[0];
    }

    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    tools::GraphBlob blob_;
};

// Every byte of a record but the buffer pointer.
void expectRecord(const VelnorathTextureRecord& t, uint32_t width, uint32_t height, const OutputCode& code) {
    EXPECT_EQ(t.width, width);
    EXPECT_EQ(t.height, height);
    EXPECT_EQ(t.format, code.recorded);
    EXPECT_EQ(t.channelOrder, isOneChannel(code.delivered) ? 0 : 0xE4);
    EXPECT_EQ(t.reserved15, 0);
}

// ---------------------------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------------------------

TEST_F(TextureDelivery, EveryOutputCodeFromEveryWorkingFormat) {
    const float colours[][4] = {
        {0.7f, 0.25f, 1.0f / 255, 1.0f},
        {1.5f, -1.0f, 0.5f, 0.25f},
        {kNaN, 2.0f, -0.5f, 0.998f},
        {0.2f, kNaN, 0.6f, -3.0f},
    };
    constexpr uint32_t kWidth = 32, kHeight = 16;
    std::vector<OutputCase> outputs;
    for (const OutputCode& code : kOutputCodes) outputs.push_back({code.requested, 1});

    for (bool color : {false, true}) {
        for (uint8_t precision : {0, 1, 2}) {
            for (const auto& c : colours) {
                SCOPED_TRACE(::testing::Message() << (color ? "colour" : "gray") << " precision " << int(precision)
                                                  << " colour " << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
                ASSERT_NO_FATAL_FAILURE(
                    render(uniformGraph(color, precision, c, 5, 4, outputs), uint32_t(outputs.size())));
                const NodePixel node = nodePixel(color, precision, c);
                for (uint32_t i = 0; i < outputs.size(); ++i) {
                    const OutputCode& code = kOutputCodes[i];
                    SCOPED_TRACE(::testing::Message() << "output code 0x" << std::hex << code.requested);
                    VelnorathTextureRecord t = take(i);
                    expectRecord(t, kWidth, kHeight, code);
                    EXPECT_EQ(t.mipCount, 1);
                    ASSERT_NE(t.buffer, nullptr);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.buffer) % 64, 0u);
                    const Level level0 = levelOf(kWidth, kHeight, 0, code.delivered);
                    EXPECT_TRUE(everyPixelIs(static_cast<const uint8_t*>(t.buffer), level0.pitch, level0,
                                             deliveredPixel(node, code.delivered)));
                    EXPECT_EQ(velnorathContextTextureRelease(context_, &t), VelnorathSuccess);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------------------------

// How the host answers the OutputBufferCallback.
struct BufferMode {
    const char* name;
    bool install;                 // the callback is installed
    bool decline;                 // it returns null (at level 0, so the engine allocates)
    uint64_t (*pitch)(uint64_t);  // the pitch it writes into the descriptor, from the tight one
    uint32_t offset;              // of the buffer from a 64-byte aligned address
};

uint64_t samePitch(uint64_t tight) { return tight; }

// One call of the callback, with what the host gave back.
struct LevelRequest {
    VelnorathHandle* handle;
    uint64_t userData;
    uint32_t output, level;
    uint64_t pitchIn, bytes, alignment;
    uint64_t pitch = 0;            // the pitch the host answered
    std::vector<uint8_t> storage;  // canary-filled, holding the buffer
    uint8_t* buffer = nullptr;     // null when declined
};

struct HostBuffers {
    const BufferMode* mode = nullptr;
    std::vector<std::unique_ptr<LevelRequest>> requests;

    static HostBuffers*& active() {
        static HostBuffers* host = nullptr;
        return host;
    }
    static void* give(VelnorathHandle* handle, uint64_t userData, uint32_t output, uint32_t level,
                      VelnorathOutputBufferDescriptor* descriptor, uint64_t bytes, uint64_t alignment) {
        HostBuffers& host = *active();
        LevelRequest& r = *host.requests.emplace_back(std::make_unique<LevelRequest>());
        r = {handle, userData, output, level, descriptor->rowPitch, bytes, alignment, 0, {}, nullptr};
        if (host.mode->decline) return nullptr;
        r.pitch = host.mode->pitch(r.pitchIn);
        descriptor->rowPitch = r.pitch;
        // Every row at the larger of the two pitches, with a guard of at least 64 bytes on each side.
        const uint64_t rows = r.pitchIn != 0 ? bytes / r.pitchIn : 0;
        r.storage.assign(256 + rows * std::max(r.pitch, r.pitchIn), kCanary);
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(r.storage.data()) + 64 + 63) & ~uintptr_t(63);
        r.buffer = reinterpret_cast<uint8_t*>(aligned) + host.mode->offset;
        return r.buffer;
    }
};

// The host buffers of one render, installed as the context's callback for the fixture's lifetime.
class TextureDeliveryBuffers : public TextureDelivery {
protected:
    void install(const BufferMode& mode) {
        host_.mode = &mode;
        host_.requests.clear();
        HostBuffers::active() = &host_;
        void* callback = mode.install ? reinterpret_cast<void*>(&HostBuffers::give) : nullptr;
        ASSERT_EQ(velnorathContextSetCallback(context_, VelnorathOutputBufferCallbackSlot, callback), VelnorathSuccess);
    }
    void TearDown() override {
        TextureDelivery::TearDown();
        HostBuffers::active() = nullptr;
    }

    std::vector<const LevelRequest*> requestsOf(uint32_t output) const {
        std::vector<const LevelRequest*> list;
        for (const auto& r : host_.requests) {
            if (r->output == output) list.push_back(r.get());
        }
        return list;
    }

    HostBuffers host_;
};

// Whether every byte of a host's storage outside the level's rows (the tight part of each row at
// the buffer's pitch) still holds the canary.
::testing::AssertionResult onlyRowsWritten(const LevelRequest& r, const Level& level, uint64_t pitch) {
    const uint8_t* begin = r.storage.data();
    for (uint64_t i = 0; i < r.storage.size(); ++i) {
        const int64_t offset = int64_t(begin + i - r.buffer);
        const bool inRow =
            offset >= 0 && uint64_t(offset) / pitch < level.height && uint64_t(offset) % pitch < level.pitch;
        if (!inRow && begin[i] != kCanary) {
            return ::testing::AssertionFailure() << "byte " << offset << " from the buffer start was written";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(TextureDeliveryBuffers, EngineBufferHostBuffersAndAHostThatDeclines) {
    const BufferMode modes[] = {
        {"engine buffer, no callback", false, false, samePitch, 0},
        {"host rows at the tight pitch", true, false, samePitch, 0},
        {"host rows at a larger pitch", true, false, [](uint64_t tight) { return tight + 24; }, 0},
        {"a pitch below the tight one gets tight rows", true, false, [](uint64_t tight) { return tight / 2; }, 0},
        {"a buffer aligned to 16 bytes only", true, false, samePitch, 16},
        {"a buffer at an odd address", true, false, samePitch, 1},
        {"an odd address and an odd pitch", true, false, [](uint64_t tight) { return tight + 7; }, 3},
        {"the host declines level 0", true, true, samePitch, 0},
    };
    // A 16 x 64 Rgba8 node, exported as it is, converted to one channel and to floats.
    constexpr uint32_t kWidth = 16, kHeight = 64;
    const float colour[4] = {0.7f, 0.25f, 1.0f / 255, 0.5f};
    const std::vector<OutputCase> outputs = {
        {VelnorathFormatRgba8, 0},  // the full chain: 7 levels down to 1 x 1
        {VelnorathFormatL16, 3},
        {VelnorathFormatRgba32f, 1},
    };
    const NodePixel node = nodePixel(true, 0, colour);

    for (const BufferMode& mode : modes) {
        SCOPED_TRACE(mode.name);
        install(mode);
        ASSERT_NO_FATAL_FAILURE(render(uniformGraph(true, 0, colour, 4, 6, outputs), uint32_t(outputs.size())));
        for (uint32_t o = 0; o < outputs.size(); ++o) {
            const OutputCode code{outputs[o].code, outputs[o].code, uint8_t(outputs[o].code)};
            SCOPED_TRACE(::testing::Message() << "output " << o << ", code 0x" << std::hex << code.requested);
            VelnorathTextureRecord t = take(o);
            expectRecord(t, kWidth, kHeight, code);
            const uint32_t levels = outputs[o].mipLevels != 0 ? outputs[o].mipLevels : 7;
            // The record counts the levels written: level 0 at least, at most those asked for.
            ASSERT_GE(t.mipCount, 1);
            ASSERT_LE(t.mipCount, levels);
            const std::vector<uint8_t> pixel = deliveredPixel(node, code.delivered);
            const Level level0 = levelOf(kWidth, kHeight, 0, code.delivered);

            // Every call carries the job's user data and the level's tight geometry.
            const std::vector<const LevelRequest*> requests = requestsOf(o);
            for (uint32_t i = 0; i < requests.size(); ++i) {
                const LevelRequest& r = *requests[i];
                const Level level = levelOf(kWidth, kHeight, i, code.delivered);
                EXPECT_EQ(r.handle, handle_);
                EXPECT_EQ(r.userData, jobUserData(o)) << "the user data of the job being stepped";
                EXPECT_EQ(r.level, i) << "levels are asked for in order";
                EXPECT_EQ(r.pitchIn, level.pitch) << "level " << i;
                EXPECT_EQ(r.bytes, level.bytes()) << "level " << i;
                EXPECT_EQ(r.alignment, 16u);
            }

            if (!mode.install || mode.decline) {
                // One engine buffer for the whole chain, asked for once at most. It holds the levels
                // back to back: reading them all shows a short block under the address sanitizer.
                EXPECT_EQ(requests.size(), mode.install ? 1u : 0u);
                ASSERT_NE(t.buffer, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(t.buffer) % 64, 0u);
                uint64_t chainBytes = 0;
                for (uint32_t i = 0; i < t.mipCount; ++i)
                    chainBytes += levelOf(kWidth, kHeight, i, code.delivered).bytes();
                const auto* first = static_cast<const uint8_t*>(t.buffer);
                const std::vector<uint8_t> chain(first, first + chainBytes);
                EXPECT_TRUE(everyPixelIs(chain.data(), level0.pitch, level0, pixel));
                EXPECT_EQ(velnorathContextTextureRelease(context_, &t), VelnorathSuccess);
                continue;
            }

            // Host buffers: one call a level written; the rows at the host's pitch, never below the
            // tight one, and nothing else of the host's memory touched.
            EXPECT_EQ(t.buffer, nullptr);
            ASSERT_EQ(requests.size(), t.mipCount);
            for (uint32_t i = 0; i < requests.size(); ++i) {
                const LevelRequest& r = *requests[i];
                const Level level = levelOf(kWidth, kHeight, i, code.delivered);
                const uint64_t pitch = std::max(r.pitch, level.pitch);
                EXPECT_TRUE(onlyRowsWritten(r, level, pitch)) << "level " << i;
                if (i == 0) {
                    EXPECT_TRUE(everyPixelIs(r.buffer, pitch, level0, pixel));
                }
            }
            EXPECT_EQ(velnorathContextTextureRelease(context_, &t), VelnorathInvalidArgument)
                << "host buffers are not the engine's to free";
        }
    }
}

}  // namespace
}  // namespace velnorath
