#pragma once

// The test chip layer's rules that need no device: which commands send data,
// how a request's descriptor chain is laid out, and which I/O block status a
// device's answer becomes. Freestanding: built into the chip layer and into
// the host's unit tests.

#include "drivers/scsi/osm/ChipInterface.h"
#include "platform/virtio/VirtioRing.h"
#include "platform/virtio/VirtioScsi.h"

#include <cstdint>

namespace VirtioChip {

// I/O block statuses of this layer beyond good (1) and good with a residual (0x24).
enum ChipStatus : uint32_t {
    StatusCheckConditionSensed = 0x02, // sense data in the request's sense buffer
    StatusCheckCondition = 0x03, // no sense buffer, or none delivered
    StatusInvalidRequest = 0x10, // a function, handle or list this layer does not take
    StatusSelectionTimeout = 0x20, // no such target
    StatusTransportFailure = 0x17,
    StatusBusy = 0x30,
    StatusTaskSetFull = 0x31,
    StatusReservationConflict = 0x32,
    StatusOtherScsiStatus = 0x52,
};

namespace ScsiStatusByte {
enum : uint8_t {
    Good = 0x00,
    CheckCondition = 0x02,
    ConditionMet = 0x04,
    Busy = 0x08,
    Intermediate = 0x10,
    IntermediateConditionMet = 0x14,
    ReservationConflict = 0x18,
    TaskSetFull = 0x28,
};
}

// The chip area of an I/O block: the request and response headers the device
// reads and writes, and room for the data of the bus scan's INQUIRY.
namespace ChipArea {
enum : uint32_t {
    request = 0,
    response = 64,
    responseFixedBytes = 12, // sense length, residual, qualifier, status, response
    scanData = 192,
    scanDataBytes = 36,
    bytes = 256,
};
}
static_assert(ChipArea::request + sizeof(Virtio::ScsiRequestHeader) <= ChipArea::response);
static_assert(ChipArea::response + sizeof(Virtio::ScsiResponseHeader) <= ChipArea::scanData);
static_assert(ChipArea::scanData + ChipArea::scanDataBytes <= ChipArea::bytes);

// Most data-list elements one request may carry.
constexpr uint32_t maxDataElements = 32;
// Most descriptors of one request: request header, response, sense, its rest, data.
constexpr uint32_t maxChainBuffers = 4 + maxDataElements;

// True when the command sends data to the device (the others, with data, receive).
inline bool commandSendsData(uint8_t opcode)
{
    switch (opcode) {
    case 0x0A: // WRITE(6)
    case 0x15: // MODE SELECT(6)
    case 0x1D: // SEND DIAGNOSTIC
    case 0x2A: // WRITE(10)
    case 0x2E: // WRITE AND VERIFY(10)
    case 0x3B: // WRITE BUFFER
    case 0x55: // MODE SELECT(10)
    case 0x8A: // WRITE(16)
    case 0xAA: // WRITE(12)
        return true;
    default:
        return false;
    }
}

struct Command {
    uint32_t chipAreaBus;
    uint8_t opcode;
    uint32_t dataListLength; // bytes of data-list memory
    DataListElement const* dataList; // null when there is no data
    uint32_t senseBus; // 0: no sense buffer
    uint32_t senseLength;
    bool anyLayout; // the device takes the response in pieces (else the sense stays in the chip area)
};

// The descriptor chain of a command: what the device reads first (request
// header, then data sent), then what it writes (response, whose sense part goes
// to the sense buffer when there is one and the device takes the response in
// pieces, then data received). The number of
// buffers, 0 when the data list has no last element within its length, holds
// more than maxDataElements elements or an element of 0 bytes after the first.
inline uint32_t buildChain(Command const& command, Virtio::RingBuffer* buffers, uint32_t* dataBytes)
{
    uint32_t count = 0;
    buffers[count++] = { command.chipAreaBus + ChipArea::request, uint32_t(sizeof(Virtio::ScsiRequestHeader)), false };
    Virtio::RingBuffer data[maxDataElements];
    uint32_t elements = 0;
    *dataBytes = 0;
    uint32_t const available = command.dataList ? command.dataListLength / uint32_t(sizeof(DataListElement)) : 0;
    // A command without data leaves its list without an element: the first counts 0 bytes.
    if (available && (command.dataList[0].byteCount & dataListCountMask) != 0) {
        bool last = false;
        while (!last) {
            if (elements == available || elements == maxDataElements)
                return 0;
            DataListElement const element = command.dataList[elements];
            uint32_t const bytes = element.byteCount & dataListCountMask;
            if (bytes == 0)
                return 0;
            last = element.byteCount & dataListLast;
            data[elements++] = { element.busAddress, bytes, !commandSendsData(command.opcode) };
            *dataBytes += bytes;
        }
    }
    bool const sends = commandSendsData(command.opcode);
    for (uint32_t i = 0; sends && i < elements; ++i)
        buffers[count++] = data[i];
    uint32_t const senseBytes = command.senseBus == 0 || !command.anyLayout ? 0
        : command.senseLength < Virtio::ScsiSenseBytes                      ? command.senseLength
                                                                            : Virtio::ScsiSenseBytes;
    uint32_t const responseBus = command.chipAreaBus + ChipArea::response;
    if (senseBytes == 0) {
        buffers[count++] = { responseBus, uint32_t(sizeof(Virtio::ScsiResponseHeader)), true };
    } else {
        buffers[count++] = { responseBus, ChipArea::responseFixedBytes, true };
        buffers[count++] = { command.senseBus, senseBytes, true };
        if (senseBytes < Virtio::ScsiSenseBytes)
            buffers[count++] = { responseBus + ChipArea::responseFixedBytes + senseBytes,
                                 Virtio::ScsiSenseBytes - senseBytes, true };
    }
    for (uint32_t i = 0; !sends && i < elements; ++i)
        buffers[count++] = data[i];
    return count;
}

struct Outcome {
    uint32_t status;
    uint32_t residual;
    uint32_t senseReceived;
};

// The I/O block's status, residual and sense count for the device's answer.
// senseLength: the bytes of sense buffer the request gave (0 without one).
inline Outcome completion(Virtio::ScsiResponseHeader const& answer, uint32_t senseLength, uint32_t dataBytes)
{
    Outcome outcome = { StatusTransportFailure, 0, 0 };
    if (answer.response == Virtio::ResponseBadTarget) {
        outcome.status = StatusSelectionTimeout;
        return outcome;
    }
    if (answer.response != Virtio::ResponseOk)
        return outcome;
    outcome.residual = answer.residual < dataBytes ? answer.residual : dataBytes;
    switch (answer.status) {
    case ScsiStatusByte::Good:
    case ScsiStatusByte::ConditionMet:
    case ScsiStatusByte::Intermediate:
    case ScsiStatusByte::IntermediateConditionMet:
        outcome.status = outcome.residual ? uint32_t(StatusGoodResidual) : uint32_t(StatusGood);
        break;
    case ScsiStatusByte::CheckCondition: {
        uint32_t const limit = senseLength < Virtio::ScsiSenseBytes ? senseLength : Virtio::ScsiSenseBytes;
        outcome.senseReceived = answer.senseLength < limit ? answer.senseLength : limit;
        outcome.status = outcome.senseReceived ? StatusCheckConditionSensed : StatusCheckCondition;
        break;
    }
    case ScsiStatusByte::Busy:
        outcome.status = StatusBusy;
        break;
    case ScsiStatusByte::ReservationConflict:
        outcome.status = StatusReservationConflict;
        break;
    case ScsiStatusByte::TaskSetFull:
        outcome.status = StatusTaskSetFull;
        break;
    default:
        outcome.status = StatusOtherScsiStatus;
        break;
    }
    return outcome;
}

}
