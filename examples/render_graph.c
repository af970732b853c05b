/*
 * A complete velnorath host: renders a compiled graph file and writes its first image output,
 * level 0, as a PAM file (an 8-bit RGBA output; other formats are reported and refused).
 *
 *   render_graph GRAPH OUTPUT.pam
 *
 * It opens a context, loads the graph into a handle, asks for every output, renders on this
 * thread, takes the texture and releases everything again. Exit status 0 on success, 1 when a
 * step fails, 2 on a bad command line.
 */
#define _POSIX_C_SOURCE 200112L /* posix_memalign */

#include <velnorath/velnorath.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole file in 16-byte-aligned memory, as HandleInit wants it; NULL when it cannot be read. */
static void* readGraphFile(const char* path, uint64_t* size) {
    FILE* file = fopen(path, "rb");
    void* data = NULL;
    long length = 0;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0 &&
        posix_memalign(&data, 16, (size_t)length) == 0) {
        if (fread(data, 1, (size_t)length, file) == (size_t)length) {
            *size = (uint64_t)length;
        } else {
            free(data);
            data = NULL;
        }
    }
    fclose(file);
    return data;
}

/* Level 0 of an Rgba8 texture from an engine buffer: R, G, B, A bytes, rows top first, no padding. */
static int writePam(const char* path, const VelnorathTextureRecord* texture) {
    const size_t bytes = (size_t)texture->width * texture->height * 4;
    FILE* file = fopen(path, "wb");
    int written;
    if (file == NULL) return 0;
    fprintf(file, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", texture->width,
            texture->height);
    written = fwrite(texture->buffer, 1, bytes, file) == bytes;
    return fclose(file) == 0 && written;
}

/* Prints the step that failed and its error code; returns whether the step succeeded. */
static int succeeded(VelnorathErrorCode code, const char* step) {
    if (code != VelnorathSuccess) fprintf(stderr, "%s failed: error code %u\n", step, code);
    return code == VelnorathSuccess;
}

int main(int argc, char** argv) {
    VelnorathVersionRecord version;
    VelnorathContext* context = NULL;
    VelnorathHandle* handle = NULL;
    VelnorathGraphDesc graph;
    VelnorathOutputDesc output;
    VelnorathTextureRecord texture;
    uint64_t size = 0;
    uint32_t index = 0;
    void* data = NULL;
    int status = 1;

    if (argc != 3) {
        fprintf(stderr, "usage: %s GRAPH OUTPUT.pam\n", argv[0]);
        return 2;
    }
    velnorathGetCurrentVersion(&version);
    printf("velnorath %u.%u.%u\n", version.major, version.minor, version.patch);
    data = readGraphFile(argv[1], &size);
    if (data == NULL) {
        fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    memset(&texture, 0, sizeof texture);

    /* The current API version: its output descriptions carry the value type. */
    if (!succeeded(velnorathContextInitImpl(&context, NULL, VELNORATH_API_VERSION, 0), "ContextInit")) goto done;
    if (!succeeded(velnorathHandleInit(&handle, context, data, size, NULL), "HandleInit")) goto done;
    if (!succeeded(velnorathHandleGetDesc(handle, &graph), "HandleGetDesc")) goto done;
    for (index = 0; index < graph.outputCount; ++index) {
        if (!succeeded(velnorathHandleGetOutputDesc(handle, index, &output), "HandleGetOutputDesc")) goto done;
        if (output.valueType == VelnorathTypeImage) break;
    }
    if (index == graph.outputCount) {
        fprintf(stderr, "%s: the graph has no image output\n", argv[1]);
        goto done;
    }

    /* A null list asks for every output; start flags 0 render on this thread until the job ends. */
    if (!succeeded(velnorathHandlePushOutputs(handle, 0, NULL, 0, 0), "HandlePushOutputs")) goto done;
    if (!succeeded(velnorathHandleStart(handle, 0), "HandleStart")) goto done;
    if (!succeeded(velnorathHandleGetOutputs(handle, 0, index, 1, &texture), "HandleGetOutputs")) goto done;
    printf("output %u: %u x %u, format 0x%02x, %u level(s)\n", output.id, texture.width, texture.height,
           texture.format, texture.mipCount);

    if (texture.format != VelnorathFormatRgba8 || texture.buffer == NULL) {
        fprintf(stderr, "output %u is not an 8-bit RGBA texture\n", output.id);
    } else if (!writePam(argv[2], &texture)) {
        fprintf(stderr, "%s: cannot write the file\n", argv[2]);
    } else {
        status = 0;
    }

done:
    if (texture.buffer != NULL) velnorathContextTextureRelease(context, &texture);
    if (handle != NULL) velnorathHandleRelease(handle);
    if (context != NULL) velnorathContextRelease(context);
    free(data);
    return status;
}
