// The recursive mutex keeps its owner and depth under a short internal lock, so that it can be
// released one level at a time and its state asked for; critical sections are plain recursive
// pthread mutexes.
#include "platform/mutex.h"

namespace velnorath {

namespace {

bool ownedByCaller(const RecursiveMutex* mutex) {
    return mutex->depth != 0 && pthread_equal(mutex->owner, pthread_self());
}

// Releases one level under the internal lock; false when the caller does not own the mutex.
bool releaseOneLevel(RecursiveMutex* mutex) {
    pthread_mutex_lock(&mutex->lock);
    bool owned = ownedByCaller(mutex);
    if (owned) {
        mutex->depth -= 1;
        if (mutex->depth == 0) {
            pthread_cond_signal(&mutex->released);
        }
    }
    pthread_mutex_unlock(&mutex->lock);
    return owned;
}

}  // namespace

bool createMutex(RecursiveMutex* mutex) {
    if (pthread_mutex_init(&mutex->lock, nullptr) != 0) {
        return false;
    }
    if (pthread_cond_init(&mutex->released, nullptr) != 0) {
        pthread_mutex_destroy(&mutex->lock);
        return false;
    }
    mutex->owner = pthread_t{};
    mutex->depth = 0;
    return true;
}

void destroyMutex(RecursiveMutex* mutex) {
    pthread_cond_destroy(&mutex->released);
    pthread_mutex_destroy(&mutex->lock);
}

void lockMutex(RecursiveMutex* mutex) {
    pthread_mutex_lock(&mutex->lock);
    if (!ownedByCaller(mutex)) {
        while (mutex->depth != 0) {
            pthread_cond_wait(&mutex->released, &mutex->lock);
        }
        mutex->owner = pthread_self();
    }
    mutex->depth += 1;
    pthread_mutex_unlock(&mutex->lock);
}

// NOTE: an unlock by a thread that does not own the mutex changes nothing, so a stray call cannot
// free a mutex another thread is working under.
void unlockMutex(RecursiveMutex* mutex) { releaseOneLevel(mutex); }

bool mutexHeldByCurrentThread(RecursiveMutex* mutex) {
    pthread_mutex_lock(&mutex->lock);
    bool owned = ownedByCaller(mutex);
    pthread_mutex_unlock(&mutex->lock);
    return owned;
}

uint32_t mutexDepth(RecursiveMutex* mutex) {
    pthread_mutex_lock(&mutex->lock);
    uint32_t depth = mutex->depth;
    pthread_mutex_unlock(&mutex->lock);
    return depth;
}

// The semaphore keeps its count between the release and the wait, so a post made by a thread that
// took the mutex in that gap is still there when the wait begins: no wake-up is lost. A caller that
// does not own the mutex does not wait (the timed form reports false).
void unlockMutexAndWait(RecursiveMutex* mutex, Semaphore* semaphore) {
    if (releaseOneLevel(mutex)) {
        waitSemaphore(semaphore);
    }
}

bool unlockMutexAndWaitFor(RecursiveMutex* mutex, Semaphore* semaphore, uint64_t timeoutMicroseconds) {
    return releaseOneLevel(mutex) && waitSemaphoreFor(semaphore, timeoutMicroseconds);
}

bool createCriticalSection(CriticalSection* section) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    bool made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                pthread_mutex_init(&section->lock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return made;
}

void destroyCriticalSection(CriticalSection* section) { pthread_mutex_destroy(&section->lock); }

void enterCriticalSection(CriticalSection* section) { pthread_mutex_lock(&section->lock); }

void leaveCriticalSection(CriticalSection* section) { pthread_mutex_unlock(&section->lock); }

}  // namespace velnorath
