// The instance writer: records compared bit for bit with a reference written here from the
// arithmetic (the rotation polynomial, the clamps, the normalised geometry, every copy around the
// window taken one by one, the rounded boxes, the map a0 .. b3), on seeded random transforms and
// ranges; the cases that matter named on their own; the block's first and swapped buffers; the
// work budget against copies without end; and the image sources a run prepares.
#include "graph/evaluation/pattern_instances.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "graph/planners/pattern_scatter_planning.h"
#include "image/image.h"
#include "runtime/node_buffers.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using Words = std::array<uint32_t, 16>;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float fl(uint32_t w) { return std::bit_cast<float>(w); }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A placed transform as the interpreter hands it over: the default words, cell size 1, word 15 1.
Words placed(float cx, float cy) {
    const uint32_t one = bits(1.0f);
    return {one, one, one, one, one, one, 0, 0, one, one, 0, 0, bits(cx), bits(cy), one, one};
}

// ---- The reference ----

int32_t trunc32(float v) { return v >= -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT32_MIN; }
float fmin(float a, float b) { return a < b ? a : b; }
float fmax(float a, float b) { return a > b ? a : b; }

// 2 pi g - 41.3417 g^3 + 81.60525 g^5 - 74.137184 g^7, g = min(f, 1 - f) - 1/4 for f the fraction of
// |t + o|.
float turn(float t, float o) {
    const float x = std::fabs(t + o);
    const float f = x - float(trunc32(x));
    const float g = fmin(f, 1.0f - f) - 0.25f;
    const float g2 = g * g;
    const float g3 = g2 * g;
    const float g5 = g3 * g2;
    const float g7 = g5 * g2;
    return ((6.2831855f * g - 41.3417f * g3) + 81.60525f * g5) - 74.137184f * g7;
}

struct Mapping {
    int32_t width = 256, height = 256;
    float frame[4] = {0, 1, 0, 1};   // x0, x1, y0, y1
    float window[4] = {0, 1, 0, 1};  // x0, x1, y0, y1
    bool wrapX = false, wrapY = false;
};

// The copies of one axis: first centre and count (one copy unmoved without wrap, or when the box
// lies inside the window on every wrapping axis).
struct RefAxis {
    float centre;
    float period;
    int64_t count;
};

int64_t refCeilCount(float v) {
    const int32_t t = trunc32(v);
    int64_t n = int64_t(t) + 1;
    if (float(t) == v) n -= 1;
    return n < 0 ? 0 : n;
}

void refWrap(RefAxis* a, float half, float w0, float w1) {
    const float inverse = 1.0f / (w1 - w0);
    const float first = a->centre - half;
    const float last = a->centre + half;
    float k = float(trunc32((first - w0) * inverse));
    if (k > (first - w0) * inverse) k -= 1.0f;
    const float shift = k * a->period;
    a->centre = a->centre - shift;
    a->count = refCeilCount(((last - shift) - w0) * inverse);
}

// One axis of a copy: the clamped, rounded span; false when it covers no pixel.
bool refSpan(float centre, float half, int32_t size, int32_t* first, int32_t* last) {
    const int32_t p0 = trunc32((centre - half) * float(size) + 0.5f);
    int32_t p1 = trunc32((centre + half) * float(size) + 0.5f);
    if (p1 == INT32_MIN) p1 = 0;
    const int32_t lo = p0 > 0 ? p0 : 0;
    const int32_t hi = p1 < size ? p1 : size;
    if (lo == hi) return false;
    *first = lo & ~3;
    *last = ((hi + 3) & ~3) - 1;
    return *first <= *last;
}

// Whether a copy with these edges is considered, and so takes a record from the budget: its high
// edge in [1, 2^31) and its low edge below the image's size or at 2^31 and beyond.
bool refConsidered(float centre, float half, int32_t size) {
    const float low = (centre - half) * float(size) + 0.5f;
    const float high = (centre + half) * float(size) + 0.5f;
    return high >= 1.0f && high < 2147483648.0f && (low < float(size) || low >= 2147483648.0f);
}

// The placement's records; *taken, the records it takes from the budget: one for each considered
// copy of a considered row that meets the image, one for each considered row that misses it.
std::vector<PatternInstance> reference(const Mapping& m, const Words& in, uint64_t* taken = nullptr) {
    float w[16];
    for (int k = 0; k < 16; ++k) w[k] = fl(in[k]);
    float c = 1.0f, s = 0.0f;
    if (in[10] != 0 && std::isfinite(w[10])) {
        c = turn(w[10], 0.5f);
        s = turn(w[10], 0.25f);
    }
    for (int k : {4, 5, 6, 7, 12, 13, 14, 15}) w[k] = fmin(fmax(w[k], -2147483520.0f), 2147483520.0f);
    float ex = w[4], ey = w[5];
    if (bits(w[4]) == 0) {
        ex = std::fabs(w[8] * c) + std::fabs(w[9] * s);
        ey = std::fabs(w[9] * c) + std::fabs(w[8] * s);
    }
    const float fw = m.frame[1] - m.frame[0];
    const float fh = m.frame[3] - m.frame[2];
    const float iw = 1.0f / fw;
    const float ih = 1.0f / fh;
    const float cx = (((w[6] - m.frame[0]) + w[12]) * iw) * w[15];
    const float cy = (((w[7] - m.frame[2]) + w[13]) * ih) * w[15];
    const float hx = ((ex * iw) * w[14]) / 2.0f;
    const float hy = ((ey * ih) * w[14]) / 2.0f;
    const float sx = w[8] * w[14];
    const float sy = w[9] * w[14];
    const float X0 = (m.window[0] - m.frame[0]) * iw, X1 = (m.window[1] - m.frame[0]) * iw;
    const float Y0 = (m.window[2] - m.frame[2]) * ih, Y1 = (m.window[3] - m.frame[2]) * ih;
    RefAxis ax{cx, X1 - X0, 1};
    RefAxis ay{cy, Y1 - Y0, 1};
    if (m.wrapX || m.wrapY) {
        const bool inside =
            (!m.wrapX || (cx - hx >= X0 && cx + hx <= X1)) && (!m.wrapY || (cy - hy >= Y0 && cy + hy <= Y1));
        if (!inside) {
            if (m.wrapX) refWrap(&ax, hx, X0, X1);
            if (m.wrapY) refWrap(&ay, hy, Y0, Y1);
        }
    }
    EXPECT_LT(ax.count * ay.count, 100000) << "a reference case with too many copies";

    const float pw = fw / float(m.width);
    const float ph = fh / float(m.height);
    const float a0 = ((2.0f / sx) * c) * pw;
    const float a1 = ((2.0f / sx) * s) * ph;
    const float b0 = ((2.0f / sy) * s) * (-pw);
    const float b1 = ((2.0f / sy) * c) * ph;
    std::vector<PatternInstance> out;
    uint64_t records = 0;
    for (int64_t j = 0; j < ay.count; ++j) {
        const float rowY = j == 0 ? ay.centre : ay.centre - float(j) * ay.period;
        int32_t rowFirst = 0, rowLast = 0;
        if (refConsidered(rowY, hy, m.height)) {
            if (!refSpan(rowY, hy, m.height, &rowFirst, &rowLast)) {
                records += 1;
            } else {
                for (int64_t i = 0; i < ax.count; ++i) {
                    const float columnX = i == 0 ? ax.centre : ax.centre - float(i) * ax.period;
                    records += refConsidered(columnX, hx, m.width) ? 1 : 0;
                }
            }
        }
        for (int64_t i = 0; i < ax.count; ++i) {
            const float ccx = i == 0 ? ax.centre : ax.centre - float(i) * ax.period;
            const float ccy = j == 0 ? ay.centre : ay.centre - float(j) * ay.period;
            PatternInstance r{};
            if (!refSpan(ccx, hx, m.width, &r.x0, &r.x1) || !refSpan(ccy, hy, m.height, &r.y0, &r.y1)) continue;
            std::memcpy(r.colour, in.data(), 16);
            const float dx = (float(r.x0) - ccx * float(m.width)) + 0.5f;
            const float dy = (float(r.y0) - ccy * float(m.height)) + 0.5f;
            r.a0 = a0;
            r.a1 = a1;
            r.a2 = 0.0f;
            r.a3 = a0 * dx + a1 * dy;
            r.b0 = b0;
            r.b1 = b1;
            r.b2 = w[11] * w[15];
            r.b3 = b0 * dx + b1 * dy;
            out.push_back(r);
        }
    }
    if (taken != nullptr) *taken = records;
    return out;
}

bool sameBits(const PatternInstance& a, const PatternInstance& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// ---- The fixture: one worker's disc queue (kind 2) of a gray L32f run ----

constexpr uint32_t kDiscAdd = 2;

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test_.valid()); }
    void TearDown() override {
        endRun();
        setPatternWorkBudgetForTesting(0, 0);
    }
    // Records the run's budget still allows: what no worker drew, and worker 0's allowance.
    uint64_t recordsLeft() const {
        return run_->program.budget.records.load() + run_->program.budget.workers[0].records;
    }

    Handle* handle() const { return test_.handle(); }

    // workerSlots above 1 makes the writer stream its records, as for a run the workers share.
    void startRun(const Mapping& m, bool colour = false, uint32_t tiling = ~0u, uint32_t workerSlots = 1) {
        endRun();
        m_ = m;
        std::memset(static_cast<void*>(&params_), 0, sizeof(params_));
        params_.head.kind = colour ? 9 : 8;
        PatternScatterFields& f = params_.patternScatter;
        f.tiling = tiling != ~0u ? tiling : uint32_t(m.wrapX) | uint32_t(m.wrapY) << 1;
        std::copy(std::begin(m.frame), std::end(m.frame), f.mapRange);
        std::copy(std::begin(m.window), std::end(m.window), f.cropRange);
        f.imageInputCount = uint16_t(sources_.size());
        f.imageInputs = sources_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(sources_.data());
        output_ = newClearedImage(handle(), log2Of(m.width), log2Of(m.height),
                                  colour ? uint32_t(PixelFormat::Rgba32f) : uint32_t(PixelFormat::L32f));
        ASSERT_TRUE(imageHasData(output_));

        run_ = std::make_unique<ScatterRun>();
        ScatterRun* r = run_.get();
        r->context = test_.context();
        r->handle = handle();
        r->output = output_;
        r->evaluation = &handle()->evaluation;
        r->node = &params_;
        r->colour = colour ? 1 : 0;
        r->wrapX = uint8_t(f.tiling & 1);
        r->wrapY = uint8_t((f.tiling >> 1) & 1);
        r->inputBlocks.blocks = r->inputBlocks.local;
        instanceBlockCapacity(&r->firstBufferRecords, &r->swappedBufferRecords);
        initPatternProgramRun(&r->program, &kScatterEmitter, r, &handle()->evaluation, test_.context(), r->colour,
                              f.imageInputCount, usedModes_.data());
        r->program.shapeQueueBits = uint64_t(1) << kDiscAdd;
        setupScatterMapping(r);
        ScatterScheduler* s = handleScatterScheduler(handle());
        ASSERT_NE(s, nullptr);
        resetScatterScheduler(s, handle(), 1, output_->log2Width);
        s->splatBusy = 1;  // worker 0 is this thread
        r->scheduler = s;
        r->workerSlots = workerSlots;
        // More image inputs than the run has room for take slots of their own, as the planner's do.
        slots_.assign(slotModes_.size() > kRunImageSlots ? slotModes_.size() : 0, ImageSourceSlot{});
        r->imageSlots = slots_.empty() ? r->localSlots : slots_.data();
        r->imageSlotsInUse = slotModes_.size();
        for (size_t i = 0; i < slotModes_.size(); ++i) r->imageSlots[i].usedModes = slotModes_[i];
        ASSERT_TRUE(allocateInstanceBlocks(r));
    }
    // Splats what the ring holds, on this thread, and ends the run.
    void endRun() {
        if (run_ == nullptr) return;
        ScatterScheduler* s = run_->scheduler;
        drainRing();
        endScatterRun(s);
        releaseInstanceBlocks(run_.get());
        run_.reset();
        dropImage(handle(), output_);
        output_ = nullptr;
    }
    void drainRing() {
        ScatterScheduler* s = run_->scheduler;
        BandClaim claim{};
        for (;;) {
            enterCriticalSection(&s->schedulerLock);
            const bool claimed = claimBand(s, &claim);
            leaveCriticalSection(&s->schedulerLock);
            if (!claimed) break;
            splatBand(&claim, run_.get());
            enterCriticalSection(&s->schedulerLock);
            releaseBand(s, &claim);
            leaveCriticalSection(&s->schedulerLock);
        }
    }

    InstanceBlock* block() { return &run_->shapeQueues[kDiscAdd][0]; }
    // The block's records; each one's column span, which the splat kernels search, must name its
    // own columns.
    std::vector<PatternInstance> records() {
        const std::vector<PatternInstance> written(block()->firstRecord, block()->writePointer);
        const uint32_t* spans = columnSpansOf(block()->firstRecord);
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(spans[i], recordColumnSpan(written[i].x0, written[i].x1)) << "record " << i;
        }
        return written;
    }
    // The records of one placement, the block emptied first.
    std::vector<PatternInstance> emit(const Words& words) {
        block()->writePointer = block()->firstRecord;
        PatternTransform t;
        std::copy(words.begin(), words.end(), t.words);
        emitPatternInstances(run_.get(), &t, block(), kDiscAdd, 0);
        return records();
    }
    // The placement's records, and the records it takes from the budget, equal the reference's;
    // returns their count.
    size_t expectReference(const Words& words) {
        const uint64_t before = recordsLeft();
        const std::vector<PatternInstance> got = emit(words);
        uint64_t taken = 0;
        const std::vector<PatternInstance> want = reference(m_, words, &taken);
        EXPECT_EQ(before - recordsLeft(), taken);
        EXPECT_EQ(got.size(), want.size());
        if (got.size() != want.size()) return 0;
        for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(sameBits(got[k], want[k])) << "record " << k;
        return got.size();
    }

    static uint32_t log2Of(int32_t v) { return uint32_t(std::countr_zero(uint32_t(v))); }

    test::TestHandle test_{test::TestHandleOptions{.coreCount = 1, .nodeCount = 4}};
    NodeParams params_{};
    Mapping m_{};
    ImageBuffer* output_ = nullptr;
    std::unique_ptr<ScatterRun> run_;
    std::array<uint32_t, 4> usedModes_{};
    std::vector<uint32_t> sources_;    // the image-source node list
    std::vector<uint32_t> slotModes_;  // the used modes of each image input in use
    std::vector<ImageSourceSlot> slots_;
};

// The rotation: a quarter turn gives c = 0 exactly and s = 1 up to the polynomial's error; +0.0, an
// infinity and a NaN give no rotation at all; -0.0 is a rotation (of nothing).
TEST_F(InstanceTest, RotationPolynomial) {
    startRun(Mapping{});
    Words w = placed(0.5f, 0.5f);
    w[10] = bits(0.25f);
    w[8] = bits(0.5f);
    std::vector<PatternInstance> r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].a0, 0.0f);  // (2 / sx) c pw
    EXPECT_NEAR(r[0].a1, 4.0f / 256.0f, 1e-7f);
    EXPECT_NEAR(r[0].b0, -2.0f / 256.0f, 1e-7f);
    expectReference(w);
    for (float t : {0.0f, kInf, -kInf, kNaN}) {
        w[10] = bits(t);
        r = emit(w);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(bits(r[0].a1), 0u) << t;
        EXPECT_EQ(r[0].b0, 0.0f) << t;
        EXPECT_EQ(r[0].a0, 4.0f / 256.0f) << t;
        EXPECT_EQ(r[0].b1, 2.0f / 256.0f) << t;
    }
    for (float t : {-0.0f, 0.125f, -0.75f, 1.3f, 1e6f, 3e9f}) {
        w[10] = bits(t);
        expectReference(w);
    }
}

// A whole-image pattern covers every pixel; half of it covers 64-191; a box word 4 of -0.0 places
// nothing, +0.0 derives the box from the scale and rotation.
TEST_F(InstanceTest, ExtentsAndRoundedBoxes) {
    startRun(Mapping{});
    Words w = placed(0.5f, 0.5f);
    std::vector<PatternInstance> r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x0, 0);
    EXPECT_EQ(r[0].y0, 0);
    EXPECT_EQ(r[0].x1, 255);
    EXPECT_EQ(r[0].y1, 255);
    // u = a3 at pixel 0's centre: ((2 / 1) (1 / 256)) ((0 - 128) + 0.5)
    EXPECT_EQ(r[0].a3, (2.0f / 256.0f) * -127.5f);

    w[4] = w[5] = bits(0.5f);
    r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x0, 64);
    EXPECT_EQ(r[0].x1, 191);
    EXPECT_EQ(r[0].y0, 64);
    EXPECT_EQ(r[0].y1, 191);

    // Rounded out to groups of four: (0.5 +- 0.02) 256 + 0.5 gives pixels 123 .. 133.
    w[4] = w[5] = bits(0.04f);
    r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x0, 120);
    EXPECT_EQ(r[0].x1, 135);

    w[4] = bits(-0.0f);
    EXPECT_TRUE(emit(w).empty());
    w[4] = 0;
    w[8] = bits(0.25f);
    w[9] = bits(0.5f);
    w[10] = bits(0.125f);
    r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    expectReference(w);
}

// Copies around a window that wraps: a box over 0.9 .. 1.3 gives itself and a copy one period to
// the left; a box over a corner four; a box that ends on the window's last edge one.
TEST_F(InstanceTest, WrapCopies) {
    startRun(Mapping{.wrapX = true, .wrapY = true});
    Words w = placed(1.1f, 0.5f);
    w[4] = bits(0.4f);
    w[5] = bits(0.25f);
    std::vector<PatternInstance> r = emit(w);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x0, 228);  // trunc(0.9 x 256 + 0.5) = 230, rounded down
    EXPECT_EQ(r[0].x1, 255);
    EXPECT_EQ(r[1].x0, 0);
    EXPECT_EQ(r[1].x1, 79);  // trunc(0.3 x 256 + 0.5) = 77, rounded up
    expectReference(w);

    w = placed(0.96875f, 0.96875f);
    w[4] = w[5] = bits(0.125f);
    r = emit(w);
    ASSERT_EQ(r.size(), 4u);
    expectReference(w);

    w = placed(0.875f, 0.5f);  // 0.75 .. 1.0
    w[4] = bits(0.25f);
    r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x0, 192);
    EXPECT_EQ(r[0].x1, 255);
}

// One copy on both axes, at the edges of the tests that decide whether it is considered: records
// and the budget taken as the reference has them, with and without a wrapping window (inside it,
// one copy).
TEST_F(InstanceTest, OneCopyEdgesMatchTheReference) {
    struct Case {
        const char* name;
        float cx, cy;  // words 12, 13
        float ex, ey;  // words 4, 5
        size_t records;
    };
    // 2^22 + 1/2 and -2^23: the box's high edge lies at 0.5 x 256 + 0.5, its low edge at 2^31.
    const float nearEdge = 4194304.5f;
    const float inverted = -8388608.0f;
    const float far = 16777216.0f;  // 2^24: x 256 beyond 2^31
    const std::vector<Case> cases = {
        {"inside", 0.5f, 0.5f, 0.25f, 0.25f, 1},
        {"high edge just at 1", 0.0f, 0.5f, 1.0f / 256.0f, 0.25f, 1},
        {"high edge below 1", -0.002f, 0.5f, 1.0f / 256.0f, 0.25f, 0},
        {"low edge at the size", 1.123046875f, 0.5f, 0.25f, 0.25f, 0},
        {"row missing the image between two pixel edges", 0.5f, 0.5f, 0.25f, 0.0005f, 0},
        {"column missing the image between two pixel edges", 0.5f, 0.5f, 0.0005f, 0.25f, 0},
        {"row below the image", 0.5f, -0.3f, 0.25f, 0.25f, 0},
        {"inside out, low edge at 2^31", nearEdge, 0.5f, inverted, 0.25f, 1},
        {"inside out on y", 0.5f, nearEdge, 0.25f, inverted, 1},
        {"inside out, both edges beyond 2^31", far, 0.5f, inverted, 0.25f, 0},
        {"high edge beyond 2^31", far, 0.5f, 0.25f, 0.25f, 0},
    };
    for (const bool wrap : {false, true}) {
        // The window holds every box of the table but those that meet 2^31.
        startRun(Mapping{.window = {-1e9f, 1e9f, -1e9f, 1e9f}, .wrapX = wrap, .wrapY = wrap});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wrap ? ", wrapping" : ""));
            Words w = placed(c.cx, c.cy);
            w[4] = bits(c.ex);
            w[5] = bits(c.ey);
            const size_t n = expectReference(w);
            if (!wrap) {
                EXPECT_EQ(n, c.records);
            }
        }
    }
}

// Seeded random transforms and ranges, copies and all, bit for bit with the reference.
TEST_F(InstanceTest, RandomPlacementsMatchTheReference) {
    std::mt19937 rng(0x5CA77E2);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&](std::initializer_list<float> values) {
        return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng));
    };
    uint32_t none = 0, one = 0, copies = 0;
    // Odd runs have two worker slots: their records are streamed, and must come out the same.
    for (int run = 0; run < 48; ++run) {
        Mapping m;
        m.width = 1 << std::uniform_int_distribution<int>(4, 9)(rng);
        m.height = 1 << std::uniform_int_distribution<int>(4, 9)(rng);
        m.frame[0] = pick({0.0f, -0.5f, uniform(-1, 1)});
        m.frame[1] = m.frame[0] + pick({1.0f, 2.0f, uniform(0.3f, 3)});
        m.frame[2] = pick({0.0f, uniform(-1, 1)});
        m.frame[3] = m.frame[2] + pick({1.0f, 0.5f, uniform(0.3f, 3)});
        m.window[0] = pick({m.frame[0], uniform(-1, 1)});
        m.window[1] = m.window[0] + pick({m.frame[1] - m.frame[0], uniform(0.2f, 2)});
        m.window[2] = pick({m.frame[2], uniform(-1, 1)});
        m.window[3] = m.window[2] + pick({m.frame[3] - m.frame[2], uniform(0.2f, 2)});
        m.wrapX = (run & 2) != 0;
        m.wrapY = (run & 4) != 0;
        SCOPED_TRACE(run);
        startRun(m, false, ~0u, 1 + (run & 1));
        for (int k = 0; k < 60; ++k) {
            Words w = placed(uniform(-0.5f, 1.5f), uniform(-0.5f, 1.5f));
            for (int c = 0; c < 4; ++c) w[c] = bits(uniform(0, 1));
            w[4] = bits(pick({0.0f, -0.0f, uniform(-0.3f, 2.5f), uniform(0.001f, 0.05f)}));
            w[5] = bits(pick({uniform(-0.3f, 2.5f), uniform(0.001f, 0.05f)}));
            w[6] = bits(uniform(-0.3f, 0.3f));
            w[7] = bits(uniform(-0.3f, 0.3f));
            w[8] = bits(pick({uniform(0.05f, 2), -uniform(0.05f, 2)}));
            w[9] = bits(pick({uniform(0.05f, 2), 1.0f}));
            w[10] = bits(pick({0.0f, uniform(-3, 3), 0.25f, kNaN}));
            w[11] = bits(uniform(-1, 1));
            w[14] = bits(pick({1.0f, 0.5f, 0.125f}));
            const size_t n = expectReference(w);
            (n == 0 ? none : n == 1 ? one : copies) += 1;
        }
    }
    // The cases reach every outcome.
    EXPECT_GT(none, 100u);
    EXPECT_GT(one, 300u);
    EXPECT_GT(copies, 200u);
}

// The block's first buffer takes 1024 records: the 1024th submits it, and the buffer swapped in
// holds 1920. Blocks none of whose records reach the image are emptied, never submitted.
TEST_F(InstanceTest, FullBlocksSubmitAndSwapBuffers) {
    startRun(Mapping{});
    ASSERT_EQ(block()->recordLimit - block()->firstRecord, 1024);
    ScatterScheduler* s = run_->scheduler;
    const ImageBuffer* first = block()->recordBuffer;
    PatternTransform t;
    const Words w = placed(0.25f, 0.25f);
    std::copy(w.begin(), w.end(), t.words);
    for (int k = 0; k < 1023; ++k) emitPatternInstances(run_.get(), &t, block(), kDiscAdd, 0);
    EXPECT_EQ(s->ringCount, 0u);
    EXPECT_EQ(block()->writePointer - block()->firstRecord, 1023);
    emitPatternInstances(run_.get(), &t, block(), kDiscAdd, 0);
    ASSERT_EQ(s->ringCount, 1u);
    EXPECT_EQ(s->ringEntries[0].recordBuffer, first);
    EXPECT_EQ(s->ringEntries[0].recordBytes, 1024u * 64u);
    EXPECT_EQ(s->ringEntries[0].kind, kDiscAdd);
    EXPECT_NE(block()->recordBuffer, first);
    EXPECT_EQ(block()->writePointer, block()->firstRecord);
    EXPECT_EQ(block()->recordLimit - block()->firstRecord, 1920);
    for (int k = 0; k < 1919; ++k) emitPatternInstances(run_.get(), &t, block(), kDiscAdd, 0);
    EXPECT_EQ(s->ringCount, 1u);
    emitPatternInstances(run_.get(), &t, block(), kDiscAdd, 0);
    EXPECT_EQ(s->ringCount, 2u);
}

// An entry over bands 3-5 of a 256-pixel image: firstBand 3 and endBand 6, and only those bands
// are claimed, the highest first.
TEST_F(InstanceTest, EntryBandRange) {
    startRun(Mapping{});
    Words w = placed(72.0f / 256.0f, 0.5f);  // pixels 48 .. 95
    w[4] = bits(48.0f / 256.0f);
    const std::vector<PatternInstance> r = emit(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x0, 48);
    EXPECT_EQ(r[0].x1, 95);
    ScatterScheduler* s = run_->scheduler;
    submitAllInstanceBlocks(run_.get());
    ASSERT_EQ(s->ringCount, 1u);
    EXPECT_EQ(s->ringEntries[0].firstBand, 3u);
    EXPECT_EQ(s->ringEntries[0].endBand, 6u);
    BandClaim claims[4] = {};
    enterCriticalSection(&s->schedulerLock);
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(claimBand(s, &claims[k]));
        EXPECT_EQ(claims[k].band, 5 - k);
    }
    EXPECT_FALSE(claimBand(s, &claims[3]));
    for (uint32_t k = 0; k < 3; ++k) releaseBand(s, &claims[k]);
    EXPECT_EQ(s->ringCount, 0u);
    leaveCriticalSection(&s->schedulerLock);
}

// A band of a later entry waits until the same band of every earlier entry has finished; bands
// that no earlier entry holds go at once. Entries retire from the head once fully claimed and
// finished, a later one's claims holding only itself.
TEST_F(InstanceTest, BandsOfLaterEntriesWaitForEarlierOnes) {
    startRun(Mapping{});
    ScatterScheduler* s = run_->scheduler;
    Words w = placed(72.0f / 256.0f, 0.5f);  // bands 3-5
    w[4] = bits(48.0f / 256.0f);
    emit(w);
    submitAllInstanceBlocks(run_.get());
    w = placed(96.0f / 256.0f, 0.5f);  // bands 4-7
    w[4] = bits(64.0f / 256.0f);
    emit(w);
    submitAllInstanceBlocks(run_.get());
    ASSERT_EQ(s->ringCount, 2u);
    const SplatRingEntry* a = &s->ringEntries[0];
    const SplatRingEntry* b = &s->ringEntries[1];

    enterCriticalSection(&s->schedulerLock);
    BandClaim ca[3] = {}, cb[4] = {};
    for (BandClaim& c : ca) ASSERT_TRUE(claimBand(s, &c));
    EXPECT_EQ(ca[2].entry, a);
    // B's bands 4 and 5 are held by A: 7 and 6 go, then nothing.
    ASSERT_TRUE(claimBand(s, &cb[0]));
    ASSERT_TRUE(claimBand(s, &cb[1]));
    EXPECT_EQ(cb[0].entry, b);
    EXPECT_EQ(cb[0].band, 7u);
    EXPECT_EQ(cb[1].band, 6u);
    EXPECT_FALSE(claimBand(s, &cb[2]));
    releaseBand(s, &ca[0]);  // A's band 5
    ASSERT_TRUE(claimBand(s, &cb[2]));
    EXPECT_EQ(cb[2].band, 5u);
    EXPECT_FALSE(claimBand(s, &cb[3]));
    releaseBand(s, &ca[2]);  // A's band 3: not one of B's
    EXPECT_FALSE(claimBand(s, &cb[3]));
    EXPECT_EQ(s->ringCount, 2u);  // A still splats band 4
    releaseBand(s, &ca[1]);
    EXPECT_EQ(s->ringCount, 1u);  // A retired
    ASSERT_TRUE(claimBand(s, &cb[3]));
    EXPECT_EQ(cb[3].band, 4u);
    EXPECT_EQ(cb[3].entry, b);
    for (BandClaim& c : cb) releaseBand(s, &c);
    EXPECT_EQ(s->ringCount, 0u);
    EXPECT_EQ(s->ringCursor, 0u);
    leaveCriticalSection(&s->schedulerLock);
}

// Copies that cannot meet the image cost nothing however many the window asks for: a window far
// to the right with 10^5 copies places nothing and leaves the budget whole. Copies that do meet it
// stop at the budget: a huge box over a tiny period ends after the records it allows.
TEST_F(InstanceTest, CopiesWithoutEnd) {
    setPatternWorkBudgetForTesting(0, 2000);
    Mapping far;
    far.window[0] = 1.0e6f;
    far.window[1] = 1.0e6f + 1.0f;
    far.wrapX = true;
    startRun(far);
    Words w = placed(0.5f, 0.5f);
    w[4] = bits(1.0e5f);
    EXPECT_TRUE(emit(w).empty());
    w[4] = bits(0.5f);
    w[12] = bits(1.0e6f + 0.5f);  // inside the window: one copy, outside the image
    EXPECT_TRUE(emit(w).empty());
    EXPECT_GE(recordsLeft(), 1990u);

    Mapping tiny;
    tiny.window[1] = 1.0f / 4096.0f;
    tiny.wrapX = true;
    startRun(tiny);
    w = placed(0.5f, 0.5f);
    w[4] = bits(1000.0f);
    const std::vector<PatternInstance> r = emit(w);
    EXPECT_GT(r.size(), 0u);
    EXPECT_LE(r.size(), 2000u);
    // The budget is spent: nothing more is placed in this run.
    EXPECT_TRUE(emit(placed(0.5f, 0.5f)).empty());
}

// Records alone do not bound the work of huge copies: a box of extent 1e30 over a wrapping window
// makes copies that each cover the whole 256 x 256 image. The run stops once the pixels its
// records cover reach the budget, here ten images' worth, far below the record budget.
TEST_F(InstanceTest, PixelBudgetStopsCopiesThatCoverTheImage) {
    setPatternWorkBudgetForTesting(0, 0, 10 * 256 * 256);
    Mapping wrapping;
    wrapping.wrapX = true;
    wrapping.wrapY = true;
    startRun(wrapping);
    Words w = placed(0.5f, 0.5f);
    w[4] = bits(1.0e30f);
    const std::vector<PatternInstance> r = emit(w);
    EXPECT_EQ(r.size(), 10u);
    EXPECT_TRUE(patternBudgetSpent(&run_->program));
    EXPECT_TRUE(emit(placed(0.5f, 0.5f)).empty());
}

// The image sources of a run: a one-channel source of a gray node is converted into L32f at its
// own size and its modes get blocks; an RGBA source is left out (no chain, no blocks); a listed
// node without an image gets a cleared 16 x 16 image.
TEST_F(InstanceTest, ImageSources) {
    ImageBuffer* gray = newClearedImage(handle(), 6, 5, uint32_t(PixelFormat::L16));
    ImageBuffer* colour = newClearedImage(handle(), 5, 5, uint32_t(PixelFormat::Rgba8));
    test_.node(0)->image = gray;
    test_.node(1)->image = colour;
    sources_ = {0, 1, 2};
    slotModes_ = {1u << 5, 1u << 5, 1u << 9};
    startRun(Mapping{});
    const ImageSourceSlot* slots = run_->imageSlots;
    ASSERT_NE(slots[0].chain[0], nullptr);
    EXPECT_EQ(slots[0].chain[0]->format, uint8_t(PixelFormat::L32f));
    EXPECT_EQ(slots[0].chain[0]->log2Width, 6u);
    EXPECT_EQ(slots[0].chain[0]->log2Height, 5u);
    EXPECT_EQ(slots[0].mipCount, 0u);  // no mipmapped mode
    EXPECT_NE(findInstanceBlock(run_.get(), imageQueueKind(0, 5), 0), nullptr);
    EXPECT_EQ(findInstanceBlock(run_.get(), imageQueueKind(0, 4), 0), nullptr);  // a mode not in use

    EXPECT_EQ(slots[1].chain[0], nullptr);
    EXPECT_EQ(findInstanceBlock(run_.get(), imageQueueKind(1, 5), 0), nullptr);

    ASSERT_NE(slots[2].chain[0], nullptr);
    EXPECT_EQ(slots[2].chain[0]->log2Width, 4u);
    EXPECT_TRUE(imageHasData(slots[2].chain[0]));
    EXPECT_NE(findInstanceBlock(run_.get(), imageQueueKind(2, 9), 0), nullptr);
    EXPECT_EQ(findInstanceBlock(run_.get(), imageQueueKind(3, 9), 0), nullptr);  // no such input
    endRun();
    test_.node(0)->image = nullptr;
    test_.node(1)->image = nullptr;
    dropImage(handle(), gray);
    dropImage(handle(), colour);
}

}  // namespace
}  // namespace velnorath
