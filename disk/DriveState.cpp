#include "disk/DriveState.h"

#include "platform/hostcall/HostCall.h"
#include "runtime/Heap.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/StringSplitter.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t volumeLabelPlaceholderText = TextNo::noLabel;

bool startsWith(Ref<String> const& text, char const* prefix)
{
    if (!text)
        return false;
    uint32_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= text->length() || text->at(i) != prefix[i])
            return false;
    }
    return true;
}

uint16_t identifyWord(uint8_t const* record, uint32_t index)
{
    return uint16_t(record[2 * index] | (record[2 * index + 1] << 8));
}

}

Ref<DriveState> DriveState::create(Ref<BlockDev> device, Ref<String> name, View view)
{
    Ref<DriveState> state(new DriveState());
    if (!state)
        return state;
    state->device = device;
    state->name = name;
    state->view = view;
    return state;
}

DriveState::~DriveState()
{
    Heap::free(extents);
}

void DriveState::detectBusType()
{
    busCode = 0;
    if (!isEngineView() && isHosted()) {
        if (!device)
            return;
        Ref<String> bus = device->description0();
        if (!bus)
            return;
        bus = bus->toUpper();
        if (!bus)
            return;
        if (bus->equals("USB"))
            busCode = 2;
        else if (bus->equals("SCSI"))
            busCode = 1;
        else if (bus->equals("1394") || bus->equals("FW"))
            busCode = 3;
        return;
    }
    // Each later match overrides an earlier one.
    if (startsWith(name, "SCSI"))
        busCode = 1;
    if (startsWith(name, "IDE"))
        busCode = 0;
    if (startsWith(name, "USB"))
        busCode = 2;
    if (startsWith(name, "FW"))
        busCode = 3;
    if (startsWith(name, "AHCI"))
        busCode = 4;
}

void DriveState::readGeometry()
{
    blockCountValue = 100;
    blockSizeValue = 512;
    if (!device)
        return;
    blockCountValue = device->blockCount();
    blockSizeValue = device->blockSize();
    if (busCode != 0)
        return;
    // The device may fill a whole block of its own size.
    uint32_t const bufferBytes = blockSizeValue > identifyBytes ? blockSizeValue : identifyBytes;
    uint8_t* record = static_cast<uint8_t*>(Heap::alloc(bufferBytes));
    if (record && device->read(identifyBlock, 1, record) == 1) {
        cylinders = identifyWord(record, 1);
        heads = identifyWord(record, 3);
        sectorsPerTrack = identifyWord(record, 6);
    } else {
        cylinders = 1;
        heads = 16;
        sectorsPerTrack = 63;
    }
    Heap::free(record);
}

void DriveState::readHostDescription()
{
    if (!device)
        return;
    StringSplitter lines(device->description7());
    for (uint32_t i = 0; i < hostTextCount; ++i)
        hostTexts[i] = lines.next('\n');
    uint32_t* numbers[3] = { &hostNumber1, &hostNumber2, &hostNumber3 };
    for (uint32_t* number : numbers) {
        Ref<String> piece = lines.next('\n');
        if (piece)
            StrConv::num(piece, number);
    }
    Ref<String> origin = lines.next('\n');
    hostGiven = origin && origin->equals(HostCall::givenOrigin);
    hostDiskNumber = noNumber;
    uint32_t parsed = 0;
    if (hostTexts[4] && StrConv::num(hostTexts[4], &parsed))
        hostDiskNumber = parsed;
    readExtents(hostTexts[3]);
}

void DriveState::readExtents(Ref<String> text)
{
    Heap::free(extents);
    extents = nullptr;
    extentCount = 0;
    uint32_t pieces = 0;
    {
        StringSplitter counter(text);
        for (Ref<String> piece = counter.next(' '); piece; piece = counter.next(' ')) {
            if (!piece->isEmpty())
                ++pieces;
        }
    }
    if (pieces == 0)
        return;
    extents = static_cast<uint32_t*>(Heap::alloc(pieces * static_cast<uint32_t>(sizeof(uint32_t))));
    if (!extents)
        return;
    StringSplitter splitter(text);
    for (Ref<String> piece = splitter.next(' '); piece && extentCount < pieces; piece = splitter.next(' ')) {
        if (piece->isEmpty())
            continue;
        uint32_t value = 0;
        extents[extentCount++] = StrConv::num(piece, &value) ? value : noNumber;
    }
}

uint32_t DriveState::busType()
{
    if (isEngineView() || !dynamic)
        return busCode;
    return isHostVolume() ? 6 : 5;
}

bool DriveState::isHostVolume()
{
    return hostTexts[1] && hostTexts[1]->equals("logical");
}

uint32_t DriveState::hostExtentDisk(uint32_t index) const
{
    return index < extentCount && extents ? extents[index] : noNumber;
}

Ref<String> DriveState::displayName()
{
    Ref<String> deviceName = device ? device->description4() : Ref<String>();
    if (!isHosted() || !isHostVolume())
        return deviceName;
    Ref<String> label = hostTexts[7];
    if (!label || label->isEmpty() || label->equals("N/A")) {
        label = String::create("[");
        if (!label)
            return label;
        Ref<String> placeholder = TextCatalog::globalText(volumeLabelPlaceholderText);
        if (placeholder)
            label = label->append(placeholder);
        if (label)
            label = label->append("]");
    }
    if (!label)
        return label;
    char letter[2] = { char('A' + hostDiskNumber), 0 };
    Ref<String> text = label->append(" (");
    if (text)
        text = text->append(letter);
    if (text)
        text = text->append(":)");
    if (text && firstHostDrive && firstHostDrive->dynamic)
        text = text->append(" - DYN");
    return text;
}

uint32_t DriveState::blockSize()
{
    return blockSizeValue;
}

uint32_t DriveState::blockCount()
{
    return blockCountValue;
}

Ref<String> DriveState::description4()
{
    return displayName();
}

Ref<String> DriveState::description7()
{
    if (isHosted())
        return hostTexts[0];
    return device ? device->description7() : Ref<String>();
}

uint32_t DriveState::spare()
{
    return 0;
}
