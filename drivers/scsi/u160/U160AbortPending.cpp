#include "drivers/scsi/u160/U160Abort.h"

// Stand-ins for the routines the request path brings: finishing one request
// and putting a command block first. They do what the abort routines rely on
// and no more.

namespace U160 {

void finishRequest(Hw* hw, Req* r)
{
    if (hw->slotTable && r->slot < hw->requestSlotCount && hw->slotTable[r->slot] == r)
        hw->slotTable[r->slot] = ChipLayer::listEnd<Req>();
}

void insertAtSelectionHead(Hw* hw, Req* r)
{
    const uint8_t head = hw->modeTable->registerMap.selectionHead;
    const uint8_t link = uint8_t(RegSlotWindow + BlockFieldTable[hw->modeIndex % ModeListSize].nextSlot);
    const uint8_t saved = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, r->slot);
    const uint8_t h = hw->read(head);
    hw->write(head, r->slot);
    hw->write(link, h);
    if (h == SlotLast)
        hw->write(uint8_t(head + 1), r->slot);
    hw->write(RegSlotSelect, saved);
}

void insertAtQueueHead(Hw* hw, Req* r)
{
    ModeRegisters const& v = hw->modeTable->registerMap;
    const uint8_t h = hw->read(v.nextSlot);
    if (h == r->slot)
        return;
    hw->modeTable->setNextSlot(hw, r, h);
    hw->write(v.nextSlot, r->slot);
    hw->write(v.queueOut, uint8_t(hw->read(v.queueOut) - 1));
}

}
