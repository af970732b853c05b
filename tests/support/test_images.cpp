/*
 * Moves pixels between plain row order and the engine's tiled images, and generates, rearranges
 * and compares them for tests. A RowImage holds the samples in reading order; writeRowImage and
 * readRowImage place them by tiledPixelIndex, or copy the bytes straight where the engine stores
 * them as they are. A TestImage owns an engine image, taken from a handle's pool or from the heap,
 * and gives it back the same way. Misuse, such as rows of another shape than the image, ends the
 * process with a message instead of failing a test assertion.
 */
#include "support/test_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>

#include "engine/handle.h"
#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/memory_poison.h"
#include "runtime/node_buffers.h"

namespace velnorath::test {
namespace {

[[noreturn]] void benchFailure(const char* what) {
    std::fprintf(stderr, "test images: %s\n", what);
    std::abort();
}

uint32_t bytesPerPixel(PixelFormat format) { return channelCount(format) * channelBytes(format); }

// Images whose bytes are stored as they are: plain host rows, block streams, scratch blocks.
bool storedVerbatim(const ImageShape& shape) {
    // A tile is 16 pixels on a side, so an image with a side of 8 (log2 of 3) cannot hold one and
    // has no tiled order.
    return shape.hostLayout || !hasPixelSamples(shape.format) || shape.log2Width < 4 || shape.log2Height < 4;
}

uint64_t byteSizeOf(const ImageShape& shape) {
    // The record serves only to ask the engine for the size; it gets no pixel memory.
    ImageBuffer record;
    initImageBuffer(&record, shape.log2Width, shape.log2Height, shape.formatByte());
    return imageByteSize(&record);
}

bool isHalfFormat(PixelFormat format) { return format == PixelFormat::L16f || format == PixelFormat::Rgba16f; }
bool isFloat32Format(PixelFormat format) { return format == PixelFormat::L32f || format == PixelFormat::Rgba32f; }

// Half floats decoded here for messages only, independently of the engine's converter.
double halfValue(uint32_t h) {
    // The three fields are the sign, 5 bits of exponent and 10 of mantissa. An exponent of 31
    // means infinity or NaN, and 0 means a denormal without the implied leading bit, so 0x0001 is
    // 2^-24.
    const double sign = (h & 0x8000) != 0 ? -1.0 : 1.0;
    const uint32_t exponent = (h >> 10) & 31;
    const uint32_t mantissa = h & 0x3FF;
    if (exponent == 31) return mantissa != 0 ? NAN : sign * INFINITY;
    if (exponent == 0) return sign * std::ldexp(double(mantissa), -24);
    // The implied bit makes the mantissa 1024 to 2047, hence 25 and not 15 as the bias: 0x3C00 has
    // exponent 15 and gives 1024 * 2^-10 = 1.
    return sign * std::ldexp(double(mantissa | 0x400), int(exponent) - 25);
}

float floatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::string valueText(PixelFormat format, uint32_t bits) {
    char text[64];
    if (isFloat32Format(format)) {
        // Nine digits tell any two finite floats apart. The bits are printed as well because NaNs
        // with different payloads read the same as text.
        std::snprintf(text, sizeof(text), "%.9g (0x%08x)", double(floatOfBits(bits)), bits);
    } else if (isHalfFormat(format)) {
        std::snprintf(text, sizeof(text), "0x%04x (%.6g)", bits, halfValue(bits));
    } else {
        std::snprintf(text, sizeof(text), "%u", bits);
    }
    return text;
}

}  // namespace

uint8_t* imageTile(const ImageBuffer* image, uint32_t tileX, uint32_t tileY) {
    // A row of tiles holds 16 rows of pixels and a tile 256 pixels. In an image 64 wide, tile (1,
    // 2) starts at pixel 2 * 1024 + 256 = 2304.
    const uint64_t pixel = (uint64_t(tileY) << (image->log2Width + 4)) + (uint64_t(tileX) << 8);
    // Goes through bits, so that formats of less than a byte per pixel work too. At 16 bits per
    // pixel (log2 of 4), pixel 2304 is byte 4608.
    return image->data + ((pixel << formatBitsLog2(image->format)) >> 3);
}

ImageShape shapeOf(const ImageBuffer* image) {
    return {pixelFormatOf(image->format), image->log2Width, image->log2Height, isHostLayout(image->format)};
}

// ---- RowImage ------------------------------------------------------------------------------------

RowImage::RowImage(const ImageShape& shape) : shape_(shape) {
    // Formats with samples are sized from their rows; the others have no pixels to count, so they
    // take the engine's own byte size.
    const uint64_t bytes = hasPixelSamples(shape.format)
                               ? uint64_t(shape.width()) * shape.height() * bytesPerPixel(shape.format)
                               : byteSizeOf(shape);
    bytes_.assign(bytes, 0);
}

void RowImage::checkType(size_t bytes) const {
    // Compares sizes alone: a 16-bit integer type passes for a half-float format, which is how its
    // bits can be read.
    if (bytes != channelBytes(shape_.format)) benchFailure("sample type does not match the image's format");
}

// ---- Engine images -------------------------------------------------------------------------------

void writeRowImage(ImageBuffer* image, const RowImage& rows) {
    const ImageShape shape = shapeOf(image);
    // The shape includes the host-layout flag, so rows made for a host image are refused by an
    // engine image of the same size and format.
    if (!(rows.shape() == shape)) benchFailure("writeRowImage: the rows have another shape than the image");
    if (storedVerbatim(shape)) {
        // The two sizes are computed separately and may differ, so the smaller one bounds both the
        // read and the write.
        std::memcpy(image->data, rows.bytes().data(), std::min<uint64_t>(rows.bytes().size(), imageByteSize(image)));
        return;
    }
    const uint32_t pixelBytes = bytesPerPixel(shape.format);
    const uint8_t* source = rows.bytes().data();
    // The source advances pixel by pixel in reading order while the target position jumps with the
    // tiling. Whole pixels are copied, so the channels keep their order.
    for (uint32_t y = 0; y < shape.height(); ++y) {
        for (uint32_t x = 0; x < shape.width(); ++x, source += pixelBytes) {
            std::memcpy(image->data + uint64_t(tiledPixelIndex(x, y, shape.log2Width)) * pixelBytes, source,
                        pixelBytes);
        }
    }
}

RowImage readRowImage(const ImageBuffer* image) {
    const ImageShape shape = shapeOf(image);
    RowImage rows(shape);
    if (image->data == nullptr) benchFailure("readRowImage: the image has no pixel memory");
    if (storedVerbatim(shape)) {
        // The mirror of the copy in writeRowImage; should the engine's image be the smaller, the
        // remaining rows keep the zeros they were made with.
        std::memcpy(rows.bytes().data(), image->data, std::min<uint64_t>(rows.bytes().size(), imageByteSize(image)));
        return rows;
    }
    const uint32_t pixelBytes = bytesPerPixel(shape.format);
    uint8_t* target = rows.bytes().data();
    for (uint32_t y = 0; y < shape.height(); ++y) {
        for (uint32_t x = 0; x < shape.width(); ++x, target += pixelBytes) {
            std::memcpy(target, image->data + uint64_t(tiledPixelIndex(x, y, shape.log2Width)) * pixelBytes,
                        pixelBytes);
        }
    }
    return rows;
}

// Uses the runtime's own poisoning when that is switched on and a fixed byte otherwise, so a test
// that looks for untouched bytes must allow for both.
void fillCanary(void* block, uint64_t bytes) {
    if (memoryPoisonSet()) {
        poisonMemory(block, bytes);
    } else {
        std::memset(block, kCanaryByte, bytes);
    }
}

void fillCanary(ImageBuffer* image) { fillCanary(image->data, imageByteSize(image)); }

TestImage::TestImage(VelnorathHandle* handle, const RowImage& rows) : handle_(handle) {
    allocate(rows.shape());
    writeRowImage(image_, rows);
}

TestImage::TestImage(VelnorathHandle* handle, const ImageShape& shape) : handle_(handle) {
    allocate(shape);
    // Memory starts out marked instead of zeroed, so that pixels a kernel leaves out do not pass
    // for black ones.
    fillCanary(image_);
}

TestImage::TestImage(const RowImage& rows) {
    allocate(rows.shape());
    writeRowImage(image_, rows);
}

TestImage::~TestImage() { release(); }

// The source is left without an image, which makes its destructor do nothing. It keeps its handle
// pointer.
TestImage::TestImage(TestImage&& other) noexcept
    : handle_(other.handle_), image_(std::exchange(other.image_, nullptr)) {}

TestImage& TestImage::operator=(TestImage&& other) noexcept {
    // Without this check a move onto itself would release the image and then keep nothing.
    if (this != &other) {
        // Must come before handle_ changes, because release uses handle_ to decide where the old
        // image goes back to.
        release();
        handle_ = other.handle_;
        image_ = std::exchange(other.image_, nullptr);
    }
    return *this;
}

// With a handle, the record comes from the context's pool and the pixels from the handle's
// allocation; without one, both come from the heap. release makes the same choice by handle_, so
// that pointer must not change while an image is held.
void TestImage::allocate(const ImageShape& shape) {
    if (shape.format == PixelFormat::NoFormat) benchFailure("TestImage: an image needs a format");
    if (handle_ != nullptr) {
        Context* context = handle_->context;
        image_ = newImageBuffer(&context->imageRecordPool, context, uint8_t(shape.log2Width), uint8_t(shape.log2Height),
                                shape.formatByte());
        if (image_ == nullptr || !allocateImageData(handle_, image_))
            benchFailure("TestImage: no memory for the image");
        return;
    }
    image_ = new ImageBuffer;
    initImageBuffer(image_, shape.log2Width, shape.log2Height, shape.formatByte());
    // At least one byte is requested, so that an image of size zero does not depend on how an
    // empty request is answered. The block must go back through alignedFree.
    image_->data = static_cast<uint8_t*>(alignedAlloc(size_t(std::max<uint64_t>(imageByteSize(image_), 1)), 64));
    if (image_->data == nullptr) benchFailure("TestImage: no memory for the image");
}

void TestImage::release() {
    if (image_ == nullptr) return;
    if (handle_ != nullptr) {
        releaseImageBuffer(&handle_->context->imageRecordPool, handle_, image_);
    } else {
        alignedFree(image_->data);
        delete image_;
    }
    // Cleared so that a second call, such as the destructor's after a move assignment, finds
    // nothing to free.
    image_ = nullptr;
}

// ---- Random images -------------------------------------------------------------------------------

RowImage transposed(const RowImage& in) {
    // Width and height change places, so a 64 x 32 image becomes 32 x 64. The host-layout flag is
    // not carried over and takes its default.
    RowImage out({in.format(), in.shape().log2Height, in.shape().log2Width});
    const uint64_t pixelBytes = uint64_t(in.channels()) * channelBytes(in.format());
    for (uint32_t y = 0; y < out.height(); ++y) {
        for (uint32_t x = 0; x < out.width(); ++x) {
            // Pixel (x, y) of the result is pixel (y, x) of the input, copied whole so that its
            // channels stay in order.
            std::memcpy(&out.bytes()[(uint64_t(y) * out.width() + x) * pixelBytes],
                        &in.bytes()[(uint64_t(x) * in.width() + y) * pixelBytes], pixelBytes);
        }
    }
    return out;
}

// Copies 2^log2Rows whole rows: firstRow 16 with log2Rows 4 takes rows 16 to 31. The range must
// lie within the image, as nothing here checks it.
RowImage rowsOf(const RowImage& image, uint32_t firstRow, uint32_t log2Rows) {
    RowImage band(ImageShape{image.format(), image.shape().log2Width, log2Rows});
    const uint64_t rowBytes = image.bytes().size() / image.height();
    std::copy_n(image.bytes().begin() + firstRow * rowBytes, band.bytes().size(), band.bytes().begin());
    return band;
}

std::vector<uint32_t> edgeValues(const ImageShape& shape, const RandomOptions& options) {
    switch (shape.format) {
        case PixelFormat::L8:
        case PixelFormat::Rgba8:
            return {0, 1, 127, 128, 254, 255};
        case PixelFormat::L16:
            // Engine L16 samples run from 0 to 32767, so the edges sit at the ends and the middle
            // of that range. Larger values are added only when the options ask for them.
            if (!shape.hostLayout) {
                std::vector<uint32_t> values{0, 1, 16383, 16384, 32766, 32767};
                if (options.l16OutOfRange) values.insert(values.end(), {32768, 49152, 65535});
                return values;
            }
            // Host L16 uses all 16 bits and so shares the list of Rgba16.
            [[fallthrough]];
        case PixelFormat::Rgba16:
            return {0, 1, 32767, 32768, 65534, 65535};
        case PixelFormat::L16f:
        case PixelFormat::Rgba16f: {
            // 0, -0, 1, -1, 0.5, denormals, the smallest normal, +-65504.
            std::vector<uint32_t> values{0x0000, 0x8000, 0x3C00, 0xBC00, 0x3800, 0x0001,
                                         0x03FF, 0x8001, 0x0400, 0x7BFF, 0xFBFF};
            // +-inf, quiet NaNs of both signs, a signalling NaN.
            if (options.nonFinite) values.insert(values.end(), {0x7C00, 0xFC00, 0x7E00, 0xFE00, 0x7D00});
            return values;
        }
        case PixelFormat::L32f:
        case PixelFormat::Rgba32f: {
            // 0, -0, 1, -1, 0.5, 1 - ulp, 1 + ulp, 2, denormals, the smallest normal, +-FLT_MAX, 1e30.
            std::vector<uint32_t> values{0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000,
                                         0x3F7FFFFF, 0x3F800001, 0x40000000, 0x00000001, 0x007FFFFF,
                                         0x80000001, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7149F2CA};
            // +-inf, quiet NaNs of both signs, one with a payload, a signalling NaN.
            if (options.nonFinite) {
                values.insert(values.end(), {0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC12345, 0x7F800001});
            }
            return values;
        }
        default:
            return {0x00, 0xFF};
    }
}

RowImage randomTable(const ImageShape& shape, uint32_t seed) {
    RowImage table(shape);
    std::mt19937 random(seed);
    // Engine tables of L16 stay within 15 bits. A format that is neither L16 nor Rgba8 is filled
    // as 32-bit floats and must have samples of that type.
    if (shape.format == PixelFormat::L16) {
        for (uint16_t& v : table.samples<uint16_t>()) v = uint16_t(random() & 0x7FFF);
    } else if (shape.format == PixelFormat::Rgba8) {
        for (uint8_t& v : table.samples<uint8_t>()) v = uint8_t(random());
    } else {
        // Reaches half a unit beyond 0 to 1 on both sides, so that users of the table also meet
        // values outside the usual range.
        std::uniform_real_distribution<float> value(-0.5f, 1.5f);
        for (float& v : table.samples<float>()) v = value(random);
    }
    return table;
}

RowImage randomImage(const ImageShape& shape, uint32_t seed, const RandomOptions& options) {
    RowImage image(shape);
    const std::vector<uint32_t> edges = edgeValues(shape, options);
    // Plain mt19937 words mapped by hand: the distributions of the standard library differ between
    // implementations, the generator's sequence does not.
    std::mt19937 generator(seed);
    const PixelFormat format = shape.format;
    const bool engineL16 = format == PixelFormat::L16 && !shape.hostLayout;
    for (uint64_t i = 0; i < image.sampleCount(); ++i) {
        // With edgeEvery 8, about one sample in eight is an edge value. With 0 the generator is
        // not drawn from here at all, so changing this option changes the other samples for the
        // same seed too.
        if (options.edgeEvery != 0 && generator() % options.edgeEvery == 0) {
            image.setSampleBits(i, edges[generator() % edges.size()]);
            continue;
        }
        const uint32_t r = generator();
        uint32_t bits;
        if (isFloat32Format(format)) {
            // Dropping 8 bits leaves 24, which a float holds exactly, so nothing rounds up to 1:
            // the largest value is 1 - 2^-24.
            const float value = float(r >> 8) * 0x1p-24f;  // [0, 1)
            std::memcpy(&bits, &value, 4);
        } else if (isHalfFormat(format)) {
            // The remainder runs from 0 to 0x3C00, the bits of 1.0. Patterns are equally likely,
            // not values, so small numbers come up far more often than large ones.
            bits = r % 0x3C01;  // the half floats from 0 to 1.0
        } else if (engineL16) {
            bits = r & 0x7FFF;
        } else {
            // Keeps the low bits of one sample: 255 for one byte, 65535 for two. The 32-bit float
            // formats must be handled before this, as a shift by 32 is undefined.
            bits = r & ((1u << (8 * channelBytes(format))) - 1);
        }
        image.setSampleBits(i, bits);
    }
    return image;
}

// ---- Comparison ----------------------------------------------------------------------------------

std::string samplePosition(const RowImage& image, uint64_t i) {
    std::ostringstream text;
    if (hasPixelSamples(image.format())) {
        // Samples are numbered channel first, then along the row. With 4 channels and a width of
        // 64, sample 1030 is pixel 257, channel 2, which is (1, 4).
        const uint64_t pixel = i / image.channels();
        text << "(" << pixel % image.width() << ", " << pixel / image.width() << ") channel " << i % image.channels();
    } else {
        text << "byte " << i;
    }
    return text.str();
}

std::string describeSample(const RowImage& image, uint64_t i) {
    return samplePosition(image, i) + ": " + valueText(image.format(), image.sampleBits(i));
}

::testing::AssertionResult sameSamples(const RowImage& got, const RowImage& want) {
    const ImageShape& a = got.shape();
    const ImageShape& b = want.shape();
    // Shapes are compared first because the walk below uses one index for both images and would
    // otherwise run past the smaller one.
    if (!(a == b)) {
        return ::testing::AssertionFailure()
               << "shapes differ: got format " << uint32_t(a.format) << " " << a.width() << " x " << a.height()
               << (a.hostLayout ? " (host layout)" : "") << ", want format " << uint32_t(b.format) << " " << b.width()
               << " x " << b.height() << (b.hostLayout ? " (host layout)" : "");
    }
    // Equal bytes are equal bit patterns: only images that differ are walked sample by sample.
    if (got.bytes() == want.bytes()) return ::testing::AssertionSuccess();
    uint64_t differing = 0;
    uint64_t first = 0;
    for (uint64_t i = 0; i < got.sampleCount(); ++i) {
        // Compares bits and not values: 0 and -0 differ, while two NaNs with the same bits are
        // equal, which a float comparison would deny.
        if (got.sampleBits(i) != want.sampleBits(i)) {
            if (differing == 0) first = i;
            ++differing;
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    // Gives the count along with the first position, which tells a single wrong pixel from an
    // image that is wrong throughout.
    return ::testing::AssertionFailure() << differing << " of " << got.sampleCount() << " samples differ; first at "
                                         << samplePosition(got, first) << ": got "
                                         << valueText(got.format(), got.sampleBits(first)) << ", want "
                                         << valueText(want.format(), want.sampleBits(first));
}

}  // namespace velnorath::test
