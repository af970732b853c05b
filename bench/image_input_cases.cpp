// The image input rows, each a host image given to an image input node and planned through to
// its tiled node image: a 2048 x 2048 4:2:0 JPEG at quality 90 against libjpeg-turbo's
// tjDecompress2 (one band, and with a restart marker every MCU row over the workers); BC1 and BC3
// block streams of 2048 x 2048 against libsquish's DecompressImage; and 4096 x 4096 host images
// in the codes that are imported pixel by pixel, against a memcpy of the host's bytes.
#include <velnorath/velnorath.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "engine_fixture.h"
#include "kernel_rows.h"
#include "peer_cases.h"
#include "support/host_bytes.h"

#if VELNORATH_BENCH_JPEG
// libjpeg's header needs FILE and size_t first.
#include <jpeglib.h>
#include <turbojpeg.h>
#endif
#if VELNORATH_BENCH_SQUISH
#include <omp.h>
#include <squish.h>
#endif

namespace velnorath::bench {
namespace {

// Memory from aligned_alloc has to go back through free, which unique_ptr's default deleter would
// not call.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Host bytes, 64-byte aligned, kept for the run.
struct HostBytes {
    std::unique_ptr<uint8_t, FreeDeleter> data;
    uint64_t size = 0;
};
HostBytes hostBytes(uint64_t size) {
    HostBytes bytes;
    // Rounds up to a multiple of 64, as aligned_alloc wants, and adds 64 bytes more: 100 gives 227
    // & ~63 = 192, and 64 gives 128. The bytes are left uninitialised for the caller to fill.
    bytes.data.reset(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 127) & ~uint64_t(63))));
    bytes.size = size;
    return bytes;
}

// Plans an image input node of the record's size (colour, or gray for a one-channel code, 8-bit
// or float) over the host's record.
KernelBody imageInputBody(const VelnorathInputImageRecord* record, uint32_t log2, bool colour, uint32_t precision) {
    // The closure keeps the record's address, not a copy, so the record must live as long as the
    // row; the callers hold theirs in statics or on the heap.
    return nodeBody({uint8_t(colour ? 33 : 32), precision, log2, [record](NodeParams& p) {
                         p.imageInput.fromValues = 1;
                         p.imageInput.hostImage = reinterpret_cast<const uint8_t*>(record);
                     }});
}

// ---- JPEG ---------------------------------------------------------------------------------------

#if VELNORATH_BENCH_JPEG

constexpr uint32_t kJpegLog2 = 11;

// A picture with edges, gradients and grain, so that most blocks carry AC coefficients.
std::vector<uint8_t> jpegPicture(uint32_t side) {
    std::vector<uint8_t> rgb(size_t(side) * side * 3);
    std::mt19937 random(11);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const float u = float(x) / float(side), v = float(y) / float(side);
            const float wave = std::sin(40.0f * u + 7.0f * std::sin(9.0f * v)) * std::cos(31.0f * v);
            const bool disc = (u - 0.6f) * (u - 0.6f) + (v - 0.4f) * (v - 0.4f) < 0.04f;
            // The remainder is made an int before 12 is taken off; in the generator's unsigned
            // type a grain below zero would wrap to a huge value. The result runs from -12 to 12.
            const float grain = float(int(random() % 25) - 12);
            uint8_t* p = &rgb[(size_t(y) * side + x) * 3];
            // Clamped first because converting a negative float to uint8_t is undefined. Red does
            // reach below zero: outside the disc, wave -1 and grain -12 give 90 - 80 - 12 = -2,
            // stored as 0.
            p[0] = uint8_t(std::fmin(255.0f, std::fmax(0.0f, (disc ? 210.0f : 90.0f + 80.0f * wave) + grain)));
            p[1] = uint8_t(std::fmin(255.0f, std::fmax(0.0f, 60.0f + 150.0f * v + 30.0f * wave + grain)));
            p[2] = uint8_t(std::fmin(255.0f, std::fmax(0.0f, (disc ? 40.0f : 200.0f - 120.0f * u) + grain)));
        }
    }
    return rgb;
}

// A baseline 4:2:0 stream at quality 90, with a restart marker every MCU row or none.
HostBytes jpegStream(uint32_t side, bool restartEveryRow) {
    const std::vector<uint8_t> rgb = jpegPicture(side);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // The standard error manager ends the process on a fatal error, so the compression calls below
    // have no failure result to handle.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself and grows it as
    // needed; the caller has to free it, which happens after the copy below.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = side;
    c.image_height = side;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Has to follow in_color_space, which it reads, and come before the quality and sampling
    // settings, which it would overwrite.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // Luma at 2 x 2 against chroma at 1 x 1 is 4:2:0: an MCU covers 16 x 16 pixels, so a picture
    // of side 2048 has 128 MCU rows.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
    c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    c.restart_in_rows = restartEveryRow ? 1 : 0;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type points to non-const samples, hence the cast; the compressor just
        // reads them. next_scanline moves on inside jpeg_write_scanlines, which is what ends the
        // loop.
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * side * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Flushes the last bytes and stores the final out and size, so both may be read only from here
    // on.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    HostBytes stream = hostBytes(size);
    std::memcpy(stream.data.get(), out, size);
    std::free(out);
    return stream;
}

// tjDecompress2 to RGBA rows with fast upsampling; libjpeg-turbo has no threads of its own.
PeerSide peerTurboJpeg(const HostBytes* stream, uint32_t side) {
    return [=](benchmark::State& state, uint32_t, bool) {
        tjhandle decoder = tjInitDecompress();
        std::vector<uint8_t> rgba(size_t(side) * side * 4);
        for (auto _ : state) {
            // A pitch of 0 means tightly packed rows of side x 4 bytes, which is what rgba is
            // sized for.
            if (tjDecompress2(decoder, stream->data.get(), stream->size, rgba.data(), int(side), 0, int(side),
                              TJPF_RGBA, TJFLAG_FASTUPSAMPLE) != 0) {
                // The break leaves the loop but not the function, so the decoder is still
                // destroyed; its error text is read before that.
                state.SkipWithError(tjGetErrorStr2(decoder));
                break;
            }
        }
        benchmark::DoNotOptimize(rgba.data());
        tjDestroy(decoder);
    };
}

void addJpegRows() {
    // Statics, built on the first call and kept to the end of the program: the peers and the
    // kernel bodies hold pointers to these streams and records.
    static const HostBytes plain = jpegStream(1u << kJpegLog2, false);
    static const HostBytes restarts = jpegStream(1u << kJpegLog2, true);
    // Width and height are passed as 0 here, unlike for the BC records: a JPEG stream states its
    // own size in its frame header.
    static const VelnorathInputImageRecord plainRecord = test::hostRecord(plain.data.get(), 0x02, 0, 0);
    static const VelnorathInputImageRecord restartRecord = test::hostRecord(restarts.data.get(), 0x02, 0, 0);
    const char* const note =
        "JPEG rows: tjDecompress2 as shipped (its SIMD chosen at start; JSIMD_FORCESSE2=1 forces SSE2), one "
        "thread in both peer columns";
    // Without restart markers the Huffman data has to be read from the start, since a block's bit
    // position and DC prediction depend on the blocks before it.
    addKernelRow({.name = "JPEG 4:2:0 q90 one band Rgba8",
                  .log2Size = kJpegLog2,
                  .goals = GoalNearPeer,
                  .peerName = "tjDecompress2 FASTUPSAMPLE",
                  .peer = peerTurboJpeg(&plain, 1u << kJpegLog2),
                  .section = "image inputs",
                  .note = note,
                  .minRatio = 0.8},
                 imageInputBody(&plainRecord, kJpegLog2, true, 0));
    // A restart marker resets the DC prediction and starts on a byte boundary, so the 128 MCU rows
    // can be decoded apart from each other, while the peer stays on one thread.
    addKernelRow({.name = "JPEG 4:2:0 q90 restart every row Rgba8",
                  .log2Size = kJpegLog2,
                  .goals = GoalPeerAt8,
                  .peerName = "tjDecompress2 FASTUPSAMPLE",
                  .peer = peerTurboJpeg(&restarts, 1u << kJpegLog2),
                  .section = "image inputs",
                  .note = note},
                 imageInputBody(&restartRecord, kJpegLog2, true, 0));
}

#else
void addJpegRows() {}
#endif

// ---- BC blocks ----------------------------------------------------------------------------------

constexpr uint32_t kBlockLog2 = 11;

// Seeded random blocks: every colour mode and every index pattern.
HostBytes blockStream(uint32_t side, uint32_t blockBytes, uint32_t seed) {
    // One block covers 4 x 4 pixels: side 2048 gives 512 x 512 blocks, 2 MiB at 8 bytes each and 4
    // MiB at 16.
    HostBytes stream = hostBytes(uint64_t(side / 4) * (side / 4) * blockBytes);
    std::mt19937 random(seed);
    auto* words = reinterpret_cast<uint32_t*>(stream.data.get());
    for (uint64_t i = 0; i < stream.size / 4; ++i) words[i] = uint32_t(random());
    return stream;
}

#if VELNORATH_BENCH_SQUISH
// squish::DecompressImage into RGBA rows, on the peer's OpenMP threads.
PeerSide peerSquish(const HostBytes* stream, uint32_t side, int flags) {
    return [=](benchmark::State& state, uint32_t threads, bool) {
        std::vector<uint8_t> rgba(size_t(side) * side * 4);
        // The count stays in force for later parallel regions of this thread, so it is set on each
        // run rather than inherited from the one before.
        omp_set_num_threads(int(threads));
        for (auto _ : state) squish::DecompressImage(rgba.data(), int(side), int(side), stream->data.get(), flags);
        benchmark::DoNotOptimize(rgba.data());
    };
}
#else
// Without libsquish the BC rows are still added, with an empty peer.
PeerSide peerSquish(const HostBytes*, uint32_t, int) { return {}; }
#endif

void addBlockRows() {
    static const HostBytes bc1 = blockStream(1u << kBlockLog2, 8, 21);
    static const HostBytes bc3 = blockStream(1u << kBlockLog2, 16, 22);
    static const VelnorathInputImageRecord bc1Record =
        test::hostRecord(bc1.data.get(), 0x01, 1u << kBlockLog2, 1u << kBlockLog2);
    static const VelnorathInputImageRecord bc3Record =
        test::hostRecord(bc3.data.get(), 0x0D, 1u << kBlockLog2, 1u << kBlockLog2);
#if VELNORATH_BENCH_SQUISH
    const int kBc1 = squish::kDxt1, kBc3 = squish::kDxt5;
#else
    const int kBc1 = 0, kBc3 = 0;
#endif
    const char* const note = "BC rows: libsquish as shipped (no SSE2 switch), on 1 and on every OpenMP thread";
    addKernelRow({.name = "BC1 host blocks to tiled Rgba8",
                  .log2Size = kBlockLog2,
                  .goals = GoalBeatsPeer,
                  .peerName = "squish::DecompressImage",
                  .peer = peerSquish(&bc1, 1u << kBlockLog2, kBc1),
                  .section = "image inputs",
                  .note = note},
                 imageInputBody(&bc1Record, kBlockLog2, true, 0));
    addKernelRow({.name = "BC3 host blocks to tiled Rgba8",
                  .log2Size = kBlockLog2,
                  .goals = GoalNone,
                  .peerName = "squish::DecompressImage",
                  .peer = peerSquish(&bc3, 1u << kBlockLog2, kBc3),
                  .section = "image inputs",
                  .note = note},
                 imageInputBody(&bc3Record, kBlockLog2, true, 0));
}

// ---- Host pixels ----------------------------------------------------------------------------------

constexpr uint32_t kImportLog2 = 12;

struct ImportCase {
    const char* name;
    uint8_t code;
    uint8_t order;
    uint32_t hostBytes;  // per pixel
    bool colour;
    uint32_t precision;
    uint32_t nodeBytes;  // per pixel of the node image
    uint32_t offset;     // bytes past a 64-byte boundary: 0 takes an aligned image in place
};

void addImportRows() {
    const ImportCase kCases[] = {
        {"import Rgba8 in place", 0x00, 0, 4, true, 0, 4, 0},
        {"import Rgba8 unaligned", 0x00, 0, 4, true, 0, 4, 4},
        {"import Bgra8", 0x00, 0xC6, 4, true, 0, 4, 0},
        {"import Rgb8", 0x08, 0, 3, true, 0, 4, 0},
        {"import Gray8 to L16", 0x0C, 0, 1, false, 0, 2, 0},
        {"import Rgba16 to Rgba32f", 0x10, 0, 8, true, 2, 16, 0},
        {"import Rgba half to Rgba32f", 0x50, 0, 8, true, 2, 16, 0},
    };
    const uint32_t side = 1u << kImportLog2;
    for (const ImportCase& c : kCases) {
        const uint64_t bytes = uint64_t(side) * side * c.hostBytes;
        // Buffer and record stay allocated for the rest of the run, since the row's body keeps the
        // record's address after this function returns. The size includes offset, so the shifted
        // image still fits.
        auto* pixels = new HostBytes(hostBytes(bytes + c.offset));
        std::mt19937 random(31);
        for (uint64_t i = 0; i + 4 <= pixels->size; i += 4) {
            const uint32_t word = uint32_t(random());
            std::memcpy(pixels->data.get() + i, &word, 4);
        }
        if (c.code == 0x50) {
            // Half floats in [0, 1): sign 0, exponent below 15.
            auto* halves = reinterpret_cast<uint16_t*>(pixels->data.get());
            // 0x3C00 is 1.0 as a half, so the remainder is at most 0x3BFF, the largest value below
            // 1; 0xFFFF, a NaN, becomes 0x0FFF.
            for (uint64_t i = 0; i < bytes / 2; ++i) halves[i] = uint16_t(halves[i] % 0x3C00);
        }
        auto* record =
            new VelnorathInputImageRecord(test::hostRecord(pixels->data.get() + c.offset, c.code, side, side, c.order));
        // Rgb8 counts 3 bytes read and 4 written, 7 per pixel, whereas the memcpy peer is given
        // the host bytes alone, 48 MiB for that case.
        addKernelRow({.name = std::string(c.name),
                      .log2Size = kImportLog2,
                      .bytesPerPixel = double(c.hostBytes + c.nodeBytes),
                      .goals = GoalMemoryBound,
                      .peerName = "memcpy of the host bytes",
                      .peer = peerMemcpy(bytes),
                      .section = "image inputs",
                      .note = "import rows: a host image through an image input node into its tiled node image; "
                              "floor% counts the host's bytes read and the node image's written"},
                     imageInputBody(record, kImportLog2, c.colour, c.precision));
    }
}

}  // namespace

void addImageInputRows() {
    addJpegRows();
    addBlockRows();
    addImportRows();
}

}  // namespace velnorath::bench
