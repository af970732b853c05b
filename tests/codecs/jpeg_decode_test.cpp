// The JPEG decode kernel and queueJpegDecode: streams made with libjpeg decode bit for bit like the
// scalar model fed with libjpeg's own coefficients (which checks the entropy decoding exactly), on
// every path of the kernel bench; they stay within a small error of libjpeg-turbo's decoder; the
// refusal matrix leaves outputs untouched; bands decode in parallel only where they start at a
// restart segment; truncated and corrupt streams stay inside their bytes; and queued decodes run
// through the real task path, alpha streams and failed allocations included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_probes.h"
#include "codecs/jpeg_streams.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/cache_transfer_rig.h"
#include "support/counting_allocator.h"
#include "support/embedded_jpeg_exercise.h"
#include "support/jpeg_exercise.h"
#include "support/kernel_bench.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::Bytes;
using test::ImageShape;
using test::JpegEncodeOptions;
using test::KernelBench;
using test::ModelWrite;
using test::RowImage;

// Scratch images as a pool hands them out: never cleared.
RowImage uncleared(uint32_t log2Width, uint32_t log2Height) {
    // A fixed non-zero pattern makes a decode that counts on cleared scratch differ from the
    // model, where zeroed memory would hide the mistake.
    RowImage image({PixelFormat::L16, log2Width, log2Height});
    std::fill(image.bytes().begin(), image.bytes().end(), uint8_t(0xCD));
    return image;
}

// The parameters hold a bare pointer to the stream's bytes, so the stream must outlive every run
// of the request. A length of 0 stands for the stream's own size; kJpegUnknownLength and
// deliberately short lengths are passed explicitly.
test::KernelRequest decodeRequest(const Bytes& stream, const ImageShape& output, int64_t role = 0,
                                  uint64_t length = 0) {
    test::KernelRequest r;
    r.opCode = kOpDecodeJpegTiles;
    r.kernel = decodeJpegTiles;
    r.output = output;
    // The three scratch images have the same sizes, in the same order, as the ones DirectDecode
    // sets up, so both ways of calling the kernel give it the same inputs.
    r.inputs = {uncleared(kJpegHuffmanScratchLog2Width, kJpegHuffmanScratchLog2Height), uncleared(5, 5),
                uncleared(6, 6)};
    r.params = test::paramBytes(
        JpegDecodeParams{stream.data(), length != 0 ? length : stream.size(), 0, nullptr, nullptr, role});
    return r;
}

// Three components give whole colour pixels whatever the output format; the format matters for
// gray alone. Alpha writes depend on the stream's role, which is not known here, so the alpha test
// names ModelWrite::Alpha itself.
ModelWrite writeFor(PixelFormat format, uint32_t components) {
    if (components == 3) return ModelWrite::Colour;
    return format == PixelFormat::L16 ? ModelWrite::GrayL16 : ModelWrite::GrayRgba8;
}

// What an image stream decodes to: the frame's MCUs from the model, zero elsewhere.
RowImage modelImage(const Bytes& stream, const ImageShape& output, uint32_t components) {
    // A function that returns a value cannot use ASSERT, so a model failure marks the test as
    // failed and the caller goes on with whatever want holds.
    RowImage want;
    EXPECT_TRUE(test::modelJpegDecode(stream, writeFor(output.format, components), RowImage(output), &want));
    return want;
}

// A scratch image of plain memory, never cleared between uses.
class ScratchImage {
public:
    ScratchImage(uint32_t log2Width, uint32_t log2Height) {
        initImageBuffer(&record_, log2Width, log2Height, formatByte(PixelFormat::L16));
        // The 64 spare bytes leave room to move the start up to a 64-byte boundary. The record
        // must be initialised first, since the byte size is worked out from it.
        bytes_.assign(imageByteSize(&record_) + 64, 0xCD);
        // The step is 1 to 64 bytes: an address 16 past a boundary moves by 48, and one already on
        // a boundary moves by the full 64, which uses up the spare bytes exactly. The vector must
        // not be resized afterwards, and a copy of this object would still point into the
        // original's bytes.
        record_.data = bytes_.data() + (64 - reinterpret_cast<uintptr_t>(bytes_.data()) % 64);
    }
    ImageBuffer* get() { return &record_; }

private:
    ImageBuffer record_;
    std::vector<uint8_t> bytes_;
};

// A direct task for the tests that look at the set-up's state or call single bands.
class DirectDecode {
public:
    // The constructor runs the set-up phase and nothing else, so state() can be read straight away
    // and no band has run yet. The stream is held by pointer and must live until the last band;
    // the initial image is what rows show wherever no band writes.
    DirectDecode(const Bytes& stream, const RowImage& initial, int64_t role = 0, uint64_t length = 0)
        : output_(initial) {
        // Fields not assigned below, the grid among them, have to read as zero. The member itself
        // has no initialiser, so its bytes would be indeterminate without this.
        std::memset(static_cast<void*>(&task_), 0, sizeof(task_));
        task_.opCode = kOpDecodeJpegTiles;
        task_.kernel = decodeJpegTiles;
        task_.output = output_.get();
        task_.inputs[0] = scratch()[0].get();
        task_.inputs[1] = scratch()[1].get();
        task_.inputs[2] = scratch()[2].get();
        *taskParams<JpegDecodeParams>(&task_) =
            JpegDecodeParams{stream.data(), length != 0 ? length : stream.size(), 0, nullptr, nullptr, role};
        KernelJob setup{};
        setup.task = &task_;
        setup.phase = PhaseSetup;
        decodeJpegTiles(&setup);
    }
    const JpegDecoderState& state() { return *jpegDecoderState(&task_); }
    // Runs one rectangle across the full width, rows y0 up to but not including y1, counted in
    // tile rows of 16 pixels. An image 128 pixels wide gives x1 = 1 << (7 - 4) = 8; x0 stays 0
    // from the job's initialiser. The image must be at least 16 pixels wide or the shift goes
    // negative.
    void band(uint32_t y0, uint32_t y1) {
        KernelJob job{};
        job.task = &task_;
        job.phase = PhaseRectangle;
        job.x1 = 1u << (output_.get()->log2Width - 4);
        job.y0 = y0;
        job.y1 = y1;
        decodeJpegTiles(&job);
    }
    // The range phase over `bands` equal bands, in order.
    void bands(uint32_t count) {
        const uint32_t rows = 1u << (output_.get()->log2Height - 4);
        // Each band ends where the next begins, because both use the same rounded division, so the
        // rows are covered once with no gap. With 8 rows and 4 bands that is 0-2, 2-4, 4-6 and
        // 6-8; with more bands than rows some come out empty.
        for (uint32_t b = 0; b < count; ++b) band(b * rows / count, (b + 1) * rows / count);
    }
    // The range phase over the claims of a grid of 2^cutsY bands, in claim order, as a flush hands
    // them out (four pieces a claim, then one).
    void claims(uint32_t cutsY, bool skipFirst = false) {
        // The grid goes into the task as well as into the split below, so the kernel is called
        // with the same grid that its bands are cut from. It is set after the set-up phase, which
        // therefore ran with a zero grid.
        task_.grid.cutsY = cutsY;
        // A piece must be at least one tile row: 512 pixels are 32 tile rows, and 5 cuts leave
        // exactly one per piece. More cuts than that would shift to zero and every band would be
        // empty.
        const uint32_t pieceRows = (1u << (output_.get()->log2Height - 4)) >> cutsY;
        // Leaving out claim 0 leaves out the band at row zero, the one that decodes the whole
        // frame when bands fall back. What the other claims write on their own then becomes
        // visible.
        for (uint32_t claim = skipFirst ? 1 : 0; claim < batchClaimCount(1u << cutsY); ++claim) {
            const ClaimedPieces c = claimedPieces(claim, 1u << cutsY);
            band(c.first * pieceRows, (c.first + c.count) * pieceRows);
        }
    }
    RowImage rows() const { return output_.rows(); }

private:
    // Shared by every direct decode of the test program: tests run one at a time.
    static ScratchImage* scratch() {
        // Constructing another DirectDecode runs its set-up over these same images, so an earlier
        // object has to finish its bands and state checks first. Its decoded rows remain readable,
        // because the output belongs to the object.
        static ScratchImage images[3] = {
            {kJpegHuffmanScratchLog2Width, kJpegHuffmanScratchLog2Height}, {5, 5}, {6, 6}};
        return images;
    }
    test::TestImage output_;
    alignas(64) KernelTask task_;
};

// ---- Exact and tolerance oracles ------------------------------------------------------------------

struct StreamCase {
    std::string name;
    Bytes stream;
    ImageShape output;
    // The number of components in the frame, not channels in the output: it picks what the model
    // writes and how many bytes per pixel the reference decoder returns.
    uint32_t components;
};

std::vector<StreamCase> oracleCases() {
    std::vector<StreamCase> cases;
    // Sizes that are not whole MCUs are included on purpose. A 45x30 gray frame decodes as 48x32,
    // and a 100x60 4:2:0 frame as 7 by 4 MCUs, or 112x64, so both the padding inside the last MCUs
    // and the cleared area beyond them are compared.
    for (int quality : {50, 75, 90, 100}) {
        const std::string q = " q" + std::to_string(quality);
        cases.push_back({"gray 64x64" + q, test::encodeJpegGray(64, 64, quality, 1), {PixelFormat::L16, 6, 6}, 1});
        cases.push_back({"gray 45x30 into Rgba8" + q, test::encodeJpegGray(45, 30, quality, 2),
                         {PixelFormat::Rgba8, 6, 5}, 1});
        cases.push_back({"4:4:4 96x80" + q, test::encodeJpeg444(96, 80, quality, 3), {PixelFormat::Rgba8, 7, 7}, 3});
        cases.push_back({"4:2:0 100x60" + q, test::encodeJpeg420(100, 60, quality, 4), {PixelFormat::Rgba8, 7, 6}, 3});
    }
    JpegEncodeOptions gray2x2;
    // A scan of one component is not interleaved, so its MCU is a single 8x8 block even with 2x2
    // factors. 40x33 pixels are then 5 by 5 blocks; a decoder that trusted the factors would
    // expect 16x16 MCUs and lose its place in the entropy data.
    gray2x2.width = 40, gray2x2.height = 33, gray2x2.components = 1, gray2x2.h[0] = gray2x2.v[0] = 2;
    cases.push_back({"gray sampled 2x2, 8x8 MCUs", test::encodeJpeg(gray2x2), {PixelFormat::L16, 6, 6}, 1});
    return cases;
}

TEST(JpegDecode, MatchesTheCoefficientModelExactlyOnEveryPath) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const StreamCase& c : oracleCases()) {
        SCOPED_TRACE(c.name);
        // A failed encode stops here instead of showing up as a difference between kernel and
        // model.
        ASSERT_FALSE(c.stream.empty());
        bench.expectSameOnAllPaths(decodeRequest(c.stream, c.output), modelImage(c.stream, c.output, c.components));
    }
}

TEST(JpegDecode, A1000SquareFrameFillsItsMcusOfA1024Image) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Bytes stream = test::encodeJpeg420(1000, 1000, 90, 9);
    const ImageShape output{PixelFormat::Rgba8, 10, 10};
    const RowImage want = modelImage(stream, output, 3);
    // N = M = 63: the MCUs reach pixel 1007; columns and rows 1008-1023 are cleared.
    EXPECT_NE(want.u8(1007, 1007, 3), 0);
    // Channel 3 tells decoded pixels from cleared ones, since a colour sample may be 0 in either.
    // 1000 pixels need 63 MCUs of 16, so column 1007 is the last decoded one and 1008 the first
    // cleared one. Both checks look at the model, which the kernel is compared with next.
    EXPECT_EQ(want.u8(1008, 5, 3), 0);
    bench.expectSameOnAllPaths(decodeRequest(stream, output), want);
}

double psnr(double squaredError, uint64_t samples) {
    const double mse = squaredError / double(samples);
    // Identical images have no error to divide by, so they get a fixed 99 dB, above any threshold
    // used here. The sample count must not be zero.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegDecode, StaysCloseToLibjpegTurbo) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const StreamCase& c : oracleCases()) {
        SCOPED_TRACE(c.name);
        // One decode is enough here, since the exact test already holds every path to the model;
        // this test ties that arithmetic to an independent decoder.
        const RowImage got = bench.runSync(decodeRequest(c.stream, c.output));
        Bytes reference;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(test::referenceJpegDecode(c.stream, c.components, &reference, &width, &height));
        // The reference has one byte per pixel for gray and four for colour. The channel loop
        // below still stops at three, so the fourth byte is stepped over and not compared.
        const uint32_t channels = c.components == 1 ? 1 : 4;
        int32_t worst = 0;
        double squared = 0;
        uint64_t samples = 0;
        // The comparison covers the frame's own width and height. The padding that fills the last
        // MCUs is left out, as the reference image does not contain it.
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                for (uint32_t ch = 0; ch < (channels == 1 ? 1u : 3u); ++ch) {
                    const int32_t ref = reference[(uint64_t(y) * width + x) * channels + ch];
                    // L16 (b << 7) | b: bits 14-8 are b's bits 7-1, bit 0 is b's bit 0.
                    int32_t mine = 0;
                    if (c.output.format == PixelFormat::L16) {
                        const uint32_t l16 = got.u16(x, y);
                        // For b = 0xB5 the stored value is 0x5A80 | 0xB5 = 0x5AB5. Its high byte
                        // 0x5A shifted left gives 0xB4, and the lowest bit restores 0xB5.
                        mine = int32_t((l16 >> 8) << 1 | (l16 & 1));
                    } else {
                        // Gray decoded into Rgba8 is read from channel 0 alone, because the
                        // channel loop runs once for one component.
                        mine = got.u8(x, y, ch);
                    }
                    worst = std::max(worst, std::abs(mine - ref));
                    squared += double(mine - ref) * double(mine - ref);
                    ++samples;
                }
            }
        }
        // Gray may differ by one step of rounding. Colour is allowed more, because differences in
        // luma and chroma add up in the conversion to RGB.
        EXPECT_LE(worst, c.components == 1 ? 1 : 4);
        // 58 dB is a mean squared error of about 0.10, or roughly one sample in ten off by one.
        // The limit on the worst sample alone would accept an image that is off by that much
        // everywhere.
        EXPECT_GE(psnr(squared, samples), 58.0);
    }
}

// ---- Stream variants ---------------------------------------------------------------------------------

Bytes withSegmentsBeforeScan(const Bytes& stream) {
    test::JpegSegments parts = test::splitJpeg(stream);
    const auto sos = std::find_if(parts.segments.begin(), parts.segments.end(),
                                  [](const test::JpegSegment& s) { return s.marker == 0xDA; });
    // The payloads look like stream structure: the comment contains 0xFF 0xC0, a frame header's
    // marker, and the 0xE3 segment is empty. The decoder comes through only if it steps over
    // segments by their length and does not search their bytes for markers.
    parts.segments.insert(sos, {{0xEE, Bytes(40, 0xD9)}, {0xFE, {'n', 'o', 't', 'e', 0xFF, 0xC0}}, {0xE3, {}}});
    return test::joinJpeg(parts);
}
Bytes encodeWith(uint32_t width, uint32_t height, bool subsampled, auto&& adjust) {
    JpegEncodeOptions o;
    o.width = width, o.height = height, o.quality = 85;
    if (subsampled) o.h[0] = o.v[0] = 2;
    // The adjustment runs last, so a caller can override the quality and sampling set above, as
    // the fuzz seeds do with quality.
    adjust(o);
    return test::encodeJpeg(o);
}

TEST(JpegDecode, RestartsTablesAndExtraSegmentsDecodeExactly) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Kept in a variable because the fill-byte case below is built from the same stream. Among the
    // cases, 120x72 without subsampling has 15 MCUs a row, so an interval of 7 puts most restarts
    // in the middle of a row, where the DC predictions must be reset all the same.
    const Bytes perRow = encodeWith(128, 96, true, [](JpegEncodeOptions& o) { o.restartInRows = 1; });
    const std::vector<StreamCase> cases = {
        {"a restart per MCU row", perRow, {PixelFormat::Rgba8, 7, 7}, 3},
        {"a restart every two rows",
         encodeWith(128, 96, true, [](JpegEncodeOptions& o) { o.restartInRows = 2; }),
         {PixelFormat::Rgba8, 7, 7},
         3},
        {"a restart every 7 MCUs",
         encodeWith(120, 72, false, [](JpegEncodeOptions& o) { o.restartInterval = 7; }),
         {PixelFormat::Rgba8, 7, 7},
         3},
        {"fill bytes before every restart marker",
         test::addFillBeforeRestarts(perRow, 3),
         {PixelFormat::Rgba8, 7, 7},
         3},
        {"optimised tables",
         encodeWith(90, 70, true, [](JpegEncodeOptions& o) { o.optimizeCoding = true; }),
         {PixelFormat::Rgba8, 7, 7},
         3},
        {"four tables in one DHT",
         test::mergeHuffmanSegments(test::encodeJpeg420(64, 64, 70)),
         {PixelFormat::Rgba8, 6, 6},
         3},
        {"APPn and COM before SOS",
         withSegmentsBeforeScan(test::encodeJpeg444(48, 40, 60)),
         {PixelFormat::Rgba8, 6, 6},
         3},
        {"an APP1 thumbnail",
         test::withThumbnail(test::encodeJpeg444(64, 64, 80), test::encodeJpegGray(16, 16, 60)),
         {PixelFormat::Rgba8, 6, 6},
         3},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        EXPECT_EQ(test::splitJpeg(c.stream).segments.size() > 0, true);
        bench.expectSameOnAllPaths(decodeRequest(c.stream, c.output), modelImage(c.stream, c.output, c.components));
    }
    // A host stream has no length: its end is the EOI the walk finds, past the thumbnail's.
    const Bytes thumb = cases.back().stream;
    Bytes hosted = thumb;
    // 0xFF bytes after the EOI look like marker fill, so a walk that ran on past the true end
    // would take them for part of the stream. The expected image comes from the stream without
    // them.
    hosted.insert(hosted.end(), 64, 0xFF);
    bench.expectSameOnAllPaths(decodeRequest(hosted, {PixelFormat::Rgba8, 6, 6}, 0, kJpegUnknownLength),
                               modelImage(thumb, {PixelFormat::Rgba8, 6, 6}, 3));
}

// ---- Bands ----------------------------------------------------------------------------------------------

TEST(JpegBands, RunInParallelOnlyWhereEveryBandStartsAtASegment) {
    const RowImage canvas({PixelFormat::Rgba8, 7, 7});  // 8 tile rows
    const Bytes perRow = encodeWith(128, 128, true, [](JpegEncodeOptions& o) { o.restartInRows = 1; });
    const Bytes plain = test::encodeJpeg420(128, 128, 85);
    // The frame's last MCU row cut by truncating the EOI: the index finds no end.
    Bytes noEoi = encodeWith(128, 128, true, [](JpegEncodeOptions& o) { o.restartInterval = 1000; });
    // An interval of 1000 is longer than the frame's 64 MCUs, so the scan contains no restart
    // marker and only the EOI could close its single segment. Dropping the last two bytes removes
    // it.
    noEoi.resize(noEoi.size() - 2);
    struct Case {
        const char* name;
        Bytes stream;
        // 0xF allows 1, 2, 4 and 8 bands. With two MCU rows per segment the mask is 0x7: 4 bands
        // start at rows 0, 2, 4 and 6, but 8 bands would also start at the odd rows, in the middle
        // of a segment.
        uint32_t parallelBands;  // bit k: 2^k bands
        // The count alone does not allow bands. An interval of 9 gives ceil(64 / 9) = 8 segments,
        // but the second starts at row 1, column 1, so the mask is 0. The 1024x128 frame has 2048
        // MCUs, each its own segment, and 2047 are expected in the index.
        uint32_t segments;
    } cases[] = {
        {"a restart per MCU row", perRow, 0xF, 8},
        {"fill bytes before the markers", test::addFillBeforeRestarts(perRow, 2), 0xF, 8},
        {"two rows per segment: up to 4 bands",
         encodeWith(128, 128, true, [](JpegEncodeOptions& o) { o.restartInRows = 2; }), 0x7, 4},
        {"an interval of 9 MCUs", encodeWith(128, 128, true, [](JpegEncodeOptions& o) { o.restartInterval = 9; }), 0,
         8},
        {"one interval longer than the frame",
         encodeWith(128, 128, true, [](JpegEncodeOptions& o) { o.restartInterval = 64; }), 0x1, 1},
        {"no EOI: K = 0", noEoi, 0, 0},
        {"a frame taller than the image", encodeWith(128, 160, true, [](JpegEncodeOptions& o) { o.restartInRows = 1; }),
         0, 10},
        {"no restart interval", plain, 0, 0},
        {"more restart markers than the index holds (a frame wider than the image)",
         encodeWith(1024, 128, false, [](JpegEncodeOptions& o) { o.restartInterval = 1; }), 0, 2047},
    };
    for (const Case& c : cases) {
        DirectDecode d(c.stream, canvas);
        // A mask of 0 is not a refusal: each of these streams parses, and the ones without
        // parallel bands are decoded by the band at row zero.
        EXPECT_EQ(d.state().parseFailed, 0u) << c.name;
        EXPECT_EQ(d.state().parallelBands, c.parallelBands) << c.name;
        EXPECT_EQ(d.state().restartSegmentCount, c.segments) << c.name;
    }
    // And every one of them decodes the same over 1, 2, 4 and 8 bands (the kernel bench's split).
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.expectSameOnAllPaths(decodeRequest(c.stream, canvas.shape()), modelImage(c.stream, canvas.shape(), 3));
    }
}

// A gray frame of side x side pixels (two MCU rows a tile row) with a segment every `rows` MCU rows.
Bytes graySegments(uint32_t side, uint32_t rows) {
    // Gray MCU rows are 8 pixels high and tile rows 16, so rows = 2 gives one segment per tile row
    // and rows = 4 one per two tile rows.
    JpegEncodeOptions o;
    o.width = o.height = side, o.quality = 85, o.components = 1, o.restartInRows = rows;
    return test::encodeJpeg(o);
}

TEST(JpegBands, TheBandsOfAGridAllDecodeInParallelOrAllFallBack) {
    // 32 pieces of one tile row: six claims of four, then eight of one.
    const RowImage canvas = test::randomImage({PixelFormat::L16, 9, 9}, 7);
    struct Case {
        const char* name;
        Bytes stream;
        // With a segment every two tile rows, a single-row claim at row 25 starts inside a
        // segment. If the claims of four decoded in parallel while such rows fell back, nobody
        // would write row 25, so one misplaced piece has to turn the whole grid to the fallback.
        bool parallel;  // every piece starts at a segment
    } cases[] = {
        {"a segment every tile row", graySegments(512, 2), true},
        {"a segment every two tile rows: the claims of four start at segments, the single ones do not",
         graySegments(512, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The random canvas makes unwritten rows recognisable. This decode over one band must
        // finish before the next object is constructed, because they share scratch; its rows serve
        // as the reference for both checks below.
        DirectDecode single(c.stream, canvas);
        single.bands(1);
        // Without the claim of tile rows 0-3, parallel bands write every row below them and bands
        // that fall back write nothing; all the claims decode as one band does.
        DirectDecode rest(c.stream, canvas);
        rest.claims(5, true);
        RowImage want = canvas;
        if (c.parallel) {
            want = single.rows();
            // The skipped claim covers tile rows 0-3, which are 64 pixel rows of 512 samples of 2
            // bytes. Those keep the canvas; everything below them must match the one-band decode.
            std::copy_n(canvas.bytes().begin(), 64 * 512 * 2, want.bytes().begin());  // 64 L16 rows
        }
        EXPECT_TRUE(test::sameSamples(rest.rows(), want));
        DirectDecode all(c.stream, canvas);
        // With claim 0 included the result must not depend on the route: either each claim writes
        // its own rows, or the first one decodes the frame and the others do nothing.
        all.claims(5);
        EXPECT_TRUE(test::sameSamples(all.rows(), single.rows()));
    }
}

TEST(JpegBands, DecodeOnAnyWorkerCountAsOneBandDoesWhereBandHeightsMix) {
    // Grids of 16 pieces or more are claimed in bands of two heights; in each case the taller bands
    // start at segments at some worker count and the shorter ones do not.
    struct Case {
        const char* name;
        Bytes stream;
        ImageShape output;
    } cases[] = {
        {"gray 1024 x 1024, a segment every 8 MCU rows", graySegments(1024, 8), {PixelFormat::L16, 10, 10}},
        {"gray 512 x 512, a segment every 4 MCU rows", graySegments(512, 4), {PixelFormat::L16, 9, 9}},
        {"4:2:0 1024 x 1024, a segment every 2 MCU rows",
         encodeWith(1024, 1024, true, [](JpegEncodeOptions& o) { o.restartInRows = 2; }),
         {PixelFormat::Rgba8, 10, 10}},
        {"4:4:4 1024 x 1024, a segment every 512 MCUs (four rows)",
         encodeWith(1024, 1024, false, [](JpegEncodeOptions& o) { o.restartInterval = 512; }),
         {PixelFormat::Rgba8, 10, 10}},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one-band decode is the reference here, so a mismatch points at the way the bands
        // were split and not at the decoding arithmetic.
        DirectDecode single(c.stream, RowImage(c.output));
        ASSERT_EQ(single.state().parseFailed, 0u);
        // A stream with no parallel split would take the fallback at every worker count and prove
        // nothing about mixed heights. For the first case, segments are 4 tile rows: 16 pieces of
        // 4 rows all start at one, while 64 pieces of one row mostly do not.
        ASSERT_NE(single.state().parallelBands, 0u);
        single.bands(1);
        bench.expectSameOnAllPaths(decodeRequest(c.stream, c.output), single.rows());
    }
}

TEST(JpegBands, WithoutRestartsOnlyTheBandAtRowZeroDecodes) {
    const Bytes stream = test::encodeJpeg444(64, 64, 80);
    const RowImage canvas = test::randomImage({PixelFormat::Rgba8, 6, 6}, 4);
    DirectDecode d(stream, canvas);
    ASSERT_EQ(d.state().parseFailed, 0u);
    // The later bands run before the one at row zero, so anything they wrote would show against
    // the random canvas.
    d.band(2, 4);
    d.band(1, 2);
    EXPECT_TRUE(test::sameSamples(d.rows(), canvas));  // the frame covers the image: nothing to clear
    // The rectangle names tile row 0 only, yet all four tile rows must be decoded: without restart
    // markers nobody else can find where its entropy data starts.
    d.band(0, 1);
    EXPECT_TRUE(test::sameSamples(d.rows(), modelImage(stream, canvas.shape(), 3)));
}

// ---- Refusals ----------------------------------------------------------------------------------------------

Bytes patched(Bytes stream, uint8_t marker, size_t offset, uint8_t value) {
    // Offsets count from the first marker byte: 0-1 hold the marker, 2-3 the length and 4 is the
    // first payload byte. In the frame header that puts precision at 4, height at 5-6, width at
    // 7-8, and the first component's sampling at 11 and its quantisation slot at 12, with 3 bytes
    // per component.
    const size_t at = test::findSegment(stream, marker);
    EXPECT_NE(at, SIZE_MAX);
    if (at != SIZE_MAX) stream[at + offset] = value;
    return stream;
}
Bytes encodeOptions(auto&& adjust) {
    JpegEncodeOptions o;
    o.width = 48, o.height = 32;
    adjust(o);
    return test::encodeJpeg(o);
}

struct RefusalCase {
    std::string name;
    Bytes stream;
    // The defaults describe an output that would accept a colour stream: Rgba8, the image role,
    // 64x64 pixels. Each case then spoils one thing, so a refusal can be put down to it.
    PixelFormat format = PixelFormat::Rgba8;
    int64_t role = 0;
    uint64_t length = 0;  // 0: the stream's size
    uint32_t log2Side = 6;
};

std::vector<RefusalCase> refusalCases() {
    const Bytes colour = test::encodeJpeg444(48, 32, 80);
    const Bytes gray = test::encodeJpegGray(48, 32, 80);
    test::JpegSegments noFrame = test::splitJpeg(colour);
    std::erase_if(noFrame.segments, [](const test::JpegSegment& s) { return s.marker == 0xC0; });
    test::JpegSegments undefinedQuant = test::splitJpeg(colour);
    std::erase_if(undefinedQuant.segments, [](const test::JpegSegment& s) { return s.marker == 0xDB; });
    test::JpegSegments dhtCounts = test::splitJpeg(gray);  // counts claim more symbols than the segment holds
    for (auto& s : dhtCounts.segments) {
        // In a table's payload, byte 0 is class and destination and bytes 1-16 count the codes of
        // each length. Index 16 is therefore the number of 16-bit codes, and 200 of them need more
        // symbol bytes than the segment has.
        if (s.marker == 0xC4) s.payload[16] = 200;
    }
    test::JpegSegments dhtOversubscribed = test::splitJpeg(gray);  // three 1-bit codes
    for (auto& s : dhtOversubscribed.segments) {
        // One bit has two values, so three codes of length 1 cannot exist.
        if (s.marker == 0xC4) s.payload[1] = 3;
    }
    test::JpegSegments shortDqt = test::splitJpeg(gray);
    for (auto& s : shortDqt.segments) {
        // A table of 8-bit values takes 65 bytes, one for its destination and 64 for the values,
        // so 64 bytes fall one short.
        if (s.marker == 0xDB) s.payload.resize(64);  // no whole table: the scan names an undefined one
    }
    Bytes huge = colour;  // 40000 x 32: the padded width passes 32768
    // The width is stored high byte first: 0x9C40 is 40000.
    huge[test::findSegment(colour, 0xC0) + 7] = 0x9C;
    huge[test::findSegment(colour, 0xC0) + 8] = 0x40;
    // A host stream whose EOI lies past the 32 MiB its end is searched in.
    Bytes noEoiHost(colour.begin(), colour.end() - 2);
    // The stream's own EOI was dropped above, and the zero fill cannot form a marker, so the one
    // written 8 bytes past the limit is the only end a longer search would find.
    noEoiHost.resize(kJpegSearchLimit + 64, 0x00);
    noEoiHost[kJpegSearchLimit + 8] = 0xFF;
    noEoiHost[kJpegSearchLimit + 9] = 0xD9;
    const size_t sos = test::findSegment(colour, 0xDA);
    // The length counts its own two bytes but not the marker's, so this is the offset of the first
    // entropy-coded byte. A known length of scanEnd - 1 cuts off just the last byte of the scan
    // header.
    const size_t scanEnd = sos + 2 + (size_t(colour[sos + 2]) << 8 | colour[sos + 3]);

    // In the scan header, offset 4 is the component count, 6 the first component's table choice,
    // with DC in the high four bits, and 4 + 1 + 6 the spectral start after three components of
    // two bytes. 0x10 on the gray stream thus asks for DC table 1, which it does not define. The
    // final case's side of 2^3 is 8 pixels.
    return {
        {"progressive (SOF2)", encodeOptions([](JpegEncodeOptions& o) { o.progressive = true; })},
        {"arithmetic (SOF9)", encodeOptions([](JpegEncodeOptions& o) { o.arithmetic = true; })},
        {"4:2:2", encodeOptions([](JpegEncodeOptions& o) { o.h[0] = 2; })},
        {"4:4:0", encodeOptions([](JpegEncodeOptions& o) { o.v[0] = 2; })},
        {"all components 2x2", patched(patched(patched(colour, 0xC0, 11, 0x22), 0xC0, 14, 0x22), 0xC0, 17, 0x22)},
        {"two components", encodeOptions([](JpegEncodeOptions& o) { o.components = 2; })},
        {"one scan per component", encodeOptions([](JpegEncodeOptions& o) { o.scanPerComponent = true; })},
        {"12-bit", patched(colour, 0xC0, 4, 12)},
        {"DHT destination 2", patched(colour, 0xC4, 4, 0x02)},
        {"DHT class 2", patched(colour, 0xC4, 4, 0x20)},
        {"DQT of 16-bit values", patched(colour, 0xDB, 4, 0x10)},
        {"DQT destination 8", patched(colour, 0xDB, 4, 0x08)},
        {"7 pixels wide", test::encodeJpeg444(7, 16, 80)},
        {"height 0", patched(patched(colour, 0xC0, 5, 0), 0xC0, 6, 0)},
        {"padded width past 32768", huge},
        {"quantisation slot 8 in the frame", patched(colour, 0xC0, 12, 8)},
        {"sampling factor 3", patched(colour, 0xC0, 11, 0x31)},
        {"SOS names an undefined DC table", patched(gray, 0xDA, 6, 0x10), PixelFormat::L16},
        {"SOS names DC table 2", patched(gray, 0xDA, 6, 0x20), PixelFormat::L16},
        {"no quantisation table", test::joinJpeg(undefinedQuant)},
        {"DHT counts past the segment", test::joinJpeg(dhtCounts), PixelFormat::L16},
        {"DHT counts over-subscribe 16 bits", test::joinJpeg(dhtOversubscribed), PixelFormat::L16},
        {"DQT shorter than a table", test::joinJpeg(shortDqt), PixelFormat::L16},
        {"SOS of two components", patched(colour, 0xDA, 4, 2)},
        {"spectral selection 1..63", patched(colour, 0xDA, 4 + 1 + 6, 1)},
        {"successive approximation", patched(colour, 0xDA, 4 + 1 + 6 + 2, 0x10)},
        {"no frame before the scan", test::joinJpeg(noFrame)},
        {"no SOI", Bytes(colour.begin() + 2, colour.end())},
        {"segment length past the end", Bytes(colour.begin(), colour.begin() + long(sos + 6))},
        {"the known length ends in the scan header", colour, PixelFormat::Rgba8, 0, scanEnd - 1},
        {"a DHT past the known end", colour, PixelFormat::Rgba8, 0, test::findSegment(colour, 0xC4) + 10},
        {"a host stream without EOI in the search limit", noEoiHost, PixelFormat::Rgba8, 0, kJpegUnknownLength},
        {"three components into L16", colour, PixelFormat::L16},
        {"an alpha stream into L16", gray, PixelFormat::L16, 1},
        {"an Rgba32f output", colour, PixelFormat::Rgba32f},
        {"an Rgba16 output", gray, PixelFormat::Rgba16},
        {"an image below 16 pixels", gray, PixelFormat::L16, 0, 0, 3},
    };
}

TEST(JpegRefusals, LeaveTheOutputAsItWasAndQueueNoDecode) {
    test::TestHandle test(test::TestHandleOptions{.coreCount = 4});
    ASSERT_TRUE(test.valid());
    Context* context = test.context();
    for (const RefusalCase& c : refusalCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        // An exact-size copy: a read past the stream's bytes is a sanitizer report.
        std::vector<uint8_t> bytes(c.stream);
        ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, uint8_t(c.log2Side),
                                            uint8_t(c.log2Side), formatByte(c.format));
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(allocateImageData(test.handle(), image));
        // The pixel data is allocated here, before the decode is queued, so that there are known
        // bytes to check afterwards.
        std::memset(image->data, 0x77, imageByteSize(image));
        const uint64_t length = c.length != 0 ? c.length : bytes.size();
        EXPECT_FALSE(queueJpegDecode(test.handle(), bytes.data(), length, int32_t(c.role), image));
        // Anything queued in spite of the false return would run now, before the bytes are
        // compared; without this a late write could go unnoticed.
        test.finishKernels();
        EXPECT_TRUE(std::all_of(image->data, image->data + imageByteSize(image), [](uint8_t b) { return b == 0x77; }));
        releaseImageBuffer(&context->imageRecordPool, test.handle(), image);
    }
    // The edge of the width rule, accepted.
    const Bytes eightWide = test::encodeJpeg444(8, 16, 80);
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    bench.expectSameOnAllPaths(decodeRequest(eightWide, {PixelFormat::Rgba8, 4, 4}),
                               modelImage(eightWide, {PixelFormat::Rgba8, 4, 4}, 3));
}

TEST(JpegRefusals, TruncatedStreamsReadOnlyTheirBytesAndDecodeAsIfZerosFollowed) {
    const Bytes stream = encodeWith(48, 32, true, [](JpegEncodeOptions& o) { o.restartInRows = 1; });
    const RowImage canvas({PixelFormat::Rgba8, 6, 6});
    const size_t sos = test::findSegment(stream, 0xDA);
    const size_t entropyStart = sos + 2 + (size_t(stream[sos + 2]) << 8 | stream[sos + 3]);
    // Every cut of the headers, every third one of the scan.
    for (size_t cut = 0; cut < stream.size(); cut += cut < entropyStart ? 1 : 3) {
        // The copy holds the cut's bytes and no more, so a read past them leaves the allocation
        // and a sanitizer can report it.
        const Bytes prefix(stream.begin(), stream.begin() + long(cut));
        DirectDecode truncated(prefix, canvas);
        truncated.bands(4);
        // The boundary is exact: with cut equal to entropyStart the headers are complete and the
        // stream is accepted although it has no entropy data at all.
        EXPECT_EQ(truncated.state().parseFailed, cut < entropyStart ? 1u : 0u) << cut;
        // A final 0xFF followed by the zero padding would turn into the stuffed pair 0xFF 0x00, a
        // data byte the truncated stream does not have, so the two are not comparable. The header
        // test comes first and also keeps back() off the empty prefix.
        if (cut < entropyStart || prefix.back() == 0xFF) continue;
        // The same data followed by zero bytes and an EOI decodes the same pixels.
        Bytes padded = prefix;
        padded.insert(padded.end(), 400, 0x00);
        padded.insert(padded.end(), {0xFF, 0xD9});
        DirectDecode full(padded, canvas);
        full.bands(4);
        ASSERT_TRUE(test::sameSamples(truncated.rows(), full.rows())) << "cut at " << cut;
    }
}

TEST(JpegRefusals, CorruptEntropyDataStaysInsideTheImage) {
    // Random bytes after a valid set of headers, with markers mixed in; decoded on every path.
    const Bytes stream = encodeWith(80, 80, true, [](JpegEncodeOptions& o) { o.restartInRows = 1; });
    const size_t sos = test::findSegment(stream, 0xDA);
    const size_t entropyStart = sos + 2 + (size_t(stream[sos + 2]) << 8 | stream[sos + 3]);
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (uint32_t seed = 0; seed < 6; ++seed) {
        Bytes corrupt(stream.begin(), stream.begin() + long(entropyStart));
        uint32_t h = seed * 2654435761u + 1;
        for (int i = 0; i < 3000; ++i) {
            // A fixed generator makes each seed's bytes the same in every run, so a failure can be
            // repeated.
            h = h * 1103515245u + 12345u;
            const uint32_t pick = h >> 24;
            // Top-byte values 0-7 of 256 give a 0xFF, about one step in 32. Half of those are
            // completed to a restart marker D0-D7, in no order; the other half meet whatever byte
            // comes next, which may form any marker or a stuffed byte.
            corrupt.push_back(pick < 8 ? 0xFF : uint8_t(h >> 16));
            if (pick < 4) corrupt.push_back(uint8_t(0xD0 + (h >> 8) % 8));
        }
        // No expected image is passed, as the output for random data is not specified here; the
        // run itself is the test.
        bench.run(decodeRequest(corrupt, {PixelFormat::Rgba8, 6, 6}));
    }
}

// ---- queueJpegDecode ---------------------------------------------------------------------------------

// An output image of the context's pool, decoded into through queueJpegDecode.
class QueuedDecode {
public:
    explicit QueuedDecode(const ImageShape& shape, uint32_t cores = 8)
        : test_(test::TestHandleOptions{.coreCount = cores}) {
        if (!test_.valid()) return;
        Context* context = test_.context();
        // Only the image record is requested here. The refusal test allocates pixel data itself,
        // but these tests leave that out before queueing.
        image_ = newImageBuffer(&context->imageRecordPool, context, uint8_t(shape.log2Width), uint8_t(shape.log2Height),
                                shape.formatByte());
    }
    ~QueuedDecode() {
        // The image goes back to the context's pool while the handle still exists, since members
        // are destroyed after this body. A null image means the handle was not valid or the record
        // could not be created.
        if (image_ != nullptr) releaseImageBuffer(&test_.context()->imageRecordPool, test_.handle(), image_);
    }
    test::TestHandle& test() { return test_; }
    ImageBuffer* image() const { return image_; }
    // The stream is passed by pointer and the decode may run as late as finish(), so the caller
    // must keep the bytes until then.
    bool queue(const Bytes& stream, int32_t role, uint64_t length = 0) {
        return queueJpegDecode(test_.handle(), stream.data(), length != 0 ? length : stream.size(), role, image_);
    }
    RowImage finish() {
        // The pixels may be read only after the queued kernels have run.
        test_.finishKernels();
        return test::readRowImage(image_);
    }

private:
    test::TestHandle test_;
    ImageBuffer* image_ = nullptr;
};

TEST(QueueJpegDecode, ImageThenAlphaStreamOnOneToEightWorkers) {
    const Bytes colour = encodeWith(120, 100, true, [](JpegEncodeOptions& o) { o.restartInRows = 1; });
    const Bytes alpha = test::encodeJpegGray(120, 100, 70, 5);
    const ImageShape shape{PixelFormat::Rgba8, 7, 7};
    const RowImage image = modelImage(colour, shape, 3);
    RowImage want;
    // The expected result is built in the order of the queue: the alpha stream is applied over the
    // finished colour image.
    ASSERT_TRUE(test::modelJpegDecode(alpha, ModelWrite::Alpha, image, &want));
    QueuedDecode q(shape);
    ASSERT_TRUE(q.test().valid());
    // The same image is used again for each worker count, so from the second round on it starts
    // with the previous result, and the colour stream has to overwrite all of it before alpha is
    // applied.
    for (uint32_t workers : {1u, 2u, 4u, 8u}) {
        q.test().setUsableWorkers(workers);
        EXPECT_TRUE(q.queue(colour, JpegImageStream));
        // Nothing waits between the two calls, so the alpha decode must itself run after the
        // colour decode. In the opposite order the colour pixels would replace the alpha just
        // written.
        EXPECT_TRUE(q.queue(alpha, JpegAlphaStream));
        EXPECT_TRUE(test::sameSamples(q.finish(), want)) << workers << " workers";
        EXPECT_EQ(q.test().context()->flushedBatches, nullptr);
        EXPECT_EQ(countUsedBlocks(&q.test().context()->kernelTaskPool), 0u);
        // One reference is the test's own; a higher count would mean that a finished decode still
        // holds the image.
        EXPECT_EQ(q.image()->refCount, 1);
    }
}

TEST(QueueJpegDecode, OutputKindsFollowTheFrameAndTheRole) {
    const Bytes colour = test::encodeJpeg444(64, 64, 80, 6);
    const Bytes gray = test::encodeJpegGray(64, 64, 80, 7);
    struct Case {
        const char* name;
        const Bytes* stream;
        ImageShape shape;
        int32_t role;
        ModelWrite write;
    } cases[] = {
        {"gray into L16", &gray, {PixelFormat::L16, 6, 6}, 0, ModelWrite::GrayL16},
        {"gray into Rgba8", &gray, {PixelFormat::Rgba8, 6, 6}, 0, ModelWrite::GrayRgba8},
        {"colour as an alpha stream: whole pixels", &colour, {PixelFormat::Rgba8, 6, 6}, 1, ModelWrite::Colour},
    };
    for (const Case& c : cases) {
        // Every case needs its own image because the formats differ.
        QueuedDecode q(c.shape, 4);
        ASSERT_TRUE(q.test().valid());
        RowImage want;
        ASSERT_TRUE(test::modelJpegDecode(*c.stream, c.write, RowImage(c.shape), &want));
        EXPECT_TRUE(q.queue(*c.stream, c.role)) << c.name;
        EXPECT_TRUE(test::sameSamples(q.finish(), want)) << c.name;
    }
    // A host stream: no length, the walk finds its end.
    QueuedDecode host({PixelFormat::Rgba8, 6, 6}, 4);
    ASSERT_TRUE(host.test().valid());
    Bytes hosted = colour;
    // The trailing bytes stand for unrelated memory behind the stream. The expected image is made
    // from the stream without them.
    hosted.insert(hosted.end(), 32, 0xAB);
    EXPECT_TRUE(host.queue(hosted, 0, kJpegUnknownLength));
    EXPECT_TRUE(test::sameSamples(host.finish(), modelImage(colour, {PixelFormat::Rgba8, 6, 6}, 3)));
}

TEST(QueueJpegDecode, FailedAllocationsQueueNoDecodeAndLeakNothing) {
    const Bytes stream = test::encodeJpeg420(64, 64, 80);
    const ImageShape shape{PixelFormat::Rgba8, 6, 6};
    const RowImage want = modelImage(stream, shape, 3);
    bool succeeded = false;
    // Each round lets one more allocation succeed before the failure, so the failure moves through
    // every allocation of the path in turn. The loop ends at the first round in which the decode
    // is queued.
    for (uint64_t failing = 1; failing <= 12 && !succeeded; ++failing) {
        SCOPED_TRACE(failing);
        test::TestHandle test(test::TestHandleOptions{.coreCount = 2, .countingAllocator = true});
        ASSERT_TRUE(test.valid());
        // The allocator counts from its own start, so the current count is added: with failing = 1
        // the very next allocation fails, and creating the handle is unaffected.
        test::CountingAllocator::instance().failAllocation(test::CountingAllocator::instance().allocations() + failing);
        Context* context = test.context();
        ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, 6, 6, shape.formatByte());
        // The failure hit the image record itself, so there is nothing to queue or release.
        if (image == nullptr) continue;
        const bool queued = queueJpegDecode(test.handle(), stream.data(), stream.size(), 0, image);
        test.finishKernels();
        if (queued) {
            succeeded = true;
            EXPECT_TRUE(test::sameSamples(test::readRowImage(image), want));
        }
        // Checked on both outcomes: a refused decode must give back any task it had taken, and a
        // finished one must have returned its own.
        EXPECT_EQ(countUsedBlocks(&context->kernelTaskPool), 0u);
        releaseImageBuffer(&context->imageRecordPool, test.handle(), image);
        test::CountingAllocator::instance().failAllocation(0);
    }
    // Without this, twelve failures in a row would pass as if the normal path had been reached.
    EXPECT_TRUE(succeeded);
}

// ---- Fuzz corpus ----------------------------------------------------------------------------------

TEST(JpegFuzzCorpus, SeedsReplayCleanly) {
    uint32_t valid = 0, files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VELNORATH_JPEG_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const test::JpegExerciseResult result = test::exerciseJpegDecode(bytes.data(), bytes.size());
        // The file name carries the expectation. Names starting with "invalid-" do not match this
        // prefix, so nothing is asked of their decode count.
        const bool named = entry.path().filename().string().starts_with("valid-");
        if (named) {
            EXPECT_GE(result.decoded, 2u) << entry.path();
        }
        // The same bytes embedded in a graph: loaded, rendered, and nothing left behind.
        VelnorathContext* context = test::makeSingleWorkerContext();
        ASSERT_NE(context, nullptr);
        // Each file gets a new context with the counting allocator, so blocks left alive can be
        // put down to that file.
        test::CountingAllocator::instance().install(context);
        const test::EmbeddedJpegResult embedded = test::exerciseEmbeddedJpeg(context, bytes.data(), bytes.size());
        EXPECT_TRUE(embedded.loaded && embedded.consistent) << entry.path();
        // Invalid files have to deliver the same count as valid ones: a bad embedded image must
        // not stop the graph from rendering.
        EXPECT_EQ(embedded.delivered, 3u) << entry.path();
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        // The count is taken after the context is released, because until then the context may
        // still own blocks of its own.
        EXPECT_EQ(test::CountingAllocator::instance().liveBlocks(), 0u) << entry.path();
        valid += named ? 1 : 0;
        ++files;
    }
    // An empty or wrong folder would otherwise pass with no file tested.
    EXPECT_GE(files, 4u);
    EXPECT_GE(valid, 3u);
}

// Writes the seed corpus: run with --gtest_also_run_disabled_tests and VELNORATH_WRITE_JPEG_CORPUS
// naming the folder.
TEST(JpegFuzzCorpus, DISABLED_WriteSeeds) {
    const char* folder = std::getenv("VELNORATH_WRITE_JPEG_CORPUS");
    ASSERT_NE(folder, nullptr);
    auto write = [folder](const char* name, const Bytes& bytes) {
        std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("valid-gray-24x16.jpg", test::encodeJpegGray(24, 16, 75));
    write("valid-444-restarts.jpg", encodeWith(32, 24, false, [](JpegEncodeOptions& o) {
              // 32x24 pixels are 4 by 3 MCUs, so an interval of 3 gives four segments, of which
              // only the first starts a row.
              o.restartInterval = 3;
              o.quality = 60;
          }));
    write("valid-420-optimised.jpg", encodeWith(40, 32, true, [](JpegEncodeOptions& o) {
              o.optimizeCoding = true;
              o.quality = 50;
          }));
    write("valid-420-restart-rows.jpg", encodeWith(48, 48, true, [](JpegEncodeOptions& o) {
              o.restartInRows = 1;
              o.quality = 40;
          }));
    write("invalid-progressive.jpg", encodeOptions([](JpegEncodeOptions& o) {
              o.progressive = true;
              // These override the 48x32 default of encodeOptions to keep the seed small.
              o.width = 16, o.height = 16;
          }));
    const Bytes cut = test::encodeJpeg420(32, 32, 70);
    // Keeping two thirds of the bytes removes the EOI. The name puts the file among those of which
    // the replay asks no decode count.
    write("invalid-truncated.jpg", Bytes(cut.begin(), cut.begin() + long(cut.size() * 2 / 3)));
}

}  // namespace
}  // namespace velnorath
