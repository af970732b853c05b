// Engine threads: an explicit stack size independent of the process's limits, join, and the
// debugger name every engine thread carries.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace velnorath {

using ThreadMain = uint32_t (*)(void* argument);

// Stack of every engine thread unless its creator asks for more.
inline constexpr size_t kDefaultThreadStackSize = size_t(1) << 20;

// The name debuggers and profilers show for engine threads.
inline constexpr char kThreadName[] = "VelnorathThread";

struct Thread {
    pthread_t native{};
    bool started = false;
};

// Starts main(argument) on a new thread with a stack of at least stackSize bytes (never less than
// kDefaultThreadStackSize); false when the system refuses (nothing was started).
// NOTE: the C library places the thread's static TLS at the top of that stack, so the usable depth
// is the stack size less the static TLS: a few KiB normally, about 800 KiB under ThreadSanitizer.
bool createThread(Thread* thread, ThreadMain main, void* argument, size_t stackSize = kDefaultThreadStackSize);
// Waits until the thread has ended and forgets it; nothing for a thread never started.
void joinThread(Thread* thread);
// Lets the thread run on unjoined (its resources go when it ends) and forgets it; nothing for a
// thread never started.
void detachThread(Thread* thread);
bool isCurrentThread(const Thread* thread);
// Gives the calling thread the engine's thread name.
void nameCurrentThread();
// One turn of a short spin-wait: tells the processor the thread is waiting on memory.
inline void pauseSpin() { __builtin_ia32_pause(); }
// Gives the rest of the calling thread's time slice to another thread that can run.
void yieldThread();

// Tests make createThread fail, as a system out of threads would, until the refusal is lifted.
void refuseThreadCreation(bool refuse);

}  // namespace velnorath
