// Routines of the request start, the completion towards the module and the
// recovery that the queues call, in their smallest form until they are built:
// a started request is entered in the request table, a completion calls the
// I/O block's completion routine, the rest does nothing. Each goes from here
// to its own file when it is built.

#include "drivers/scsi/osm/ChipInterface.h"
#include "drivers/scsi/u320/U320Layer.h"
#include "drivers/scsi/u320/U320Sequencer.h"

namespace U320 {

namespace {

void enter(const Chip& chip, IoRequest* r)
{
    if (hasIndex(r->index) && r->index < chip.hw->controlBlocks && chip.hw->requestByIndex)
        chip.hw->requestByIndex[r->index] = r;
}

void callCompletion(IoRequest* r)
{
    if (!r->ioBlock)
        return;
    const uint8_t* block = reinterpret_cast<const uint8_t*>(r->ioBlock);
    IoCompletion done;
    __builtin_memcpy(&done, block + IoBlockWide.offset[static_cast<uint32_t>(IoField::Completion)], sizeof done);
    if (done)
        done(r->ioBlock);
}

}

void startRequest(const Chip& chip, IoRequest* r)
{
    enter(chip, r);
}

void specialFunction(const Chip& chip, IoRequest* r)
{
    enter(chip, r);
}

void completeRequest(const Chip&, IoRequest* r)
{
    callCompletion(r);
}

void completeSpecial(const Chip&, IoRequest* r)
{
    callCompletion(r);
}

void retireRequest(const Chip&, IoRequest*)
{
}

void notifyModule(const Chip&, uint8_t)
{
}

void setupControlBlockArea(const Chip&)
{
}

void takeDescriptor(const Chip& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    r->descriptor = hw.freeHead;
    hw.freeHead = hw.freeHead->next;
    r->descriptor->index = r->index;
}

void returnDescriptor(const Chip& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (!r->descriptor)
        return;
    hw.freeTail->next = r->descriptor;
    hw.freeTail = r->descriptor;
    r->descriptor->index = DescriptorFree;
}

void adjustResidue(const Chip&, IoRequest*, uint8_t)
{
}

uint8_t transferLengthEven(const Chip&, IoRequest*)
{
    return 1;
}

void writeRegisters154And155(const Chip&, uint8_t)
{
}

void writeRegisters156And157(const Chip&, uint8_t)
{
}

}
