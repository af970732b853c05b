// JPEG block and scan decoding: the inverse DCT bit for bit against the scalar model of its
// formulas on random and extreme coefficients, the entropy decoding of blocks from bit strings
// built here (stuffed bytes, runs past the block's end, DC accumulation that wraps), the colour
// conversion against its 8.8 formulas, and the pixel writes of each output kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/jpeg/jpeg_block.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jpeg/jpeg_scan.h"
#include "codecs/jpeg_streams.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::Bytes;

// Coefficients in natural order into JpegCoefficientOrder.
void toCoefficientOrder(const int32_t natural[64], int32_t block[64]) {
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 8; ++c) block[jpegCoefficientSlot(r, c)] = natural[r * 8 + c];
    }
}

void expectIdctMatchesModel(const int32_t natural[64], const char* what) {
    alignas(16) int32_t block[64];
    toCoefficientOrder(natural, block);
    uint8_t got[64], want[64];
    inverseDctJpegBlock(block, 8, got);
    test::modelInverseDct(natural, want);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << what << ", sample " << i;
}

TEST(JpegInverseDct, MatchesTheModelOnRandomAndExtremeCoefficients) {
    std::mt19937 random(3);
    const int32_t extremes[] = {0, 1, -1, 2047 * 255, -2048 * 255, INT32_MAX, INT32_MIN, 0x40000000, -0x40000000};
    // Values at the edges of 16 bits: the transform takes pair products where its inputs fit there.
    const int32_t edges16[] = {0, 1, -1, 32767, -32768, 12345, -30000};
    for (int trial = 0; trial < 5000; ++trial) {
        int32_t natural[64] = {};
        const int kind = trial % 5;
        for (int i = 0; i < 64; ++i) {
            if (kind == 0) {
                natural[i] = int32_t(random() % 4096) - 2048;  // dequantised values of real streams
            } else if (kind == 1) {
                natural[i] = (random() % 4 == 0) ? int32_t(random() % 65536) - 32768 : 0;  // sparse
            } else if (kind == 2) {
                natural[i] = extremes[random() % std::size(extremes)];  // corrupt data: every sum wraps
            } else if (kind == 3) {
                natural[i] = int32_t(random());
            } else {
                natural[i] = edges16[random() % std::size(edges16)];
            }
        }
        // One value just past 16 bits in every other such block.
        if (kind == 4 && random() % 2 == 0) natural[random() % 64] = random() % 2 == 0 ? 32768 : -32769;
        expectIdctMatchesModel(natural, "random");
    }
}

TEST(JpegInverseDct, DcOnlyBlocksAreFlatAndZeroGives128) {
    for (int32_t d = -1100; d <= 1100; ++d) {
        int32_t natural[64] = {};
        natural[0] = d;
        alignas(16) int32_t block[64];
        toCoefficientOrder(natural, block);
        uint8_t got[64];
        inverseDctJpegBlock(block, 8, got);
        // floor((d + 4) / 8) + 128, clamped.
        const int32_t flat = (d + 4 >= 0 ? (d + 4) / 8 : -((-(d + 4) + 7) / 8)) + 128;
        const uint8_t want = uint8_t(flat < 0 ? 0 : flat > 255 ? 255 : flat);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want) << "d " << d;
    }
}

TEST(JpegInverseDct, WritesEightRowsAtTheStride) {
    int32_t natural[64] = {};
    natural[0] = 80;
    natural[9] = -300;
    alignas(16) int32_t block[64];
    toCoefficientOrder(natural, block);
    uint8_t want[64];
    test::modelInverseDct(natural, want);
    std::vector<uint8_t> out(8 * 24, 0xCD);
    inverseDctJpegBlock(block, 24, out.data() + 3);
    for (uint32_t j = 0; j < 8; ++j) {
        for (uint32_t i = 0; i < 24; ++i) {
            const bool inside = i >= 3 && i < 11;
            EXPECT_EQ(out[j * 24 + i], inside ? want[j * 8 + i - 3] : 0xCD) << j << ", " << i;
        }
    }
}

// ---- Entropy-coded blocks -------------------------------------------------------------------------

// Bits most significant first; bytes 0xFF get a stuffed 0x00; the last byte is padded with 1s.
class BitWriter {
public:
    void put(uint32_t bits, uint32_t count) {
        for (uint32_t i = count; i-- > 0;) {
            current_ = uint8_t(current_ << 1 | ((bits >> i) & 1));
            if (++filled_ == 8) flush();
        }
    }
    // A DC or AC magnitude of s bits for value v.
    void putValue(int32_t v, uint32_t s) { put(uint32_t(v < 0 ? v + (1 << s) - 1 : v), s); }
    Bytes finish() {
        while (filled_ != 0) put(1, 1);
        return bytes_;
    }

private:
    void flush() {
        bytes_.push_back(current_);
        if (current_ == 0xFF) bytes_.push_back(0x00);
        current_ = 0;
        filled_ = 0;
    }
    Bytes bytes_;
    uint8_t current_ = 0;
    uint32_t filled_ = 0;
};

uint32_t magnitudeSize(int32_t v) {
    uint32_t a = uint32_t(v < 0 ? -v : v), s = 0;
    while (a != 0) a >>= 1, ++s;
    return s;
}

// Tables made for the tests: DC sizes 0-15 as 4-bit codes 0000..1111 (code = size); AC codes of
// two bits: 00 ZRL (0xF0), 01 run 15 size 1 (0xF1), 10 end of block, 110 run 14 size 1 (0xE1),
// 111 run 0 size 8 (0x08).
struct TestTables {
    std::vector<uint16_t> dc, ac;
    std::vector<uint32_t> quant;
    TestTables() : dc(kJpegHuffmanEntries), ac(kJpegHuffmanEntries), quant(64, 1) {
        uint8_t dcCounts[16] = {0, 0, 0, 16};
        uint8_t dcSymbols[16];
        for (uint8_t i = 0; i < 16; ++i) dcSymbols[i] = i;
        EXPECT_TRUE(buildJpegHuffmanLookup(dcCounts, dcSymbols, dc.data()));
        const uint8_t acCounts[16] = {0, 3, 2};
        const uint8_t acSymbols[] = {0xF0, 0xF1, 0x00, 0xE1, 0x08};
        EXPECT_TRUE(buildJpegHuffmanLookup(acCounts, acSymbols, ac.data()));
    }
    JpegComponentTables component() const { return {dc.data(), ac.data(), quant.data(), nullptr, nullptr}; }
};
void putDc(BitWriter* w, int32_t diff) {
    const uint32_t s = magnitudeSize(diff);
    w->put(s, 4);
    w->putValue(diff, s);
}

TEST(JpegBlockDecode, StuffedFfIsOneDataByte) {
    const TestTables t;
    // DC size 15 (1111), then 15 magnitude bits 1111 1111 1111 1111 ... the first byte is 0xFF.
    BitWriter w;
    putDc(&w, 0x7FFF);
    w.put(2, 2);  // end of block
    const Bytes data = w.finish();
    ASSERT_EQ(data[0], 0xFF);
    ASSERT_EQ(data[1], 0x00);
    JpegBitReader reader;
    startJpegBitReader(&reader, data.data(), data.data() + data.size());
    uint32_t prediction = 0;
    alignas(16) int32_t block[64];
    EXPECT_FALSE(decodeJpegBlock(&reader, t.component(), &prediction, block));
    EXPECT_EQ(prediction, 0x7FFFu);
    EXPECT_EQ(block[0], 0x7FFF);
}

TEST(JpegBlockDecode, RunsEndAtTheLastCoefficientAndPastIt) {
    TestTables t;
    for (uint32_t i = 0; i < 64; ++i) t.quant[i] = 2 + i;
    BitWriter w;
    // Block 1: three ZRLs (k = 48), run 14 size 1 with value 1 lands on k = 63 (slot 55).
    putDc(&w, 5);
    for (int i = 0; i < 3; ++i) w.put(0, 2);
    w.put(6, 3);
    w.put(1, 1);
    // Block 2: three ZRLs, then run 15 size 1 would pass 63: the block ends, nothing stored.
    putDc(&w, -3);
    for (int i = 0; i < 3; ++i) w.put(0, 2);
    w.put(1, 2);
    w.put(1, 1);
    // Block 3: a run 0 size 8 value -200 at k = 1, then the end of block.
    putDc(&w, 0);
    w.put(7, 3);
    w.putValue(-200, 8);
    w.put(2, 2);
    const Bytes data = w.finish();
    JpegBitReader reader;
    startJpegBitReader(&reader, data.data(), data.data() + data.size());
    uint32_t prediction = 0;
    alignas(16) int32_t block[64];

    EXPECT_TRUE(decodeJpegBlock(&reader, t.component(), &prediction, block));
    for (uint32_t s = 0; s < 64; ++s) {
        const int32_t want = s == 0 ? 5 * 2 : s == 55 ? int32_t(t.quant[55]) : 0;
        EXPECT_EQ(block[s], want) << "block 1, slot " << s;
    }
    EXPECT_FALSE(decodeJpegBlock(&reader, t.component(), &prediction, block));
    for (uint32_t s = 1; s < 64; ++s) EXPECT_EQ(block[s], 0) << "block 2, slot " << s;
    EXPECT_EQ(block[0], 2 * 2);  // prediction 5 - 3
    EXPECT_TRUE(decodeJpegBlock(&reader, t.component(), &prediction, block));
    EXPECT_EQ(block[JpegZigZagToSlot[1]], -200 * int32_t(t.quant[16]));
    EXPECT_EQ(block[0], 2 * 2);
}

TEST(JpegBlockDecode, DcPredictionAndProductWrapAndDcOnlyShortcutAgrees) {
    TestTables t;
    t.quant[0] = 255;
    BitWriter w;
    const int blocks = 300;  // 300 x 32767 x 255 passes 2^31
    for (int i = 0; i < blocks; ++i) {
        putDc(&w, i % 7 == 3 ? -0x7FFF : 0x7FFF);
        w.put(2, 2);
    }
    const Bytes data = w.finish();
    JpegBitReader reader;
    startJpegBitReader(&reader, data.data(), data.data() + data.size());
    uint32_t prediction = 0;
    uint32_t want = 0;
    for (int i = 0; i < blocks; ++i) {
        want += uint32_t(i % 7 == 3 ? -0x7FFF : 0x7FFF);
        uint8_t got[64];
        reconstructJpegBlock(&reader, t.component(), &prediction, 8, got);
        ASSERT_EQ(prediction, want);
        int32_t natural[64] = {};
        natural[0] = int32_t(want * 255u);
        uint8_t model[64];
        test::modelInverseDct(natural, model);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(got[k], model[k]) << "block " << i;
    }
}

TEST(JpegBitReader, FeedsZerosAtTheEndAndAtMarkersWithoutAdvancing) {
    const Bytes data = {0xA5, 0xFF, 0xD9, 0x77};
    JpegBitReader reader;
    startJpegBitReader(&reader, data.data(), data.data() + data.size());
    refillJpegBits(&reader);
    EXPECT_EQ(takeJpegBits(&reader, 8), 0xA5u);
    EXPECT_EQ(takeJpegBits(&reader, 8), 0u);
    for (int i = 0; i < 4; ++i) {
        refillJpegBits(&reader);
        EXPECT_EQ(takeJpegBits(&reader, 16), 0u);
    }
    EXPECT_EQ(reader.next, data.data() + 1);
    // A restart marker, with fill bytes before it, is stepped over at the interval's end.
    const Bytes restart = {0xC3, 0xFF, 0xFF, 0xFF, 0xD3, 0x5A};
    startJpegBitReader(&reader, restart.data(), restart.data() + restart.size());
    refillJpegBits(&reader);
    EXPECT_EQ(takeJpegBits(&reader, 3), 6u);
    restartJpegBitReader(&reader);
    refillJpegBits(&reader);
    EXPECT_EQ(takeJpegBits(&reader, 8), 0x5Au);
    // A stream that ends in 0xFF reads it as a marker, not past the end.
    const Bytes lastFf = {0x12, 0xFF};
    startJpegBitReader(&reader, lastFf.data(), lastFf.data() + lastFf.size());
    refillJpegBits(&reader);
    EXPECT_EQ(takeJpegBits(&reader, 16), 0x1200u);
}

// Random entropy bytes: runs of 0xFF (stuffed or not) mixed in so that both refill paths meet
// them at every position of the 8-byte load, and one marker somewhere after the middle.
Bytes randomEntropyBytes(std::mt19937* random, size_t size) {
    Bytes data;
    while (data.size() < size) {
        const uint32_t pick = (*random)() % 16;
        if (pick == 0) {
            data.insert(data.end(), {0xFF, 0x00});
        } else {
            data.push_back(uint8_t(pick == 1 ? 0xFE : (*random)()));
            if (data.back() == 0xFF) data.push_back(0x00);
        }
    }
    const size_t markerAt = size / 2 + (*random)() % (size / 2);
    data.insert(data.begin() + long(markerAt), {0xFF, uint8_t(0xD0 + (*random)() % 10)});
    return data;
}

TEST(JpegBitReader, ReadsTheDestuffedBitsThenZerosAtAnySplit) {
    std::mt19937 random(17);
    for (int trial = 0; trial < 300; ++trial) {
        const Bytes data = randomEntropyBytes(&random, 8 + random() % 120);
        // The model: destuffed bytes up to the first marker (or the end), then zeros.
        std::vector<uint8_t> bits;
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == 0xFF && (i + 1 >= data.size() || data[i + 1] != 0x00)) break;
            for (int b = 7; b >= 0; --b) bits.push_back((data[i] >> b) & 1);
            if (data[i] == 0xFF) ++i;
        }
        JpegBitReader reader;
        startJpegBitReader(&reader, data.data(), data.data() + data.size());
        size_t at = 0;
        while (at < bits.size() + 64) {
            refillJpegBits(&reader);
            ASSERT_GE(reader.count, 32u);
            ASSERT_LE(reader.count, 63u);  // every shift by the count stays below 64
            ASSERT_LE(reader.next, reader.limit);
            const uint32_t n = random() % 17;
            uint32_t want = 0;
            for (uint32_t i = 0; i < n; ++i, ++at) want = want << 1 | (at < bits.size() ? bits[at] : 0);
            ASSERT_EQ(takeJpegBits(&reader, n), want) << "trial " << trial << ", bit " << at;
        }
    }
}

TEST(JpegBlockDecode, ValueLookupDecodesAsTheSymbolLookups) {
    // An AC table with codes of 2 to 16 bits and sizes 0 to 15 (so code and magnitude fit the value
    // lookup's 10 bits, or just miss it), runs past the block's end and run/size symbols of size 0
    // other than ZRL; DC sizes 0 to 11.
    const uint8_t acCounts[16] = {0, 1, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8};  // 57 codes, 7/8 of the space
    std::vector<uint8_t> acSymbols = {0x00, 0x01, 0x02, 0x11, 0xF0, 0x03, 0x21, 0x30};
    for (uint32_t i = 1; acSymbols.size() < 57; ++i) {
        const uint8_t rs = uint8_t(i * 37);
        if (std::find(acSymbols.begin(), acSymbols.end(), rs) == acSymbols.end()) acSymbols.push_back(rs);
    }
    const uint8_t dcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
    const uint8_t dcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<uint16_t> dc(kJpegHuffmanEntries), ac(kJpegHuffmanEntries);
    ASSERT_TRUE(buildJpegHuffmanLookup(dcCounts, dcSymbols, dc.data()));
    ASSERT_TRUE(buildJpegHuffmanLookup(acCounts, acSymbols.data(), ac.data()));
    std::vector<uint16_t> fastDc(kJpegHuffmanFastEntries), fastAc(kJpegHuffmanFastEntries);
    std::vector<uint32_t> values(kJpegAcValueEntries);
    buildJpegHuffmanFastLookup(dc.data(), fastDc.data());
    buildJpegHuffmanFastLookup(ac.data(), fastAc.data());
    buildJpegAcValueLookup(ac.data(), values.data());
    std::vector<uint32_t> quant(64);
    std::mt19937 random(23);
    for (uint32_t& q : quant) q = random() % 4 == 0 ? 0 : 1 + random() % 255;  // zeros: AC products of 0
    const JpegComponentTables plain{dc.data(), ac.data(), quant.data(), nullptr, nullptr};
    const JpegComponentTables fast{dc.data(), ac.data(), quant.data(), fastDc.data(), fastAc.data(), values.data()};

    for (int trial = 0; trial < 40; ++trial) {
        const Bytes data = randomEntropyBytes(&random, 3000);
        JpegBitReader a, b;
        startJpegBitReader(&a, data.data(), data.data() + data.size());
        startJpegBitReader(&b, data.data(), data.data() + data.size());
        uint32_t predictionA = 0, predictionB = 0;
        for (int i = 0; i < 400; ++i) {
            alignas(16) int32_t blockA[64], blockB[64];
            const bool acA = decodeJpegBlock(&a, plain, &predictionA, blockA);
            const bool acB = decodeJpegBlock(&b, fast, &predictionB, blockB);
            ASSERT_EQ(acA, acB) << "trial " << trial << ", block " << i;
            ASSERT_EQ(predictionA, predictionB);
            ASSERT_EQ(0, std::memcmp(blockA, blockB, sizeof(blockA))) << "trial " << trial << ", block " << i;
            ASSERT_EQ(a.next, b.next);
            ASSERT_EQ(a.count, b.count);
        }
    }
}

// ---- Colour conversion and pixel writes -----------------------------------------------------------

TEST(JpegColour, YCbCrMatchesTheFixedPointFormulas) {
    std::mt19937 random(11);
    const uint8_t edges[] = {0, 1, 127, 128, 129, 254, 255};
    for (int trial = 0; trial < 20000; ++trial) {
        uint8_t y[16] = {}, cb[16] = {}, cr[16] = {};
        for (int i = 0; i < 8; ++i) {
            const bool edge = trial % 3 == 0;
            y[i] = edge ? edges[random() % 7] : uint8_t(random());
            cb[i] = edge ? edges[random() % 7] : uint8_t(random());
            cr[i] = edge ? edges[random() % 7] : uint8_t(random());
        }
        U8x16 low, high;
        addJpegLuma(U8x16::load(y), jpegChromaTerms(U8x16::load(cb), U8x16::load(cr)), &low, &high);
        uint8_t got[32];
        store(low, got);
        store(high, got + 16);
        for (int i = 0; i < 8; ++i) {
            uint8_t want[4];
            test::modelYCbCr(y[i], cb[i], cr[i], want);
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(got[4 * i + c], want[c]) << int(y[i]) << " " << int(cb[i]) << " " << int(cr[i]);
        }
    }
    uint8_t rgba[4];
    test::modelYCbCr(128, 128, 128, rgba);
    EXPECT_EQ((std::vector<uint8_t>(rgba, rgba + 4)), (std::vector<uint8_t>{128, 128, 128, 255}));
    test::modelYCbCr(255, 128, 255, rgba);
    EXPECT_EQ(rgba[0], 255);  // 433 clamped
}

// A scan of DC-only blocks with the test tables; each entry is a block's DC difference.
Bytes dcOnlyScan(const std::vector<int32_t>& diffs) {
    BitWriter w;
    for (int32_t d : diffs) {
        putDc(&w, d);
        w.put(2, 2);
    }
    return w.finish();
}

struct ScanSetup {
    TestTables tables;
    Bytes data;
    test::TestImage image;
    JpegScanArgs args{};
    ScanSetup(const std::vector<int32_t>& diffs, const test::RowImage& initial, uint32_t components,
              JpegPixelWrite write)
        : data(dcOnlyScan(diffs)), image(initial) {
        initTiledAddressMasksWrap(&args.masks, image.get());
        args.output = image.get()->data;
        args.start = data.data();
        args.end = data.data() + data.size();
        args.firstRow = 0;
        args.endRow = 2;
        args.mcusPerRow = 2;
        for (auto& c : args.tables) c = tables.component();
        args.h0 = args.v0 = 1;
        args.componentCount = components;
        args.write = write;
    }
};

// Four 8 x 8 blocks over a 16 x 16 image with samples 0, 128, 255 and 16 + 128 (DC 128).
const std::vector<int32_t> kGrayDiffs = {-1100, 1100, 1100, -972};
const uint8_t kGraySamples[4] = {0, 128, 255, 144};

TEST(JpegScanWrites, GrayBecomesL16Rgba8GrayOrAlpha) {
    const test::RowImage canvas = test::randomImage({PixelFormat::Rgba8, 4, 4}, 5);
    struct Case {
        PixelFormat format;
        JpegPixelWrite write;
    } cases[] = {{PixelFormat::L16, JpegPixelWrite::GrayL16},
                 {PixelFormat::Rgba8, JpegPixelWrite::GrayRgba8},
                 {PixelFormat::Rgba8, JpegPixelWrite::AlphaRgba8}};
    for (const Case& c : cases) {
        const test::RowImage initial = c.format == PixelFormat::L16 ? test::RowImage({PixelFormat::L16, 4, 4}) : canvas;
        ScanSetup s(kGrayDiffs, initial, 1, c.write);
        decodeJpegScan(s.args);
        const test::RowImage got = s.image.rows();
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const uint8_t b = kGraySamples[(y / 8) * 2 + x / 8];
                if (c.write == JpegPixelWrite::GrayL16) {
                    ASSERT_EQ(got.u16(x, y), uint16_t(b << 7 | b)) << x << ", " << y;
                    continue;
                }
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    uint8_t want = c.write == JpegPixelWrite::GrayRgba8 ? (ch == 3 ? 255 : b)
                                                                          : (ch == 3 ? b : canvas.u8(x, y, ch));
                    ASSERT_EQ(got.u8(x, y, ch), want) << x << ", " << y << " channel " << ch;
                }
            }
        }
    }
    // The L16 values of 0, 128 and 255.
    ScanSetup s(kGrayDiffs, test::RowImage({PixelFormat::L16, 4, 4}), 1, JpegPixelWrite::GrayL16);
    decodeJpegScan(s.args);
    const test::RowImage got = s.image.rows();
    EXPECT_EQ(got.u16(0, 0), 0);
    EXPECT_EQ(got.u16(8, 0), 16512);
    EXPECT_EQ(got.u16(0, 8), 32767);
}

TEST(JpegScanWrites, ColourMcusConvertEveryPixel) {
    // Two 4:4:4 MCUs per row: (Y, Cb, Cr) DC steps; an MCU is Y, Cb, Cr blocks with one predictor each.
    const int32_t dc[4][3] = {{0, 0, 0}, {1100, 0, 1100}, {-1100, 1100, -1100}, {1100, 0, 0}};
    const uint8_t yuv[4][3] = {{128, 128, 128}, {255, 128, 255}, {0, 255, 0}, {255, 128, 128}};
    std::vector<int32_t> diffs;
    for (uint32_t m = 0; m < 4; ++m) {
        for (uint32_t c = 0; c < 3; ++c) diffs.push_back(dc[m][c] - (m == 0 ? 0 : dc[m - 1][c]));
    }
    ScanSetup s(diffs, test::randomImage({PixelFormat::Rgba8, 4, 4}, 2), 3, JpegPixelWrite::ColourRgba8);
    decodeJpegScan(s.args);
    const test::RowImage got = s.image.rows();
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t* p = yuv[(y / 8) * 2 + x / 8];
            uint8_t want[4];
            test::modelYCbCr(p[0], p[1], p[2], want);
            for (uint32_t ch = 0; ch < 4; ++ch) ASSERT_EQ(got.u8(x, y, ch), want[ch]) << x << ", " << y;
        }
    }
    EXPECT_EQ(got.u8(0, 0, 0), 128);
    EXPECT_EQ(got.u8(8, 0, 0), 255);
}

TEST(JpegScanWrites, EmptyRowRangeWritesNothing) {
    const test::RowImage initial = test::randomImage({PixelFormat::L16, 4, 4}, 9);
    ScanSetup s(kGrayDiffs, initial, 1, JpegPixelWrite::GrayL16);
    s.args.firstRow = 2;
    decodeJpegScan(s.args);
    EXPECT_TRUE(test::sameSamples(s.image.rows(), initial));
}

}  // namespace
}  // namespace velnorath
