#pragma once

#include "runtime/RefCount.h"

#include <cstdint>

// The request senders of a 1394 controller: each sends one packet on the request
// context and answers the completion's ack or event code, or noCompletion when the
// request was refused (a stale generation) or timed out.
class AsyncSender : public virtual RefCount {
public:
    static constexpr uint32_t noCompletion = 0xFFFFFFFF;

    // destinationAndOffsetHigh: the node id in bits 31-16, the offset's upper 16 bits below.
    virtual uint32_t sendQuadletReadRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t tLabel,
                                            uint32_t speed, uint32_t generation)
        = 0;
    virtual uint32_t sendQuadletWriteRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t quadlet,
                                             uint32_t tLabel, uint32_t speed, uint32_t generation)
        = 0;
    virtual uint32_t sendBlockReadRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t length,
                                          uint32_t tLabel, uint32_t speed, uint32_t generation)
        = 0;
    virtual uint32_t sendBlockWriteRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t dataAddress,
                                           uint32_t length, uint32_t tLabel, uint32_t speed, uint32_t generation)
        = 0;

protected:
    virtual ~AsyncSender() = default;
};
