/*
 * Carries one command at a time from a client to the serving thread and blocks the client until
 * the answer. postHandshakeCommand enters the critical section and hands over to
 * postHandshakeCommandEntered, which fills the slot, posts the request, waits for the reply and
 * leaves the section.
 */
#include "runtime/handshake_channel.h"

#include <cstring>

namespace velnorath {

bool createHandshakeChannel(HandshakeChannel* channel, uint64_t owner) {
    // Both counts start at 0, so a wait sleeps until the other side posts.
    if (!createSemaphore(&channel->requestSemaphore, 0, kHandshakeSemaphoreMaximum)) return false;
    if (!createSemaphore(&channel->replySemaphore, 0, kHandshakeSemaphoreMaximum)) {
        destroySemaphore(&channel->requestSemaphore);
        return false;
    }
    if (!createCriticalSection(&channel->section)) {
        destroySemaphore(&channel->replySemaphore);
        destroySemaphore(&channel->requestSemaphore);
        return false;
    }
    channel->owner = owner;
    channel->replyWords[0] = 0;
    channel->replyWords[1] = 0;
    channel->command = 0;
    std::memset(channel->commandPayload, 0, sizeof(channel->commandPayload));
    return true;
}

void destroyHandshakeChannel(HandshakeChannel* channel) {
    destroySemaphore(&channel->requestSemaphore);
    destroySemaphore(&channel->replySemaphore);
    destroyCriticalSection(&channel->section);
}

uint32_t clearHandshakeReply(HandshakeChannel* channel) {
    channel->replyWords[0] = 0;
    channel->replyWords[1] = 0;
    return 0;
}

void postHandshakeCommand(HandshakeChannel* channel, uint32_t command, const void* payload) {
    enterCriticalSection(&channel->section);
    postHandshakeCommandEntered(channel, command, payload);
}

void postHandshakeCommandEntered(HandshakeChannel* channel, uint32_t command, const void* payload) {
    channel->command = command;
    // Copies all 16 bytes whatever the command, so the payload must be that long.
    std::memcpy(channel->commandPayload, payload, kHandshakePayloadSize);
    // The semaphores order the slot: the server reads it after its wait returns, and its reply
    // words are written before it posts the reply.
    postSemaphore(&channel->requestSemaphore);
    // The section is still held here, so a server that entered it before replying would deadlock.
    waitSemaphore(&channel->replySemaphore);
    leaveCriticalSection(&channel->section);
}

}  // namespace velnorath
