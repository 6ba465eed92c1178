/*
 * Models an OHCI 1394 host controller at the level of its registers and DMA programs. Register
 * accesses change state under m_lock and wake the sequencer, whose sequencerStep() does the
 * deferred work: the self-ID phase after a bus reset, then the transmit contexts, then the receive
 * contexts. Transmit descriptors become packets for m_bus, and the responses are queued for a
 * receive context, which copies them into the driver's buffers. Requests from remote nodes enter
 * through hostRequest() and are answered from ROM or RAM or queued for the driver. Code that
 * changes m_intEvent relies on updateLevel() running before the lock is released.
 */
#include "hardware/ieee1394/OhciModel.h"

#include "hardware/device/HardwareBus.h"
#include "hardware/device/SequencerThread.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Ohci.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace HostKernel {

namespace {

using namespace Ohci;
using namespace Ieee1394;

constexpr uint32_t transmitRequest = 0;
constexpr uint32_t transmitResponse = 1;
constexpr uint64_t physicalSpace = 1ull << 32; // physical requests reach the low 4 GiB
constexpr uint32_t receiveRequest = 0;
constexpr uint32_t receiveResponse = 1;
constexpr uint32_t contextBases[4] = { ContextAtRequest, ContextAtResponse, ContextArRequest, ContextArResponse };
// Distance between two contexts' register blocks. An offset from ContextAtRequest divided by it
// gives the context (0 and 1 transmit, 2 and 3 receive), and the remainder gives the register.
constexpr uint32_t contextBytes = 0x20;

// What the registers hold after power-up and a soft reset.
constexpr uint32_t defaultBusOptions = 0x0000A002; // max_rec 512 bytes, link speed S400
constexpr uint32_t phyPortCount = 3;
constexpr uint32_t phyExtendedRegisters = 7u << 5;
constexpr uint32_t phyMaxSpeedShift = 5;
constexpr uint32_t phyInitiateShortReset = 1u << 6; // PHY register 5
constexpr uint32_t selfIdWritten = IntSelfIdComplete | (1u << 15); // selfIDComplete and selfIDComplete2
constexpr uint32_t receiveSpeedShift = 5; // of the trailer's xferStatus
// Descriptor status written back to memory carries these two bits as constants; they are not taken
// from the context's control.
constexpr uint32_t runningStatus = ContextRun | ContextActive;

// The vector grows first because putBusQuadlet() writes only to bytes that exist. 0x31333934 is
// appended as 31 33 39 34 on any host.
void putBigEndian(std::vector<uint8_t>& bytes, uint32_t value)
{
    bytes.resize(bytes.size() + QuadletBytes);
    putBusQuadlet(&bytes[bytes.size() - QuadletBytes], value);
}

// A header quadlet in the host's order.
void putHost(std::vector<uint8_t>& bytes, uint32_t value)
{
    uint8_t quadlet[4];
    // The value is copied as it lies in memory, so a little-endian host appends 0x12345678 as 78
    // 56 34 12.
    std::memcpy(quadlet, &value, 4);
    bytes.insert(bytes.end(), quadlet, quadlet + 4);
}

// The whole vector is rounded up to a quadlet, which pads just the payload because the header
// before it is whole quadlets. After a 16-byte header, 5 data bytes make 21, and three zero bytes
// bring that to 24.
void putData(std::vector<uint8_t>& bytes, std::vector<uint8_t> const& data)
{
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + QuadletBytes - 1) / QuadletBytes * QuadletBytes);
}

// True for packets that carry a payload. A block read request has a data length but no payload, so
// callers test for it separately.
bool isBlock(uint32_t tcode)
{
    return tcode == TcodeWriteBlockRequest || tcode == TcodeReadBlockResponse || tcode == TcodeLockRequest
        || tcode == TcodeLockResponse;
}

}

// The nodes join before attach() sets the reset listener, so the bus resets they cause do not
// reach busReset(). softReset() needs no lock here because no other thread knows the object yet.
OhciModel::OhciModel(std::vector<Ieee1394NodeSetup> const& nodes, uint64_t guid)
    : m_guid(guid)
{
    for (Ieee1394NodeSetup const& node : nodes)
        m_bus.addNode(std::make_shared<Ieee1394Node>(node));
    softReset();
}

OhciModel::OhciModel(std::vector<std::shared_ptr<Ieee1394Node>> const& nodes, uint64_t guid)
    : m_guid(guid)
{
    for (std::shared_ptr<Ieee1394Node> const& node : nodes)
        m_bus.addNode(node);
    softReset();
}

OhciModel::~OhciModel()
{
    // The listener goes first, so that a reset raised while the nodes leave no longer calls into a
    // model that is being destroyed.
    m_bus.setResetListener(nullptr);
    m_bus.shutdown(); // the nodes' own threads end before the controller goes
}

uint32_t OhciModel::barSize(uint32_t bar)
{
    return bar == 0 ? RegisterWindowBytes : 0;
}

uint8_t OhciModel::barKind(uint32_t bar)
{
    return bar == 0 ? BarKind::memory : BarKind::none;
}

void OhciModel::attach(ModelServices const& services)
{
    // The services must be in place before the port and the listener are set, because both
    // callbacks use m_host as soon as another thread triggers them.
    m_host.emplace(services);
    m_bus.setHostPort(this);
    m_bus.setResetListener([this] { busReset(); });
    m_bus.attachScsi(services.scsi);
}

// The nodes' threads end before the machine's SCSI bus and RAM go.
void OhciModel::detach()
{
    m_bus.shutdown();
}

// Runs with m_lock held, or from a constructor. The GUID, the nodes on the bus, m_selfIdPending
// and m_linkGeneration survive it.
void OhciModel::softReset()
{
    m_atRetries = 0;
    m_busOptions = defaultBusOptions;
    m_configRomHeader = 0;
    m_configRomMap = 0;
    m_hcControl = 0;
    m_selfIdBuffer = 0;
    m_selfIdCount = 0;
    m_intEvent = 0;
    m_intMask = 0;
    m_linkControl = 0;
    // Bus and node number are all ones and the valid bit is clear: the host has no id until
    // selfIdPhase() gives it one.
    m_nodeId = NodeBusMask << NodeBusShift | NodeNumberMask;
    m_phyControl = 0;
    m_asyncFilterHi = m_asyncFilterLo = m_physicalFilterHi = m_physicalFilterLo = 0;
    m_physicalUpperBound = 0;
    std::memset(m_phyRegisters, 0, sizeof m_phyRegisters);
    m_phyRegisters[PhyRegGapCount] = PhyGapCountMask;
    m_phyRegisters[PhyRegPorts] = phyExtendedRegisters | phyPortCount;
    m_phyRegisters[PhyRegSpeedDelay] = SpeedS400 << phyMaxSpeedShift;
    for (TransmitContext& context : m_transmit)
        context = TransmitContext();
    // A fresh context also drops the packets still waiting for delivery.
    for (ReceiveContext& context : m_receive)
        context = ReceiveContext();
}

uint32_t OhciModel::memoryRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    if (bar != 0 || offset >= RegisterWindowBytes)
        return 0;
    uint32_t value;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        value = readRegister(offset & ~3u);
    }
    // Narrow reads take their bytes out of the whole quadlet: offset 2 with width 2 shifts by 16
    // and keeps the low 16 bits. Width 4 skips the mask, as shifting a 32-bit value by 32 is
    // undefined.
    value >>= 8 * (offset & 3);
    return width == 4 ? value : value & ((1u << (8 * width)) - 1);
}

void OhciModel::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    // The window takes whole quadlets only.
    if (bar != 0 || width != 4 || offset % 4 != 0 || offset >= RegisterWindowBytes)
        return;
    bool reset;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        reset = writeRegister(offset, value);
        updateLevel();
    }
    // The reset waits until the lock is released: the bus calls busReset() on this same thread,
    // and that takes m_lock again, which a std::mutex does not allow.
    if (reset)
        m_bus.reset();
    // Setting run or wake only changes bits; the descriptors are walked in sequencerStep(), so the
    // sequencer is woken after the write.
    if (m_host)
        m_host->sequencer.wake();
}

uint32_t OhciModel::readRegister(uint32_t offset)
{
    // The four register blocks lie in a row. ContextAtRequest + 0x4C, for example, gives index 2
    // and register 0x0C, which belongs to m_receive[0].
    if (offset >= ContextAtRequest && offset < ContextArResponse + contextBytes) {
        uint32_t const index = (offset - ContextAtRequest) / contextBytes;
        uint32_t const reg = (offset - ContextAtRequest) % contextBytes;
        uint32_t control = index < 2 ? m_transmit[index].control : m_receive[index - 2].control;
        uint32_t pointer = index < 2 ? m_transmit[index].commandPtr : m_receive[index - 2].commandPtr;
        if (reg == ContextControlSet || reg == ContextControlClear)
            return control;
        return reg == ContextCommandPtr ? pointer : 0;
    }
    switch (offset) {
    case RegVersion:
        return VersionOhci11;
    case RegAtRetries:
        return m_atRetries;
    case RegConfigRomHeader:
        return m_configRomHeader;
    case RegBusId:
        return BusName1394;
    case RegBusOptions:
        return m_busOptions;
    case RegGuidHi:
        return uint32_t(m_guid >> 32);
    case RegGuidLo:
        return uint32_t(m_guid);
    case RegConfigRomMap:
        return m_configRomMap;
    case RegVendorId:
        return OhciIdentity::vendor;
    case RegHcControlSet:
    case RegHcControlClear:
        return m_hcControl;
    case RegSelfIdBuffer:
        return m_selfIdBuffer;
    case RegSelfIdCount:
        return m_selfIdCount;
    // The two addresses of this register read differently: Set shows the raw events, Clear only
    // those that the mask lets through.
    case RegIntEventSet:
        return m_intEvent;
    case RegIntEventClear:
        return m_intEvent & m_intMask;
    case RegIntMaskSet:
    case RegIntMaskClear:
        return m_intMask;
    case RegLinkControlSet:
    case RegLinkControlClear:
        return m_linkControl;
    case RegNodeId:
        return m_nodeId;
    case RegPhyControl:
        return m_phyControl;
    case RegCycleTimer:
        return cycleTimer();
    case RegAsyncRequestFilterHiSet:
    case RegAsyncRequestFilterHiClear:
        return m_asyncFilterHi;
    case RegAsyncRequestFilterLoSet:
    case RegAsyncRequestFilterLoClear:
        return m_asyncFilterLo;
    case RegPhysicalRequestFilterHiSet:
    case RegPhysicalRequestFilterHiClear:
        return m_physicalFilterHi;
    case RegPhysicalRequestFilterLoSet:
    case RegPhysicalRequestFilterLoClear:
        return m_physicalFilterLo;
    case RegPhysicalUpperBound:
        return m_physicalUpperBound;
    default:
        return 0;
    }
}

// The caller holds m_lock. True means the write asked for a bus reset, which the caller must start
// after letting go of the lock.
bool OhciModel::writeRegister(uint32_t offset, uint32_t value)
{
    if (offset >= ContextAtRequest && offset < ContextArResponse + contextBytes) {
        uint32_t const index = (offset - ContextAtRequest) / contextBytes;
        uint32_t const reg = (offset - ContextAtRequest) % contextBytes;
        uint32_t& control = index < 2 ? m_transmit[index].control : m_receive[index - 2].control;
        uint32_t& pointer = index < 2 ? m_transmit[index].commandPtr : m_receive[index - 2].commandPtr;
        // Software may change only run and wake directly; active, dead and the event code belong
        // to the model.
        uint32_t const writable = ContextRun | ContextWake;
        bool const wasRunning = control & ContextRun;
        if (reg == ContextControlSet) {
            control |= value & writable;
        } else if (reg == ContextControlClear) {
            control &= ~(value & writable);
            // Clearing run is the way out of the dead state: it also clears dead, so the next set
            // of run can start the context again.
            if (value & ContextRun)
                control &= ~(ContextActive | ContextDead);
        } else if (reg == ContextCommandPtr && !(control & ContextActive)) {
            pointer = value;
        }
        // A context set running starts at CommandPtr.
        if (!wasRunning && (control & ContextRun) && !(control & ContextDead)) {
            control |= ContextActive;
            if (index < 2) {
                // A transmit context keeps the low Z bits, which tell transmitBlock() how many
                // descriptors to fetch. A receive context reads one descriptor at a time and masks
                // them off.
                m_transmit[index].next = pointer;
                // Zero means nothing has been sent yet, so runTransmit() does not follow a branch
                // left over from an earlier program.
                m_transmit[index].lastDescriptor = 0;
            } else {
                m_receive[index - 2].current = pointer & BranchAddressMask;
            }
        }
        return false;
    }
    switch (offset) {
    case RegAtRetries:
        m_atRetries = value;
        return false;
    case RegConfigRomHeader:
        m_configRomHeader = value;
        return false;
    case RegBusOptions:
        m_busOptions = value;
        return false;
    case RegConfigRomMap:
        m_configRomMap = value & ~(ConfigRomBytes - 1);
        return false;
    case RegHcControlSet:
        // The reset is finished before the write returns, so the bit never reads back as set.
        // Other bits in the same write are dropped.
        if (value & HcSoftReset) {
            softReset();
            return false;
        }
        m_hcControl |= value;
        return false;
    case RegHcControlClear:
        m_hcControl &= ~value;
        return false;
    case RegSelfIdBuffer:
        m_selfIdBuffer = value & ~(SelfIdBufferBytes - 1);
        return false;
    case RegIntEventSet:
        // The master enable is a mask bit and not an event, so it is kept out of m_intEvent.
        m_intEvent |= value & ~IntMasterEnable;
        return false;
    case RegIntEventClear:
        m_intEvent &= ~value;
        return false;
    case RegIntMaskSet:
        m_intMask |= value;
        return false;
    case RegIntMaskClear:
        m_intMask &= ~value;
        return false;
    case RegLinkControlSet:
        m_linkControl |= value;
        return false;
    case RegLinkControlClear:
        m_linkControl &= ~value;
        return false;
    case RegPhyControl: {
        uint32_t const reg = value >> PhyRegAddrShift & PhyRegAddrMask;
        if (value & PhyRdReg) {
            // The PHY read completes within the write: the register holds the done bit, the
            // register number and the data at once, and a driver polling for PhyRdDone finds it on
            // its first read.
            m_phyControl = PhyRdDone | reg << PhyRdAddrShift | readPhy(reg) << PhyRdDataShift;
            return false;
        }
        if (value & PhyWrReg)
            return writePhy(reg, value & PhyWrDataMask);
        return false;
    }
    case RegAsyncRequestFilterHiSet:
        m_asyncFilterHi |= value;
        return false;
    case RegAsyncRequestFilterHiClear:
        m_asyncFilterHi &= ~value;
        return false;
    case RegAsyncRequestFilterLoSet:
        m_asyncFilterLo |= value;
        return false;
    case RegAsyncRequestFilterLoClear:
        m_asyncFilterLo &= ~value;
        return false;
    case RegPhysicalRequestFilterHiSet:
        m_physicalFilterHi |= value;
        return false;
    case RegPhysicalRequestFilterHiClear:
        m_physicalFilterHi &= ~value;
        return false;
    case RegPhysicalRequestFilterLoSet:
        m_physicalFilterLo |= value;
        return false;
    case RegPhysicalRequestFilterLoClear:
        m_physicalFilterLo &= ~value;
        return false;
    case RegPhysicalUpperBound:
        m_physicalUpperBound = value;
        return false;
    default:
        return false;
    }
}

uint32_t OhciModel::readPhy(uint32_t reg)
{
    // Register 0 is put together from m_nodeId on each read, so it follows the id that the last
    // self-ID phase assigned.
    if (reg == PhyRegPhysicalId) {
        bool const root = m_nodeId & NodeRoot;
        return (m_nodeId & NodeNumberMask) << PhyIdShift | (root ? uint32_t(PhyRoot) : 0u) | PhyCablePower;
    }
    return reg < PhyRegisterCount ? m_phyRegisters[reg] : 0;
}

// The caller holds m_lock. True means that the value asks for a bus reset.
bool OhciModel::writePhy(uint32_t reg, uint32_t value)
{
    if (reg == PhyRegGapCount) {
        // The reset bit is only a command: it is left out of the stored value and reads back as 0.
        // The short reset bit below is treated the same way.
        m_phyRegisters[reg] = uint8_t(value & (PhyRootHoldOff | PhyGapCountMask));
        m_bus.setGapCount(uint8_t(value & PhyGapCountMask));
        return value & PhyInitiateReset;
    }
    if (reg == PhyRegInterrupts) {
        m_phyRegisters[reg] = uint8_t(value & ~phyInitiateShortReset);
        return value & phyInitiateShortReset;
    }
    // Registers 0, 2 and 3 tell what the PHY is; the rest are kept.
    if (reg > PhyRegSpeedDelay && reg < PhyRegisterCount)
        m_phyRegisters[reg] = uint8_t(value);
    return false;
}

// Called by the bus on the thread that caused the reset. It only marks the reset; reading the new
// topology and writing to memory are left to selfIdPhase() on the sequencer.
void OhciModel::busReset()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_intEvent |= IntBusReset;
        // Both completion bits drop with the reset, so the driver cannot take the previous
        // generation's self-IDs for the new ones.
        m_intEvent &= ~selfIdWritten;
        m_nodeId &= ~(NodeIdValid | NodeRoot);
        m_selfIdPending = true;
        updateLevel();
    }
    if (m_host)
        m_host->sequencer.wake();
}

// Called with m_lock held. If another reset strikes while the bus is being queried, its busReset()
// waits for the lock and then sets m_selfIdPending again, so a further phase replaces what this
// one gathered.
void OhciModel::selfIdPhase()
{
    m_selfIdPending = false;
    uint32_t const generation = m_bus.generation();
    std::vector<uint32_t> const packets = m_bus.selfIds();
    uint8_t const phy = m_bus.hostPhyId();
    // transmitBlock() sends with this generation, so the bus can refuse packets when it has moved
    // on without the model having seen the reset.
    m_linkGeneration = generation;
    m_nodeId = NodeIdValid | NodeRoot | NodeCablePowerStatus | LocalBusId << NodeBusShift | phy;
    uint32_t const shortGeneration = generation & SelfIdGenerationMask;
    // A buffer address of 0 counts as not set. The node id above is assigned in any case.
    if ((m_hcControl & HcLinkEnable) && (m_linkControl & LinkRcvSelfId) && m_selfIdBuffer) {
        std::vector<uint8_t> buffer;
        putHost(buffer, shortGeneration << SelfIdBufferGenerationShift | (cycleTimer() & StatusCountMask));
        for (uint32_t packet : packets) {
            putHost(buffer, packet);
            putHost(buffer, ~packet);
        }
        // One leading quadlet, then each packet followed by its inverse: three packets give 1 + 2
        // * 3 = 7 quadlets, or 28 bytes.
        uint32_t const quadlets = uint32_t(buffer.size() / QuadletBytes);
        // The size is tested before the write, so an oversized list is never written past the
        // driver's buffer. The error bit then stands in the count, and the completion events are
        // raised all the same.
        if (buffer.size() <= SelfIdBufferBytes && dmaWrite(m_selfIdBuffer, buffer.data(), uint32_t(buffer.size())))
            m_selfIdCount = shortGeneration << SelfIdGenerationShift | quadlets << SelfIdSizeShift;
        else
            m_selfIdCount = SelfIdError | shortGeneration << SelfIdGenerationShift;
        m_intEvent |= selfIdWritten;
    }
    // The receive request context sees the reset as a marker packet.
    if (m_hcControl & HcLinkEnable) {
        // Three header quadlets and a trailer, 16 bytes in all. The event code in the trailer
        // tells the driver that this is a reset and not a PHY packet from the bus.
        std::vector<uint8_t> marker;
        putHost(marker, TcodePhyPacket << HeaderTcodeShift);
        putHost(marker, shortGeneration << SelfIdBufferGenerationShift);
        putHost(marker, 0);
        putHost(marker, EvtBusReset << TrailerEventShift);
        queueReceived(m_receive[receiveRequest], marker);
    }
}

// Derived from the steady clock, with the 12-bit offset within a cycle left at 0. The seconds wrap
// at 128: at 130.000250 s they are 130 & 0x7F = 2, and the cycle is 250 / 125 = 2.
uint32_t OhciModel::cycleTimer() const
{
    auto const since = std::chrono::steady_clock::now().time_since_epoch();
    uint64_t const micro = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    uint32_t const seconds = uint32_t(micro / 1000000) & 0x7F;
    uint32_t const cycles = uint32_t(micro % 1000000 / 125); // 8000 cycles a second
    return seconds << CycleTimerSecondsShift | cycles << 12;
}

void OhciModel::sequencerStep()
{
    if (!m_host)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    // The self-ID phase comes first, so packets sent in this step carry the current generation.
    if (m_selfIdPending)
        selfIdPhase();
    // Transmit runs before receive, so a response that arrives during fromHost() can reach the
    // driver's buffer in the same step.
    runTransmit(transmitRequest);
    runTransmit(transmitResponse);
    runReceive(m_receive[receiveRequest], IntRqPkt);
    runReceive(m_receive[receiveResponse], IntRsPkt);
    updateLevel();
}

// Sends block after block until the program ends, the context dies or run is cleared. The caller
// holds m_lock.
void OhciModel::runTransmit(uint32_t index)
{
    TransmitContext& context = m_transmit[index];
    for (;;) {
        if ((context.control & (ContextRun | ContextDead)) != ContextRun)
            return;
        // The wake bit itself is not tested. The register write has already woken the sequencer,
        // and the last branch is read again on each step.
        context.control &= ~ContextWake;
        if ((context.next & BranchZMask) == 0) {
            // Waiting at the end of the program: look at the last branch again.
            uint32_t branch = 0;
            // The driver appends work by writing the new block's address and Z into the last
            // descriptor's branch, possibly after that descriptor was fetched. That is why the
            // branch is read from memory again.
            if (!context.lastDescriptor
                || !dmaRead(context.lastDescriptor + offsetof(Descriptor, branchAddress), &branch, 4)
                || (branch & BranchZMask) == 0) {
                // Run stays set, so a later step looks again. While active is clear,
                // writeRegister() accepts a new CommandPtr.
                context.control &= ~ContextActive;
                return;
            }
            context.next = branch;
        }
        context.control |= ContextActive;
        if (!transmitBlock(index, context))
            return;
    }
}

bool OhciModel::transmitBlock(uint32_t index, TransmitContext& context)
{
    uint32_t const address = context.next & BranchAddressMask;
    uint32_t const z = context.next & BranchZMask;
    // Stops the context for good: run stays set, but nothing moves until the driver clears run. It
    // returns false so that callers can leave with its result.
    auto dead = [&](uint32_t event) {
        context.control = (context.control & ~(ContextActive | ContextEventMask)) | ContextDead | event;
        m_intEvent |= IntUnrecoverableError;
        return false;
    };
    // An immediate OUTPUT_LAST (Z 2), or an immediate OUTPUT_MORE and an OUTPUT_LAST (Z 3).
    Descriptor block[3];
    // Z is checked before the read, since it sets the length and block has room for only three
    // descriptors.
    if ((z != 2 && z != 3) || !dmaRead(address, block, z * DescriptorBytes))
        return dead(EvtDescriptorRead);
    uint32_t const command = block[0].control >> DescCommandShift & DescCommandMask;
    uint32_t const key = block[0].control >> DescKeyShift & DescKeyMask;
    uint32_t const headerBytes = block[0].control & DescReqCountMask;
    // The immediate header fills the descriptor's second half: an immediate
    // OUTPUT_LAST is its block's last descriptor.
    uint32_t const lastIndex = z == ImmediateBlockDescriptors ? 0 : ImmediateBlockDescriptors;
    Descriptor const& last = block[lastIndex];
    // With Z 3 the block is an immediate descriptor, its header bytes and the payload descriptor,
    // so the last one lies two descriptors after the start. With Z 2 it is the first one.
    uint32_t const lastAddress = address + lastIndex * DescriptorBytes;
    // At least two quadlets are needed because the second names the destination. The upper limit
    // keeps the copy below within header.
    bool const shape = key == KeyImmediate && headerBytes <= ImmediateHeaderMaxBytes && headerBytes % 4 == 0
        && headerBytes >= 8
        && (z == ImmediateBlockDescriptors ? command == CommandOutputLast
                                           : command == CommandOutputMore
                    && (last.control >> DescCommandShift & DescCommandMask) == CommandOutputLast
                    && (last.control >> DescKeyShift & DescKeyMask) == KeyStandard);
    if (!shape)
        return dead(EvtUnknown);
    uint32_t header[4] = {};
    std::memcpy(header, &block[1], headerBytes);
    // Quadlet data must stay in bus order. Read through header[3], it would come out byte-swapped
    // on a little-endian host.
    uint8_t headerBytesRaw[16];
    std::memcpy(headerBytesRaw, &block[1], sizeof headerBytesRaw);

    Ieee1394Packet packet;
    packet.tcode = uint8_t(header[0] >> HeaderTcodeShift & HeaderTcodeMask);
    packet.tLabel = uint8_t(header[0] >> HeaderLabelShift & HeaderLabelMask);
    packet.destination = uint16_t(header[1] >> HeaderNodeIdShift);
    uint32_t event = EvtNoStatus;
    if (z == 3) {
        uint32_t const length = last.control & DescReqCountMask;
        packet.data.resize(length);
        if (length && !dmaRead(last.dataAddress, packet.data.data(), length))
            event = EvtDataRead;
    }
    bool const response = packet.tcode == TcodeWriteResponse || packet.tcode == TcodeReadQuadletResponse
        || packet.tcode == TcodeReadBlockResponse || packet.tcode == TcodeLockResponse;
    // A payload that could not be read is not sent. The block still finishes with this event, and
    // the context goes on to the next one.
    if (event != EvtNoStatus) {
    } else if (packet.tcode == TcodePhyPacket) {
        // Not acknowledged by anyone: reported as complete. A configuration
        // packet with T set gives every PHY the gap count.
        if (header[1] == ~header[2] && (header[1] & PhyConfigSetGap))
            m_bus.setGapCount(uint8_t(header[1] >> PhyConfigGapShift & PhyGapCountMask));
        event = AckComplete;
    } else if (m_intEvent & IntBusReset) {
        // Packets of the old generation are not sent until busReset is cleared.
        event = EvtFlushed;
    } else {
        if (response) {
            packet.rcode = uint8_t(header[1] >> HeaderRcodeShift & HeaderRcodeMask);
        } else {
            // The offset's upper 16 bits share a quadlet with the destination: 0xFFFF and
            // 0xF0000400 give 0xFFFFF0000400. A response has its rcode in that quadlet instead.
            packet.offset = uint64_t(header[1] & HeaderOffsetHighMask) << 32 | header[2];
        }
        if (packet.tcode == TcodeWriteQuadletRequest || packet.tcode == TcodeReadQuadletResponse) {
            packet.quadlet = busQuadletAt(&headerBytesRaw[12]);
        } else if (isBlock(packet.tcode) || packet.tcode == TcodeReadBlockRequest) {
            packet.dataLength = uint16_t(header[3] >> HeaderDataLengthShift);
            packet.extendedTcode = uint16_t(header[3] & HeaderExtendedTcodeMask);
        }
        // The payload length comes from the descriptor and the data length from the header. They
        // must agree, or the packet is not sent.
        if (isBlock(packet.tcode) && packet.data.size() != packet.dataLength) {
            event = EvtDataRead;
        } else {
            // m_lock is held during this call, so a node must not send a request to the host on
            // this thread while it answers: hostRequest() would wait for the same lock.
            Ieee1394Answer const answer = m_bus.fromHost(packet, m_linkGeneration);
            event = answer.ack;
            if (answer.ack == AckPending && answer.hasResponse)
                queueReceived(m_receive[receiveResponse], receivedResponse(answer.response));
        }
    }
    // Only the value 3 in the last descriptor's two-bit field asks for an interrupt.
    bool const interrupt = (last.control >> DescInterruptShift & 3) == 3;
    finishTransmit(context, event, lastAddress, last.branchAddress, interrupt, index);
    return true;
}

void OhciModel::finishTransmit(TransmitContext& context, uint32_t event, uint32_t lastDescriptor, uint32_t branch,
                               bool interrupt, uint32_t index)
{
    context.control = (context.control & ~ContextEventMask) | event;
    // The upper half is the transfer status. The lower half is a timestamp: shifting out the 12
    // offset bits leaves the cycle count with the low three bits of the seconds above it.
    uint32_t const status = ((runningStatus | event) & StatusCountMask) << StatusXferShift
        | (cycleTimer() >> 12 & StatusCountMask);
    // The status reaches memory before the event bit is set, so a driver that takes the interrupt
    // finds it there.
    dmaWrite(lastDescriptor + offsetof(Descriptor, status), &status, 4);
    if (interrupt)
        m_intEvent |= index == transmitRequest ? IntReqTxComplete : IntRespTxComplete;
    // Kept even when branch is 0, because runTransmit() returns to this descriptor to see whether
    // the driver has added a block.
    context.lastDescriptor = lastDescriptor;
    context.next = branch;
}

// Lays the packet out as the driver finds it in its buffer: header and trailer in host order,
// payload in bus order. A block response with 5 data bytes takes 16 + 8 + 4 = 28 bytes.
std::vector<uint8_t> OhciModel::receivedResponse(Ieee1394Packet const& response)
{
    std::vector<uint8_t> bytes;
    putHost(bytes,
            uint32_t(response.destination) << HeaderDestinationShift | uint32_t(response.tLabel) << HeaderLabelShift
                | RetryX << HeaderRetryShift | uint32_t(response.tcode) << HeaderTcodeShift);
    putHost(bytes, uint32_t(response.source) << HeaderNodeIdShift | uint32_t(response.rcode) << HeaderRcodeShift);
    // Responses have no offset; the quadlet is kept so that header positions match those of a
    // request.
    putHost(bytes, 0);
    if (response.tcode == TcodeReadQuadletResponse) {
        putBigEndian(bytes, response.quadlet);
    } else if (isBlock(response.tcode)) {
        // The length field counts the payload without its padding, so the driver has to round it
        // up to find the trailer.
        putHost(bytes, uint32_t(response.data.size()) << HeaderDataLengthShift | response.extendedTcode);
        putData(bytes, response.data);
    }
    putHost(bytes, (AckComplete | SpeedS400 << receiveSpeedShift) << TrailerEventShift);
    return bytes;
}

std::vector<uint8_t> OhciModel::receivedRequest(Ieee1394Packet const& request, uint32_t ack)
{
    std::vector<uint8_t> bytes;
    putHost(bytes,
            uint32_t(request.destination) << HeaderDestinationShift | uint32_t(request.tLabel) << HeaderLabelShift
                | RetryX << HeaderRetryShift | uint32_t(request.tcode) << HeaderTcodeShift);
    putHost(bytes,
            uint32_t(request.source) << HeaderNodeIdShift | uint32_t(request.offset >> 32 & HeaderOffsetHighMask));
    putHost(bytes, uint32_t(request.offset));
    if (request.tcode == TcodeWriteQuadletRequest) {
        putBigEndian(bytes, request.quadlet);
    } else if (request.tcode == TcodeReadBlockRequest) {
        putHost(bytes, uint32_t(request.dataLength) << HeaderDataLengthShift | request.extendedTcode);
    } else if (isBlock(request.tcode)) {
        putHost(bytes, uint32_t(request.data.size()) << HeaderDataLengthShift | request.extendedTcode);
        putData(bytes, request.data);
    }
    // The trailer holds the ack the sender received, from which the driver can tell whether the
    // transaction is already complete. The speed is reported as S400 whatever the node's own
    // speed.
    putHost(bytes, (ack | SpeedS400 << receiveSpeedShift) << TrailerEventShift);
    return bytes;
}

// Packets are accepted whether or not the context runs, and wait in order of arrival for
// runReceive().
void OhciModel::queueReceived(ReceiveContext& context, std::vector<uint8_t> bytes)
{
    context.waiting.push_back(std::move(bytes));
}

// Treats the driver's buffers as one stream, so a packet may begin in one and end in the next.
// stored counts the bytes of the front packet already written. The caller holds m_lock.
void OhciModel::runReceive(ReceiveContext& context, uint32_t packetEvent)
{
    context.control &= ~ContextWake;
    while (!context.waiting.empty()) {
        if ((context.control & (ContextRun | ContextDead)) != ContextRun || !context.current)
            return;
        std::vector<uint8_t> const& packet = context.waiting.front();
        Descriptor descriptor;
        if (!dmaRead(context.current, &descriptor, DescriptorBytes)) {
            context.control = (context.control & ~ContextActive) | ContextDead | EvtDescriptorRead;
            m_intEvent |= IntUnrecoverableError;
            return;
        }
        uint32_t const reqCount = descriptor.control & DescReqCountMask;
        uint32_t resCount = descriptor.status & StatusCountMask;
        // A remainder larger than the buffer would put the write position before its start, so the
        // buffer is treated as full.
        if (resCount > reqCount)
            resCount = 0;
        if (resCount == 0) {
            // Full: go on along the branch, or wait until the program is given more.
            if ((descriptor.branchAddress & BranchZMask) == 0) {
                context.control &= ~ContextActive;
                return;
            }
            context.current = descriptor.branchAddress & BranchAddressMask;
            context.control |= ContextActive;
            continue;
        }
        // Writes as much as fits. With reqCount 4096, resCount 16 and a packet of 28 bytes, 16
        // bytes go to offset 4080 and the other 12 to the next buffer.
        uint32_t const length = std::min<uint32_t>(resCount, uint32_t(packet.size()) - context.stored);
        if (!dmaWrite(descriptor.dataAddress + (reqCount - resCount), packet.data() + context.stored, length)) {
            context.control = (context.control & ~ContextActive) | ContextDead | EvtDataWrite;
            m_intEvent |= IntUnrecoverableError;
            return;
        }
        resCount -= length;
        context.stored += length;
        uint32_t const status = ((runningStatus | AckComplete) & StatusCountMask) << StatusXferShift | resCount;
        if (descriptor.control & DescStatusUpdate)
            dmaWrite(context.current + offsetof(Descriptor, status), &status, 4);
        // The event is raised once the whole packet is in memory, so a packet split over two
        // buffers raises it once. The reference packet is dead after pop_front() and must not be
        // used below.
        if (context.stored == packet.size()) {
            context.waiting.pop_front();
            context.stored = 0;
            m_intEvent |= packetEvent;
        }
        // Without a next buffer the context stays on the full one. The next pass finds resCount 0
        // there and reads the branch again, which picks up buffers added meanwhile.
        if (resCount == 0 && (descriptor.branchAddress & BranchZMask) != 0)
            context.current = descriptor.branchAddress & BranchAddressMask;
    }
}

bool OhciModel::filterHolds(uint32_t hi, uint32_t lo, uint32_t phy) const
{
    // Ids 32 to 63 are in the upper register: id 33 tests bit 1 of hi.
    return phy < 32 ? (lo >> phy & 1) : (hi >> (phy - 32) & 1);
}

// Runs on the sender's thread. served() is tried first, so ROM reads and physical requests neither
// need the asynchronous filter nor reach the driver.
Ieee1394Answer OhciModel::hostRequest(Ieee1394Packet const& request)
{
    std::lock_guard<std::mutex> hold(m_lock);
    Ieee1394Answer answer;
    uint32_t const phy = request.source & PhyIdMask;
    // The untouched answer still says EvtMissingAck, as if no one had taken the packet. This lasts
    // until the driver clears the bus reset event.
    if (!(m_hcControl & HcLinkEnable) || (m_intEvent & IntBusReset))
        return answer;
    if (!served(request, answer)) {
        if (!filterHolds(m_asyncFilterHi, m_asyncFilterLo, phy))
            return answer;
        ReceiveContext& context = m_receive[receiveRequest];
        if (!(context.control & ContextRun)) {
            answer.ack = AckBusyX;
            return answer;
        }
        // The driver answers no request: writes are taken as done.
        bool const write = request.tcode == TcodeWriteQuadletRequest || request.tcode == TcodeWriteBlockRequest;
        answer.ack = write ? AckComplete : AckPending;
        queueReceived(context, receivedRequest(request, answer.ack));
    }
    updateLevel();
    if (m_host)
        m_host->sequencer.wake();
    return answer;
}

// The controller's own answers: its configuration ROM, and physical requests.
bool OhciModel::served(Ieee1394Packet const& request, Ieee1394Answer& answer)
{
    bool const quadlet = request.tcode == TcodeReadQuadletRequest || request.tcode == TcodeWriteQuadletRequest;
    bool const read = request.tcode == TcodeReadQuadletRequest || request.tcode == TcodeReadBlockRequest;
    bool const write = request.tcode == TcodeWriteQuadletRequest || request.tcode == TcodeWriteBlockRequest;
    uint64_t const length = quadlet ? QuadletBytes : request.dataLength;
    uint64_t const romStart = uint64_t(CsrRegisterSpaceHigh) << 32 | ConfigRomLow;
    // Source and destination change places and the label is kept, which lets the requester match
    // the response to its request.
    auto respond = [&](uint8_t tcode, uint8_t rcode) {
        answer.ack = AckPending;
        answer.hasResponse = true;
        answer.response.tcode = tcode;
        answer.response.tLabel = request.tLabel;
        answer.response.source = request.destination;
        answer.response.destination = request.source;
        answer.response.rcode = rcode;
    };
    auto readResult = [&](std::vector<uint8_t> const& bytes, bool good) {
        respond(quadlet ? TcodeReadQuadletResponse : TcodeReadBlockResponse, good ? RcodeComplete : RcodeAddressError);
        if (!good)
            return;
        if (quadlet)
            answer.response.quadlet = busQuadletAt(bytes.data());
        else
            answer.response.data = bytes;
        answer.response.dataLength = uint16_t(quadlet ? 0 : bytes.size());
    };
    if (request.offset >= romStart && request.offset < romStart + ConfigRomBytes) {
        if (!read)
            return false;
        uint64_t const at = request.offset - romStart;
        // Comparing with the space left avoids adding to a large offset. In a 1024-byte ROM, 8
        // bytes at 1020 exceed the 4 left and get an address error.
        if (!(m_hcControl & HcBibImageValid) || at % QuadletBytes || length > ConfigRomBytes - at || length == 0) {
            respond(quadlet ? TcodeReadQuadletResponse : TcodeReadBlockResponse, RcodeAddressError);
            return true;
        }
        // The bus info block from the registers, the rest from the mapped ROM.
        std::vector<uint8_t> image;
        // Five quadlets make 20 bytes, so the mapped ROM is read from byte 20 on and the first 20
        // bytes of the driver's own image are not used.
        uint32_t const info[5] = { m_configRomHeader, BusName1394, m_busOptions, uint32_t(m_guid >> 32),
                                   uint32_t(m_guid) };
        for (uint32_t value : info)
            putBigEndian(image, value);
        image.resize(ConfigRomBytes);
        bool good = dmaRead(m_configRomMap + 20, image.data() + 20, ConfigRomBytes - 20);
        readResult(std::vector<uint8_t>(image.begin() + long(at), image.begin() + long(at + length)), good);
        return true;
    }
    if ((!read && !write) || !physicalServed(uint8_t(request.source & PhyIdMask), request.offset, length))
        return false;
    // Physical requests reach the low 4 GiB of the machine's address space, which
    // the DMA window bounds further.
    uint32_t const address = uint32_t(request.offset);
    // The upper bound register can reach beyond 4 GiB, while address keeps only 32 bits. Such a
    // request gets an address error and does not wrap round to low memory.
    bool const fits = request.offset + length <= physicalSpace;
    if (read) {
        std::vector<uint8_t> bytes(length);
        bool const good = fits && length && dmaRead(address, bytes.data(), uint32_t(length));
        readResult(bytes, good);
        return true;
    }
    std::vector<uint8_t> bytes = request.data;
    // The value is turned back into bus order, so 0x11223344 lands in RAM as 11 22 33 44.
    if (quadlet) {
        bytes.clear();
        putBigEndian(bytes, request.quadlet);
    }
    bool const good = fits && bytes.size() == length && dmaWrite(address, bytes.data(), uint32_t(length));
    // With posted writes on, a successful write is complete with its ack and gets no response. A
    // failed one is still answered with an address error.
    if (good && (m_hcControl & HcPostedWriteEnable)) {
        answer.ack = AckComplete;
        return true;
    }
    respond(TcodeWriteResponse, good ? RcodeComplete : RcodeAddressError);
    return true;
}

// A bound of 0 selects the default. The offset is tested first, so bound - offset cannot wrap
// below zero.
bool OhciModel::physicalServed(uint8_t phy, uint64_t offset, uint64_t length) const
{
    uint64_t const bound = uint64_t(m_physicalUpperBound ? m_physicalUpperBound : PhysicalUpperBoundDefault)
        << PhysicalUpperBoundShift;
    return offset < bound && length <= bound - offset && filterHolds(m_physicalFilterHi, m_physicalFilterLo, phy);
}

// Applies the link, reset and filter conditions of a physical request without moving data. The
// result holds only for the moment of the call, since a reset or a register write can change it
// once the lock is released.
bool OhciModel::physicalReach(uint8_t phy, uint64_t offset, uint32_t length)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return (m_hcControl & HcLinkEnable) && !(m_intEvent & IntBusReset) && length > 0 && offset + length <= physicalSpace
        && physicalServed(phy, offset, length);
}

// Called with m_lock held after a change to events or mask. The line is high while the master
// enable and at least one unmasked event are set, and the host hears only of changes.
void OhciModel::updateLevel()
{
    bool const level = (m_intMask & IntMasterEnable) && (m_intEvent & m_intMask & ~IntMasterEnable);
    if (m_host && level != m_level)
        m_host->interrupt.setLevel(level);
    m_level = level;
}

// Fails before attach() has supplied the services, as does dmaWrite(); callers that check the
// result treat that like any failed transfer.
bool OhciModel::dmaRead(uint32_t physical, void* buffer, uint32_t length)
{
    return m_host && m_host->dma.read(physical, buffer, length);
}

bool OhciModel::dmaWrite(uint32_t physical, void const* buffer, uint32_t length)
{
    return m_host && m_host->dma.write(physical, buffer, length);
}

}
