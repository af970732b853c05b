// Host memory for image input tests: bytes `offset` past a 64-byte boundary, in an allocation that
// ends where they end, so that AddressSanitizer reports any read past them.
#pragma once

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

}  // namespace velnorath::test
