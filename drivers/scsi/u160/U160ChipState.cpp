#include "drivers/scsi/u160/U160ChipState.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

constexpr uint32_t scratchFirst = 0x20;
constexpr uint32_t highFirst = 0x70;
constexpr uint8_t bankSelectAlternate = 0x80; // register 0x9F
constexpr uint16_t family7890Mask = 0xFFF0;
constexpr uint8_t revision3 = 3;
constexpr uint8_t negotiationDueMark = 0x8F;
constexpr uint8_t windowBank0 = 0;

uint32_t windowBytes(Hw* hw, uint16_t flags)
{
    return (hw->chipFlags & ChWindow64) && !(flags & ImageFeature2) ? slotWindowBytes : slotWindowBytes / 2;
}

uint32_t programBytes(Hw* hw)
{
    uint32_t const n = hw->variantTable->programRamSize;
    return n < imageProgramBytesMax ? n : imageProgramBytesMax;
}

bool invalidateRecorded(Hw* hw)
{
    return (hw->chipId & family7890Mask) == Family7890 && hw->variantIndex == Variant0 && hw->revision == revision3;
}

uint32_t deviceConfig(Hw* hw)
{
    return hw->variantTable->readDeviceConfig ? hw->variantTable->readDeviceConfig(hw) : 0;
}

void setDeviceConfig(Hw* hw, uint32_t value)
{
    if (hw->variantTable->writeDeviceConfig)
        hw->variantTable->writeDeviceConfig(hw, value);
}

bool modeLoadsProgram(Hw* hw)
{
    return hw->adapterFlags2 & Ad2ModeLoadsProgram;
}

uint8_t busyRegister(Hw* hw)
{
    return hw->modeTable->registerMap.busyTarget;
}

void copyWindow(Hw* hw, uint8_t bank, uint8_t* to, uint32_t count)
{
    hw->write(RegSlotSelect, bank);
    for (uint32_t i = 0; i < count; ++i)
        to[i] = hw->read(RegSlotWindow + i);
}

void writeWindow(Hw* hw, uint8_t bank, uint8_t const* from, uint32_t count)
{
    hw->write(RegSlotSelect, bank);
    for (uint32_t i = 0; i < count; ++i)
        hw->write(RegSlotWindow + i, from[i]);
}

void setPciInvalidate(Hw* hw, bool on)
{
    uint32_t const command = pciRead(hw, PciCommand);
    pciWrite(hw, PciCommand, on ? command | CommandInvalidate : command & ~uint32_t(CommandInvalidate));
}

// The live transfer settings into the image, where no negotiation is due.
void refreshTransfers(Hw* hw, ChipStateImage* image)
{
    for (uint8_t i = 0; i < hw->targetCount && i < targetsMax; ++i) {
        if (hw->variantIndex == Variant2 && image->scratch[i] == negotiationDueMark && hw->subsystemVendorMatch) {
            hw->write(RegTransferSetting, uint8_t(i | transferSelectLow));
            image->scratch[i] = hw->read(RegTransferSettingHigh);
            hw->write(RegTransferSetting, i);
            image->high[i] = hw->read(RegTransferSettingHigh);
            continue;
        }
        TransferWord const live = hw->modeTable->getTargetTransfer ? hw->modeTable->getTargetTransfer(hw, i) : 0;
        if (uint8_t(live) == negotiationDueMark)
            continue;
        image->scratch[i] = uint8_t(live);
        if (hw->variantIndex != Variant0)
            image->high[i] = uint8_t(live >> 8);
    }
}

}

void saveChipState(Hw* hw, ChipStateImage* image)
{
    uint8_t const hc = hw->read(RegHostControl);
    image->flags = 0;
    if (hc & HostPause)
        image->flags |= ImagePaused;
    else
        pauseSequencer(hw);
    if (hc & HostInterruptEnable)
        image->flags |= ImageInterruptsOn;
    if (hw->variantIndex == Variant0)
        for (uint32_t i = 0; i < sizeof image->hostCount; ++i)
            image->hostCount[i] = hw->read(RegHostCount + i);
    for (uint32_t i = 0; i < sizeof image->scratch; ++i)
        image->scratch[i] = hw->read(scratchFirst + i);
    if (hw->chipFlags & ChHighRegisters)
        for (uint32_t i = 0; i < sizeof image->high; ++i)
            image->high[i] = hw->read(highFirst + i);
    if (hw->variantIndex != Variant0) {
        ModeRegisters const& map = hw->modeTable->registerMap;
        image->queueIn = hw->read(map.queueIn);
        image->queueOut = hw->read(map.queueOut);
        hw->write(map.queueOut, image->queueOut);
        hw->savedRegFA = hw->read(RegSavedFA);
        hw->savedRegF8 = hw->read(RegSavedF8);
        hw->write(RegSavedF8, hw->savedRegF8);
    }
    if (hw->variantIndex == Variant2) {
        uint8_t const bank = hw->read(RegBankSelect);
        hw->write(RegBankSelect, uint8_t(bank | bankSelectAlternate));
        image->transferCount = hw->read(RegTransferCount);
        hw->write(RegBankSelect, bank);
    }
    image->ownId = hw->read(hw->variantTable->ownIdRegister) & ownIdMask;

    uint8_t const control = hw->read(RegSequencerControl);
    hw->write(RegSequencerControl, SequencerLoadRelease);
    hw->write(RegSequencerControl, SequencerLoad);
    hw->write(RegSequencerAddressLow, 0);
    hw->write(RegSequencerAddressHigh, 0);
    if (!modeLoadsProgram(hw))
        for (uint32_t i = 0; i < programBytes(hw); ++i)
            image->program[i] = hw->read(RegSequencerProgram);
    hw->write(RegSequencerControl, SequencerLoadRelease);
    hw->write(RegSequencerControl, control);

    uint32_t const w = deviceConfig(hw);
    if (w & hw->variantTable->configBitB)
        image->flags |= ImageFeature1;
    if (w & hw->variantTable->configBitC)
        image->flags |= ImageFeature2;
    uint8_t const select = hw->read(RegSlotSelect);
    if (!(image->flags & (ImageFeature1 | ImageFeature2))) {
        for (uint32_t i = 0; i < imageArrayEntries; ++i) {
            hw->write(RegSlotSelect, uint8_t(i));
            image->array[i] = hw->read(busyRegister(hw));
        }
        hw->write(RegSlotSelect, select);
    }
    setDeviceConfig(hw, w | hw->variantTable->configBitB);
    uint32_t const window = windowBytes(hw, image->flags);
    copyWindow(hw, bankBiosSettings, image->bank2, window);
    copyWindow(hw, windowBank0, image->bank0, window);
    hw->write(RegSlotSelect, select);
    setDeviceConfig(hw, w);
    if (invalidateRecorded(hw) && (pciRead(hw, PciCommand) & CommandInvalidate))
        image->flags |= ImageInvalidate;
    restartSequencerAt(hw, hw->modeTable->idleAddress);
    if (!(hc & HostPause))
        setHostControl(hw, hc);
    hw->flush();
}

void restoreChipState(Hw* hw, ChipStateImage* image)
{
    uint8_t hc = hw->read(RegHostControl);
    pauseSequencer(hw);
    if (hc & HostStale)
        hw->write(RegHostControl, uint8_t(hc & ~(HostStale | HostChipReset)));
    if (hw->variantIndex == Variant0)
        for (uint32_t i = 0; i < sizeof image->hostCount; ++i)
            hw->write(RegHostCount + i, image->hostCount[i]);
    if (image->flags & ImageRefreshTransfers)
        refreshTransfers(hw, image);
    for (uint32_t i = 0; i < sizeof image->scratch; ++i)
        hw->write(scratchFirst + i, image->scratch[i]);
    if (hw->chipFlags & ChHighRegisters)
        for (uint32_t i = 0; i < sizeof image->high; ++i)
            hw->write(highFirst + i, image->high[i]);
    if (hw->variantIndex != Variant0) {
        ModeRegisters const& map = hw->modeTable->registerMap;
        hw->write(map.queueIn, image->queueIn);
        hw->write(map.queueOut, image->queueOut);
        hw->write(RegSavedFA, hw->savedRegFA);
        hw->write(RegSavedF8, hw->savedRegF8);
    }
    if (hw->variantIndex == Variant2) {
        uint8_t const bank = hw->read(RegBankSelect);
        hw->write(RegBankSelect, uint8_t(bank | bankSelectAlternate));
        hw->write(RegTransferCount, image->transferCount);
        hw->write(RegBankSelect, bank);
    }
    hw->write(hw->variantTable->ownIdRegister, image->ownId);

    if (!modeLoadsProgram(hw))
        loadSequencerProgram(*hw->registerAccess, image->program, programBytes(hw));
    else if (hw->modeTable->loadMicrocode)
        hw->modeTable->loadMicrocode(hw);

    uint32_t w = deviceConfig(hw);
    if (image->flags & ImageFeature2)
        w |= hw->variantTable->configBitC;
    else
        w &= ~hw->variantTable->configBitC;
    uint32_t const window = windowBytes(hw, image->flags);
    uint8_t const select = hw->read(RegSlotSelect);
    setDeviceConfig(hw, w | hw->variantTable->configBitB);
    writeWindow(hw, bankBiosSettings, image->bank2, window);
    writeWindow(hw, windowBank0, image->bank0, window);
    hw->write(RegSlotSelect, select);
    if (image->flags & ImageFeature1)
        w |= hw->variantTable->configBitB;
    else
        w &= ~hw->variantTable->configBitB;
    setDeviceConfig(hw, w);
    if (!(image->flags & (ImageFeature1 | ImageFeature2))) {
        for (uint32_t i = 0; i < imageArrayEntries; ++i) {
            hw->write(RegSlotSelect, uint8_t(i));
            hw->write(busyRegister(hw), image->array[i]);
        }
        hw->write(RegSlotSelect, select);
    }
    if (invalidateRecorded(hw))
        setPciInvalidate(hw, image->flags & ImageInvalidate);
    restartSequencerAt(hw, hw->modeTable->idleAddress);
    if (hc & HostChipReset) {
        hw->adapterFlags2 |= Ad2ChipResetFound;
        hc &= uint8_t(~HostChipReset);
    }
    hc = uint8_t((hc & ~(HostInterruptEnable | HostPause))
                 | (image->flags & ImageInterruptsOn ? HostInterruptEnable : 0)
                 | (image->flags & ImagePaused ? HostPause : 0));
    setHostControl(hw, hc);
    hw->flush();
}

}
