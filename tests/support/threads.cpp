/*
 * Counts threads by listing a /proc directory, and polls that count until it settles.
 */
#include "support/threads.h"

#include <dirent.h>
#include <unistd.h>

namespace velnorath::test {

uint32_t threadCount() {
    uint32_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

uint32_t settledThreadCount(uint32_t expected) {
    uint32_t count = threadCount();
    // 2000 sleeps of 1 ms; the last count is returned even if it differs.
    for (int i = 0; i < 2000 && count != expected; ++i) {
        usleep(1000);
        count = threadCount();
    }
    return count;
}

}  // namespace velnorath::test
