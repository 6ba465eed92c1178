#include "drivers/firewire/Sbp2Disk.h"

#include "drivers/common/Deadline.h"
#include "drivers/common/DriverLog.h"
#include "drivers/firewire/DevMan.h"
#include "drivers/firewire/OhciController.h"
#include "drivers/firewire/Packet.h"
#include "drivers/firewire/Sbp2Orb.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/diskproto/BlockDevChannel.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"
#include "runtime/Exec.h"
#include "runtime/Thd.h"
#include "runtime/textio/StrConv.h"

#include <cstring>

using namespace Sbp2;

namespace {

// Where the small structures lie in the work page.
constexpr uint32_t orbPointerOffset = 0x300;
constexpr uint32_t responseOffset = 0x400;
constexpr uint32_t inquiryBytes = 255;
constexpr uint32_t capacityBytes = 8;
constexpr uint32_t capacityZeroed = 16;

constexpr uint32_t diskOptions = BlockDevOptions::always | BlockDevOptions::dma;
constexpr uint32_t readCountLimit = 0xFFFF; // READ(10) and WRITE(10) carry 16 bits
constexpr uint32_t lunDescription = 3;
constexpr uint32_t productDescription = 4;
constexpr uint32_t vendorDescription = 6;
constexpr uint32_t revisionDescription = 7;

char const* const fixedDescriptions[] = { "Firewire (1394 OHCI)", "0", "N/A" };
constexpr uint32_t notApplicableDescription = 5;

void putBig(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

class SbpServiceStarter : public Exec {
public:
    explicit SbpServiceStarter(Ref<Sbp2Disk> const& disk)
        : m_disk(disk)
    {
    }
    void run() override
    {
        m_disk->start();
        m_disk = Ref<Sbp2Disk>();
    }

private:
    Ref<Sbp2Disk> m_disk;
};

}

Ref<Sbp2Disk> Sbp2Disk::create(Ref<OhciController> const& controller, Ref<FwNode> const& node,
                               Ref<UnitDriver> const& unit, Ref<UnitDirectory> const& directory, uint16_t lun)
{
    Ref<Sbp2Disk> disk = new Sbp2Disk();
    if (!disk || !disk->setUp(controller, node, unit, directory, lun))
        return Ref<Sbp2Disk>();
    Ref<Thd> starter = Thd::create(new SbpServiceStarter(disk), starterPriority, starterStack,
                                   String::create("Sbp Service Starter Thread"));
    if (!starter)
        return Ref<Sbp2Disk>();
    starter->start();
    return disk;
}

bool Sbp2Disk::setUp(Ref<OhciController> const& controller, Ref<FwNode> const& node, Ref<UnitDriver> const& unit,
                     Ref<UnitDirectory> const& directory, uint16_t lun)
{
    m_controller = controller;
    m_diskNumber = controller->allocateDiskNumber();
    m_lun = lun;
    m_statusFifo = controller->allocateAddress(Ref<RequestReceiver>(this), statusFifoBytes);
    m_node = node;
    m_link = node->link();
    m_unit = unit;
    m_managementHi = Ieee1394::CsrRegisterSpaceHigh;
    m_managementLo = Ieee1394::CsrRegisterSpaceLow + Ieee1394::QuadletBytes * directory->managementAgent();
    m_statusArrived = Sem::create(0);
    m_linkLock = Mon::create();
    m_statusLock = Mon::create();
    m_workPage = PMem::create(pageBytes, true, pageBytes);
    m_orbPage = PMem::create(pageBytes, true, pageBytes);
    m_pageTable = PMem::create(pageBytes, true, pageBytes);
    m_bounce = PMem::create(bounceBytes, true, pageBytes);
    for (uint32_t i = 0; i < sizeof fixedDescriptions / sizeof fixedDescriptions[0]; ++i)
        m_descriptions[i] = String::create(fixedDescriptions[i]);
    m_descriptions[lunDescription] = StrConv::str(lun);
    m_descriptions[notApplicableDescription] = String::create(fixedDescriptions[2]);
    if (m_diskNumber == OhciController::noDiskNumber || !m_statusFifo || !m_statusArrived || !m_linkLock
        || !m_statusLock || !m_workPage || !m_orbPage || !m_pageTable || !m_bounce)
        return false;
    std::memset(m_workPage->address(0), 0, pageBytes);
    return true;
}

Sbp2Disk::~Sbp2Disk()
{
    if (m_statusFifo)
        m_controller->releaseAddress(m_statusFifo);
    if (m_controller && m_diskNumber != OhciController::noDiskNumber)
        m_controller->releaseDiskNumber(m_diskNumber);
}

uint32_t Sbp2Disk::controllerNumber()
{
    return m_controller->controllerNumber();
}

void Sbp2Disk::start()
{
    for (uint32_t i = 0; i < loginTries; ++i) {
        if (bringUp())
            break;
        Thd::sleep(loginRetryMs);
    }
    blockCount();
    // A unit that never came up is not published.
    if (m_ready && !removed())
        m_registration = BlockdevService::create2(DriveNames::fireWireDisk(controllerNumber(), m_diskNumber),
                                                  Ref<BlockDevice>(this));
    // A device that left while the disk was published is withdrawn here too.
    if (removed())
        withdraw();
    m_startDone = true;
}

void Sbp2Disk::withdraw()
{
    if (m_registration)
        m_registration->withdraw();
}

bool Sbp2Disk::removed()
{
    Ref<UnitDriver> unit = m_unit.lock();
    return !unit || unit->isRemoved() || (m_controller && m_controller->adapterGone());
}

Ref<BusNode> Sbp2Disk::currentLink()
{
    Mon::Hold hold(*m_linkLock);
    return m_link;
}

bool Sbp2Disk::bringUp()
{
    m_started = true;
    m_ready = false;
    if (!login()) {
        DriverLog::line("sbp2: LOGIN failed");
        return false;
    }
    if (!inquiry()) {
        DriverLog::line("sbp2: inquiry failed");
        return false;
    }
    if (!readCapacity()) {
        DriverLog::line("sbp2: read capacity failed");
        return false;
    }
    m_ready = true;
    return true;
}

bool Sbp2Disk::login()
{
    m_loggedIn = false;
    if (removed())
        return false;
    uint8_t* work = m_workPage->address(0);
    Sbp2Orb::buildLogin(m_orbPage->address(0), m_workPage->physicalAddress(responseOffset), m_lun,
                        m_statusFifo->offset());
    putBig(work + orbPointerOffset, 0);
    putBig(work + orbPointerOffset + Ieee1394::QuadletBytes, m_orbPage->physicalAddress(0));
    while (m_statusArrived->wait(0)) {}
    if (!currentLink()->writeBlock(m_managementHi, m_managementLo, m_workPage->physicalAddress(orbPointerOffset),
                                   OrbPointerBytes))
        return false;
    if (!waitStatus()) {
        DriverLog::line("sbp2: LOGIN status timeout");
        return false;
    }
    Sbp2Orb::Agent const agent = Sbp2Orb::loginAgent(work + responseOffset);
    m_agentHi = agent.high;
    m_agentLo = agent.low;
    m_agentDead = false;
    m_loggedIn = true;
    return true;
}

bool Sbp2Disk::sendCommand(uint8_t const* commandBlock, bool fromTarget, uint32_t dataAddress, uint32_t length)
{
    if (removed())
        return false;
    Ref<BusNode> link = currentLink();
    Ref<BusNode> local = m_controller->localNode();
    if (!local)
        return false;
    if (!Sbp2Orb::buildCommand(m_orbPage->address(0), commandBlock, local->nodeId(), link->speed(), fromTarget,
                               dataAddress, length, m_pageTable->address(0), m_pageTable->physicalAddress(0)))
        return false;
    if (m_agentDead)
        resetAgent();
    while (m_statusArrived->wait(0)) {}
    return link->writeBlock(m_agentHi, m_agentLo + OrbPointer, m_workPage->physicalAddress(orbPointerOffset),
                            OrbPointerBytes);
}

bool Sbp2Disk::waitStatus()
{
    if (removed())
        return false;
    Ref<BusNode> link = currentLink();
    bool arrived = false;
    for (uint32_t i = 0; i < statusWaits && !arrived; ++i) {
        arrived = m_statusArrived->wait(statusWaitMs);
        // A controller that has gone writes no status: the request ends at once.
        if (!arrived && (link->isInvalid() || removed()))
            break;
    }
    if (!arrived) {
        DriverLog::line("sbp2: status timeout = ");
        return false;
    }
    bool failed = true;
    {
        Mon::Hold hold(*m_statusLock);
        failed = Sbp2Orb::commandFailed(m_statusBuffer, m_statusBytes);
        if (Sbp2Orb::decodeStatus(m_statusBuffer).dead)
            m_agentDead = true;
    }
    if (m_agentDead)
        DriverLog::line("DEAD");
    return !failed;
}

void Sbp2Disk::receive(uint8_t const* packet, uint32_t size)
{
    // Status comes from the node the login is with; any other node's write is dropped.
    if (size < Packet::dataOffset || Packet::sourceId(packet) != currentLink()->nodeId())
        return;
    uint8_t const* data = nullptr;
    uint32_t const length = Sbp2Orb::statusFromRequest(packet, size, m_orbPage->physicalAddress(0), data);
    if (length == 0)
        return;
    {
        Mon::Hold hold(*m_statusLock);
        std::memset(m_statusBuffer, 0, Sbp2Orb::statusBlockMaximum);
        std::memcpy(m_statusBuffer, data, length);
        m_statusBytes = length;
    }
    m_statusArrived->signal();
}

bool Sbp2Disk::inquiry()
{
    if (removed())
        return false;
    uint8_t block[CommandBlockBytes];
    Sbp2Orb::inquiry(block, m_lun);
    uint8_t* data = m_workPage->address(responseOffset);
    std::memset(data, 0, inquiryBytes);
    if (!sendCommand(block, true, m_workPage->physicalAddress(responseOffset), inquiryBytes))
        return false;
    if (!waitStatus()) {
        DriverLog::line("sbp2: INQUIRY status timeout");
        return false;
    }
    Sbp2Orb::InquiryTexts const texts = Sbp2Orb::inquiryTexts(data, inquiryBytes);
    m_descriptions[vendorDescription] = String::create(texts.vendor);
    m_descriptions[productDescription] = String::create(texts.product);
    m_descriptions[revisionDescription] = String::create(texts.revision);
    return true;
}

bool Sbp2Disk::readCapacity()
{
    if (removed())
        return false;
    uint8_t block[CommandBlockBytes];
    Sbp2Orb::readCapacity(block, m_lun);
    uint8_t* data = m_workPage->address(responseOffset);
    std::memset(data, 0, capacityZeroed);
    if (!sendCommand(block, true, m_workPage->physicalAddress(responseOffset), capacityBytes))
        return false;
    if (!waitStatus()) {
        DriverLog::line("sbp2: read capacity status timeout");
        return false;
    }
    // Block counts beyond 32 bits and block lengths the transfers cannot carry
    // are refused.
    uint32_t blocks = 0;
    uint32_t length = 0;
    OsmRules::Capacity const capacity = OsmRules::parseCapacity(data, capacityBytes, bounceBytes, &blocks, &length);
    if (capacity == OsmRules::Capacity::tooLarge)
        DriverLog::line("sbp2: capacity beyond 32-bit block numbers: not served");
    if (capacity != OsmRules::Capacity::usable)
        return false;
    m_blockCount = blocks;
    m_blockLength = length;
    return true;
}

void Sbp2Disk::resetAgent()
{
    // Without a login there is no agent to reset: its address is not known. A
    // controller that has gone answers no transaction: each would wait its time out.
    if (!m_loggedIn || removed())
        return;
    Ref<BusNode> link = currentLink();
    uint32_t state = 0;
    link->readQuadlet(m_agentHi, m_agentLo + AgentState, state);
    link->writeQuadlet(m_agentHi, m_agentLo + AgentReset, 0);
    m_agentDead = false;
}

uint32_t Sbp2Disk::transferOnce(uint32_t start, uint32_t count, uint32_t dataAddress, bool write)
{
    if (removed())
        return 0;
    if (!m_started)
        bringUp();
    if (currentLink()->isInvalid()) {
        if (Ref<FwNode> node = m_node.lock()) {
            Mon::Hold hold(*m_linkLock);
            m_link = node->link();
        }
        bringUp();
    }
    if (m_ready) {
        uint8_t block[CommandBlockBytes];
        Sbp2Orb::readWrite(block, m_lun, write, start, uint16_t(count));
        if (sendCommand(block, !write, dataAddress, count * m_blockLength)) {
            if (waitStatus())
                return count;
            if (!write)
                DriverLog::line("sbp2: READ status timeout");
        }
    }
    resetAgent();
    return 0;
}

uint32_t Sbp2Disk::transferRetried(uint32_t start, uint32_t count, uint32_t dataAddress, bool write)
{
    if (removed())
        return 0;
    Deadline const deadline(resetRetryWindowMs);
    for (;;) {
        uint32_t const generation = currentLink()->generation();
        uint32_t const done = transferOnce(start, count, dataAddress, write);
        if (done == count)
            return done;
        bool pending = false;
        uint32_t const now = m_controller->currentGeneration(pending);
        if (generation == now && !pending)
            return done;
        if (removed())
            return done;
        if (deadline.passed()) {
            DriverLog::line("sbp2: bus resets go on: request failed");
            return done;
        }
        pending = false;
        if (currentLink()->generation() != m_controller->currentGeneration(pending) || pending)
            Thd::sleep(resetRetryMs);
    }
}

uint32_t Sbp2Disk::transferSplit(uint32_t start, uint32_t count, uint32_t dataAddress, bool write, uint32_t pieceBlocks,
                                 uint8_t* bounce, uint8_t* buffer)
{
    if (removed() || count == 0)
        return 0;
    if (!m_started)
        bringUp();
    if (m_blockLength == 0)
        return 0;
    if (pieceBlocks > readCountLimit)
        pieceBlocks = readCountLimit;
    uint32_t done = 0;
    while (done < count) {
        uint32_t const piece = count - done < pieceBlocks ? count - done : pieceBlocks;
        uint32_t const bytes = piece * m_blockLength;
        uint32_t const offset = done * m_blockLength;
        if (bounce && write)
            std::memcpy(bounce, buffer + offset, bytes);
        uint32_t const moved = transferRetried(start + done, piece, bounce ? dataAddress : dataAddress + offset, write);
        if (bounce && !write)
            std::memcpy(buffer + offset, bounce, moved * m_blockLength);
        done += moved;
        if (moved != piece)
            break;
    }
    return done;
}

uint32_t Sbp2Disk::identify(void* buffer)
{
    BlockDevChannel::synthesizeIdentify(*static_cast<uint8_t(*)[BlockDevChannel::identifyBytes]>(buffer), m_blockCount);
    return 1;
}

uint32_t Sbp2Disk::read(uint32_t start, uint32_t count, void* buffer)
{
    if (start == identifyStart)
        return identify(buffer);
    if (!m_blockLength && !m_started)
        bringUp();
    if (!m_blockLength)
        return 0;
    return transferSplit(start, count, m_bounce->physicalAddress(0), false, bounceBytes / m_blockLength,
                         m_bounce->address(0), static_cast<uint8_t*>(buffer));
}

uint32_t Sbp2Disk::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!m_blockLength && !m_started)
        bringUp();
    if (!m_blockLength)
        return 0;
    return transferSplit(start, count, m_bounce->physicalAddress(0), true, bounceBytes / m_blockLength,
                         m_bounce->address(0), static_cast<uint8_t*>(const_cast<void*>(buffer)));
}

uint32_t Sbp2Disk::sharedRequest(uint32_t start, uint32_t count, uint32_t byteOffset, bool write)
{
    if (!m_shared || !m_sharedPhys)
        return 0;
    if (!m_blockLength && !m_started)
        bringUp();
    if (!m_blockLength)
        return 0;
    // The attached memory must hold the request whole.
    uint64_t const end = uint64_t(byteOffset) + uint64_t(count) * m_blockLength;
    if (end > m_shared->size())
        return 0;
    uint32_t const pieceBlocks = PageTableMaxEntries * PageBytes / m_blockLength;
    return transferSplit(start, count, m_sharedPhys + byteOffset, write, pieceBlocks, nullptr, nullptr);
}

uint32_t Sbp2Disk::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedRequest(start, count, byteOffset, false);
}

uint32_t Sbp2Disk::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedRequest(start, count, byteOffset, true);
}

bool Sbp2Disk::attachShared(Ref<PMem> memory)
{
    m_shared = memory;
    m_sharedPhys = memory ? memory->physicalAddress(0) : 0;
    return true;
}

uint32_t Sbp2Disk::blockSize()
{
    if (!m_started)
        bringUp();
    return m_ready ? m_blockLength : 0;
}

uint32_t Sbp2Disk::blockCount()
{
    if (!m_started)
        bringUp();
    return m_ready ? m_blockCount : 0;
}

uint32_t Sbp2Disk::options()
{
    return diskOptions | (m_controller && m_controller->adapterGone() ? BlockDevFlags::gone : 0);
}

uint32_t Sbp2Disk::setOptions(uint32_t)
{
    return diskOptions;
}
