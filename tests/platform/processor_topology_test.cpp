// The core count: the override tests rely on, and the count of the machine itself.
#include "platform/processor_topology.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <set>
#include <utility>

namespace velnorath {
namespace {

TEST(ProcessorTopologyTest, OverrideReplacesTheCountUntilRemoved) {
    const uint32_t counted = countProcessorCores();
    for (uint32_t forced : {0u, 1u, 7u, 40u}) {
        overrideProcessorCoreCount(forced);
        EXPECT_EQ(countProcessorCores(), forced);
    }
    clearProcessorCoreCountOverride();
    EXPECT_EQ(countProcessorCores(), counted);
}

// Cores of the affinity set counted another way: distinct (package, core id) pairs. Empty when the
// topology cannot be read.
std::set<std::pair<long, long>> coresByIdentifier(const cpu_set_t& affinity) {
    std::set<std::pair<long, long>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &affinity)) {
            continue;
        }
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream package(topology + "physical_package_id");
        std::ifstream core(topology + "core_id");
        long packageId = 0;
        long coreId = 0;
        if (!(package >> packageId) || !(core >> coreId)) {
            return {};
        }
        cores.insert({packageId, coreId});
    }
    return cores;
}

TEST(ProcessorTopologyTest, CountsThePhysicalCoresOfTheAffinitySet) {
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    ASSERT_EQ(sched_getaffinity(0, sizeof(affinity), &affinity), 0);
    const uint32_t cpus = uint32_t(CPU_COUNT(&affinity));

    const uint32_t cores = countProcessorCores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, cpus);
    const auto identified = coresByIdentifier(affinity);
    if (!identified.empty()) {
        EXPECT_EQ(cores, identified.size());
    }
}

// Only the CPUs the thread may run on count: narrowed to one CPU, the count is one core.
TEST(ProcessorTopologyTest, FollowsTheAffinitySet) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    int first = 0;
    while (!CPU_ISSET(first, &original)) {
        ++first;
    }
    cpu_set_t single;
    CPU_ZERO(&single);
    CPU_SET(first, &single);
    ASSERT_EQ(sched_setaffinity(0, sizeof(single), &single), 0);
    const uint32_t cores = countProcessorCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(cores, 1u);
}

}  // namespace
}  // namespace velnorath
