// Counts the physical cores among the CPUs this process may run on. The kernel's sysfs topology
// names, for every CPU, the hardware threads that share its core; the lowest CPU of that list
// stands for the core, and the distinct stand-ins are counted.
#include "platform/processor_topology.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velnorath {

namespace {

// The forced count plus one; 0 when no count is forced.
std::atomic<uint64_t> coreCountOverride{0};

// The process's affinity set, grown until the kernel's CPU mask fits; null on failure. The
// caller frees it with CPU_FREE.
cpu_set_t* readAffinity(size_t* setSize) {
    for (int cpuCount = CPU_SETSIZE; cpuCount <= (1 << 22); cpuCount *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpuCount);
        if (set == nullptr) {
            return nullptr;
        }
        const size_t size = CPU_ALLOC_SIZE(cpuCount);
        if (sched_getaffinity(0, size, set) == 0) {
            *setSize = size;
            return set;
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            return nullptr;
        }
    }
    return nullptr;
}

// The first CPU number of a sysfs CPU list such as "0,64" or "2-3"; false when the file cannot be
// read or does not start with a number.
bool readFirstListedCpu(const char* path, uint32_t* cpu) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char text[32];
    const ssize_t length = read(file, text, sizeof(text));
    close(file);
    uint64_t value = 0;
    ssize_t digits = 0;
    while (digits < length && text[digits] >= '0' && text[digits] <= '9' && value <= UINT32_MAX) {
        value = value * 10 + uint64_t(text[digits] - '0');
        digits += 1;
    }
    if (digits == 0 || value > UINT32_MAX) {
        return false;
    }
    *cpu = uint32_t(value);
    return true;
}

// The CPU standing for the core of cpu: the first of its core's hardware threads. A CPU whose
// topology cannot be read counts as a core of its own.
uint32_t coreOfCpu(uint32_t cpu) {
    static const char* const kSiblingLists[] = {"core_cpus_list", "thread_siblings_list"};
    for (const char* list : kSiblingLists) {
        char path[96];
        std::snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%u/topology/%s", cpu, list);
        uint32_t first;
        if (readFirstListedCpu(path, &first)) {
            return first;
        }
    }
    return cpu;
}

}  // namespace

uint32_t countProcessorCores() {
    const uint64_t forced = coreCountOverride.load(std::memory_order_relaxed);
    if (forced != 0) {
        return uint32_t(forced - 1);
    }
    size_t setSize = 0;
    cpu_set_t* affinity = readAffinity(&setSize);
    if (affinity == nullptr) {
        return 0;
    }
    const uint32_t cpuCount = uint32_t(CPU_COUNT_S(setSize, affinity));
    uint32_t* cores = static_cast<uint32_t*>(std::malloc(size_t(cpuCount) * sizeof(uint32_t)));
    if (cores == nullptr) {
        CPU_FREE(affinity);
        return cpuCount;  // every CPU counted as a core
    }
    uint32_t found = 0;
    for (uint32_t cpu = 0; cpu < setSize * 8 && found < cpuCount; ++cpu) {
        if (CPU_ISSET_S(cpu, setSize, affinity)) {
            cores[found++] = coreOfCpu(cpu);
        }
    }
    CPU_FREE(affinity);
    std::sort(cores, cores + found);
    const uint32_t distinct = uint32_t(std::unique(cores, cores + found) - cores);
    std::free(cores);
    return distinct;
}

void overrideProcessorCoreCount(uint32_t count) {
    coreCountOverride.store(uint64_t(count) + 1, std::memory_order_relaxed);
}

void clearProcessorCoreCountOverride() { coreCountOverride.store(0, std::memory_order_relaxed); }

}  // namespace velnorath
