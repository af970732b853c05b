// Host memory for image input tests: bytes `offset` past a 64-byte boundary, in an allocation that
// ends where they end, so that AddressSanitizer reports any read past them; and the host's
// description of an image in it. No test framework: the bench uses them too.
#pragma once

#include <velnorath/velnorath.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velnorath::test {

class HostBytes {
public:
    // size bytes, not initialised.
    HostBytes(uint64_t size, uint32_t offset) : size_(size) {
        if (posix_memalign(&block_, 64, offset + std::max<uint64_t>(size, 1)) != 0) std::abort();
        data_ = static_cast<uint8_t*>(block_) + offset;
    }
    // A copy of the bytes.
    HostBytes(const uint8_t* bytes, uint64_t size, uint32_t offset) : HostBytes(size, offset) {
        if (size != 0) std::memcpy(data_, bytes, size);
    }
    explicit HostBytes(const std::vector<uint8_t>& bytes, uint32_t offset = 0)
        : HostBytes(bytes.data(), bytes.size(), offset) {}
    ~HostBytes() { std::free(block_); }
    HostBytes(const HostBytes&) = delete;
    HostBytes& operator=(const HostBytes&) = delete;

    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    void* block_ = nullptr;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// A host description of one level.
inline VelnorathInputImageRecord hostRecord(const void* pixels, uint8_t code, uint32_t width, uint32_t height,
                                            uint8_t order = 0) {
    VelnorathInputImageRecord record{};
    record.pixels = pixels;
    record.format = code;
    record.width = width;
    record.height = height;
    record.channelOrder = order;
    record.mipCount = 1;
    return record;
}

}  // namespace velnorath::test
