// Counting semaphore on a mutex and a condition variable. The condition variable waits on
// CLOCK_MONOTONIC so that a timed wait is not stretched or cut short when the wall clock is set.
#include "platform/semaphore.h"

#include <cerrno>
#include <ctime>

namespace velnorath {

namespace {

// The monotonic time timeoutMicroseconds from now, as pthread_cond_timedwait expects it.
timespec deadlineAfter(uint64_t timeoutMicroseconds) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds fit: even the largest timeout adds under 2^45 seconds to the current reading.
    uint64_t seconds = timeoutMicroseconds / 1000000u;
    long nanoseconds = now.tv_nsec + long(timeoutMicroseconds % 1000000u) * 1000;
    if (nanoseconds >= 1000000000) {
        nanoseconds -= 1000000000;
        seconds += 1;
    }
    timespec deadline;
    deadline.tv_sec = now.tv_sec + time_t(seconds);
    deadline.tv_nsec = nanoseconds;
    return deadline;
}

}  // namespace

bool createSemaphore(Semaphore* semaphore, uint32_t initialCount, uint32_t maximumCount) {
    if (maximumCount == 0 || initialCount > maximumCount) {
        return false;
    }
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        return false;
    }
    bool made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                pthread_cond_init(&semaphore->available, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made) {
        return false;
    }
    if (pthread_mutex_init(&semaphore->lock, nullptr) != 0) {
        pthread_cond_destroy(&semaphore->available);
        return false;
    }
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    return true;
}

void destroySemaphore(Semaphore* semaphore) {
    pthread_cond_destroy(&semaphore->available);
    pthread_mutex_destroy(&semaphore->lock);
}

bool postSemaphore(Semaphore* semaphore) {
    pthread_mutex_lock(&semaphore->lock);
    bool raised = semaphore->count < semaphore->maximum;
    if (raised) {
        semaphore->count += 1;
        pthread_cond_signal(&semaphore->available);
    }
    pthread_mutex_unlock(&semaphore->lock);
    return raised;
}

void waitSemaphore(Semaphore* semaphore) {
    pthread_mutex_lock(&semaphore->lock);
    // The loop absorbs spurious wake-ups and wake-ups whose count another waiter took first.
    while (semaphore->count == 0) {
        pthread_cond_wait(&semaphore->available, &semaphore->lock);
    }
    semaphore->count -= 1;
    pthread_mutex_unlock(&semaphore->lock);
}

bool waitSemaphoreFor(Semaphore* semaphore, uint64_t timeoutMicroseconds) {
    pthread_mutex_lock(&semaphore->lock);
    if (semaphore->count == 0 && timeoutMicroseconds != 0) {
        const timespec deadline = deadlineAfter(timeoutMicroseconds);
        while (semaphore->count == 0) {
            if (pthread_cond_timedwait(&semaphore->available, &semaphore->lock, &deadline) == ETIMEDOUT) {
                break;
            }
        }
    }
    // A post that lands together with the timeout still counts.
    bool taken = semaphore->count != 0;
    if (taken) {
        semaphore->count -= 1;
    }
    pthread_mutex_unlock(&semaphore->lock);
    return taken;
}

}  // namespace velnorath
