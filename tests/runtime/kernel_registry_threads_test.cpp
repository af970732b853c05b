#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/kernel_registration.h"
#include "runtime/kernel_registry.h"

namespace velnorath {
namespace {

// Contexts initialised on several threads at once all fill the tables; each call returns with the
// tables complete, and the one filling happens once (ThreadSanitizer sees no write racing a read).
TEST(KernelRegistryThreads, ConcurrentRegistrationIsSafe) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<int> resolved(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &resolved] {
            for (int round = 0; round < 2; ++round) {
                registerAllKernels();
                int count = 0;
                for (uint32_t code = 0; code < 0x8000; ++code) {
                    const KernelTableEntry* entry = lookupKernel(uint16_t(code));
                    if (entry != nullptr && entry->kernel != nullptr) ++count;
                }
                resolved[t] = count;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every slot of every family table, each resolving to a kernel.
    int slots = 0;
    for (uint32_t family = 0; family < 0x80; ++family) slots += int(kernelFamilySlotCount(family));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(resolved[t], slots) << "thread " << t;
}

}  // namespace
}  // namespace velnorath
