/*
 * Runs one 1394 OHCI controller. bringUp programs the link, the configuration ROM, the self-ID
 * buffer and four asynchronous DMA contexts, then starts a bus reset. run waits for packets and
 * calls serviceOnce, which first turns a pending bus reset into a new generation with a fresh node
 * table and then drains the two receive contexts. Requests go to the AddressMap, responses to the
 * BusNode they came from. Senders name the generation they mean and are refused once it has ended;
 * a reset takes the locks in the order response, request, nodes.
 */
#include "drivers/firewire/OhciController.h"

#include "drivers/common/Deadline.h"
#include "drivers/common/DriverLog.h"
#include "drivers/firewire/LocalRom.h"
#include "drivers/firewire/Packet.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Ohci.h"
#include "platform/ospci/PCIHeader.h"
#include "runtime/Mem.h"
#include "runtime/Thd.h"

using namespace Ohci;
using namespace Ieee1394;

namespace {

constexpr uint32_t pageAlignment = 0x1000;
constexpr uint32_t busOptionsSet = BusOptionIrmc | BusOptionCmc | BusOptionIsc;
constexpr uint32_t busOptionsCleared = (BusOptionCycClkAccMask << BusOptionCycClkAccShift) | BusOptionBmc
    | BusOptionPmc;
constexpr uint32_t firstLegacyLine = 1;
constexpr uint32_t lastLegacyLine = 15;
constexpr uint32_t commandEnables = PCIHeader::commandIo | PCIHeader::commandMemory | PCIHeader::commandBusMaster;
constexpr uint32_t responseExpirySeconds = 3;
// One immediate block, which spans two descriptors, plus the descriptor of the data.
constexpr uint32_t blockDescriptorZ = 3;

Descriptor* descriptorAt(Ref<PMem> const& page, uint32_t index)
{
    return reinterpret_cast<Descriptor*>(page->address(index * DescriptorBytes));
}

// The controller updates descriptors by DMA, so each read has to reach memory rather than reuse an
// earlier value.
uint32_t readVolatile(uint32_t const* word)
{
    return *static_cast<uint32_t const volatile*>(word);
}

void writeVolatile(uint32_t* word, uint32_t value)
{
    *static_cast<uint32_t volatile*>(word) = value;
}

} // namespace

OhciController::OhciController()
    : m_arRequest(ArAssembler::Kind::requests, m_requestSink)
    , m_arResponse(ArAssembler::Kind::responses, m_responseSink)
{
    m_requestSink.controller = this;
    m_responseSink.controller = this;
    for (uint32_t i = 0; i < diskNumbers; ++i)
        m_diskNumberFree[i] = 1;
}

OhciController::~OhciController() = default;

// Turns on memory decoding and bus mastering before the registers are mapped, as register access
// and the DMA contexts depend on them. m_presence is set after bringUp, so it is null during
// bringUp and for a controller made straight from registers; its users test for that.
Ref<OhciController> OhciController::create(uint32_t controllerNumber, Ref<PCISpace> const& pci)
{
    Ref<PCIHeader> header = PCIHeader::create(pci);
    if (!header)
        return {};
    header->setCommand(uint16_t(header->command() | commandEnables));
    Ref<OhciRegisters> regs = OhciRegisters::map(header->barBase(0));
    if (!regs)
        return {};
    uint32_t line = header->interruptLine();
    Ref<IRQ> irq;
    // A line outside 1 to 15, such as PCI's 255 for no connection, leaves irq null, and bringUp
    // goes on with that.
    if (line >= firstLegacyLine && line <= lastLegacyLine)
        irq = IRQ::res(line, true);
    Ref<OhciController> controller = create(controllerNumber, regs, irq);
    if (controller)
        controller->m_presence = AdapterPresence::create(pci, "1394 OHCI controller");
    return controller;
}

Ref<OhciController> OhciController::create(uint32_t controllerNumber, Ref<OhciRegisters> const& regs,
                                           Ref<IRQ> const& irq)
{
    Ref<OhciController> controller = new OhciController();
    if (!controller || !controller->bringUp(controllerNumber, regs, irq))
        return {};
    return controller;
}

// Fails when a lock, the address map, the ROM page or the interrupt object cannot be made. If a
// context page is missing it still returns true with m_contextsUp false; send then returns
// noCompletion and serviceOnce skips draining.
bool OhciController::bringUp(uint32_t controllerNumber, Ref<OhciRegisters> const& regs, Ref<IRQ> const& irq)
{
    m_controllerNumber = controllerNumber;
    m_regs = regs;
    m_irq = irq;
    m_atResponse.lock = Mon::create();
    m_atRequest.lock = Mon::create();
    m_addresses = AddressMap::create();
    m_nodeLock = Mon::create();
    if (!m_atResponse.lock || !m_atRequest.lock || !m_addresses || !m_nodeLock)
        return false;

    // Link power comes first and gets time to settle, since part of the register set depends on
    // the clock that the PHY supplies.
    m_regs->write(RegHcControlSet, HcLinkPowerStatus);
    Thd::sleep(linkPowerWaitMs);
    m_regs->write(RegAtRetries, AtRetriesMost);
    m_regs->write(RegHcControlSet, HcPostedWriteEnable);
    m_regs->write(RegPhysicalUpperBound, PhysicalUpperBoundDefault);
    // Other option bits stay as the controller reports them. buildConfigRom reads this register
    // back, so the change has to come first.
    m_regs->write(RegBusOptions, (m_regs->read(RegBusOptions) | busOptionsSet) & ~busOptionsCleared);
    m_regs->write(RegHcControlClear, HcNoByteSwapData);
    // The ROM has to be ready before HcLinkEnable below, because other nodes can read it from then
    // on.
    if (!buildConfigRom())
        return false;

    m_selfIdBuffer = PMem::create(SelfIdBufferBytes, false, pageAlignment);
    m_interrupt = OhciInterrupt::create(m_regs, m_irq);
    if (!m_selfIdBuffer || !m_interrupt) {
        // Without a self-ID buffer the link stays off and no context runs.
        return bool(m_interrupt);
    }
    Mem::fill8(m_selfIdBuffer->address(0), SelfIdBufferBytes, 0);
    // The controller needs the buffer's address before it is told to receive self-IDs.
    m_regs->write(RegSelfIdBuffer, m_selfIdBuffer->physicalAddress(0));
    m_regs->write(RegLinkControlSet, LinkRcvSelfId);
    m_regs->write(RegLinkControlSet, LinkCycleTimerEnable);
    m_regs->write(RegLinkControlSet, LinkCycleMaster);
    m_regs->write(RegHcControlSet, HcLinkEnable);
    // The reset makes every node send its self-ID, from which serviceOnce builds the first node
    // table.
    initiateBusReset();
    m_regs->write(RegAsyncRequestFilterHiSet, OhciRegisters::allBits);
    // The chain stops at the first failure, and one missing context counts as none being up.
    m_contextsUp = setUpAt(m_atRequest, ContextAtRequest) && setUpAr(m_arRequest, ContextArRequest)
        && setUpAt(m_atResponse, ContextAtResponse) && setUpAr(m_arResponse, ContextArResponse);
    openFilters();
    return true;
}

bool OhciController::buildConfigRom()
{
    m_romPage = PMem::create(bufferBytes, false, pageAlignment);
    if (!m_romPage)
        return false;
    uint32_t rom[LocalRom::quadlets];
    LocalRom::build(m_regs->read(RegBusOptions), m_regs->read(RegGuidHi), m_regs->read(RegGuidLo), rom);
    uint32_t* page = reinterpret_cast<uint32_t*>(m_romPage->address(0));
    for (uint32_t i = 0; i < LocalRom::quadlets; ++i)
        page[i] = i < LocalRom::busInfoQuadlets ? rom[i] : swapQuadlet(rom[i]);
    // The valid bit is set last, once header, map and page contents agree.
    m_regs->write(RegConfigRomHeader, rom[0]);
    m_regs->write(RegConfigRomMap, m_romPage->physicalAddress(0));
    m_regs->write(RegHcControlSet, HcBibImageValid);
    return true;
}

// Lets every node's requests through, to software and to the physical response unit. A bus reset
// clears these filters, so serviceOnce opens them again after each one.
void OhciController::openFilters()
{
    m_regs->write(RegAsyncRequestFilterHiSet, OhciRegisters::allBits);
    m_regs->write(RegAsyncRequestFilterLoSet, OhciRegisters::allBits);
    m_regs->write(RegPhysicalRequestFilterHiSet, OhciRegisters::allBits);
    m_regs->write(RegPhysicalRequestFilterLoSet, OhciRegisters::allBits);
}

// Two pages let send build a new descriptor block while the controller may still follow the branch
// address in the previous one.
bool OhciController::setUpAt(AtContext& at, uint32_t base)
{
    at.pageA = PMem::create(bufferBytes, false, pageAlignment);
    at.pageB = PMem::create(bufferBytes, false, pageAlignment);
    at.base = base;
    return at.pageA && at.pageB;
}

// Sets up two buffers that take turns. Each has one descriptor in a page of its own, and drain
// later relinks them as they fill.
bool OhciController::setUpAr(ArContext& ar, uint32_t base)
{
    ar.base = base;
    for (uint32_t i = 0; i < 2; ++i) {
        ar.descriptor[i] = PMem::create(bufferBytes, false, pageAlignment);
        ar.buffer[i] = PMem::create(bufferBytes, false, pageAlignment);
        if (!ar.descriptor[i] || !ar.buffer[i])
            return false;
        Mem::fill8(ar.buffer[i]->address(0), bufferBytes, 0);
    }
    // The low bits of a descriptor address give the number of descriptors in the block, here 1;
    // page alignment keeps those bits free.
    m_regs->write(base + ContextCommandPtr, ar.descriptor[0]->physicalAddress(0) | 1);
    for (uint32_t i = 0; i < 2; ++i) {
        Descriptor* d = descriptorAt(ar.descriptor[i], 0);
        d->control = InputMoreBranch | bufferBytes;
        d->dataAddress = ar.buffer[i]->physicalAddress(0);
        // Descriptor 0 leads to 1, and 1 ends the chain with a zero branch, so the controller
        // cannot run into a buffer that has not been drained.
        d->branchAddress = i == 0 ? ar.descriptor[1]->physicalAddress(0) | 1 : 0;
        // The low part of status counts the bytes still free, so a fresh buffer starts at its full
        // size.
        d->status = bufferBytes;
    }
    m_regs->write(base + ContextControlSet, ContextRun);
    return true;
}

// The label is masked so that a caller's larger number cannot spill into the neighbouring fields.
uint32_t OhciController::headerQuadlet0(uint32_t tcode, uint32_t tLabel, uint32_t speed)
{
    return (speed << HeaderSpeedShift) | (RetryX << HeaderRetryShift) | ((tLabel & HeaderLabelMask) << HeaderLabelShift)
        | (tcode << HeaderTcodeShift);
}

// Sends one packet and waits for its outcome: the controller's event code, or noCompletion if the
// packet was refused or timed out. The context's lock is held throughout, so a context has one
// send at a time and the pages and any data buffer stay in use until the return. optimiseGapCount
// gets here while serviceOnce already holds this lock, so Mon must let a thread take a lock again.
uint32_t OhciController::send(AtContext& at, Outgoing const& packet, uint32_t generation)
{
    Mon::Hold hold(*at.lock);
    // A node id is meaningful in its own generation. serviceOnce advances m_generation under this
    // lock, so the check holds for the whole send. PHY packets carry no node id and pass.
    if (!packet.phy && generation != m_generation)
        return noCompletion;
    if (!m_contextsUp)
        return noCompletion;
    Ref<PMem> page = at.useA ? at.pageA : at.pageB;
    at.useA = !at.useA;
    Descriptor* first = descriptorAt(page, 0);
    Descriptor* last = first;
    uint32_t z = ImmediateBlockDescriptors;
    uint32_t status = 0;
    if (packet.response)
        status = ((cycleSeconds() + responseExpirySeconds) & TimeStampSecondsMask) << TimeStampSecondsShift;
    // A block packet takes two parts: the header as immediate data, and a second descriptor that
    // fetches the payload from dataAddress. The controller reports completion in the last
    // descriptor, which is why last moves along.
    if (packet.block) {
        first->control = OutputMoreImmediate | packet.headerBytes;
        first->status = status;
        last = descriptorAt(page, ImmediateBlockDescriptors);
        last->control = OutputLast | packet.dataLength;
        last->dataAddress = packet.dataAddress;
        last->branchAddress = 0;
        last->status = 0;
        z = blockDescriptorZ;
    } else {
        first->control = OutputLastImmediate | packet.headerBytes;
        first->status = status;
    }
    first->dataAddress = 0;
    first->branchAddress = 0;
    // Immediate data lies in the slot right after the first descriptor.
    uint32_t* header = reinterpret_cast<uint32_t*>(page->address(DescriptorBytes));
    // With headerBytes 12, quadlets 0 to 2 are copied and quadlet 3 is cleared, so nothing remains
    // from the page's earlier packet.
    for (uint32_t i = 0; i < ImmediateHeaderMaxBytes / QuadletBytes; ++i)
        header[i] = i * QuadletBytes < packet.headerBytes ? packet.header[i] : 0;

    // The block has to be complete at this point: once its address is handed over, the controller
    // may fetch it.
    uint32_t address = page->physicalAddress(0) | z;
    // A null lastBranch means that the context is new or was stopped after a timeout, so it starts
    // from a command pointer. Otherwise the new block is hooked onto the previous one and the
    // context is woken.
    if (!at.lastBranch) {
        m_regs->write(at.base + ContextControlClear, OhciRegisters::allBits);
        m_regs->write(at.base + ContextCommandPtr, address);
        m_regs->write(at.base + ContextControlSet, ContextRun);
    } else {
        writeVolatile(at.lastBranch, address);
        m_regs->write(at.base + ContextControlSet, ContextWake);
    }
    at.lastBranch = &last->branchAddress;

    bool requests = &at == &m_atRequest;
    // Bus resets wake the wait too: the whole send keeps to one bound.
    Deadline const deadline(sendWaitMs);
    // A wake does not prove that this packet is done. While the descriptor still shows
    // EvtNoStatus, the loop waits again with whatever time is left.
    for (;;) {
        uint32_t const left = deadline.remaining();
        bool sent = left > 0 && (requests ? m_interrupt->waitRequestSent(left) : m_interrupt->waitResponseSent(left));
        if (!sent) {
            if (m_presence)
                m_presence->check();
            // Stopping the context and forgetting lastBranch makes the next send start afresh
            // instead of linking onto the block that did not finish.
            m_regs->write(at.base + ContextControlClear, OhciRegisters::allBits);
            at.lastBranch = nullptr;
            return noCompletion;
        }
        uint32_t event = (readVolatile(&last->status) >> StatusEventShift) & StatusEventMask;
        if (event != EvtNoStatus)
            return event;
    }
}

// The low half of destination is replaced by the rcode, so a caller may pass a quadlet that still
// has offset bits there. The initialiser's order, here and below, is header quadlets, header
// bytes, block, data address, data length, response, phy; the response flag makes send add the
// expiry time.
uint32_t OhciController::sendWriteResponse(uint32_t destination, uint32_t rcode, uint32_t tLabel, uint32_t speed,
                                           uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeWriteResponse, tLabel, speed),
                     (destination & ~HeaderOffsetHighMask) | (rcode << HeaderRcodeShift), 0, 0 },
                   HeaderBytesShort,
                   false,
                   0,
                   0,
                   true,
                   false };
    return send(m_atResponse, p, generation);
}

// The quadlet travels as the fourth header quadlet, so the packet needs no data descriptor.
uint32_t OhciController::sendQuadletReadResponse(uint32_t destination, uint32_t rcode, uint32_t quadlet,
                                                 uint32_t tLabel, uint32_t speed, uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeReadQuadletResponse, tLabel, speed),
                     (destination & ~HeaderOffsetHighMask) | (rcode << HeaderRcodeShift), 0, quadlet },
                   HeaderBytesLong,
                   false,
                   0,
                   0,
                   true,
                   false };
    return send(m_atResponse, p, generation);
}

// The length is given twice: in the header for the receiver and in the descriptor for the DMA.
// dataAddress goes to the controller as it is, so it must be a physical address.
uint32_t OhciController::sendBlockReadResponse(uint32_t destination, uint32_t rcode, uint32_t dataAddress,
                                               uint32_t length, uint32_t tLabel, uint32_t speed, uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeReadBlockResponse, tLabel, speed),
                     (destination & ~HeaderOffsetHighMask) | (rcode << HeaderRcodeShift), 0,
                     length << HeaderDataLengthShift },
                   HeaderBytesLong,
                   true,
                   dataAddress,
                   length,
                   true,
                   false };
    return send(m_atResponse, p, generation);
}

uint32_t OhciController::sendQuadletReadRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t tLabel,
                                                uint32_t speed, uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeReadQuadletRequest, tLabel, speed), destinationAndOffsetHigh, offsetLow, 0 },
                   HeaderBytesShort,
                   false,
                   0,
                   0,
                   false,
                   false };
    return send(m_atRequest, p, generation);
}

uint32_t OhciController::sendQuadletWriteRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow,
                                                 uint32_t quadlet, uint32_t tLabel, uint32_t speed, uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeWriteQuadletRequest, tLabel, speed), destinationAndOffsetHigh, offsetLow,
                     quadlet },
                   HeaderBytesLong,
                   false,
                   0,
                   0,
                   false,
                   false };
    return send(m_atRequest, p, generation);
}

// Although it names a block length, this request carries no payload, hence block is false and the
// length appears just in the header.
uint32_t OhciController::sendBlockReadRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t length,
                                              uint32_t tLabel, uint32_t speed, uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeReadBlockRequest, tLabel, speed), destinationAndOffsetHigh, offsetLow,
                     length << HeaderDataLengthShift },
                   HeaderBytesLong,
                   false,
                   0,
                   0,
                   false,
                   false };
    return send(m_atRequest, p, generation);
}

// The payload is fetched by DMA during the send, so the memory at dataAddress must stay unchanged
// until this returns.
uint32_t OhciController::sendBlockWriteRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow,
                                               uint32_t dataAddress, uint32_t length, uint32_t tLabel, uint32_t speed,
                                               uint32_t generation)
{
    Outgoing p = { { headerQuadlet0(TcodeWriteBlockRequest, tLabel, speed), destinationAndOffsetHigh, offsetLow,
                     length << HeaderDataLengthShift },
                   HeaderBytesLong,
                   true,
                   dataAddress,
                   length,
                   false,
                   false };
    return send(m_atRequest, p, generation);
}

// inverse must be the bitwise complement of quadlet, by which receivers check a PHY packet. The
// phy flag bypasses the generation test.
uint32_t OhciController::sendPhyPacket(uint32_t speed, uint32_t quadlet, uint32_t inverse)
{
    Outgoing p = { { (speed << HeaderSpeedShift) | (TcodePhyPacket << HeaderTcodeShift), quadlet, inverse, 0 },
                   HeaderBytesShort,
                   false,
                   0,
                   0,
                   false,
                   true };
    return send(m_atRequest, p, m_generation);
}

// Feeds the bytes that arrived since the last call to the assembler and returns whether there were
// any. With a 4096-byte buffer, a count of 4000 means 96 bytes are filled; if offset is 64, the 32
// bytes from 64 on are fed and offset becomes 96.
bool OhciController::drain(ArContext& ar)
{
    uint32_t current = ar.useFirst ? 0 : 1;
    Descriptor* d = descriptorAt(ar.descriptor[current], 0);
    uint32_t resCount = readVolatile(&d->status) & StatusCountMask;
    // Caps the count so that the subtraction below cannot wrap.
    if (resCount > bufferBytes)
        resCount = bufferBytes;
    bool full = resCount == 0;
    bool parsed = false;
    uint32_t filled = bufferBytes - resCount;
    if (filled > ar.offset) {
        uint32_t fresh = filled - ar.offset;
        ar.assembler.feed(ar.buffer[current]->address(ar.offset), fresh);
        ar.offset += fresh;
        parsed = true;
    }
    // full comes from the same reading as filled, so the whole buffer has been fed before it is
    // handed back.
    if (full) {
        uint32_t other = 1 - current;
        // The drained descriptor first becomes an empty end of chain and is then linked behind the
        // other one. In the reverse order the controller could follow the link into a descriptor
        // with its old branch and count.
        writeVolatile(&d->branchAddress, 0);
        writeVolatile(&d->status, bufferBytes);
        writeVolatile(&descriptorAt(ar.descriptor[other], 0)->branchAddress,
                      ar.descriptor[current]->physicalAddress(0) | 1);
        ar.useFirst = !ar.useFirst;
        // The context may have halted at the zero branch; the wake makes it look at the new link.
        m_regs->write(ar.base + ContextControlSet, ContextWake);
        ar.offset = 0;
    }
    return parsed;
}

void OhciController::RequestSink::packet(uint8_t const* bytes, uint32_t size)
{
    // The controller puts a made-up packet with the PHY tcode into the request stream at each bus
    // reset; it has no address to dispatch on.
    if (Packet::tcode(bytes) == TcodePhyPacket)
        return;
    controller->m_addresses->dispatch(Packet::offsetHigh(bytes), Packet::offsetLow(bytes), bytes, size);
}

void OhciController::ResponseSink::packet(uint8_t const* bytes, uint32_t size)
{
    Ref<BusNode> node = controller->nodeById(Packet::sourceId(bytes));
    // Node ids belong to the current table, so a response whose sender is no longer there is
    // dropped.
    if (!node)
        return;
    uint32_t label = Packet::label(bytes);
    uint32_t rcode = Packet::rcode(bytes);
    // The assembler sized the packet from its data length, so the data lies inside it.
    uint32_t length = size >= Packet::dataOffset + TrailerBytes ? Packet::dataLength(bytes) : 0;
    switch (Packet::tcode(bytes)) {
    case TcodeWriteResponse:
        node->onWriteResponse(label, rcode);
        break;
    case TcodeReadQuadletResponse:
        node->onQuadletResponse(label, rcode, Packet::quadlet(bytes, 3));
        break;
    case TcodeReadBlockResponse:
        node->onBlockResponse(label, rcode, bytes + Packet::dataOffset, length);
        break;
    case TcodeLockResponse:
        node->onLockResponse(label, rcode, bytes + Packet::dataOffset, length, Packet::extendedTcode(bytes));
        break;
    default:
        break;
    }
}

// Starts a PHY register read and polls until the controller reports it done. The deadline is there
// beside the poll count because a sleep can last longer than asked.
uint32_t OhciController::readPhyRegister(uint32_t reg)
{
    m_regs->write(RegPhyControl, (reg << PhyRegAddrShift) | PhyRdReg);
    uint32_t value = 0;
    Deadline const deadline(phyReadPolls * phyReadPollMs);
    for (uint32_t i = 0; i < phyReadPolls; ++i) {
        value = m_regs->read(RegPhyControl);
        if ((value & PhyRdDone) || deadline.passed())
            break;
        Thd::sleep(phyReadPollMs);
    }
    return (value >> PhyRdDataShift) & PhyRdDataMask;
}

void OhciController::writePhyRegister(uint32_t reg, uint32_t value)
{
    m_regs->write(RegPhyControl, (reg << PhyRegAddrShift) | (value & PhyWrDataMask) | PhyWrReg);
}

// Gap count, root hold-off and the reset bit share one PHY register, so the old value is read and
// written back to keep the gap count.
void OhciController::initiateBusReset()
{
    uint32_t value = readPhyRegister(PhyRegGapCount);
    writePhyRegister(PhyRegGapCount, value | PhyRootHoldOff | PhyInitiateReset);
}

uint32_t OhciController::cycleSeconds()
{
    return m_regs->read(RegCycleTimer) >> CycleTimerSecondsShift;
}

uint32_t OhciController::localNodeNumber()
{
    return m_regs->read(RegNodeId) & NodeNumberMask;
}

// Invalidates the nodes before dropping them, because other threads may still hold references and
// have to learn that the generation is over. The caller holds m_nodeLock.
void OhciController::clearNodes()
{
    for (uint32_t i = 0; i < m_nodeCount && i < Topology::maxPhys; ++i) {
        if (m_nodes[i])
            m_nodes[i]->invalidate();
    }
    // Covers the whole array rather than m_nodeCount slots, as readSelfIds can fail after filling
    // some slots but before setting the count.
    for (Ref<BusNode>& node : m_nodes)
        node = Ref<BusNode>();
    m_nodeCount = 0;
}

// Builds the node table from the self-ID buffer; false asks updateNodes for another bus reset. The
// caller holds m_nodeLock.
bool OhciController::readSelfIds()
{
    uint32_t count = m_regs->read(RegSelfIdCount);
    if (count & SelfIdError)
        return false;
    uint32_t const capacity = SelfIdBufferBytes / QuadletBytes;
    uint32_t generation = 0;
    bool matched = false;
    Deadline const deadline(selfIdCopyTries * selfIdCopyWaitMs);
    // A further reset can overwrite the buffer during the copy. The copy is accepted when the
    // generation in its first quadlet equals the one that the register shows afterwards.
    for (uint32_t tries = 0; tries < selfIdCopyTries && !matched; ++tries) {
        if (tries > 0) {
            if (deadline.passed())
                break;
            Thd::sleep(selfIdCopyWaitMs);
        }
        Mem::copy(m_selfIdBuffer->address(0), m_selfIdCopy, SelfIdBufferBytes);
        generation = (m_selfIdCopy[0] >> SelfIdBufferGenerationShift) & SelfIdBufferGenerationMask;
        uint32_t registerGeneration = (m_regs->read(RegSelfIdCount) >> SelfIdGenerationShift) & SelfIdGenerationMask;
        matched = generation == registerGeneration;
    }
    if (!matched) {
        DriverLog::line("self id generation never matched");
        return false;
    }
    m_selfIdGeneration = generation;
    uint32_t size = (count >> SelfIdSizeShift) & SelfIdSizeMask;
    // The size comes from a register and is cut to the buffer, so the loop and decode stay inside
    // m_selfIdCopy.
    if (size > capacity)
        size = capacity;
    for (uint32_t i = 0; i < size; ++i)
        DriverLog::hex("SELF ID BUFFER COPY = ", m_selfIdCopy[i]);
    DriverLog::hex("Self ID Counter Reg = ", m_regs->read(RegSelfIdCount));

    clearNodes();
    if (m_topology.decode(m_selfIdCopy, size, capacity) != Topology::Decode::ok)
        return false;
    uint32_t local = localNodeNumber();
    for (uint32_t phy = 0; phy < m_topology.nodeCount(); ++phy) {
        // S100 is a starting value: the path speed is known after buildTree, when updateNodes sets
        // it for the remote nodes.
        m_nodes[phy] = BusNode::create(this, LocalBusNodeBase | phy, SpeedS100, phy == local, m_generation);
        if (!m_nodes[phy]) {
            clearNodes();
            return false;
        }
    }
    m_nodeCount = m_topology.nodeCount();
    return true;
}

// Replaces the node table after a bus reset. Each failed read starts another reset, until the
// tries or the time run out; the table then stays empty until a later reset.
void OhciController::updateNodes()
{
    Mon::Hold hold(*m_nodeLock);
    DriverLog::line("update nodes start");
    clearNodes();
    uint32_t resets = 0;
    Deadline const deadline(selfIdRetryMs);
    while (!readSelfIds()) {
        if (resets == selfIdResetTries || deadline.passed()) {
            DriverLog::line("self id retries exhausted: waiting for the next bus reset");
            DriverLog::line("update nodes end");
            return;
        }
        ++resets;
        Thd::sleep(selfIdResetWaitMs);
        DriverLog::line("invalid readselfid initiate busreset");
        initiateBusReset();
    }
    // The tree has to be built before speedBetween and maxHops can be asked.
    m_topology.buildTree();
    uint32_t local = localNodeNumber();
    for (uint32_t j = 0; j < m_nodeCount; ++j) {
        if (!m_nodes[j]->isLocal())
            m_nodes[j]->setSpeed(m_topology.speedBetween(local, j));
    }
    optimiseGapCount();
    DriverLog::line("update nodes end");
}

// Derives the gap count from the longest path, announces it in a PHY configuration packet and
// writes it to the local PHY.
void OhciController::optimiseGapCount()
{
    uint32_t hops = m_topology.maxHops();
    uint32_t gap = Topology::gapCountForHops(hops);
    DriverLog::number("Number of Hops = ", hops);
    DriverLog::number("gap Count = ", gap);
    uint32_t quadlet = (gap << PhyConfigGapShift) | PhyConfigSetGap;
    sendPhyPacket(SpeedS100, quadlet, ~quadlet);
    // Keeps just the root hold-off bit of the old value, so that writing it back cannot start a
    // new reset.
    writePhyRegister(PhyRegGapCount, (readPhyRegister(PhyRegGapCount) & PhyRootHoldOff) | gap);
}

Ref<BusNode> OhciController::localNode()
{
    Mon::Hold hold(*m_nodeLock);
    for (uint32_t i = 0; i < m_nodeCount; ++i) {
        if (m_nodes[i] && m_nodes[i]->isLocal())
            return m_nodes[i];
    }
    return {};
}

// An index past the end gives null, which a caller walking the table needs to expect when a reset
// shrinks it between calls.
Ref<BusNode> OhciController::nodeAt(uint32_t index)
{
    Mon::Hold hold(*m_nodeLock);
    return index < m_nodeCount ? m_nodes[index] : Ref<BusNode>();
}

uint32_t OhciController::nodeCount()
{
    Mon::Hold hold(*m_nodeLock);
    return m_nodeCount;
}

// Compares bus and node number together; bits above the id are ignored.
Ref<BusNode> OhciController::nodeById(uint32_t nodeId)
{
    Mon::Hold hold(*m_nodeLock);
    for (uint32_t i = 0; i < m_nodeCount; ++i) {
        if (m_nodes[i] && m_nodes[i]->nodeId() == (nodeId & NodeIdMask))
            return m_nodes[i];
    }
    return {};
}

uint32_t OhciController::currentGeneration(bool& resetPending)
{
    // The order matters: serviceOnce raises m_generation before it clears the pending flag. Once
    // the flag reads false after a reset, the generation read next is already the new one; read
    // the other way round, an old generation could pass as current.
    resetPending = m_interrupt->busResetPending();
    return m_generation;
}

Ref<AddressHandler> OhciController::defaultHandler()
{
    return m_addresses->defaultHandler();
}

// Ranges added here go into the same map that RequestSink::packet dispatches to, so the receiver
// gets the matching requests.
Ref<AddressHandler> OhciController::allocateAddress(Ref<RequestReceiver> const& receiver, uint32_t length)
{
    return m_addresses->allocate(receiver, length);
}

Ref<AddressHandler> OhciController::registerAddress(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length,
                                                    Ref<RequestReceiver> const& receiver)
{
    return m_addresses->registerRange(offsetHigh, offsetLow, length, receiver);
}

void OhciController::releaseAddress(Ref<AddressHandler> const& handler)
{
    m_addresses->release(handler);
}

bool OhciController::isRangeFree(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length)
{
    return m_addresses->isRangeFree(offsetHigh, offsetLow, length);
}

uint32_t OhciController::controllerNumber()
{
    return m_controllerNumber;
}

// Gives the lowest free number, so a released one is used again: with 0 and 1 taken and 0
// released, the next is 0. noDiskNumber means that none is left.
uint32_t OhciController::allocateDiskNumber()
{
    for (uint32_t i = 0; i < diskNumbers; ++i) {
        if (m_diskNumberFree[i]) {
            m_diskNumberFree[i] = 0;
            return i;
        }
    }
    return noDiskNumber;
}

void OhciController::releaseDiskNumber(uint32_t number)
{
    // A number outside the table is ignored.
    if (number < diskNumbers)
        m_diskNumberFree[number] = 1;
}

void OhciController::dumpRegisters()
{
    uint32_t node = m_regs->read(RegNodeId);
    DriverLog::hex("NODE ID AND STATUS = ", node);
    DriverLog::flag("-valid               = ", node & NodeIdValid);
    DriverLog::flag("-root                = ", node & NodeRoot);
    DriverLog::flag("-cable power status  = ", node & NodeCablePowerStatus);
    DriverLog::hex("-bus                 = ", (node & NodeIdMask) >> NodeBusShift);
    DriverLog::hex("-node                = ", node & NodeNumberMask);
    uint32_t hc = m_regs->read(RegHcControlSet);
    DriverLog::hex("HCControl                   = ", hc);
    DriverLog::flag("-bibimage valid             = ", hc & HcBibImageValid);
    DriverLog::flag("-nobyte swap                = ", hc & HcNoByteSwapData);
    DriverLog::flag("-lps (link power status)    = ", hc & HcLinkPowerStatus);
    DriverLog::flag("-posted writes              = ", hc & HcPostedWriteEnable);
    DriverLog::flag("-link enable                = ", hc & HcLinkEnable);
    DriverLog::flag("-soft reset                 = ", hc & HcSoftReset);
    uint32_t link = m_regs->read(RegLinkControlSet);
    DriverLog::hex("LinkControl                 = ", link);
    DriverLog::flag("-cycle master               = ", link & LinkCycleMaster);
    DriverLog::flag("-cycle timer enable         = ", link & LinkCycleTimerEnable);
    DriverLog::flag("-rcv phy packet             = ", link & LinkRcvPhyPacket);
    DriverLog::flag("-rcv self id                = ", link & LinkRcvSelfId);
    // Reading through the set address shows the pending events without clearing them.
    DriverLog::hex("Interrupt Status            = ", m_regs->read(RegIntEventSet));
    DriverLog::hex("txRequestStatus  = ", m_regs->read(ContextAtRequest + ContextControlSet));
    DriverLog::hex("txResponseStatus = ", m_regs->read(ContextAtResponse + ContextControlSet));
    DriverLog::hex("rxRequestStatus  = ", m_regs->read(ContextArRequest + ContextControlSet));
    DriverLog::hex("rxResponseStatus = ", m_regs->read(ContextArResponse + ContextControlSet));
}

void OhciController::serviceOnce()
{
    if (m_interrupt->busResetPending()) {
        // Holding both send locks means that no send is under way while the generation changes,
        // and new senders wait until the node table has been rebuilt. m_nodeLock keeps readers off
        // the table meanwhile.
        Mon::Hold response(*m_atResponse.lock);
        Mon::Hold request(*m_atRequest.lock);
        Mon::Hold nodes(*m_nodeLock);
        ++m_generation;
        bool const selfIdDone = m_interrupt->waitSelfIdComplete(selfIdWaitMs);
        // Cleared before updateNodes, so that a reset arriving or started during the rebuild is
        // pending again and handled by the next call.
        m_interrupt->clearBusReset();
        if (selfIdDone) {
            updateNodes();
        } else {
            // No node of the old generation stays usable; the next bus reset tries again.
            DriverLog::line("self id complete timeout: waiting for the next bus reset");
            clearNodes();
        }
        openFilters();
    }
    if (!m_contextsUp)
        return;
    // Repeats until a call finds no new bytes, because a full buffer makes drain switch to the
    // other one, which may hold data already.
    while (drain(m_arRequest)) {}
    while (drain(m_arResponse)) {}
}

bool OhciController::adapterGone()
{
    return m_presence && m_presence->gone();
}

void OhciController::run()
{
    dumpRegisters();
    m_selfIdGeneration = noSelfIdGeneration;
    for (;;) {
        // The result is not looked at: after a timeout serviceOnce runs too, so a bus reset is
        // noticed even when no packet arrives.
        m_interrupt->waitPacketReceived(receiveWaitMs);
        // Every event reads set once the controller is gone: there is nothing to serve.
        if (m_presence && m_regs->read(RegIntEventSet) == OhciRegisters::allBits && m_presence->check())
            return;
        serviceOnce();
    }
}
