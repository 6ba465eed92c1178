#include "platform/oshostdisks/W32BlockDevice.h"

#include "platform/blockdev/BlockDev.h"
#include "platform/hostcall/HostCall.h"
#include "runtime/textio/StrConv.h"

using namespace BlockDevChannel;

namespace {

constexpr uint32_t hostTextBytes = 512;

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Whole MiB of a byte count, at most 0xFFFFFFFF.
uint32_t mibOfBytes(uint64_t bytes)
{
    uint64_t const mib = bytes >> 20;
    return mib > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(mib);
}

// Joins texts into one, each followed by a line break but the last.
class Lines {
public:
    Lines()
        : m_text(String::create())
    {
    }
    void add(Ref<String> const& line)
    {
        if (m_text && m_count++)
            m_text = m_text->append('\n');
        if (m_text && line)
            m_text = m_text->append(line);
    }
    void add(uint32_t number) { add(StrConv::str(number)); }
    Ref<String> text() const { return m_text; }

private:
    Ref<String> m_text;
    uint32_t m_count = 0;
};

}

Ref<W32BlockDevice> W32BlockDevice::open(HostDriveCalls const& calls, int32_t number)
{
    if (!calls.open)
        return Ref<W32BlockDevice>();
    void* drive = calls.open(number);
    if (!drive)
        return Ref<W32BlockDevice>();
    bool const volume = (uint32_t(number) & HostCall::volumeBit) != 0;
    Ref<W32BlockDevice> device(new W32BlockDevice(calls, drive, uint32_t(number) & ~HostCall::volumeBit, volume));
    if (!device) {
        calls.close(drive);
        return device;
    }
    device->describe();
    return device;
}

W32BlockDevice::W32BlockDevice(HostDriveCalls const& calls, void* drive, uint32_t number, bool volume)
    : m_calls(calls)
    , m_drive(drive)
    , m_number(number)
    , m_volume(volume)
    , m_blockSize(calls.blockSize(drive))
    , m_blockCount(calls.blockCount(drive))
    , m_options(BlockDevOptions::always)
{
}

W32BlockDevice::~W32BlockDevice()
{
    m_calls.close(m_drive);
}

Ref<String> W32BlockDevice::hostText(uint32_t index)
{
    char text[hostTextBytes];
    text[0] = 0;
    m_calls.getInfo(m_drive, index, text, hostTextBytes);
    text[hostTextBytes - 1] = 0;
    return String::create(text);
}

void W32BlockDevice::describe()
{
    namespace Info = HostCall::DriveInfo;
    Ref<String> const notAvailable = String::create(noDescription);
    Ref<String> const product = hostText(Info::product);
    Ref<String> const bus = hostText(Info::bus);
    Ref<String> const number = StrConv::str(m_number);
    // In the order of the drive pages' detail rows: bus, model and firmware,
    // vendor, name, number, access.
    Ref<String> const revision = hostText(Info::revision);
    Ref<String> const vendor = hostText(Info::vendor);
    Ref<String> const access = hostText(Info::access);
    m_descriptions[0] = bus;
    m_descriptions[1] = m_volume ? notAvailable : product;
    m_descriptions[2] = revision && revision->length() ? revision : notAvailable;
    m_descriptions[3] = vendor && vendor->length() ? vendor : notAvailable;
    m_descriptions[4] = product;
    m_descriptions[5] = number;
    m_descriptions[6] = access;

    Lines host;
    host.add(product);
    host.add(String::create(m_volume ? "logical" : "physical"));
    host.add(bus);
    host.add(hostText(Info::volumeDisks));
    host.add(number);
    host.add(hostText(Info::access));
    host.add(m_volume ? hostText(Info::fileSystem) : String::create());
    host.add(m_volume ? hostText(Info::label) : String::create());
    // The numbers: a volume's free and total MiB and its drive type; 0 for a disk.
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    if (m_volume && m_calls.freeSpace && m_calls.freeSpace(m_drive, &freeBytes, &totalBytes) == 0)
        freeBytes = totalBytes = 0;
    host.add(mibOfBytes(freeBytes));
    host.add(mibOfBytes(totalBytes));
    host.add(m_volume ? m_calls.type(m_drive) : 0u);
    host.add(hostText(Info::origin));
    m_descriptions[7] = host.text();
}

uint32_t W32BlockDevice::read(uint32_t start, uint32_t count, void* buffer)
{
    if (!buffer)
        return 0;
    if (start == identifyStart) {
        uint8_t record[identifyBytes];
        synthesizeIdentify(record, m_blockCount);
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < identifyBytes; ++i)
            out[i] = record[i];
        return 1;
    }
    return smaller(m_calls.read(m_drive, start, count, buffer), count);
}

uint32_t W32BlockDevice::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!buffer || !lockForWriting())
        return 0;
    return smaller(m_calls.write(m_drive, start, count, buffer), count);
}

bool W32BlockDevice::lockForWriting()
{
    if (m_options.load() & BlockDevFlags::driveLock)
        return true;
    if (m_volume || !m_calls.setLock(m_drive, 1))
        return false;
    m_options.fetch_or(BlockDevFlags::driveLock);
    return true;
}

uint8_t* W32BlockDevice::sharedPlace(uint32_t& count, uint32_t byteOffset)
{
    if (!m_memory)
        return nullptr;
    count = clampToMemory(count, m_memory->size(), byteOffset, m_blockSize);
    return count ? m_memory->address(byteOffset) : nullptr;
}

uint32_t W32BlockDevice::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint8_t* place = sharedPlace(count, byteOffset);
    return place ? read(start, count, place) : 0;
}

uint32_t W32BlockDevice::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint8_t* place = sharedPlace(count, byteOffset);
    return place ? write(start, count, place) : 0;
}

bool W32BlockDevice::attachShared(Ref<PMem> memory)
{
    m_memory = memory;
    return true;
}

uint32_t W32BlockDevice::maxTransfer()
{
    return m_blockSize ? blocksPerMessage(m_blockSize) : 0;
}

uint32_t W32BlockDevice::optionMask()
{
    return BlockDevFlags::driveLock
        | (m_volume ? BlockDevFlags::volumeUpdateRequest : BlockDevFlags::diskUpdateRequest);
}

uint32_t W32BlockDevice::setOptions(uint32_t wanted)
{
    // An update request is a command, written alone; it leaves the lock as it is.
    uint32_t const request = wanted & (BlockDevFlags::diskUpdateRequest | BlockDevFlags::volumeUpdateRequest);
    if (request) {
        if (!m_volume && (request & BlockDevFlags::diskUpdateRequest))
            m_calls.update(m_drive);
        if (m_volume && (request & BlockDevFlags::volumeUpdateRequest))
            m_calls.dismount(m_drive);
        return m_options.load();
    }
    bool const lock = (wanted & BlockDevFlags::driveLock) != 0;
    bool const locked = (m_options.load() & BlockDevFlags::driveLock) != 0;
    if (lock != locked && m_calls.setLock(m_drive, lock ? 1 : 0)) {
        if (lock)
            m_options.fetch_or(BlockDevFlags::driveLock);
        else
            m_options.fetch_and(~BlockDevFlags::driveLock);
    }
    return m_options.load();
}
