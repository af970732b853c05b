// The files a user hands the render tool: compiled graphs and fonts read whole, and images read
// with stb_image into the pixels and the record an image input is given. Each refusal comes with
// the reason in words.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velnorath::tools {

// The bytes of a regular file (a folder, a device or a pipe is refused, so that reading cannot
// go on forever) of at most maxBytes bytes.
bool readWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* error);

// An image for an image input: 8-bit RGBA rows (Rgba8), or 16-bit RGBA rows (Rgba16) for a 16-bit
// PNG, and the record that points at them. The pixels live as long as the object.
struct HostImage {
    std::unique_ptr<void, void (*)(void*)> pixels{nullptr, [](void*) {}};
    VelnorathInputImageRecord record{};
};

bool loadHostImage(const std::string& path, HostImage* image, std::string* error);

}  // namespace velnorath::tools
