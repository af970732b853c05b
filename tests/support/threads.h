// Thread counting for tests that check which threads the engine starts and ends.
#pragma once

#include <cstdint>

namespace velnorath::test {

// Threads of this process, from /proc/self/task.
uint32_t threadCount();
// threadCount(), read again for up to two seconds until it equals expected: a joined thread can
// stay listed for a moment while the kernel finishes its exit.
uint32_t settledThreadCount(uint32_t expected);

}  // namespace velnorath::test
