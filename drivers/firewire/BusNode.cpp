/*
 * Sends one request at a time to a node and blocks the caller until the result is known. transact
 * publishes a label and a destination, sends through the controller and waits on m_done; respond
 * matches an incoming label, stores the result and signals. m_transactionLock is held for the
 * whole transaction, m_stateLock only briefly and not during the wait, so responses and invalidate
 * can get in. The transactions must not be started on the thread that delivers responses, which
 * would then wait for itself.
 */
#include "drivers/firewire/BusNode.h"

#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Ohci.h"
#include "runtime/Mem.h"

using namespace Ieee1394;

Ref<BusNode> BusNode::create(Ref<AsyncSender> const& controller, uint32_t nodeId, uint32_t speed, bool isLocal,
                             uint32_t generation)
{
    Ref<BusNode> node = new BusNode();
    if (!node)
        return {};
    node->m_controller = controller;
    node->m_nodeId = nodeId & Ohci::NodeIdMask;
    node->m_speed = speed;
    node->m_isLocal = isLocal;
    node->m_generation = generation;
    node->m_transactionLock = Mon::create();
    node->m_stateLock = Mon::create();
    node->m_done = Sem::create(0);
    if (!node->m_transactionLock || !node->m_stateLock || !node->m_done)
        return {};
    return node;
}

BusNode::~BusNode() = default;

void BusNode::invalidate()
{
    // The signal precedes the store to m_rcode, but a woken transact reads m_rcode only under
    // m_stateLock, so it sees invalidatedRcode. A signal without a waiter does no harm, as later
    // transactions are refused by m_invalid.
    Mon::Hold hold(*m_stateLock);
    m_invalid = true;
    m_pendingLabel = -1;
    m_done->signal();
    m_rcode = invalidatedRcode;
}

bool BusNode::isInvalid()
{
    Mon::Hold hold(*m_stateLock);
    return m_invalid;
}

bool BusNode::isLocal()
{
    return m_isLocal;
}

uint16_t BusNode::nodeId()
{
    return uint16_t(m_nodeId);
}

uint32_t BusNode::phyId()
{
    return m_nodeId & PhyIdMask;
}

uint32_t BusNode::busId()
{
    return m_nodeId >> NodeIdBusShift;
}

uint32_t BusNode::generation()
{
    return m_generation;
}

uint32_t BusNode::speed()
{
    return m_speed;
}

void BusNode::setSpeed(uint32_t code)
{
    m_speed = code;
}

bool BusNode::readQuadlet(uint32_t offsetHigh, uint32_t offsetLow, uint32_t& out)
{
    return transact({ Kind::readQuadlet, offsetHigh, offsetLow, 0, 0, QuadletBytes, &out });
}

bool BusNode::writeQuadlet(uint32_t offsetHigh, uint32_t offsetLow, uint32_t quadlet)
{
    return transact({ Kind::writeQuadlet, offsetHigh, offsetLow, quadlet, 0, QuadletBytes, nullptr });
}

bool BusNode::readBlock(uint32_t offsetHigh, uint32_t offsetLow, uint8_t* buffer, uint32_t length)
{
    // The length goes in twice: as the size to request and as the size a response must have to be
    // copied into buffer.
    return transact({ Kind::readBlock, offsetHigh, offsetLow, 0, length, length, buffer });
}

bool BusNode::writeBlock(uint32_t offsetHigh, uint32_t offsetLow, uint32_t dataPhysAddr, uint32_t length)
{
    return transact({ Kind::writeBlock, offsetHigh, offsetLow, dataPhysAddr, length, 0, nullptr });
}

bool BusNode::transact(Request const& request)
{
    // This early check spares the caller the wait for a running transaction. The one under
    // m_stateLock is still needed, because invalidate may come while this thread waits for
    // m_transactionLock.
    if (isInvalid())
        return false;
    Mon::Hold transaction(*m_transactionLock);
    uint32_t label;
    {
        Mon::Hold state(*m_stateLock);
        if (m_invalid)
            return false;
        // A response that came after its transaction gave up must not end this one.
        while (m_done->wait(0)) {}
        m_destination = request.destination;
        m_expectedLength = request.expectedLength;
        label = m_nextLabel;
        m_pendingLabel = int32_t(label);
        // Successive transactions get different labels, so that a late response can be told from
        // the awaited one; after LabelCount - 1 the count returns to 0.
        m_nextLabel = (m_nextLabel + 1) % LabelCount;
    }
    // Node id 0xFFC1 and offsetHigh 0xFFFF give 0xFFC1FFFF.
    uint32_t destination = (m_nodeId << HeaderNodeIdShift) | (request.offsetHigh & HeaderOffsetHighMask);
    uint32_t ack = AsyncSender::noCompletion;
    // The strong reference keeps the controller alive during the send. If it is already gone,
    // nothing is sent, ack stays noCompletion and the transaction fails below.
    Ref<AsyncSender> controller = m_controller.lock();
    switch (controller ? request.kind : Kind::none) {
    case Kind::none:
        break;
    case Kind::readQuadlet:
        ack = controller->sendQuadletReadRequest(destination, request.offsetLow, label, m_speed, m_generation);
        break;
    case Kind::writeQuadlet:
        ack = controller->sendQuadletWriteRequest(destination, request.offsetLow, request.value, label, m_speed,
                                                  m_generation);
        break;
    case Kind::readBlock:
        ack = controller->sendBlockReadRequest(destination, request.offsetLow, request.length, label, m_speed,
                                               m_generation);
        break;
    case Kind::writeBlock:
        ack = controller->sendBlockWriteRequest(destination, request.offsetLow, request.value, request.length, label,
                                                m_speed, m_generation);
        break;
    }
    bool isWrite = request.kind == Kind::writeQuadlet || request.kind == Kind::writeBlock;
    // A write acknowledged as complete gets no separate response, so there is nothing to wait for.
    // A read needs the response for its data and succeeds only by way of AckPending.
    if (isWrite && ack == AckComplete) {
        Mon::Hold state(*m_stateLock);
        m_pendingLabel = -1;
        return true;
    }
    // The response may arrive before this wait begins; the semaphore keeps the signal and the wait
    // then returns at once.
    if (ack == AckPending && m_done->wait(responseWaitMs)) {
        Mon::Hold state(*m_stateLock);
        if (m_rcode == RcodeComplete)
            return true;
    }
    Mon::Hold state(*m_stateLock);
    // respond copies only while a label is pending. Clearing it before returning keeps a late
    // response from writing to the caller's destination, which may no longer exist.
    m_pendingLabel = -1;
    return false;
}

void BusNode::respond(uint32_t tLabel, uint32_t rcode, void const* data, uint32_t length)
{
    Mon::Hold state(*m_stateLock);
    if (m_pendingLabel >= 0 && tLabel == uint32_t(m_pendingLabel)) {
        m_rcode = uint8_t(rcode);
        // The copy comes before the signal, so the data is in place when the waiter wakes. Write
        // responses pass no data and deliver only the rcode.
        if (data && m_destination && length == m_expectedLength)
            Mem::copy(data, m_destination, length);
        m_done->signal();
    }
    m_pendingLabel = -1;
}

void BusNode::onWriteResponse(uint32_t tLabel, uint32_t rcode)
{
    respond(tLabel, rcode, nullptr, 0);
}

void BusNode::onQuadletResponse(uint32_t tLabel, uint32_t rcode, uint32_t quadlet)
{
    // The address of the parameter is enough, since respond copies from it before it returns.
    respond(tLabel, rcode, &quadlet, QuadletBytes);
}

void BusNode::onBlockResponse(uint32_t tLabel, uint32_t rcode, uint8_t const* data, uint32_t length)
{
    respond(tLabel, rcode, data, length);
}

void BusNode::onLockResponse(uint32_t tLabel, uint32_t rcode, uint8_t const* data, uint32_t length, uint32_t)
{
    respond(tLabel, rcode, data, length);
}
