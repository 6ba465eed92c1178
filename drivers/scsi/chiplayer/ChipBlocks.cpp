#include "drivers/scsi/chiplayer/ChipBlocks.h"

namespace ChipLayer {

void mergeRequirements(MemoryRequirement* into, MemoryRequirement const* other, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (other[i].size > into[i].size)
            into[i].size = other[i].size;
        if (other[i].minimumSize > into[i].minimumSize)
            into[i].minimumSize = other[i].minimumSize;
    }
}

uint32_t answerRequirement(MemoryRequirement const& r, uint32_t* kind, uint32_t* second, uint32_t* third,
                           uint32_t* fourth)
{
    *kind = r.kind;
    *third = r.elementSize;
    if (r.size == 0) {
        *second = 0;
        *fourth = 0;
        return emptyCategoryBytes;
    }
    *second = r.minimumSize;
    *fourth = r.alignMask;
    return r.size;
}

uint32_t answerFixed(uint8_t kind, uint32_t bytes, uint32_t* outKind, uint32_t* second, uint32_t* third,
                     uint32_t* fourth)
{
    *outKind = kind;
    *second = bytes;
    *third = 0;
    *fourth = fixedAlignMask;
    return bytes;
}

uint32_t answerSupportedId(SupportedId const* table, uint32_t count, uint32_t index, uint32_t* busType, uint32_t* mask)
{
    if (index >= count || table[index].id == 0)
        return 0;
    *busType = BusTypePci;
    *mask = table[index].mask;
    return table[index].id;
}

namespace {

constexpr uint32_t idNeedingSubsystem = 0x78959004;
constexpr uint8_t subsystemCheckedBelowRevision = 5;
constexpr uint32_t idsAlwaysChecked[] = { 0x38609004, 0x78609004 };
constexpr SupportedId allowedSubsystems[] = {
    { 0x78609004, idExact }, { 0x78619004, idExact }, { 0x78629004, idExact }, { 0x78649004, idExact },
    { 0x78659004, idExact }, { 0x78669004, idExact }, { 0x78679004, idExact }, { 0x38689004, idExact },
    { 0x38699004, idExact }, { 0x78909004, idExact }, { 0x78919004, idExact }, { 0x78929004, idExact },
    { 0x78949004, idExact }, { 0x78959004, idExact }, { 0x78969004, idExact }, { 0x78979004, idExact },
};

}

bool subsystemAccepted(uint32_t id, uint8_t revision, uint32_t subsystem)
{
    bool checked = id == idNeedingSubsystem && revision < subsystemCheckedBelowRevision;
    for (uint32_t always : idsAlwaysChecked)
        checked |= id == always;
    if (!checked)
        return true;
    for (SupportedId const& s : allowedSubsystems)
        if ((subsystem & s.mask) == s.id)
            return true;
    return false;
}

void copyEntryTable(ChipEntryTable* buffer, uint32_t bytes, ChipEntryTable const& table, uint32_t tableBytes)
{
    if (!buffer)
        return;
    uint32_t const n = bytes < tableBytes ? bytes : tableBytes;
    uint8_t const* from = reinterpret_cast<uint8_t const*>(&table);
    uint8_t* to = reinterpret_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i)
        to[i] = from[i];
}

namespace {

// Class 3 with code 0 or 18: the IoBlock status by the SCSI status.
uint32_t conditionStatus(uint8_t scsi)
{
    switch (scsi) {
    case ScsiBusy:
        return StBusyStatus;
    case ScsiConflict:
        return StConflict;
    case ScsiQueueFull:
        return StQueueFull;
    default:
        return StOtherStatus;
    }
}

}

StatusWords translateOutcome(Outcome const& o)
{
    StatusWords w = {};
    auto status = [&w](uint32_t s) {
        w.setStatus = true;
        w.status = s;
    };
    if (o.completionClass == ClassGood) {
        status(StGood);
        return w;
    }
    if (o.completionClass == ClassCondition) {
        switch (o.completionCode) {
        case CodeNone:
        case CodeResidual: {
            bool const residual = o.completionCode == CodeResidual;
            if (residual && (goodScsiStatus(o.scsiStatus) || o.scsiStatus == ScsiCheckCondition)) {
                w.setResidual = true;
                w.residual = o.residual;
            }
            if (goodScsiStatus(o.scsiStatus)) {
                status(residual ? StResidual : StGood);
            } else if (o.scsiStatus == ScsiCheckCondition) {
                if (o.senseAsked) {
                    status(StCheckSense);
                    w.setSenseCount = true;
                    // Bytes beyond the 255 asked for count as delivered.
                    w.senseCount = o.senseReceived
                        + (o.senseLength > senseLengthMax ? o.senseLength - senseLengthMax : 0);
                } else {
                    status(StCheck);
                }
            } else {
                status(conditionStatus(o.scsiStatus));
            }
            break;
        }
        case CodeSelectionTimeout:
            status(StSelectionTimeout);
            break;
        case CodeBusFree:
            status(StBusFree);
            break;
        case CodeRecovery:
        case CodeRecovery32:
            status(StRecovery);
            break;
        case CodeSenseFailed:
            status(StSenseFailed);
            break;
        case CodeAbortNotFound:
            status(StAbortNotFound);
            break;
        case CodeAbortFinished:
            status(StAbortFinished);
            break;
        case CodeError72:
            status(StError72);
            break;
        default:
            break;
        }
        return w;
    }
    if (o.completionClass == ClassTerminated) {
        switch (o.completionCode) {
        case CodeAbort:
            status(StTargetAbort);
            break;
        case Code5:
            status(StTerminated42);
            break;
        case CodeBusReset:
            status(StBusReset);
            break;
        case CodeResetSeen:
            status(StBusResetSeen);
            break;
        case CodeDeviceReset:
            status(StDeviceReset);
            break;
        case CodeRecovery:
        case CodeRecovery32:
            status(StRecovery);
            break;
        default:
            break;
        }
        return w;
    }
    if (o.completionClass == ClassNone && o.completionCode == CodeAbortCaught)
        status(StAbortCaught);
    return w;
}

CommandParts commandParts(IoBlockView const& io, uint8_t* requestArea, uint8_t* cdbField, uint32_t cdbInline,
                          AddBusOffsetFn addBusOffset)
{
    uint32_t cdbLength = io.get(IoField::CommandLength);
    if (cdbLength > commandLengthMax)
        cdbLength = commandLengthMax;
    uint8_t const* cdb = reinterpret_cast<uint8_t const*>(uintptr_t(io.get(IoField::CommandAddress)));
    if (!cdb)
        cdbLength = 0;
    if (cdbLength <= cdbInline) {
        for (uint32_t i = 0; i < cdbLength; ++i)
            cdbField[i] = cdb[i];
    } else {
        for (uint32_t i = 0; i < cdbLength; ++i)
            requestArea[i] = cdb[i];
        uint32_t bus = io.get(IoField::ChipAreaBus);
        if (addBusOffset)
            addBusOffset(&bus, 0);
        put32(cdbField, bus);
    }
    CommandParts p = {};
    p.cdbLength = uint8_t(cdbLength);
    DataListElement const* first = reinterpret_cast<DataListElement const*>(
        uintptr_t(io.get(IoField::DataListVirtual)));
    p.data = io.get(IoField::DataListLength) != 0 && first && first->byteCount != dataListNone;
    if (!p.data)
        return p;
    p.more = !(first->byteCount & dataListLast);
    p.listBus = io.get(IoField::DataListBus);
    p.firstAddress = first->busAddress;
    p.firstLength = first->byteCount & dataListCountMask;
    return p;
}

}
