// Image input nodes fed by JPEG streams and BC block streams, planned on a one-worker context:
// embedded resources of one and two streams and host JPEG images against a scalar model of the
// decoder fed with libjpeg's coefficients; gray and colour nodes of either kind of stream; nodes
// smaller than the decoder's least image; pictures placed over their power-of-two image; a table of
// malformed streams, each giving the fallback with no stale pixels and no sanitizer report; host
// block streams of every code (padded, in place, copied) against a block decoder written here;
// and every allocation failing in turn.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg_streams.h"
#include "graph/decoders/image_input_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/host_image_import.h"
#include "graph/planners/image_input_fixture.h"
#include "graph/planners/image_input_planning.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "support/bc_reference.h"
#include "support/counting_allocator.h"
#include "support/host_bytes.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using namespace test::formats;
using test::Bytes;
using test::HostBytes;
using test::hostRecord;
using test::ImageShape;
using test::ModelWrite;
using test::RowImage;

// ---- Observing queued tasks ----------------------------------------------------------------------

using QueuedTask = test::ImageInputTask;

// BC decode 0x050b-0x050f, import 0x0600-0x0603, conversion 0x0608, gray to RGBA 0x0708,
// grayscale 0x0800 and the resampling family up to the reductions. The JPEG task is not noted.
constexpr test::OpRange kObservedOps[] = {{0x050b, 5}, {0x0600, 4}, {0x0608}, {0x0708}, {0x0800}, {0x0f00, 0x1c}};

constexpr uint32_t kPlaceRgba8 = 0x0f02;

// ---- Host memory ---------------------------------------------------------------------------------

// A host JPEG stream without an end of its own is read up to 32 MiB from its start: such streams
// lie at the start of a zero-filled region of that size.
class JpegRegion {
public:
    explicit JpegRegion(const Bytes& stream) : data_(static_cast<uint8_t*>(std::calloc(kBytes, 1))) {
        if (data_ == nullptr) std::abort();
        std::memcpy(data_, stream.data(), std::min<uint64_t>(stream.size(), kBytes));
    }
    ~JpegRegion() { std::free(data_); }
    JpegRegion(const JpegRegion&) = delete;
    JpegRegion& operator=(const JpegRegion&) = delete;
    uint8_t* data() const { return data_; }

private:
    static constexpr uint64_t kBytes = uint64_t(32) << 20;
    uint8_t* data_;
};

// ---- Expected pixels -----------------------------------------------------------------------------

RowImage zeroImage(PixelFormat format, uint32_t log2Width, uint32_t log2Height) {
    return RowImage(ImageShape{format, log2Width, log2Height});
}

// The decoder's pixels for the stream over an image of the given shape that starts out as
// `background`, by the scalar model.
RowImage modelled(const Bytes& stream, ModelWrite write, const RowImage& background) {
    RowImage out;
    EXPECT_TRUE(test::modelJpegDecode(stream, write, background, &out));
    return out;
}

// A picture of pictureWidth x pictureHeight pixels in the top-left corner of `image`, stretched over
// an Rgba8 image of outWidth x outHeight by the placement's bilinear pass: output pixel (x, y)
// samples (x + 0.5) pw / ow - 0.5 and likewise in y; taps inside the image read it (the padding
// included), taps outside read the zero border.
RowImage placedReference(const RowImage& image, uint32_t pictureWidth, uint32_t pictureHeight, uint32_t log2OutWidth,
                         uint32_t log2OutHeight) {
    RowImage out(ImageShape{PixelFormat::Rgba8, log2OutWidth, log2OutHeight});
    auto texel = [&](int64_t x, int64_t y, uint32_t c) -> double {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0.0;
        return image.u8(uint32_t(x), uint32_t(y), c);
    };
    for (uint32_t y = 0; y < out.height(); ++y) {
        for (uint32_t x = 0; x < out.width(); ++x) {
            const double px = (x + 0.5) * pictureWidth / out.width() - 0.5;
            const double py = (y + 0.5) * pictureHeight / out.height() - 0.5;
            const int64_t x0 = int64_t(std::floor(px)), y0 = int64_t(std::floor(py));
            const double fx = px - double(x0), fy = py - double(y0);
            for (uint32_t c = 0; c < 4; ++c) {
                const double top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
                const double bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
                out.u8(x, y, c) = uint8_t(std::lround(top * (1 - fy) + bottom * fy));
            }
        }
    }
    return out;
}

// The placement kernel interpolates Rgba8 with 16-bit weights, truncating on the way.
constexpr uint32_t kPlacementTolerance = 2;

// Every sample within `tolerance` of the reference.
::testing::AssertionResult nearSamples(const RowImage& got, const RowImage& want, uint32_t tolerance) {
    if (!(got.shape() == want.shape())) return ::testing::AssertionFailure() << "shapes differ";
    for (uint64_t i = 0; i < got.sampleCount(); ++i) {
        const int64_t d = int64_t(got.sampleBits(i)) - int64_t(want.sampleBits(i));
        if (std::abs(d) > int64_t(tolerance)) {
            return ::testing::AssertionFailure() << test::describeSample(got, i) << ", want " << want.sampleBits(i)
                                                 << " (tolerance " << tolerance << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Floats within a few units in the last place: the conversion's own constant for 1/765 is not
// exactly the nearest float.
::testing::AssertionResult nearFloats(const RowImage& got, const RowImage& want) {
    if (!(got.shape() == want.shape())) return ::testing::AssertionFailure() << "shapes differ";
    const auto a = got.samples<float>(), b = want.samples<float>();
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > 1e-6f) {
            return ::testing::AssertionFailure() << test::describeSample(got, i) << ", want " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The gray 8-bit node's op 0x0800 with the weights 10923, 10923, 10922: each channel b spread to
// b x 257, scaled by its weight in 16-bit fixed point, the products summed with saturation.
RowImage meanGray(const RowImage& rgba) {
    RowImage out(ImageShape{PixelFormat::L16, rgba.shape().log2Width, rgba.shape().log2Height});
    const uint32_t weights[3] = {10923, 10923, 10922};
    for (uint32_t y = 0; y < rgba.height(); ++y) {
        for (uint32_t x = 0; x < rgba.width(); ++x) {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < 3; ++k)
                sum = std::min<uint32_t>(sum + ((rgba.u8(x, y, k) * 257u * weights[k]) >> 16), 65535);
            out.u16(x, y) = uint16_t(sum);
        }
    }
    return out;
}

// ---- BC blocks -----------------------------------------------------------------------------------

// The Rgba8 image of a stream of ceil(width / 4) x ceil(height / 4) blocks in an image of the log2
// sides, whose other blocks are all zero.
RowImage decodedBlocks(const uint8_t* stream, PixelFormat format, uint32_t width, uint32_t height, uint32_t log2Width,
                       uint32_t log2Height) {
    RowImage out(ImageShape{PixelFormat::Rgba8, log2Width, log2Height});
    const uint32_t blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
    const std::vector<uint8_t> zero(16, 0);
    for (uint32_t by = 0; by < out.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < out.width() / 4; ++bx) {
            const bool inside = bx < blocksWide && by < blocksHigh;
            const uint8_t* block =
                inside ? stream + (uint64_t(by) * blocksWide + bx) * test::bcBlockBytes(format) : zero.data();
            const test::BcBlockPixels pixels = test::referenceBcBlock(block, format);
            for (uint32_t k = 0; k < 16; ++k) {
                for (uint32_t c = 0; c < 4; ++c) out.u8(4 * bx + k % 4, 4 * by + k / 4, c) = pixels[k][c];
            }
        }
    }
    return out;
}

// Seeded blocks with every colour mode (c0 > c1, c0 = c1, c0 < c1) and channel mode (a0 > a1,
// a0 = a1, a0 < a1) forced in turn.
Bytes randomBlocks(PixelFormat format, uint64_t blocks, uint32_t seed) {
    const uint32_t size = test::bcBlockBytes(format);
    Bytes stream(blocks * size);
    std::mt19937 random(seed);
    for (uint8_t& b : stream) b = uint8_t(random());
    for (uint64_t i = 0; i < blocks; ++i) {
        uint8_t* p = stream.data() + i * size;
        test::forceEndpointOrders(p, format, [i] { return test::EndpointOrder(i % 3); });
    }
    return stream;
}

// ---- Fixture -------------------------------------------------------------------------------------

class ImageInputCodecTest : public test::ImageInputPlannerFixture {
protected:
    ImageInputCodecTest() : ImageInputPlannerFixture(kObservedOps) {}

    void SetUp() override {
        PlannerTest::SetUp();
        releases() = 0;
        velnorathContextSetCallback(context(), VelnorathInputImageReleaseCallbackSlot,
                                    reinterpret_cast<void*>(+[](VelnorathHandle*, uint64_t, uint32_t,
                                                                VelnorathInputImageRecord*) { ++releases(); }));
    }
    void TearDown() override {
        velnorathContextSetCallback(context(), VelnorathInputImageReleaseCallbackSlot, nullptr);
        handle()->budget.limitA = ~uint64_t(0);
        PlannerTest::TearDown();
    }
    static int& releases() {
        static int count = 0;
        return count;
    }

    // An embedded node reading the resource (length words and streams), held in an allocation that
    // ends with it.
    void setEmbeddedNode(uint8_t kind, uint8_t precision, uint8_t log2Width, uint8_t log2Height, const Bytes& resource,
                         uint32_t streamCount) {
        setHead(kind, precision, log2Width, log2Height);
        resource_ = std::make_unique<HostBytes>(resource);
        params_.imageInput.sourceFormat = kImageSourceJpeg;
        params_.imageInput.streamCount = streamCount;
        params_.imageInput.resource = resource_->data();
    }

    // Leaves a block of the image's size class in the handle's cache filled with 0xAB, so that a
    // node image that nobody writes shows.
    void dirtyCache(uint32_t log2Width, uint32_t log2Height, uint32_t format) {
        ImageBuffer* image = newImage(handle(), log2Width, log2Height, format);
        ASSERT_TRUE(image != nullptr && allocateImageData(handle(), image));
        std::memset(image->data, 0xAB, imageByteSize(image));
        dropImage(handle(), image);
    }

    std::unique_ptr<HostBytes> resource_;
};

// ---- Embedded JPEG streams -------------------------------------------------------------------------

Bytes colourStream(uint32_t width, uint32_t height, bool subsampled, uint32_t seed, int quality = 90) {
    return subsampled ? test::encodeJpeg420(width, height, quality, seed)
                      : test::encodeJpeg444(width, height, quality, seed);
}

// One stream into a node of its kind: the image of the node's size holds the frame's MCUs in its
// top-left corner and zeros elsewhere, and nothing follows the decode. A resource that declares two
// streams with a second length of 0 decodes like one stream, and the two length words move the
// stream.
TEST_F(ImageInputCodecTest, AnEmbeddedStreamDecodesIntoTheNodeImage) {
    struct Case {
        const char* name;
        bool colour;
        Bytes stream;
        uint8_t log2Width, log2Height;
    };
    const Case cases[] = {
        {"4:2:0 64 x 64", true, colourStream(64, 64, true, 1), 6, 6},
        {"4:4:4 40 x 24 in 64 x 32", true, colourStream(40, 24, false, 2), 6, 5},
        {"4:2:0 100 x 60 in 128 x 128", true, colourStream(100, 60, true, 3, 60), 7, 7},
        {"gray 64 x 48 in 64 x 64", false, test::encodeJpegGray(64, 48, 75, 4), 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelFormat format = c.colour ? PixelFormat::Rgba8 : PixelFormat::L16;
        const RowImage want = modelled(c.stream, c.colour ? ModelWrite::Colour : ModelWrite::GrayL16,
                                       zeroImage(format, c.log2Width, c.log2Height));
        for (const bool declareTwo : {false, true}) {
            SCOPED_TRACE(declareTwo ? "two streams, the second empty" : "one stream");
            const Bytes resource =
                declareTwo ? tools::encodeJpegResource(c.stream, Bytes{}) : tools::encodeJpegResource(c.stream);
            dirtyCache(c.log2Width, c.log2Height, uint32_t(format));
            setEmbeddedNode(c.colour ? KindImageInputColor : KindImageInputGray, 0, c.log2Width, c.log2Height, resource,
                            declareTwo ? 2 : 1);
            std::array<uint8_t, 3> shape{};
            EXPECT_TRUE(test::sameSamples(planPixels(&shape), want));
            EXPECT_EQ(shape, (std::array<uint8_t, 3>{c.log2Width, c.log2Height, uint8_t(format)}));
            EXPECT_TRUE(queued().empty());
            finish();
        }
    }
    EXPECT_EQ(recordsInUse(), 0u);
}

// A second stream of one component replaces only the alpha bytes of the first stream's pixels;
// over a gray first stream (an L16 image) it is refused, and the node shows its fallback (zero).
TEST_F(ImageInputCodecTest, TheSecondStreamGivesTheAlpha) {
    const Bytes colour = colourStream(48, 40, false, 5);
    const Bytes alpha = test::encodeJpegGray(48, 40, 85, 6);
    setEmbeddedNode(KindImageInputColor, 0, 6, 6, tools::encodeJpegResource(colour, alpha), 2);
    const RowImage decoded = modelled(colour, ModelWrite::Colour, zeroImage(PixelFormat::Rgba8, 6, 6));
    EXPECT_TRUE(test::sameSamples(planPixels(), modelled(alpha, ModelWrite::Alpha, decoded)));
    finish();

    const Bytes gray = test::encodeJpegGray(48, 40, 85, 7);
    dirtyCache(6, 6, uint32_t(PixelFormat::L16));
    setEmbeddedNode(KindImageInputGray, 0, 6, 6, tools::encodeJpegResource(gray, alpha), 2);
    EXPECT_TRUE(test::sameSamples(planPixels(), zeroImage(PixelFormat::L16, 6, 6)));
}

// A three-component stream for a gray 8-bit node becomes L16 by op 0x0800 with the weights 10923,
// 10923, 10922; for a gray float node L32f by op 0x0608, (R + G + B) / 765. A gray stream for a
// colour 8-bit node becomes Rgba8 by op 0x0708: (v >> 7) in R, G and B, alpha 255.
TEST_F(ImageInputCodecTest, StreamsMeetTheNodeFormat) {
    const Bytes colour = colourStream(64, 32, true, 8);
    const RowImage decoded = modelled(colour, ModelWrite::Colour, zeroImage(PixelFormat::Rgba8, 6, 5));
    setEmbeddedNode(KindImageInputGray, 0, 6, 5, tools::encodeJpegResource(colour), 1);
    EXPECT_TRUE(test::sameSamples(planPixels(), meanGray(decoded)));
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x0800}));
    EXPECT_EQ(std::vector<uint8_t>(queued()[0].params, queued()[0].params + 10),
              (std::vector<uint8_t>{0xAB, 0x2A, 0xAB, 0x2A, 0xAA, 0x2A, 0, 0, 0, 0}));
    finish();

    setEmbeddedNode(KindImageInputGray, 3, 6, 5, tools::encodeJpegResource(colour), 1);
    const RowImage floats = planPixels();
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x0608}));
    RowImage wantFloats(ImageShape{PixelFormat::L32f, 6, 5});
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t sum = decoded.u8(x, y, 0) + decoded.u8(x, y, 1) + decoded.u8(x, y, 2);
            wantFloats.f32(x, y) = float(sum) * (1.0f / 765.0f);
        }
    }
    EXPECT_TRUE(nearFloats(floats, wantFloats));
    finish();

    const Bytes gray = test::encodeJpegGray(32, 32, 90, 9);
    const RowImage grayDecoded = modelled(gray, ModelWrite::GrayL16, zeroImage(PixelFormat::L16, 5, 5));
    setEmbeddedNode(KindImageInputColor, 0, 5, 5, tools::encodeJpegResource(gray), 1);
    const RowImage widened = planPixels();
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x0708}));
    RowImage wantWidened(ImageShape{PixelFormat::Rgba8, 5, 5});
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            for (uint32_t k = 0; k < 3; ++k) wantWidened.u8(x, y, k) = uint8_t(grayDecoded.u16(x, y) >> 7);
            wantWidened.u8(x, y, 3) = 255;
        }
    }
    EXPECT_TRUE(test::sameSamples(widened, wantWidened));
}

// A node of 4 x 8 pixels: an 8 x 8 frame decodes into a 16 x 16 image (the decoder's least), zeros
// beside it, and the placement stretches the node's 4 x 8 pixels of it over the 16 x 16 node image
// (a = 4/16, d = 8/16).
TEST_F(ImageInputCodecTest, ASmallNodeDecodesIntoSixteenPixels) {
    const Bytes stream = colourStream(8, 8, false, 10);
    setEmbeddedNode(KindImageInputColor, 0, 2, 3, tools::encodeJpegResource(stream), 1);
    std::array<uint8_t, 3> shape{};
    const RowImage got = planPixels(&shape);
    EXPECT_EQ(shape, (std::array<uint8_t, 3>{4, 4, kRgba8}));
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{kPlaceRgba8}));
    EXPECT_EQ(queued()[0].inputShape, (std::array<uint8_t, 3>{4, 4, kRgba8}));
    ASSERT_TRUE(queued()[0].matrix.has_value());
    EXPECT_EQ(*queued()[0].matrix, (std::array<float, 8>{4.0f / 16, 0, 0, 0, 0, 8.0f / 16, 0, 0}));
    const RowImage decoded = modelled(stream, ModelWrite::Colour, zeroImage(PixelFormat::Rgba8, 4, 4));
    EXPECT_TRUE(nearSamples(got, placedReference(decoded, 4, 8, 4, 4), kPlacementTolerance));
}

// ---- Host JPEG streams -------------------------------------------------------------------------------

// A host JPEG (code 0x02) carries its size in its frame header: the import writes it into the
// record and decodes into an Rgba8 image in the engine's layout of that size rounded up; a gray
// stream into R, G and B with alpha 255. An APP1 thumbnail before the frame does not count. The
// release callback follows the decode.
TEST_F(ImageInputCodecTest, HostStreamsDecodeIntoRgba8) {
    struct Case {
        const char* name;
        Bytes stream;
        ModelWrite write;
        uint32_t width, height;
    };
    const Bytes main = colourStream(64, 48, false, 12);
    const Case cases[] = {
        {"4:2:0 256 x 128", colourStream(256, 128, true, 11), ModelWrite::Colour, 256, 128},
        {"gray 128 x 64", test::encodeJpegGray(128, 64, 80, 13), ModelWrite::GrayRgba8, 128, 64},
        {"thumbnail first", test::withThumbnail(main, test::encodeJpegGray(16, 16, 50, 14)), ModelWrite::Colour, 64,
         48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostBytes host(c.stream);
        VelnorathInputImageRecord record = hostRecord(host.data(), 0x02, 0, 0);
        ImageBuffer* imported = importHostImage(handle(), &record);
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.height, c.height);
        const uint32_t log2Width = std::max(4u, uint32_t(std::bit_width(c.width - 1)));
        const uint32_t log2Height = std::max(4u, uint32_t(std::bit_width(c.height - 1)));
        EXPECT_EQ(test::sizeAndFormatOf(imported),
                  (std::array<uint8_t, 3>{uint8_t(log2Width), uint8_t(log2Height), kRgba8}));
        finish();
        const RowImage want = modelled(c.stream, c.write, zeroImage(PixelFormat::Rgba8, log2Width, log2Height));
        EXPECT_TRUE(test::sameSamples(test::readRowImage(imported), want));
        dropImage(handle(), imported);

        if (c.width != (1u << log2Width) || c.height != (1u << log2Height)) continue;
        const VelnorathInputImageRecord node = hostRecord(host.data(), 0x02, 0, 0);
        setHostNode(KindImageInputColor, 0, uint8_t(log2Width), uint8_t(log2Height), &node);
        EXPECT_TRUE(test::sameSamples(planPixels(), want));
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(releases(), 1);
        releases() = 0;
        finish();
    }
}

// 1000 x 600 for a 1024 x 1024 node: decoded into a 1024 x 1024 image and placed over the node by
// one bilinear pass with a = 1000/1024 and d = 600/1024.
TEST_F(ImageInputCodecTest, AHostPictureIsPlacedOverTheNode) {
    const Bytes stream = colourStream(1000, 600, true, 15, 85);
    const HostBytes host(stream);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x02, 0, 0);
    setHostNode(KindImageInputColor, 0, 10, 10, &record);
    const RowImage got = planPixels();
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{kPlaceRgba8}));
    ASSERT_TRUE(queued()[0].matrix.has_value());
    EXPECT_EQ(*queued()[0].matrix, (std::array<float, 8>{1000.0f / 1024, 0, 0, 0, 0, 600.0f / 1024, 0, 0}));
    const RowImage decoded = modelled(stream, ModelWrite::Colour, zeroImage(PixelFormat::Rgba8, 10, 10));
    EXPECT_TRUE(nearSamples(got, placedReference(decoded, 1000, 600, 10, 10), kPlacementTolerance));
    EXPECT_EQ(releases(), 1);
}

// ---- Malformed streams -------------------------------------------------------------------------------

// A stream with one byte changed.
Bytes patched(Bytes stream, size_t at, uint8_t value) {
    if (at < stream.size()) stream[at] = value;
    return stream;
}
// The offset of the byte `into` bytes past the 0xFF of the first segment with the marker.
size_t segmentByte(const Bytes& stream, uint8_t marker, size_t into) {
    return test::findSegment(stream, marker) + into;
}

// A frame header declaring width x height.
Bytes withFrameSize(Bytes stream, uint32_t width, uint32_t height) {
    const size_t sof = test::findSegment(stream, 0xC0);
    stream[sof + 5] = uint8_t(height >> 8), stream[sof + 6] = uint8_t(height);
    stream[sof + 7] = uint8_t(width >> 8), stream[sof + 8] = uint8_t(width);
    return stream;
}

struct MalformedCase {
    std::string name;
    Bytes stream;
    bool embeddedRefused;  // false: an embedded stream of known length decodes (some of) it
};

std::vector<MalformedCase> malformedCases() {
    const Bytes colour = colourStream(64, 64, true, 20);
    const Bytes gray = test::encodeJpegGray(64, 64, 90, 21);
    const size_t sos = test::findSegment(colour, 0xDA);
    std::vector<MalformedCase> cases = {
        {"not a JPEG", Bytes(64, 0x5A), true},
        {"cut in the tables", Bytes(colour.begin(), colour.begin() + segmentByte(colour, 0xDB, 30)), true},
        {"cut in the scan", Bytes(colour.begin(), colour.begin() + sos + 200), false},
        // Three codes of length 1 over-subscribe the first DHT; class 2; destination 5.
        {"DHT over-subscribed", patched(colour, segmentByte(colour, 0xC4, 5), 3), true},
        {"DHT class 2", patched(colour, segmentByte(colour, 0xC4, 4), 0x20), true},
        {"DHT destination 5", patched(colour, segmentByte(colour, 0xC4, 4), 0x05), true},
        {"DQT of 16-bit values", patched(colour, segmentByte(colour, 0xDB, 4), 0x10), true},
        {"DQT length past the stream", patched(colour, segmentByte(colour, 0xDB, 2), 0xF0), true},
        // The gray stream defines DC and AC table 0 only; its scan names DC table 1.
        {"SOS names an undefined table", patched(gray, segmentByte(gray, 0xDA, 6), 0x10), true},
        {"SOS of two components", patched(colour, segmentByte(colour, 0xDA, 4), 2), true},
        {"frame of 12-bit samples", patched(colour, segmentByte(colour, 0xC0, 4), 12), true},
        {"frame of 65535 x 65535", withFrameSize(colour, 65535, 65535), true},
        {"frame of width 0", withFrameSize(colour, 0, 64), true},
    };
    test::JpegEncodeOptions progressive;
    progressive.progressive = true;
    cases.push_back({"progressive", test::encodeJpeg(progressive), true});
    test::JpegEncodeOptions arithmetic;
    arithmetic.arithmetic = true;
    cases.push_back({"arithmetic coding", test::encodeJpeg(arithmetic), true});
    return cases;
}

// Each malformed stream as an embedded resource (of its exact length, in an allocation that ends
// with it) and as a host JPEG (at the start of the 32 MiB the engine may read): refused, it gives
// the fallback (zero for an embedded node), and a node image from the cache never shows what it
// held before. A stream cut in its scan decodes when its length is known, the missing bits as
// zeros; a host stream has no end then and is refused. AddressSanitizer watches every read.
TEST_F(ImageInputCodecTest, MalformedStreamsGiveTheFallback) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        dirtyCache(6, 6, uint32_t(PixelFormat::Rgba8));
        dirtyCache(6, 6, uint32_t(PixelFormat::L16));
        setEmbeddedNode(KindImageInputColor, 0, 6, 6, tools::encodeJpegResource(c.stream), 1);
        const RowImage got = planPixels();
        ASSERT_TRUE(got.present());
        if (c.embeddedRefused) {
            EXPECT_TRUE(test::sameSamples(got, zeroImage(PixelFormat::Rgba8, 6, 6)));
        } else {
            for (uint64_t i = 0; i < got.sampleCount(); i += 4) {
                ASSERT_FALSE(got.sampleBits(i) == 0xAB && got.sampleBits(i + 1) == 0xAB &&
                             got.sampleBits(i + 2) == 0xAB && got.sampleBits(i + 3) == 0xAB)
                    << test::describeSample(got, i);
            }
        }
        finish();

        const JpegRegion host(c.stream);
        const VelnorathInputImageRecord record = hostRecord(host.data(), 0x02, 0, 0);
        releases() = 0;
        setHostNode(KindImageInputColor, 0, 6, 6, &record, {0.0f, 1.0f, 0.0f, 1.0f});
        const RowImage fallback = planPixels();
        ASSERT_TRUE(fallback.present());
        for (uint64_t i = 0; i < fallback.sampleCount(); ++i) {
            ASSERT_EQ(fallback.sampleBits(i), i % 2 == 0 ? 0u : 255u) << test::describeSample(fallback, i);
        }
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(releases(), 1);
        finish();
    }
    EXPECT_EQ(recordsInUse(), 0u);
}

// A host frame whose rounded-up image exceeds memory limit A is refused before any pixel memory is
// taken: 3000 x 2000 needs 4096 x 2048 x 4 = 32 MiB.
TEST_F(ImageInputCodecTest, AHostFrameBeyondTheMemoryLimitIsRefused) {
    const Bytes stream = withFrameSize(colourStream(64, 64, true, 22), 3000, 2000);
    const HostBytes host(stream);
    VelnorathInputImageRecord record = hostRecord(host.data(), 0x02, 0, 0);
    handle()->budget.limitA = (uint64_t(32) << 20) - 1;
    EXPECT_EQ(importHostImage(handle(), &record), nullptr);
    EXPECT_EQ(record.width, 3000u);
    handle()->budget.limitA = uint64_t(32) << 20;
    ImageBuffer* image = importHostImage(handle(), &record);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(test::sizeAndFormatOf(image), (std::array<uint8_t, 3>{12, 11, kRgba8}));
    finish();
    dropImage(handle(), image);
}

// ---- Host block streams --------------------------------------------------------------------------------

struct BlockCode {
    uint8_t code;
    PixelFormat format;
    uint32_t decodeOp;
};
constexpr BlockCode kBlockCodes[] = {
    {0x01, PixelFormat::Bc1, 0x050b}, {0x05, PixelFormat::Bc2, 0x050c}, {0x09, PixelFormat::Bc2, 0x050c},
    {0x0D, PixelFormat::Bc3, 0x050d}, {0x11, PixelFormat::Bc3, 0x050d}, {0x19, PixelFormat::Bc4, 0x050e},
    {0x15, PixelFormat::Bc5, 0x050f},
};

// 10 x 10 pixels of every block code, from a host buffer of exactly ceil(10/4) x ceil(10/4) blocks:
// a 16 x 16 block image, cleared, whose first three blocks of its first three block rows are the
// host's; decoded into Rgba8 and placed over a 16 x 16 node (a = d = 10/16).
TEST_F(ImageInputCodecTest, BlockStreamsOfEveryCodeAtTenByTen) {
    uint32_t seed = 30;
    for (const BlockCode& c : kBlockCodes) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << uint32_t(c.code));
        const uint32_t size = test::bcBlockBytes(c.format);
        const Bytes stream = randomBlocks(c.format, 9, seed++);
        const HostBytes host(stream);
        VelnorathInputImageRecord record = hostRecord(host.data(), c.code, 10, 10);

        ImageBuffer* imported = importHostImage(handle(), &record);
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(test::sizeAndFormatOf(imported),
                  (std::array<uint8_t, 3>{4, 4, uint8_t(uint32_t(c.format) | HostLayoutFlag)}));
        Bytes want(4 * 4 * size, 0);
        for (uint32_t row = 0; row < 3; ++row) std::memcpy(&want[row * 4 * size], &stream[row * 3 * size], 3 * size);
        EXPECT_EQ(Bytes(imported->data, imported->data + imageByteSize(imported)), want);
        dropImage(handle(), imported);

        setHostNode(KindImageInputColor, 0, 4, 4, &record);
        const RowImage got = planPixels();
        ASSERT_EQ(opCodes(), (std::vector<uint32_t>{c.decodeOp, kPlaceRgba8}));
        EXPECT_EQ(*queued()[1].matrix, (std::array<float, 8>{10.0f / 16, 0, 0, 0, 0, 10.0f / 16, 0, 0}));
        const RowImage decoded = decodedBlocks(stream.data(), c.format, 10, 10, 4, 4);
        EXPECT_TRUE(nearSamples(got, placedReference(decoded, 10, 10, 4, 4), kPlacementTolerance));
        finish();
    }
}

// A 64-byte aligned 512 x 512 stream is decoded straight from the host's memory, an unaligned one
// from a copy; either way the decoded image is the node's, bit for bit.
TEST_F(ImageInputCodecTest, AlignedBlockStreamsAreTakenInPlace) {
    uint32_t seed = 40;
    for (const BlockCode& c : {kBlockCodes[0], kBlockCodes[3], kBlockCodes[6]}) {
        for (const uint32_t offset : {0u, 8u}) {
            SCOPED_TRACE(testing::Message()
                         << "code 0x" << std::hex << uint32_t(c.code) << std::dec << " offset " << offset);
            const Bytes stream = randomBlocks(c.format, 128 * 128, seed++);
            const HostBytes host(stream, offset);
            const VelnorathInputImageRecord record = hostRecord(host.data(), c.code, 512, 512);
            setHostNode(KindImageInputColor, 0, 9, 9, &record);
            EXPECT_TRUE(test::sameSamples(planPixels(), decodedBlocks(stream.data(), c.format, 512, 512, 9, 9)));
            ASSERT_EQ(opCodes(), (std::vector<uint32_t>{c.decodeOp}));
            EXPECT_EQ(queued()[0].inputData == host.data(), offset == 0);
            finish();
        }
    }
}

// 1000 x 600 Bc1 for a 1024 x 1024 node: 250 x 150 blocks copied into a cleared 1024 x 1024 block
// image, decoded, and placed with a = 1000/1024 and d = 600/1024.
TEST_F(ImageInputCodecTest, APaddedBlockPictureIsPlacedOverTheNode) {
    const Bytes stream = randomBlocks(PixelFormat::Bc1, 250 * 150, 50);
    const HostBytes host(stream);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x01, 1000, 600);
    setHostNode(KindImageInputColor, 0, 10, 10, &record);
    const RowImage got = planPixels();
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x050b, kPlaceRgba8}));
    EXPECT_EQ(queued()[0].inputShape, (std::array<uint8_t, 3>{10, 10, uint8_t(0x08 | HostLayoutFlag)}));
    EXPECT_EQ(*queued()[1].matrix, (std::array<float, 8>{1000.0f / 1024, 0, 0, 0, 0, 600.0f / 1024, 0, 0}));
    const RowImage decoded = decodedBlocks(stream.data(), PixelFormat::Bc1, 1000, 600, 10, 10);
    EXPECT_TRUE(nearSamples(got, placedReference(decoded, 1000, 600, 10, 10), kPlacementTolerance));
}

// Bc2 colour halves with c0 <= c1 decode in three-colour mode whatever their explicit alpha: index 2
// the rounded-up midpoint (or, for equal endpoints, the endpoint colour) and index 3 transparent
// black. Rows of a 16 x 16 picture cycle through the indices 0-3 in each block.
TEST_F(ImageInputCodecTest, BcTwoHalvesWithColourZeroNotAboveColourOneAreThreeColour) {
    // Block 0: c0 = black < c1 = white; block 1: c0 = c1 = red. Alpha 15 everywhere; every pixel row
    // holds the indices 0, 1, 2, 3.
    const uint8_t indices[4] = {0xE4, 0xE4, 0xE4, 0xE4};
    Bytes blocks(2 * 16, 0xFF);
    const uint16_t endpoints[2][2] = {{0x0000, 0xFFFF}, {0xF800, 0xF800}};
    for (uint32_t b = 0; b < 2; ++b) {
        uint8_t* colour = blocks.data() + 16 * b + 8;
        colour[0] = uint8_t(endpoints[b][0]), colour[1] = uint8_t(endpoints[b][0] >> 8);
        colour[2] = uint8_t(endpoints[b][1]), colour[3] = uint8_t(endpoints[b][1] >> 8);
        std::memcpy(colour + 4, indices, 4);
    }
    Bytes stream;
    for (uint32_t i = 0; i < 16; ++i)
        stream.insert(stream.end(), blocks.begin() + 16 * (i % 2), blocks.begin() + 16 * (i % 2 + 1));
    const HostBytes host(stream);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x05, 16, 16);
    setHostNode(KindImageInputColor, 0, 4, 4, &record);
    const RowImage got = planPixels();
    const test::BcPixel palettes[2][4] = {{{0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 0}},
                                          {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}}};
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t block = (x / 4 + y / 4 * 4) % 2;
            const test::BcPixel want = palettes[block][x % 4];
            for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(got.u8(x, y, c), want[c]) << x << ", " << y << " c" << c;
        }
    }
}

// A Bc4 stream for a gray 8-bit node: decoded into Rgba8 (v, v, v, 255), then made gray by op 0x0800.
TEST_F(ImageInputCodecTest, ABlockPictureMeetsAGrayNode) {
    const Bytes stream = randomBlocks(PixelFormat::Bc4, 8 * 4, 60);
    const HostBytes host(stream);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x19, 32, 16);
    setHostNode(KindImageInputGray, 0, 5, 4, &record);
    const RowImage got = planPixels();
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x050e, 0x0800}));
    EXPECT_TRUE(test::sameSamples(got, meanGray(decodedBlocks(stream.data(), PixelFormat::Bc4, 32, 16, 5, 4))));
}

// ---- Allocation failures -------------------------------------------------------------------------------

// Every allocation failing in turn, for an embedded JPEG, a host JPEG and a host Bc1 stream, each
// placed: the node is the picture or its fallback colour (or, when not even that had memory, an image
// without pixels), a host node's release callback is called once every time, and nothing is left.
TEST(ImageInputCodecAllocationTest, EveryAllocationFailingInTurn) {
    const Bytes jpeg = test::encodeJpeg420(40, 20, 90, 70);
    const Bytes resource = tools::encodeJpegResource(jpeg, test::encodeJpegGray(40, 20, 90, 71));
    const Bytes blocks = randomBlocks(PixelFormat::Bc1, 10 * 5, 72);
    const HostBytes jpegHost(jpeg), blockHost(blocks, 4);
    const VelnorathInputImageRecord jpegRecord = hostRecord(jpegHost.data(), 0x02, 0, 0);
    const VelnorathInputImageRecord blockRecord = hostRecord(blockHost.data(), 0x01, 40, 20);
    static int releases = 0;
    auto release = [](VelnorathHandle*, uint64_t, uint32_t, VelnorathInputImageRecord*) { ++releases; };

    struct Source {
        const char* name;
        const VelnorathInputImageRecord* record;  // null: the embedded resource
    };
    for (const Source& source :
         {Source{"embedded JPEG", nullptr}, Source{"host JPEG", &jpegRecord}, Source{"host Bc1", &blockRecord}}) {
        SCOPED_TRACE(source.name);
        std::vector<uint8_t> picture;
        uint32_t fallbacks = 0;
        for (uint64_t failAt = 0;; ++failAt) {
            SCOPED_TRACE(failAt);
            test::TestHandle test(test::TestHandleOptions{.coreCount = 1, .countingAllocator = true});
            ASSERT_TRUE(test.valid());
            velnorathContextSetCallback(test.context(), VelnorathInputImageReleaseCallbackSlot,
                                        reinterpret_cast<void*>(+release));
            test::CountingAllocator& allocator = test::CountingAllocator::instance();
            const uint64_t before = allocator.allocations();
            allocator.failAllocation(failAt == 0 ? 0 : before + failAt);
            releases = 0;

            NodeParams params{};
            params.head.kind = KindImageInputColor;
            params.head.log2Size = 0x65;
            if (source.record != nullptr) {
                params.imageInput.fromValues = 1;
                params.imageInput.hostImage = reinterpret_cast<const uint8_t*>(source.record);
                params.imageInput.fallbackColor[2] = 1.0f;
            } else {
                params.head.log2Size = 0x54;  // 32 x 16: the 40 x 20 frame wraps round it
                params.imageInput.sourceFormat = kImageSourceJpeg;
                params.imageInput.streamCount = 2;
                params.imageInput.resource = resource.data();
            }
            NodeEvaluation e{};
            e.params = &params;
            ImageBuffer* image = planImageInput(test.context(), test.handle(), &e);
            test.finishKernels();
            EXPECT_EQ(releases, source.record != nullptr ? 1 : 0);
            const uint64_t used = allocator.allocations() - before;
            allocator.failAllocation(0);
            if (image != nullptr && imageHasData(image)) {
                const std::vector<uint8_t> bytes(image->data, image->data + imageByteSize(image));
                if (failAt == 0) {
                    picture = bytes;
                } else if (bytes != picture) {
                    const uint8_t blue = source.record != nullptr ? 0xFF : 0x00;
                    for (uint64_t i = 0; i < bytes.size(); ++i) {
                        ASSERT_EQ(bytes[i], i % 4 == 2 ? blue : 0x00)
                            << "neither the picture nor the fallback at " << i;
                    }
                    ++fallbacks;
                }
            }
            dropImage(test.handle(), image);
            if (failAt != 0 && failAt > used) break;
        }
        EXPECT_GT(fallbacks, 0u);
    }
}

}  // namespace
}  // namespace velnorath
