// Counting semaphore with a maximum count: a post that would raise the count past the maximum
// is dropped, as the engine's wake-up protocols expect.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace velnorath {

struct Semaphore {
    pthread_mutex_t lock;
    pthread_cond_t available;
    uint32_t count;
    uint32_t maximum;
};

// False when the system could not make the semaphore.
bool createSemaphore(Semaphore* semaphore, uint32_t initialCount, uint32_t maximumCount);
void destroySemaphore(Semaphore* semaphore);
// Raises the count by one; false (and no change) when it is at its maximum already.
bool postSemaphore(Semaphore* semaphore);
void waitSemaphore(Semaphore* semaphore);
// True when the count was taken before the timeout ran out.
bool waitSemaphoreFor(Semaphore* semaphore, uint64_t timeoutMicroseconds);

}  // namespace velnorath
