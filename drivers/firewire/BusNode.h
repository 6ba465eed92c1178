#pragma once

#include "drivers/firewire/AsyncSender.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// One node of one bus generation: its id, whether it is this host, the speed
// towards it, and the asynchronous transactions to it, one at a time. Responses
// come in on the controller's thread; the end of the generation fails a waiting
// transaction and every later one.
class BusNode : public Object {
public:
    static constexpr uint32_t responseWaitMs = 5000;
    static constexpr uint8_t invalidatedRcode = 255;

    // Empty when its locks cannot be had.
    static Ref<BusNode> create(Ref<AsyncSender> const& controller, uint32_t nodeId, uint32_t speed, bool isLocal,
                               uint32_t generation);
    ~BusNode() override;

    virtual void invalidate();
    virtual bool isInvalid();
    virtual bool isLocal();
    virtual uint16_t nodeId();
    virtual uint32_t phyId();
    virtual uint32_t busId();
    virtual uint32_t generation();
    virtual uint32_t speed();
    virtual void setSpeed(uint32_t code);

    // Transactions; quadlets and bytes as they lie in the receive buffer.
    bool readQuadlet(uint32_t offsetHigh, uint32_t offsetLow, uint32_t& out);
    bool writeQuadlet(uint32_t offsetHigh, uint32_t offsetLow, uint32_t quadlet);
    // length at most the buffer's size: a response of another length copies nothing.
    bool readBlock(uint32_t offsetHigh, uint32_t offsetLow, uint8_t* buffer, uint32_t length);
    bool writeBlock(uint32_t offsetHigh, uint32_t offsetLow, uint32_t dataPhysAddr, uint32_t length);

    // Responses, from the receive dispatch.
    void onWriteResponse(uint32_t tLabel, uint32_t rcode);
    void onQuadletResponse(uint32_t tLabel, uint32_t rcode, uint32_t quadlet);
    void onBlockResponse(uint32_t tLabel, uint32_t rcode, uint8_t const* data, uint32_t length);
    void onLockResponse(uint32_t tLabel, uint32_t rcode, uint8_t const* data, uint32_t length, uint32_t extendedTcode);

private:
    enum class Kind { none, readQuadlet, writeQuadlet, readBlock, writeBlock };
    struct Request {
        Kind kind;
        uint32_t offsetHigh;
        uint32_t offsetLow;
        uint32_t value; // the quadlet to write or the data's physical address
        uint32_t length; // of a block to send or read
        uint32_t expectedLength; // of the response's data
        void* destination;
    };

    BusNode() = default;
    bool transact(Request const& request);
    void respond(uint32_t tLabel, uint32_t rcode, void const* data, uint32_t length);

    uint32_t m_generation = 0;
    bool m_isLocal = false;
    uint32_t m_speed = 0;
    uint32_t m_nodeId = 0;
    uint32_t m_nextLabel = 0;
    WeakRef<AsyncSender> m_controller; // the controller holds its nodes
    bool m_invalid = false;
    Ref<Mon> m_transactionLock;
    Ref<Mon> m_stateLock;
    void* m_destination = nullptr;
    uint32_t m_expectedLength = 0;
    Ref<Sem> m_done;
    uint8_t m_rcode = 0;
    int32_t m_pendingLabel = -1;
};
