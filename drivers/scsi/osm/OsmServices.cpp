#include "drivers/scsi/osm/OsmServices.h"

#include "drivers/common/DriverLog.h"
#include "drivers/scsi/osm/ScsiController.h"
#include "runtime/IOPort.h"
#include "runtime/Thd.h"
#include "runtime/VMem.h"

namespace OsmServices {

namespace {

constexpr uint32_t portRange = PCIHeader::barIo;
constexpr uint32_t memoryRange = PCIHeader::barMemory;

constexpr uint32_t readOutsideRange = 1;
constexpr uint32_t watchdogSleepMs = 1000;
constexpr uint32_t savedInterruptState = 1;
constexpr uint32_t settingsRefused = 1;

OsmRules::DmaMemoryMap* g_map;
SCSIController* g_adapter;
uint32_t g_accessKind;
IoHandle g_lastHandle;
bool g_mapped;

uint32_t kindOf(IoHandle const& handle)
{
    if (!handle.space)
        return 0;
    Ref<PCIHeader> header = PCIHeader::create(Ref<PCISpace>(handle.space));
    return header ? header->barKind(handle.rangeIndex) : 0;
}

// A register of the range: false (nothing touched) outside it.
bool inRange(IoHandle const& handle, uint32_t reg, uint32_t width)
{
    return reg < handle.length && handle.length - reg >= width;
}

template <typename T> T readReg(IoHandle const& handle, uint32_t reg, uint32_t kind)
{
    if (!inRange(handle, reg, sizeof(T)))
        return T(readOutsideRange);
    if (kind == portRange) {
        if (sizeof(T) == 1)
            return T(IOPort::in8(handle.base + reg));
        if (sizeof(T) == 2)
            return T(IOPort::in16(handle.base + reg));
        return T(IOPort::in32(handle.base + reg));
    }
    if (kind == memoryRange)
        return *reinterpret_cast<volatile T*>(handle.virtualAddress + reg);
    return 0;
}

template <typename T> void writeReg(IoHandle const& handle, uint32_t reg, T value, uint32_t kind)
{
    if (!inRange(handle, reg, sizeof(T)))
        return;
    if (kind == portRange) {
        if (sizeof(T) == 1)
            IOPort::out8(handle.base + reg, uint8_t(value));
        else if (sizeof(T) == 2)
            IOPort::out16(handle.base + reg, uint16_t(value));
        else
            IOPort::out32(handle.base + reg, uint32_t(value));
    } else if (kind == memoryRange) {
        *reinterpret_cast<volatile T*>(handle.virtualAddress + reg) = value;
    }
}

// count elements between one register and the buffer; a memory range steps
// through its registers by stride.
template <typename T>
void stringAccess(IoHandle const& handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride, bool read)
{
    if (!inRange(handle, reg, sizeof(T)) || !buffer)
        return;
    T* data = static_cast<T*>(buffer);
    uint32_t const kind = kindOf(handle);
    if (kind == portRange) {
        for (uint32_t i = 0; i < count; ++i) {
            if (read)
                data[i] = readReg<T>(handle, reg, kind);
            else
                writeReg<T>(handle, reg, data[i], kind);
        }
        return;
    }
    if (kind != memoryRange)
        return;
    uint32_t const step = uint8_t(stride / sizeof(T));
    if (step == 0)
        return;
    for (uint32_t i = 0, n = 0; i < count; i += step, ++n) {
        uint32_t const at = reg + i * uint32_t(sizeof(T));
        if (!inRange(handle, at, sizeof(T)))
            return;
        if (read)
            data[n] = readReg<T>(handle, at, kind);
        else
            writeReg<T>(handle, at, data[n], kind);
    }
}

// The 16- and 32-bit accessors name themselves in the log on their first
// calls only, then with their count once every accessLineEvery calls: a layer
// that posts every command with one of them would fill the log otherwise.
constexpr uint32_t accessLinesFirst = 16;
constexpr uint32_t accessLineEvery = 0x10000;

struct AccessLine {
    char const* name;
    char const* countLead;
    uint32_t calls;
};

AccessLine g_read16 = { "Read16", "Read16 calls: ", 0 };
AccessLine g_read32 = { "Read32", "Read32 calls: ", 0 };
AccessLine g_write16 = { "Write16", "Write16 calls: ", 0 };
AccessLine g_write32 = { "Write32", "Write32 calls: ", 0 };

void accessLine(AccessLine& a)
{
    uint32_t const n = ++a.calls;
    if (n <= accessLinesFirst)
        DriverLog::line(a.name);
    else if (n % accessLineEvery == 0)
        DriverLog::hex(a.countLead, n);
}

uint32_t mapIOHandle(OsmAdapterContext* context, uint32_t rangeIndex, uint32_t offset, uint32_t length, uint32_t,
                     uint32_t attributes, IoHandle* out)
{
    DriverLog::line("MAP IO HANDLE");
    if (!context || !context->header || !out)
        return 1;
    uint32_t const base = context->header->barBase(rangeIndex);
    DriverLog::hex("base = ", base);
    uint32_t const size = context->header->barSize(rangeIndex);
    if (base == 0 || length > size || offset > size - length)
        return 1;
    uint32_t const kind = context->header->barKind(rangeIndex);
    uint32_t const start = base + offset;
    uint32_t mapping = 0;
    if (kind == portRange)
        IOPort::res(start, true, length);
    else if (kind == memoryRange)
        mapping = reinterpret_cast<uint32_t>(VMem::map(start, length, true));
    context->space->incRef();
    *out = { context->space.get(), rangeIndex, start, length, mapping, attributes };
    DriverLog::hex("rangeindex = ", rangeIndex);
    DriverLog::hex("size = ", length);
    DriverLog::hex("base = ", start);
    DriverLog::hex("attributes = ", attributes);
    DriverLog::hex("vaddr = ", mapping);
    g_accessKind = kind;
    g_lastHandle = *out;
    g_mapped = true;
    return 0;
}

void trace(uint32_t line)
{
    DriverLog::hex("scsisrv.osm : ", line);
}

uint32_t unmapIOHandle(OsmAdapterContext*, IoHandle handle)
{
    trace(0x118);
    trace(0x120);
    trace(0x122);
    trace(0x125);
    if (handle.virtualAddress)
        VMem::free(reinterpret_cast<void*>(handle.virtualAddress));
    trace(0x128);
    if (!handle.virtualAddress)
        IOPort::unres(handle.base, handle.length);
    trace(0x130);
    return 0;
}

void osmEvent(OsmAdapterContext*, uint32_t type, uint32_t)
{
    if (g_adapter)
        g_adapter->event(type);
}

uint32_t getBusAddress(OsmAdapterContext*, uint32_t, void* address)
{
    return g_map ? g_map->translate(reinterpret_cast<uint32_t>(address)) : 0;
}

void addBusOffset(uint32_t* bus, uint32_t offset)
{
    if (bus)
        *bus += offset;
}

uint32_t settingsSize(OsmAdapterContext*)
{
    return 0;
}

uint32_t settingsHook(OsmAdapterContext*, ...)
{
    return settingsRefused;
}

uint8_t read8(IoHandle handle, uint32_t reg)
{
    return readReg<uint8_t>(handle, reg, g_accessKind);
}

uint16_t read16(IoHandle handle, uint32_t reg)
{
    accessLine(g_read16);
    return readReg<uint16_t>(handle, reg, kindOf(handle));
}

uint32_t read32(IoHandle handle, uint32_t reg)
{
    accessLine(g_read32);
    return readReg<uint32_t>(handle, reg, kindOf(handle));
}

void write8(IoHandle handle, uint32_t reg, uint8_t value)
{
    writeReg<uint8_t>(handle, reg, value, g_accessKind);
}

void write16(IoHandle handle, uint32_t reg, uint16_t value)
{
    accessLine(g_write16);
    writeReg<uint16_t>(handle, reg, value, kindOf(handle));
}

void write32(IoHandle handle, uint32_t reg, uint32_t value)
{
    accessLine(g_write32);
    writeReg<uint32_t>(handle, reg, value, kindOf(handle));
}

template <typename T, bool Read>
void stringCallback(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride)
{
    stringAccess<T>(handle, reg, buffer, count, stride, Read);
}

void registerWindowHook(IoHandle, uint32_t, uint32_t)
{
}

uint32_t registerWatchdog()
{
    DriverLog::line("Watchdog registered...");
    for (;;)
        Thd::sleep(watchdogSleepMs);
}

uint32_t saveInterruptState()
{
    DriverLog::line("saving interrupt");
    return savedInterruptState;
}

void setInterruptState(uint32_t state)
{
    DriverLog::hex("Setting Interrupt State to ", state);
}

uint32_t configRead(OsmAdapterContext* context, uint32_t offset, uint32_t bytes)
{
    if (!context || !context->space)
        return 0xFFFFFFFF;
    return OsmRules::configPart(context->space->readConfig32(OsmRules::configDword(offset)), offset, bytes);
}

void configWrite(OsmAdapterContext* context, uint32_t offset, uint32_t bytes, uint32_t value)
{
    if (!context || !context->space)
        return;
    uint32_t const at = OsmRules::configDword(offset);
    uint32_t const dword = bytes >= 4 ? 0 : context->space->readConfig32(at);
    context->space->writeConfig32(at, OsmRules::mergeConfigPart(dword, offset, bytes, value));
}

uint32_t pciRead32(OsmAdapterContext* c, uint32_t offset)
{
    return configRead(c, offset, 4);
}
uint16_t pciRead16(OsmAdapterContext* c, uint32_t offset)
{
    return uint16_t(configRead(c, offset, 2));
}
uint8_t pciRead8(OsmAdapterContext* c, uint32_t offset)
{
    return uint8_t(configRead(c, offset, 1));
}
void pciWrite32(OsmAdapterContext* c, uint32_t offset, uint32_t value)
{
    configWrite(c, offset, 4, value);
}
void pciWrite16(OsmAdapterContext* c, uint32_t offset, uint16_t value)
{
    configWrite(c, offset, 2, value);
}
void pciWrite8(OsmAdapterContext* c, uint32_t offset, uint8_t value)
{
    configWrite(c, offset, 1, value);
}

void delayMicroseconds(OsmAdapterContext*, uint32_t microseconds)
{
    Thd::sleep(OsmRules::delayMilliseconds(microseconds));
}

}

void fillCallbacks(OsmCallbacks* table, uint32_t bytes)
{
    OsmCallbacks full = {};
    full.MapIOHandle = mapIOHandle;
    full.UnmapIOHandle = unmapIOHandle;
    full.OsmEvent = osmEvent;
    full.GetBusAddress = getBusAddress;
    full.AddBusOffset = addBusOffset;
    full.SettingsSizeHook = settingsSize;
    full.WriteSettingsHook = settingsHook;
    full.ReadSettingsHook = settingsHook;
    full.Read8 = read8;
    full.Read16 = read16;
    full.Read32 = read32;
    full.Readsting8 = stringCallback<uint8_t, true>;
    full.Readsting16 = stringCallback<uint16_t, true>;
    full.Readsting32 = stringCallback<uint32_t, true>;
    full.Write8 = write8;
    full.Write16 = write16;
    full.Write32 = write32;
    full.Writesting8 = stringCallback<uint8_t, false>;
    full.Writesting16 = stringCallback<uint16_t, false>;
    full.Writesting32 = stringCallback<uint32_t, false>;
    full.RegisterWindowHook = registerWindowHook;
    full.RegisterWatchdog = registerWatchdog;
    full.SaveInterruptState = saveInterruptState;
    full.SetInterruptState = setInterruptState;
    full.PciRead32 = pciRead32;
    full.PciRead16 = pciRead16;
    full.PciRead8 = pciRead8;
    full.PciWrite32 = pciWrite32;
    full.PciWrite16 = pciWrite16;
    full.PciWrite8 = pciWrite8;
    full.DelayMicroseconds = delayMicroseconds;
    uint32_t const n = bytes < sizeof(full) ? bytes : sizeof(full);
    uint8_t const* from = reinterpret_cast<uint8_t const*>(&full);
    uint8_t* to = reinterpret_cast<uint8_t*>(table);
    for (uint32_t i = 0; i < n; ++i)
        to[i] = from[i];
}

OsmRules::DmaMemoryMap& dmaMap()
{
    if (!g_map)
        g_map = new OsmRules::DmaMemoryMap;
    return *g_map;
}

void setAdapter(SCSIController* controller)
{
    g_adapter = controller;
}

uint32_t completion(IoBlock*)
{
    if (g_adapter)
        g_adapter->completed();
    return 0;
}

void unmapLast()
{
    if (g_mapped)
        unmapIOHandle(nullptr, g_lastHandle);
    g_mapped = false;
}

}
