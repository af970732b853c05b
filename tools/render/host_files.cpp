/*
 * Reads a file into memory under a size limit and decodes images from such bytes. loadHostImage
 * passes its path through readWholeFile, hands the bytes to stb_image and fills a HostImage that
 * owns the decoded pixels. Both functions return false with a reason in *error, and loadHostImage
 * leaves *image untouched in that case.
 */
#include "render/host_files.h"

// A private copy of stb_image: the tool's test program has one of its own.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace velnorath::tools {

bool readWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    // The open handle is examined, not the path, so the file checked is the one that is read.
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fclose(file);
        *error = "not a regular file";
        return false;
    }
    if (uint64_t(status.st_size) > maxBytes) {
        std::fclose(file);
        *error = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    // From here on a failure can leave part of the file in *bytes; the earlier refusals leave the
    // old contents.
    bytes->clear();
    uint8_t chunk[65536];
    size_t n = 0;
    // The size is checked again as the file is read: it may grow meanwhile.
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) != 0 && bytes->size() + n <= maxBytes) {
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(file) != 0;
    // The loop ends with n at 0 at the end of the file or on an error, and with n above 0 when the
    // chunk just read would pass maxBytes. A file of exactly maxBytes is accepted.
    const bool tooLong = n != 0;
    std::fclose(file);
    if (failed || tooLong) {
        *error = failed ? "read error" : "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    return true;
}

bool loadHostImage(const std::string& path, HostImage* image, std::string* error) {
    // stb_image reads from memory with an int length.
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, INT_MAX, &bytes, error)) return false;
    const auto* data = bytes.data();
    const int size = int(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asked first because the 8-bit loader would reduce 16-bit samples. The final 4 in either load
    // call requests RGBA whatever the file holds; channels receives the file's own count.
    const bool wide = stbi_is_16_bit_from_memory(data, size) != 0;
    void* pixels = wide ? static_cast<void*>(stbi_load_16_from_memory(data, size, &width, &height, &channels, 4))
                        : static_cast<void*>(stbi_load_from_memory(data, size, &width, &height, &channels, 4));
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        *error = std::string("not an image stb_image reads (") + (reason != nullptr ? reason : "unknown") + ")";
        return false;
    }
    // The assignment frees any earlier image and installs stb_image's own release function, which
    // the record's bare pointer depends on.
    image->pixels = std::unique_ptr<void, void (*)(void*)>(pixels, stbi_image_free);
    image->record = VelnorathInputImageRecord{};
    image->record.pixels = pixels;
    image->record.width = uint32_t(width);
    image->record.height = uint32_t(height);
    image->record.format = wide ? VelnorathFormatRgba16 : VelnorathFormatRgba8;
    image->record.channelOrder = 0xE4;
    image->record.mipCount = 1;
    return true;
}

}  // namespace velnorath::tools
