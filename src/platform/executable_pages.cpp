// Executable copies of a graph's machine code on private anonymous pages. The pages are written
// while read+write and then switched to read+execute, so they are never writable and executable
// at the same time.
#include "platform/executable_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace velnorath {

namespace {

// size rounded up to whole pages; 0 when that does not fit in a size_t.
size_t pageRoundedSize(size_t size) {
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - (pageSize - 1)) {
        return 0;
    }
    return (size + pageSize - 1) & ~(pageSize - 1);
}

}  // namespace

void* copyCodeToExecutable(const void* code, size_t size) {
    if (size == 0 || code == nullptr) {
        return nullptr;
    }
    const size_t mappedSize = pageRoundedSize(size);
    if (mappedSize == 0) {
        return nullptr;
    }
    void* pages = mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    std::memcpy(pages, code, size);
    // NOTE: systems that forbid executable anonymous memory refuse this; nothing stays mapped then.
    if (mprotect(pages, mappedSize, PROT_READ | PROT_EXEC) != 0) {
        munmap(pages, mappedSize);
        return nullptr;
    }
    // A no-op on x86-64, whose instruction fetch sees the stores; kept so the order of steps holds
    // on processors that need the flush.
    char* begin = static_cast<char*>(pages);
    __builtin___clear_cache(begin, begin + size);
    return pages;
}

void releaseExecutable(void* pages, size_t size) {
    if (pages == nullptr || size == 0) {
        return;
    }
    munmap(pages, pageRoundedSize(size));
}

}  // namespace velnorath
