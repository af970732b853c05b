// A one-slot request and acknowledgement between client threads and one serving thread: a client
// stores a command and its 16-byte payload, wakes the server and sleeps until the server replies.
// The critical section keeps a second client from overwriting the slot before the first was
// answered.
#pragma once

#include <cstdint>

#include "platform/mutex.h"
#include "platform/semaphore.h"

namespace velnorath {

inline constexpr uint32_t kHandshakePayloadSize = 16;
inline constexpr uint32_t kHandshakeSemaphoreMaximum = 64;

struct HandshakeChannel {
    Semaphore requestSemaphore;  // posted by a client once the command is stored
    Semaphore replySemaphore;    // posted by the server once it has answered
    CriticalSection section;     // held by the client from storing the command until the reply
    uint64_t owner;
    uint64_t replyWords[2];  // written by the server before it posts the reply
    uint32_t command;
    unsigned char commandPayload[kHandshakePayloadSize];
};

// Both semaphores (0, maximum 64), the critical section and the owner. False when one of them
// could not be made; nothing is left to destroy then.
bool createHandshakeChannel(HandshakeChannel* channel, uint64_t owner);
void destroyHandshakeChannel(HandshakeChannel* channel);
// Sets both reply words to 0; returns 0.
uint32_t clearHandshakeReply(HandshakeChannel* channel);
// Stores the command and its 16-byte payload, wakes the server and waits for its reply, all inside
// the critical section.
void postHandshakeCommand(HandshakeChannel* channel, uint32_t command, const void* payload);
// The same for a caller that has already entered the critical section; it is left at the end.
void postHandshakeCommandEntered(HandshakeChannel* channel, uint32_t command, const void* payload);

}  // namespace velnorath
