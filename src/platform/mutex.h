// Recursive mutex with an owner and a depth, and the atomic release-and-wait on a semaphore
// that callers blocked in Stop or SwitchHard rely on; critical sections (also recursive).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/semaphore.h"

namespace velnorath {

struct RecursiveMutex {
    pthread_mutex_t lock;     // guards owner and depth
    pthread_cond_t released;  // signalled when depth returns to 0
    pthread_t owner;
    uint32_t depth;
};

bool createMutex(RecursiveMutex* mutex);
void destroyMutex(RecursiveMutex* mutex);
void lockMutex(RecursiveMutex* mutex);
// Releases one level; the mutex is free again when the depth reaches 0. Only the owner may unlock.
void unlockMutex(RecursiveMutex* mutex);
bool mutexHeldByCurrentThread(RecursiveMutex* mutex);
uint32_t mutexDepth(RecursiveMutex* mutex);

// Releases one level of the mutex (held by the caller) and waits on the semaphore, with no window in
// which a post between the two is lost. The mutex is not re-acquired.
void unlockMutexAndWait(RecursiveMutex* mutex, Semaphore* semaphore);
// The same with a timeout; true when the semaphore was taken.
bool unlockMutexAndWaitFor(RecursiveMutex* mutex, Semaphore* semaphore, uint64_t timeoutMicroseconds);

struct CriticalSection {
    pthread_mutex_t lock;
};

bool createCriticalSection(CriticalSection* section);
void destroyCriticalSection(CriticalSection* section);
void enterCriticalSection(CriticalSection* section);
void leaveCriticalSection(CriticalSection* section);

}  // namespace velnorath
