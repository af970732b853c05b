// Gradient map nodes: what the planner queues (op, input, table image and parameter words) for
// every key mode and working format, noted as the task is queued on a one-worker context, with the
// tables checked against values worked out here from the keys; then uniform sources through
// gradient maps rendered through the public interface.
#include "graph/planners/gradient_map_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/lookup_tables.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/gradient_map_params.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using namespace test::formats;

// Bit 1 of the format contributes 2 and the bits from bit 2 upward are added as a number, so a
// format of 6 gives 3. The result is the offset from an op's base code: 0 for L16, 1 for L32f, 2
// for Rgba8 and 3 for Rgba32f, as the tests with literal offsets expect.
uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }

// Packed key bytes, as a graph holds them.
struct KeyBytes {
    // Fields follow each other without padding or alignment, so a float may start at any byte.
    // Each append returns the builder, which lets a key be written as one chain.
    std::vector<uint8_t> bytes;
    // Low byte first: 1000 (0x03E8) is stored as E8 03.
    KeyBytes& u16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    KeyBytes& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // Goes through the bit pattern, so a NaN or a negative zero reaches the planner unchanged.
    KeyBytes& f32(float v) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(bits >> (8 * i)));
        return *this;
    }
};

// ---- Observing queued tasks ------------------------------------------------------------------------

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    // Kept for identity checks only. The images may be gone by the time a test looks, so these
    // pointers must not be followed after planOne returns.
    const ImageBuffer* inputs[3];
    std::array<uint8_t, 3> inputShape[3];  // log2 width, log2 height, format
    // A copy, because the table image is released with its task and its pixels could not be read
    // afterwards.
    std::vector<uint8_t> table;            // input 2's bytes when the task was queued
    // A copy of the parameter words. Its points member still points at whatever memory the planner
    // chose, so only the address is compared.
    GradientMapParams params;
};

// Runs as the task is queued, while its inputs still exist. Everything a test wants to know about
// their shape or contents has to be captured here.
QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    for (int i = 0; i < 3; ++i) {
        noted.inputs[i] = task->inputs[i];
        noted.inputShape[i] = test::sizeAndFormatOf(task->inputs[i]);
    }
    noted.table = test::pixelBytesOf(task->inputs[2]);
    std::memcpy(&noted.params, task->parameters, sizeof(noted.params));
    return noted;
}

// The step tests read their tasks through this same recorder, so the range has to take in the
// kOpGradientMapStep variants as well as the table ones.
constexpr test::OpRange kObservedOps[] = {{kOpGradientMapTable, 8}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

// A test calls setNode to fill params_, may then adjust params_.gradientMap, and calls planOne to
// plan, check and release one node. Both can be repeated within a test, since planOne clears the
// recorder first and leaves no image behind.
class GradientMapPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    GradientMapPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // The head is 32 x 32 (log2 sizes of 5). keyParam is a raw word: the point mode test passes
    // the bit pattern of its float smoothness there.
    void setNode(bool color, uint8_t precision, uint32_t keyMode, bool floatKeys, uint32_t keyCount,
                 const std::vector<uint8_t>& keys, bool wrap = false, uint32_t keyParam = 0) {
        // The copy comes first because the node stores only a pointer to the key bytes. A later
        // call replaces the copy, so a test that wants another key address must set it after
        // setNode, not before.
        keys_ = keys;
        setHead(color ? KindGradientMapColor : KindGradientMapGray, precision, 5, 5);
        GradientMapFields& f = params_.gradientMap;
        f.keyMode = keyMode;
        f.floatKeys = floatKeys ? 1 : 0;
        f.keyCount = keyCount;
        f.wrap = wrap ? 1 : 0;
        f.keyParam = keyParam;
        f.keys = keys_.data();
    }
    // Plans the node and returns its one queued task; the result image is checked and released
    // together with the task.
    QueuedTask planOne(uint8_t format) {
        // Tasks noted by earlier passes of a loop would otherwise break the count of one below.
        TaskRecorder::tasks().clear();
        ImageBuffer* result = planGradientMap(context(), handle(), &evaluation_);
        EXPECT_NE(result, nullptr);
        QueuedTask t{};
        // Everything below dereferences the result. The zeroed task has an empty table, so a
        // caller's size assertion stops it before it reads entries.
        if (result == nullptr) return t;
        EXPECT_EQ(result->format, format);
        EXPECT_EQ(TaskRecorder::tasks().size(), 1u);
        if (!TaskRecorder::tasks().empty()) t = TaskRecorder::tasks().back();
        EXPECT_EQ(t.output, result);
        // The input is one-channel even for colour nodes, and only its depth follows the output:
        // L32f for either float format, L16 for L16 and Rgba8.
        const std::array<uint8_t, 3> input = {5, 5, uint8_t(format == kL32f || format == kRgba32f ? kL32f : kL16)};
        EXPECT_EQ(t.inputShape[0], input) << "an empty slot reads as a cleared one-channel image";
        EXPECT_EQ(t.inputs[1], nullImage());
        // The queued work must finish before the count is read, because the images it uses are
        // released with it. After that the reference returned by the planner is the only one left
        // on the result.
        finishNodeKernels(handle());
        EXPECT_EQ(result->refCount, 1);
        dropImage(handle(), result);
        // Holds only after the result itself has been dropped, so a record still in use here
        // belongs to the table or the input.
        EXPECT_EQ(recordsInUse(), 0u) << "the table and the input are freed with the task";
        return t;
    }

    // Backing store for params_.gradientMap.keys. It has to stay unchanged until the queued task
    // has finished, since float points can be read from it in place.
    std::vector<uint8_t> keys_;
};

// The index counts entries of T, not bytes, and nothing is range checked, so callers assert the
// table size first. The memcpy avoids relying on the alignment of a byte vector.
template <typename T>
T entryAt(const std::vector<uint8_t>& table, uint64_t i) {
    T v;
    std::memcpy(&v, table.data() + i * sizeof(T), sizeof(T));
    return v;
}

// Clamps before scaling and rounds halves up: 0.5 at scale 32767 is 16383.5, which becomes 16384,
// while 1.5 and 2.0 both end at the full scale.
uint32_t quantised(float v, float scale) { return uint32_t(std::trunc(std::clamp(v, 0.0f, 1.0f) * scale + 0.5f)); }

// ---- Modes 0 and 1: 1024 samples of the stops ------------------------------------------------------

struct StopCase {
    const char* name;
    bool color;
    uint8_t precision;
    bool floatKeys;
    uint8_t format;
};
// The format column is the expected result, not an input. A colour node gives Rgba32f at precision
// 1 as well as 2, and the key type does not change the output format.
const StopCase kStopCases[] = {
    {"L16 16-bit keys", false, 0, false, kL16},
    {"L16 float keys", false, 0, true, kL16},
    {"L32f", false, 2, true, kL32f},
    {"Rgba8 byte keys", true, 0, false, kRgba8},
    {"Rgba8 float keys", true, 0, true, kRgba8},
    {"Rgba32f 16-bit node", true, 1, true, kRgba32f},
    {"Rgba32f 16-bit keys", true, 2, false, kRgba32f},
};

// Stops from -0.5 to 1.5 (float keys; beyond [0, 1] so that quantisation clamps) or from 0 to
// the top of the range, and a NaN stop value in the float gray list.
std::vector<uint8_t> stopKeys(bool color, bool floatKeys) {
    // Exactly two stops of equal size, each a position followed by its value or its four channels.
    // The mode 1 test depends on this when it cuts the list in half.
    KeyBytes k;
    const float lo = -0.5f, hi = 1.5f;
    if (floatKeys) {
        k.f32(0.0f);
        // The NaN goes into the fourth channel of the first colour stop. The gray loop ends after
        // c = 0, so a gray list starts at -0.5.
        for (int c = 0; c < (color ? 4 : 1); ++c) k.f32(c == 3 ? std::nanf("") : lo);
        k.f32(1.0f);
        for (int c = 0; c < (color ? 4 : 1); ++c) k.f32(hi);
    } else if (color) {
        // Six bytes per stop, a 16-bit position and four channel bytes, against four bytes for a
        // gray stop with a 16-bit value.
        k.u16(0).u8(0).u8(10).u8(20).u8(30).u16(65535).u8(255).u8(200).u8(100).u8(0);
    } else {
        k.u16(0).u16(1000).u16(65535).u16(65535);
    }
    return k.bytes;
}

// The expected table comes from calling the stop builder on the same node, so this checks the
// planner's choice of builder format, its conversion, and its op and parameters, not the stop
// interpolation itself.
TEST_F(GradientMapPlannerTest, StopModesQueueTheirTableAndParameters) {
    for (const StopCase& c : kStopCases) {
        for (uint32_t mode : {0u, 1u}) {
            for (bool wrap : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << " mode " << mode << " wrap " << wrap);
                std::vector<uint8_t> keys = stopKeys(c.color, c.floatKeys);
                if (mode == 1) {  // a bias after each stop
                    KeyBytes withBias;
                    // The size of one stop. A 16-bit gray list of 8 bytes gives 4, and each stop
                    // grows to 6 bytes once its bias is appended.
                    const size_t keyBytes = keys.size() / 2;
                    for (int k = 0; k < 2; ++k) {
                        withBias.bytes.insert(withBias.bytes.end(), keys.begin() + k * keyBytes,
                                              keys.begin() + (k + 1) * keyBytes);
                        if (c.floatKeys)
                            withBias.f32(0.5f);
                        else
                            withBias.u16(32768);
                    }
                    keys = withBias.bytes;
                }
                // Has to precede the builder calls below, which read the keys through params_.
                setNode(c.color, c.precision, mode, c.floatKeys, 2, keys, wrap);
                // The stop builder's own output, which the planner only brings into the kernel's range.
                const bool isFloat = c.format == kL32f || c.format == kRgba32f;
                // Only one of the three buffers is filled, but the size of this one also sets the
                // number of samples compared: 1024 for gray and 4096 for colour.
                std::vector<float> floats(1024 * (c.color ? 4 : 1));
                std::vector<uint16_t> words(1024);
                std::vector<uint8_t> bytes(4096);
                // A float on either side selects the float builder. Integer keys into Rgba32f are
                // therefore built as floats, and float keys into L16 or Rgba8 are built as floats
                // and quantised afterwards.
                if (isFloat || c.floatKeys) {
                    buildGradientStopLut(&params_, floats.data(), c.color ? LutRgba32f : LutL32f);
                } else if (c.color) {
                    buildGradientStopLut(&params_, bytes.data(), LutRgba8);
                } else {
                    buildGradientStopLut(&params_, words.data(), LutL16);
                }

                const QueuedTask t = planOne(c.format);
                EXPECT_EQ(t.opCode, kOpGradientMapTable + variantOf(c.format));
                // The log2 sizes give 256 x 4 pixels, one for each of the 1024 samples.
                const std::array<uint8_t, 3> tableShape = {8, 2, c.format};
                EXPECT_EQ(t.inputShape[2], tableShape);
                EXPECT_EQ(t.params.wrap, wrap ? 1u : 0u);
                if (isFloat) {
                    // As floats these are 1023/1024 and 1/2048. x * scale + offset then takes 0 to
                    // 1/2048 and 1 to 2047/2048, the centres of the first and last of 1024 equal
                    // cells.
                    EXPECT_EQ(std::bit_cast<uint32_t>(t.params.scale), 0x3f7fc000u);
                    EXPECT_EQ(std::bit_cast<uint32_t>(t.params.offset), 0x3a000000u);
                }
                // Bits per pixel turned into bytes: Rgba8 has 32 bits, so 1024 << 5 >> 3 = 4096,
                // and L16 gives 1024 << 4 >> 3 = 2048.
                ASSERT_EQ(t.table.size(), 1024u << formatBitsLog2(c.format) >> 3);
                for (uint32_t i = 0; i < floats.size(); ++i) {
                    SCOPED_TRACE(i);
                    if (isFloat) {
                        // Compared as bit patterns because a NaN channel would never equal itself
                        // as a float.
                        ASSERT_EQ(std::bit_cast<uint32_t>(entryAt<float>(t.table, i)),
                                  std::bit_cast<uint32_t>(floats[i]));
                    } else if (c.floatKeys && c.color) {
                        ASSERT_EQ(t.table[i], quantised(floats[i], 255.0f)) << "NaN quantises to 0";
                    } else if (c.floatKeys) {
                        ASSERT_EQ(entryAt<uint16_t>(t.table, i), quantised(floats[i], 32767.0f));
                    } else if (c.color) {
                        ASSERT_EQ(t.table[i], bytes[i]);
                    } else {
                        ASSERT_EQ(entryAt<uint16_t>(t.table, i), words[i] >> 1) << "halved to 15 bits";
                    }
                }
            }
        }
    }
}

// ---- Mode 3: steps ---------------------------------------------------------------------------------

struct StepCase {
    const char* name;
    std::vector<std::array<uint16_t, 2>> keys;  // (position, value)
    // Runs of the table: up to (exclusive) entry, value.
    std::vector<std::array<uint32_t, 2>> runs;
};

// Positions and values are both halved to 15 bits, so a key at 2000 starts at entry 1000 and a
// value of 65535 is stored as 32767. Entries below the first key take that key's value.
TEST_F(GradientMapPlannerTest, GrayStepTableRuns) {
    // In the third case the keys start at entries 0, 10000, 5000 and 20000. The search stops at
    // the first key whose successor lies above the entry, so entry 7000 still takes key 0. From
    // 10000 on it passes key 1 straight to key 2, whose value 30 is stored as 15.
    const StepCase cases[] = {
        {"two keys", {{0, 65535}, {32768, 0}}, {{16384, 32767}, {32768, 0}}},
        {"first key at 1", {{1, 100}, {2000, 300}}, {{1000, 50}, {32768, 150}}},
        {"a key below its predecessor",
         {{0, 10}, {20000, 20}, {10000, 30}, {40000, 40}},
         {{10000, 5}, {20000, 15}, {32768, 20}}},
        {"key 0 at the top", {{65535, 64}}, {{32768, 32}}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyBytes k;
        for (const auto& key : c.keys) k.u16(key[0]).u16(key[1]);
        setNode(false, 0, 3, false, uint32_t(c.keys.size()), k.bytes);
        const QueuedTask t = planOne(kL16);
        EXPECT_EQ(t.opCode, kOpGradientMapStep);
        // 256 x 128 pixels give one entry for each of the 32768 input levels, so the kernel needs
        // no search. At two bytes each that is 65536 bytes.
        const std::array<uint8_t, 3> tableShape = {8, 7, kL16};
        EXPECT_EQ(t.inputShape[2], tableShape);
        ASSERT_EQ(t.table.size(), 65536u);
        // Carries on from run to run. The last run of every case ends at 32768, so the whole table
        // is checked without gaps.
        uint32_t e = 0;
        for (const auto& [end, value] : c.runs) {
            for (; e < end; ++e) ASSERT_EQ(entryAt<uint16_t>(t.table, e), value) << e;
        }
    }
}

TEST_F(GradientMapPlannerTest, ColourStepTableCopiesTheKeyBytes) {
    KeyBytes k;
    k.u16(1000).u8(1).u8(2).u8(3).u8(4).u16(50000).u8(250).u8(251).u8(252).u8(253);
    setNode(true, 0, 3, false, 2, k.bytes);
    const QueuedTask t = planOne(kRgba8);
    EXPECT_EQ(t.opCode, kOpGradientMapStep + 2);
    ASSERT_EQ(t.table.size(), 32768u * 4);
    for (uint32_t e = 0; e < 32768; ++e) {
        const uint8_t* entry = t.table.data() + e * 4;
        // The second key starts at 50000 >> 1 = 25000. The first starts at 500, yet the entries
        // below it hold its bytes too. Channel bytes are stored whole, not halved like gray
        // values.
        const uint8_t first = e < 25000 ? 1 : 250;
        for (uint32_t ch = 0; ch < 4; ++ch) ASSERT_EQ(entry[ch], first + ch) << e;
    }
}

// Float keys for an integer output: entry e takes the point selected for e / 32767, quantised.
TEST_F(GradientMapPlannerTest, FloatKeysIntoAnIntegerStepTable) {
    KeyBytes k;
    // The values quantise to 16384 for 0.5 and, after clamping, 32767 for 2.0.
    k.f32(0.25f).f32(0.5f).f32(0.5f).f32(2.0f);
    setNode(false, 1, 3, true, 2, k.bytes);
    const QueuedTask t = planOne(kL16);
    EXPECT_EQ(t.opCode, kOpGradientMapStep);
    ASSERT_EQ(t.table.size(), 65536u);
    for (uint32_t e = 0; e < 32768; ++e) {
        // The change falls between entries 16383 (about 0.49998) and 16384 (about 0.50002).
        // Entries below the first position 0.25 still take the first key.
        const bool second = float(e) / 32767.0f >= 0.5f;
        ASSERT_EQ(entryAt<uint16_t>(t.table, e), second ? 32767u : 16384u) << e;
    }
}

// Float output from 16-bit keys: point records scaled by 1/65535 and 1/255, in the table's memory.
TEST_F(GradientMapPlannerTest, FloatStepRecordsFromSixteenBitKeys) {
    // The factors are fixed to the bit because the records are compared exactly. Dividing by 65535
    // or 255 instead could round differently in the last place.
    const float positionScale = std::bit_cast<float>(0x37800080u);
    const float byteScale = std::bit_cast<float>(0x3b808081u);
    // 30000 gray records take 30000 x 2 x 4 = 240000 bytes against 131072 in an L32f table of that
    // size, and colour records 600000 against 524288 for Rgba32f.
    for (const uint32_t count : {2u, 30000u}) {  // 30000 records need more than the 256 x 128 table
        for (bool color : {false, true}) {
            SCOPED_TRACE(testing::Message() << (color ? "Rgba32f " : "L32f ") << count);
            KeyBytes k;
            for (uint32_t i = 0; i < count; ++i) {
                // Positions rise strictly and stay within 16 bits, the largest being 59998.
                k.u16(uint16_t(i * 2));
                // The channel bytes wrap, so key 254 holds 254, 255, 0. The expected value below
                // makes the same cast.
                if (color)
                    k.u8(uint8_t(i)).u8(uint8_t(i + 1)).u8(uint8_t(i + 2)).u8(255);
                else
                    k.u16(uint16_t(65535 - i));
            }
            setNode(color, 2, 3, false, count, k.bytes, true);
            const uint8_t format = color ? kRgba32f : kL32f;
            const QueuedTask t = planOne(format);
            EXPECT_EQ(t.opCode, kOpGradientMapStep + variantOf(format));
            EXPECT_EQ(t.params.wrap, 1u);
            EXPECT_EQ(t.params.pointCount, count);
            ASSERT_NE(t.inputs[2], nullImage());
            // Floats per record: the position, then one value or four channels.
            const uint32_t stride = color ? 5 : 2;
            // A lower bound, since the records are laid into an image whose size need not match
            // them exactly.
            ASSERT_GE(t.table.size(), uint64_t(count) * stride * 4);
            for (uint32_t i = 0; i < count; ++i) {
                const float* r = reinterpret_cast<const float*>(t.table.data()) + uint64_t(i) * stride;
                ASSERT_EQ(r[0], float(i * 2) * positionScale) << i;
                if (color) {
                    for (uint32_t ch = 0; ch < 4; ++ch) {
                        ASSERT_EQ(r[1 + ch], float(ch == 3 ? 255 : uint8_t(i + ch)) * byteScale) << i;
                    }
                } else {
                    ASSERT_EQ(r[1], float(65535 - i) * positionScale) << i;
                }
            }
        }
    }
}

// With no conversion to make, the task points straight at the graph's key bytes. Those bytes must
// therefore outlive the task, and the table slot stays on the null image.
TEST_F(GradientMapPlannerTest, FloatKeysForAFloatOutputArePassedAsTheyStand) {
    for (bool color : {false, true}) {
        KeyBytes k;
        // Two keys of five floats for colour or two for gray.
        for (int i = 0; i < (color ? 10 : 4); ++i) k.f32(0.1f * float(i));
        setNode(color, 2, 3, true, 2, k.bytes);
        const QueuedTask t = planOne(color ? kRgba32f : kL32f);
        EXPECT_EQ(t.inputs[2], nullImage()) << "no table image";
        EXPECT_EQ(t.params.pointCount, 2u);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.params.points), keys_.data());
    }
}

// Without keys a step node renders zero pixels: an empty step table, or an empty point list.
TEST_F(GradientMapPlannerTest, StepModeWithoutKeys) {
    // Nonzero filler, so a planner that read a key in spite of the zero count would be likely to
    // show it in the table.
    const std::vector<uint8_t> spare(32, 0x7f);  // the decoder leaves one key's bytes in range
    for (const auto& [color, precision, floatKeys] :
         {std::tuple{false, 0, false}, std::tuple{true, 0, false}, std::tuple{false, 2, false},
          std::tuple{true, 2, true}, std::tuple{false, 0, true}}) {
        SCOPED_TRACE(testing::Message() << color << " " << precision << " " << floatKeys);
        setNode(color, uint8_t(precision), 3, floatKeys, 0, spare);
        const uint8_t format = color ? (precision == 0 ? kRgba8 : kRgba32f) : (precision == 0 ? kL16 : kL32f);
        const QueuedTask t = planOne(format);
        if (precision == 0) {
            for (uint8_t b : t.table) ASSERT_EQ(b, 0);
        } else {
            EXPECT_EQ(t.params.pointCount, 0u);
        }
    }
}

// ---- Mode 2: smoothed points ---------------------------------------------------------------------

// Without keys a point node gets only the two end keys the smoothing adds, (0, 0) and (1, 1): the
// identity ramp, in every format; and no key is read (the list points just past the end of a heap
// block, so a read would be caught under AddressSanitizer).
TEST_F(GradientMapPlannerTest, PointModeWithoutKeysIsTheIdentity) {
    for (const auto& [color, precision] :
         {std::pair{false, 0}, std::pair{false, 2}, std::pair{true, 0}, std::pair{true, 2}}) {
        SCOPED_TRACE(testing::Message() << (color ? "colour" : "gray") << " precision " << precision);
        setNode(color, uint8_t(precision), 2, true, 0, std::vector<uint8_t>(4, 0x7f));
        // Must follow setNode, which points the node at the start of the four filler bytes. This
        // moves it to their end.
        params_.gradientMap.keys = keys_.data() + keys_.size();
        const bool isFloat = precision != 0;
        const QueuedTask t = planOne(color ? (isFloat ? kRgba32f : kRgba8) : (isFloat ? kL32f : kL16));
        const uint32_t channels = color ? 4 : 1;
        const uint32_t entryBytes = isFloat ? 4 : color ? 1 : 2;
        ASSERT_EQ(t.table.size(), 1024 * channels * entryBytes);
        for (uint32_t i = 0; i < 1024; ++i) {
            const double ramp = double(i) / 1023;
            for (uint32_t c = 0; c < channels; ++c) {
                const uint64_t k = uint64_t(i) * channels + c;
                if (isFloat) {
                    ASSERT_NEAR(entryAt<float>(t.table, k), ramp, 1e-6) << i;
                } else if (color) {
                    // Rounding to the nearest byte is off by at most 0.5; the extra 0.01 allows
                    // for float error in the ramp.
                    ASSERT_NEAR(t.table[k], ramp * 255, 0.51) << i;
                } else {
                    ASSERT_NEAR(entryAt<uint16_t>(t.table, k), ramp * 32767, 0.51) << i;
                }
            }
        }
    }
}

// The planner adds a start key when the first position is not 0 and an end key when the last is
// not 1, a NaN counting as equal; the table is the smoothing and curve builders' output from those.
TEST_F(GradientMapPlannerTest, PointModeAddsEndKeys) {
    struct Case {
        float first, last;
        bool addStart, addEnd;
    };
    const Case cases[] = {
        {0.0f, 1.0f, false, false},
        {0.2f, 1.0f, true, false},
        {0.0f, 0.7f, false, true},
        {std::nanf(""), std::nanf(""), false, false},
    };
    const float smoothness = 0.3f;
    for (const Case& c : cases) {
        for (bool color : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.first << " " << c.last << (color ? " colour" : " gray"));
            // The middle key stays at 0.5, so only the outer two positions decide whether end keys
            // are added. In the colour list below the positions are elements 0, 5 and 10.
            std::vector<float> points = {c.first, 0.1f, 0.5f, 0.9f, c.last, 0.4f};
            if (color) {
                points = {c.first, 0.1f, 0.2f,   0.3f, 1.0f, 0.5f, 0.9f, 0.8f,
                          0.7f,    0.5f, c.last, 0.4f, 0.3f, 0.2f, 0.0f};
            }
            KeyBytes k;
            k.u8(0xAA);  // the keys start at an odd address, as graph data may
            for (float v : points) k.f32(v);
            setNode(color, 2, 2, true, 3, k.bytes, false, std::bit_cast<uint32_t>(smoothness));
            // Skips the filler byte and has to come after setNode, which would reset the pointer.
            // The expected table is built from the aligned copy in points, so both must agree to
            // the bit.
            params_.gradientMap.keys = keys_.data() + 1;

            std::vector<float> want(color ? 4096 : 1024);
            if (color) {
                // Room for the three points and both end keys.
                std::vector<GradientKey> keys(5);
                const uint32_t n =
                    smoothGradientPoints(points.data(), smoothness, 3, c.addStart, c.addEnd, keys.data());
                // The bools count as 0 or 1, so the expected number runs from 3 to 4 in these
                // cases.
                EXPECT_EQ(n, 3 + c.addStart + c.addEnd);
                buildGradientLut(n, keys.data(), want.data());
            } else {
                std::vector<CurveKey> keys(5);
                const uint32_t n = smoothCurvePoints(points.data(), smoothness, 3, c.addStart, c.addEnd, keys.data());
                EXPECT_EQ(n, 3 + c.addStart + c.addEnd);
                buildCurveLut(n, keys.data(), want.data(), 1024);
            }
            const QueuedTask t = planOne(color ? kRgba32f : kL32f);
            EXPECT_EQ(t.opCode, kOpGradientMapTable + (color ? 3 : 1));
            ASSERT_EQ(t.table.size(), want.size() * 4);
            for (size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(entryAt<float>(t.table, i)), std::bit_cast<uint32_t>(want[i])) << i;
            }
        }
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------

class GradientMapRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }

    // A gray uniform source of value `gray` through a gradient map node, as output 1.
    void load(uint8_t precision, bool color, uint8_t keyMode, bool floatKeys, uint16_t keyCount,
              const std::vector<uint8_t>& keys, float gray, uint16_t outputFormat) {
        tools::GraphBuilder builder;
        tools::UniformColorNode source;
        source.head = test::squareHead(precision, 5);
        source.value = tools::ParamValue::constant({std::bit_cast<uint32_t>(gray)});
        const uint32_t a = builder.addNode(tools::encodeUniformColorNode(source));
        tools::GradientMapNode node;
        node.head = test::squareHead(precision, 5);
        node.color = color;
        node.input = a;
        node.keyMode = keyMode;
        node.floatKeys = floatKeys;
        node.keyCount = keyCount;
        const uint32_t mapNode = builder.addNode(tools::encodeGradientMapNode(node), {a});
        const uint32_t data = builder.addResource(keys);
        builder.addOutput(1, mapNode, outputFormat, VelnorathTypeImage, 1);
        tools::GraphBlob blob = builder.build();
        // The position of the key bytes in the graph is known only after build, so it is written
        // into the node's record afterwards, at byte 12. This must happen before the blob is moved
        // into load.
        blob.poke32(blob.nodeRecordOffset(mapNode) + 12, uint32_t(blob.resourceOffset(data)));
        ASSERT_TRUE(graph_.load(std::move(blob)));
    }

    // Renders output 1 synchronously; its samples (bytes or float bit patterns) in row order.
    std::vector<uint32_t> render(uint32_t channels, bool isFloat) {
        // Float samples are returned as 32-bit patterns and byte samples as plain numbers, so
        // callers of the float case convert them back with bit_cast.
        const uint32_t sampleBytes = isFloat ? 4 : 1;
        return test::samplesOf(graph_.render(32, channels * sampleBytes), sampleBytes);
    }

    test::GraphRender graph_;
};

// Colour steps, 8-bit: the source 0.75 becomes s = trunc(0.75 . 32767 + 0.5) = 24575, above the
// second key's x >> 1 = 16384, so every pixel is that key's bytes.
TEST_F(GradientMapRender, ColourStepsInBytes) {
    KeyBytes k;
    k.u16(0).u8(10).u8(20).u8(30).u8(40).u16(32768).u8(200).u8(150).u8(100).u8(50);
    load(0, true, 3, false, 2, k.bytes, 0.75f, VelnorathFormatRgba8);
    const std::vector<uint32_t> samples = render(4, false);
    ASSERT_EQ(samples.size(), 32u * 32u * 4u);
    // Full bytes come back exactly, with no trace of the halving applied to the key's position.
    const uint32_t want[4] = {200, 150, 100, 50};
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], want[i % 4]) << i;
}

// Gray float points passed as they stand: 0.3 lies between the keys at 0.25 and 0.5.
TEST_F(GradientMapRender, GrayFloatPoints) {
    KeyBytes k;
    k.f32(0.0f).f32(0.1f).f32(0.25f).f32(0.6f).f32(0.5f).f32(0.9f);
    // The step takes the key at 0.25 without blending. Interpolating towards 0.9 at 0.5 would give
    // 0.66, so the exact comparison with 0.6 tells the two apart.
    load(2, false, 3, true, 3, k.bytes, 0.3f, VelnorathFormatL32f);
    const std::vector<uint32_t> samples = render(1, true);
    ASSERT_EQ(samples.size(), 32u * 32u);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(std::bit_cast<float>(samples[i]), 0.6f) << i;
}

}  // namespace
}  // namespace velnorath
