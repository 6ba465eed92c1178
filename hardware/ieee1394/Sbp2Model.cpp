/*
 * Plays a disk behind a 1394 node as an SBP-2 target. Register writes from the bus land in
 * answer(), which under m_lock only notes what is asked and wakes the worker; runPending then does
 * the work, fetching ORBs from the initiator's memory, running SCSI commands through the attached
 * executor and writing status blocks back. Each step copies what it needs under m_lock, talks to
 * the host without it, then takes it again and drops its result if m_resets has moved on. An
 * initiator has to log in through the management agent before a command agent takes its ORBs.
 */
#include "hardware/ieee1394/Sbp2Model.h"

#include "hardware/device/ScsiExecutor.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"

#include <algorithm>
#include <cassert>

namespace HostKernel {

namespace {

using namespace Ieee1394;

constexpr uint8_t scsiGood = 0x00;
constexpr uint8_t scsiCheckCondition = 0x02;
// Sense data as scsi-hd gives it back: fixed format (0x70 current, 0x71 deferred)
// or descriptor format (0x72, 0x73).
constexpr uint8_t senseResponseMask = 0x7F;
constexpr uint8_t senseFixedCurrent = 0x70;
constexpr uint8_t senseFixedDeferred = 0x71;
constexpr uint8_t senseDescriptorCurrent = 0x72;
constexpr uint8_t senseDescriptorDeferred = 0x73;
// The valid bit shares byte 0 with the response code, while filemark, end of medium and incorrect
// length share the byte at fixedSenseKey with the sense key. So two constants may both be 0x80
// without meaning the same bit.
constexpr uint8_t senseValidBit = 0x80;
constexpr uint8_t senseFilemarkBit = 0x80;
constexpr uint8_t senseEndOfMediumBit = 0x40;
constexpr uint8_t senseIncorrectLengthBit = 0x20;
constexpr uint32_t fixedSenseKey = 2, fixedInformation = 3, fixedCommandInformation = 8, fixedSenseCode = 12,
                   fixedSenseQualifier = 13, fixedFru = 14, fixedSenseSpecific = 15;
constexpr uint32_t descriptorSenseKey = 1, descriptorSenseCode = 2, descriptorSenseQualifier = 3;

// Drops whatever the high quadlet carries above the offset, such as a node ID or the null flag of
// an ORB pointer. A high quadlet of 0xFFC00001 with a low one of 0x2000 gives the 48-bit offset
// 0x000100002000. Callers that need the node ID or the null flag have to read it from the raw
// quadlet.
uint64_t addressOf(uint32_t high, uint32_t low)
{
    return uint64_t(high & Sbp2::AddressOffsetHighMask) << 32 | low;
}

// The transport failure code of a transaction's ack or response.
uint32_t failureOf(Ieee1394Answer const& answer)
{
    switch (answer.ack) {
    case EvtMissingAck:
        return Sbp2::FailureErrorMissingAck;
    case AckBusyX:
    case AckBusyA:
    case AckBusyB:
        // Relies on the three busy failure codes following each other in the order of the busy
        // acks: AckBusyB, two above AckBusyX, becomes FailureErrorBusyX + 2.
        return Sbp2::FailureErrorBusyX + (answer.ack - AckBusyX);
    case AckDataError:
        return Sbp2::FailureErrorData;
    case AckTypeError:
        return Sbp2::FailureErrorType;
    case AckPending:
        // A pending ack promises a response packet. When none came, the transaction counts as
        // timed out; otherwise the response code decides. Callers come here only after they have
        // found the answer not good, so RcodeComplete has no case of its own.
        if (!answer.hasResponse)
            return Sbp2::FailureErrorTimeout;
        switch (answer.response.rcode) {
        case RcodeConflictError:
            return Sbp2::FailureErrorConflict;
        case RcodeDataError:
            return Sbp2::FailureErrorData;
        case RcodeTypeError:
            return Sbp2::FailureErrorType;
        default:
            return Sbp2::FailureErrorAddress;
        }
    default:
        return Sbp2::FailureErrorType;
    }
}

// Source and destination change places and the transaction label is kept, since the requester
// finds its outstanding request by that label.
Ieee1394Packet responseTo(Ieee1394Packet const& request, uint8_t tcode, uint8_t rcode)
{
    Ieee1394Packet response;
    response.tcode = tcode;
    response.tLabel = request.tLabel;
    response.source = request.destination;
    response.destination = request.source;
    response.rcode = rcode;
    return response;
}

Ieee1394Answer pendingAnswer(Ieee1394Packet const& request, uint8_t tcode, uint8_t rcode)
{
    Ieee1394Answer answer;
    answer.ack = AckPending;
    answer.hasResponse = true;
    answer.response = responseTo(request, tcode, rcode);
    return answer;
}

// A write that succeeds is finished by its ack alone, with no response packet. An error code does
// not fit into AckComplete, so a refused write is acked as pending and the code travels in a write
// response.
Ieee1394Answer writeAnswer(Ieee1394Packet const& request, uint8_t rcode)
{
    if (rcode == RcodeComplete) {
        Ieee1394Answer answer;
        answer.ack = AckComplete;
        return answer;
    }
    return pendingAnswer(request, TcodeWriteResponse, uint8_t(rcode));
}

// The error answer fitting the request's kind.
Ieee1394Answer refusal(Ieee1394Packet const& request, uint8_t rcode)
{
    // Reads and locks need a response of their own transaction code. Everything else is taken as a
    // write; with an rcode other than RcodeComplete, writeAnswer makes that a write response.
    switch (request.tcode) {
    case TcodeReadQuadletRequest:
        return pendingAnswer(request, TcodeReadQuadletResponse, rcode);
    case TcodeReadBlockRequest:
        return pendingAnswer(request, TcodeReadBlockResponse, rcode);
    case TcodeLockRequest:
        return pendingAnswer(request, TcodeLockResponse, rcode);
    default:
        return writeAnswer(request, rcode);
    }
}

// Checks the length in the header and the bytes really present. Callers index request.data right
// after this holds, so both have to agree: an eight-byte pointer write is then known to have
// data[0] to data[7].
bool isBlockWriteOf(Ieee1394Packet const& request, uint32_t bytes)
{
    return request.tcode == TcodeWriteBlockRequest && request.dataLength == bytes && request.data.size() == bytes;
}

}

// Builds the configuration ROM an initiator reads to find the disk. It runs before the
// Ieee1394Node base is constructed and so may use the setup only, no member of the node.
Ieee1394NodeSetup Sbp2Node::romSetup(Sbp2NodeSetup const& setup)
{
    Ieee1394NodeSetup node;
    node.guid = setup.guid;
    node.speed = setup.speed;
    node.vendorId = setup.vendorId;
    Ieee1394Unit unit;
    unit.specId = Sbp2::UnitSpecId;
    unit.swVersion = Sbp2::UnitSwVersion;
    // The management agent's entry and the LUN entries below share KeyDependentInfo and differ
    // only in the key type: a CSR offset, counted in quadlets, for the agent and an immediate
    // value for a LUN. The offset has to name the same register that registerAnswer serves at
    // managementAgentOffset.
    unit.entries = {
        romEntry(KeyTypeImmediate, KeyCommandSetSpecId, Sbp2::CommandSetSpecId),
        romEntry(KeyTypeImmediate, KeyCommandSet, Sbp2::CommandSetScsi),
        romEntry(KeyTypeCsrOffset, KeyDependentInfo, managementAgentQuadlets),
        romEntry(KeyTypeImmediate, KeyUnitCharacteristics,
                 managementTimeoutUnits << Sbp2::CharacteristicsTimeoutShift | Sbp2::OrbQuadlets),
    };
    for (Sbp2Lun const& lun : setup.luns)
        unit.entries.push_back(romEntry(KeyTypeImmediate, KeyDependentInfo, lun.lun)); // device type 0: a disk
    node.units.push_back(unit);
    return node;
}

// One index names a LUN throughout: m_agents[i], m_settled[i] and m_config.luns[i] belong
// together, and i also gives the place of the agent's registers. The vectors keep this size for
// the node's life. The worker is only set up here; joined() starts it.
Sbp2Node::Sbp2Node(Sbp2NodeSetup const& setup, bool threaded)
    : Ieee1394Node(romSetup(setup))
    , m_config(setup)
    , m_threaded(threaded)
    , m_worker([this] {
        // A round that did something asks for another, so work left over by the step limit is not
        // forgotten. A round that finds nothing returns 0 and the worker rests until the next
        // register write wakes it.
        if (runPending() != 0)
            m_worker.wake(); // more may wait
    })
    , m_agents(setup.luns.size())
    , m_settled(setup.luns.size())
{
    assert(setup.luns.size() <= maximumLuns);
}

Sbp2Node::~Sbp2Node()
{
    // The worker's function uses the other members, so it has to be stopped before they are
    // destroyed.
    m_worker.stop();
}

void Sbp2Node::joined(Ieee1394Bus& bus)
{
    {
        // The bus is set before the worker starts, so that its first round already finds it.
        std::lock_guard<std::mutex> hold(m_lock);
        m_bus = &bus;
    }
    if (m_threaded)
        m_worker.start();
}

// Unplugged: everything it held is gone, as after power-off.
void Sbp2Node::left()
{
    {
        // The order matters. Clearing m_bus and raising m_resets first makes a step that is under
        // way drop its result; only then is the worker stopped. m_lock must be free by that time,
        // because the step needs it to finish.
        std::lock_guard<std::mutex> hold(m_lock);
        m_bus = nullptr;
        ++m_resets;
        m_management = Management();
        for (Agent& agent : m_agents)
            agent = Agent();
    }
    m_worker.stop();
    std::lock_guard<std::mutex> wait(m_workLock); // a runPending of another thread has ended
}

// Logins survive a bus reset but are held until the initiator reconnects, while fetches, doorbells
// and a waiting management request are forgotten. Raising m_resets tells a step that is now
// talking to the host that its copies are out of date.
void Sbp2Node::busReset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_resets;
    m_management = Management();
    auto const now = std::chrono::steady_clock::now();
    for (Agent& agent : m_agents) {
        // A login already held keeps its first deadline, so a second reset does not lengthen the
        // reconnect time. With holdSeconds 8 and resets at 0 and 5 seconds, it still ends at 8.
        if (agent.login && !agent.login->held) {
            agent.login->held = true;
            agent.login->holdEnds = now + std::chrono::seconds(agent.login->holdSeconds);
        }
        agent.state = Sbp2::AgentStateReset;
        agent.fetch = agent.doorbell = agent.unsolicitedStatus = false;
    }
}

void Sbp2Node::attachScsi(ScsiExecutor* scsi)
{
    // The executor is not owned. Steps copy the pointer and use it after letting go of m_lock, so
    // attaching another one, or null, does not wait for a command under way; the old executor has
    // to live until that command has ended.
    std::lock_guard<std::mutex> hold(m_lock);
    m_scsi = scsi;
}

void Sbp2Node::setCommandHook(std::function<void(uint8_t const*)> hook)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_commandHook = std::move(hook);
}

// Lists held logins too, even one whose time has run out, because expiry happens only when the
// next management ORB is run.
std::vector<Sbp2Node::LoginView> Sbp2Node::logins()
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<LoginView> views;
    for (size_t i = 0; i < m_agents.size(); ++i)
        if (m_agents[i].login)
            views.push_back(
                { m_agents[i].login->id, m_config.luns[i].lun, m_agents[i].login->initiator, m_agents[i].login->held });
    return views;
}

// Without a worker this does nothing, and the owner has to call runPending itself to have the
// noted work done.
void Sbp2Node::wake()
{
    if (m_threaded)
        m_worker.wake();
}

Ieee1394Answer Sbp2Node::answer(Ieee1394Packet const& request)
{
    bool wakeWorker = false;
    std::optional<Ieee1394Answer> mine;
    {
        // EvtMissingAck serves here as the mark for an offset that belongs to no agent; such a
        // request goes on to the base class, which answers it without m_lock. The worker too is
        // woken only after the lock is released, since its first act is to take it.
        std::lock_guard<std::mutex> hold(m_lock);
        Ieee1394Answer answer = registerAnswer(request, wakeWorker);
        if (answer.ack != EvtMissingAck)
            mine = answer;
    }
    if (wakeWorker)
        wake();
    return mine ? *mine : Ieee1394Node::answer(request);
}

// The agents' registers (m_lock held); no ack when the offset is none of them.
Ieee1394Answer Sbp2Node::registerAnswer(Ieee1394Packet const& request, bool& wake)
{
    if (request.offset >= managementAgentOffset && request.offset < managementAgentOffset + Sbp2::OrbPointerBytes) {
        if (request.offset != managementAgentOffset || !isBlockWriteOf(request, Sbp2::OrbPointerBytes))
            return refusal(request, RcodeTypeError);
        // There is room for one management request. It stays pending until stepManagement has run
        // it to the end, status included, and a second write in that time gets a conflict and
        // changes nothing.
        if (m_management.pending)
            return writeAnswer(request, RcodeConflictError);
        m_management.pending = true;
        m_management.orb = addressOf(busQuadletAt(&request.data[0]), busQuadletAt(&request.data[4]))
            & ~uint64_t(Sbp2::OrbAlignMask);
        m_management.initiator = request.source;
        wake = true;
        return writeAnswer(request, RcodeComplete);
    }
    uint64_t const agentsEnd = commandAgentOffset + uint64_t(m_agents.size()) * Sbp2::AgentRegisterBytes;
    if (request.offset < commandAgentOffset || request.offset >= agentsEnd)
        return Ieee1394Answer();
    // The quotient picks the agent and the remainder its register. An offset of AgentRegisterBytes
    // + 8 past commandAgentOffset is register 8 of agent 1.
    Agent& agent = m_agents[(request.offset - commandAgentOffset) / Sbp2::AgentRegisterBytes];
    uint32_t const reg = uint32_t((request.offset - commandAgentOffset) % Sbp2::AgentRegisterBytes);
    // Only the initiator of a standing login reaches its agent.
    if (!agent.login || agent.login->held || agent.login->initiator != request.source)
        return refusal(request, RcodeAddressError);
    bool const quadletWrite = request.tcode == TcodeWriteQuadletRequest;
    switch (reg) {
    case Sbp2::AgentState:
        if (request.tcode != TcodeReadQuadletRequest)
            return refusal(request, RcodeTypeError);
        {
            Ieee1394Answer answer = pendingAnswer(request, TcodeReadQuadletResponse, RcodeComplete);
            answer.response.quadlet = agent.state;
            return answer;
        }
    case Sbp2::AgentReset:
        if (!quadletWrite)
            return refusal(request, RcodeTypeError);
        // The login and the last ORB pointer stay. A command already running is not interrupted,
        // but runOrb sees that the state is no longer active and drops its result.
        agent.state = Sbp2::AgentStateReset;
        agent.fetch = agent.doorbell = false;
        return writeAnswer(request, RcodeComplete);
    case Sbp2::OrbPointer:
        if (request.tcode == TcodeReadBlockRequest && request.dataLength == Sbp2::OrbPointerBytes) {
            Ieee1394Answer answer = pendingAnswer(request, TcodeReadBlockResponse, RcodeComplete);
            answer.response.dataLength = Sbp2::OrbPointerBytes;
            answer.response.data.resize(Sbp2::OrbPointerBytes);
            putBusQuadlet(&answer.response.data[0], uint32_t(agent.orb >> 32));
            putBusQuadlet(&answer.response.data[4], uint32_t(agent.orb));
            return answer;
        }
        if (!isBlockWriteOf(request, Sbp2::OrbPointerBytes))
            return refusal(request, RcodeTypeError);
        // A new list is accepted in the reset and suspended states only. Overwriting the pointer
        // of an active agent would lose the ORB that is being run or is about to be fetched.
        if (agent.state == Sbp2::AgentStateActive)
            return writeAnswer(request, RcodeConflictError);
        if (agent.state == Sbp2::AgentStateDead)
            return writeAnswer(request, RcodeComplete); // ignored until an agent reset
        agent.orb = addressOf(busQuadletAt(&request.data[0]), busQuadletAt(&request.data[4]))
            & ~uint64_t(Sbp2::OrbAlignMask);
        agent.state = Sbp2::AgentStateActive;
        agent.fetch = true;
        agent.doorbell = false;
        wake = true;
        return writeAnswer(request, RcodeComplete);
    case Sbp2::Doorbell:
        if (!quadletWrite)
            return refusal(request, RcodeTypeError);
        // An active agent keeps the ring as well: the initiator may have linked a new ORB just
        // after runOrb read the old next pointer as null. Once the agent is suspended, the kept
        // ring makes stepAgent read that pointer again. In the reset and dead states the write
        // completes without effect.
        if (agent.state == Sbp2::AgentStateSuspended || agent.state == Sbp2::AgentStateActive) {
            agent.doorbell = true;
            wake = true;
        }
        return writeAnswer(request, RcodeComplete);
    case Sbp2::UnsolicitedStatusEnable:
        if (!quadletWrite)
            return refusal(request, RcodeTypeError);
        agent.unsolicitedStatus = true;
        return writeAnswer(request, RcodeComplete);
    default:
        return refusal(request, RcodeAddressError);
    }
}

// m_workLock lets one thread at a time run steps, so a management function and an ORB never
// overlap. Each round gives the management agent one step and then each command agent one, so a
// long ORB list on one LUN does not shut out the others. The return value counts the steps done; 0
// means that nothing was waiting.
uint32_t Sbp2Node::runPending(uint32_t steps)
{
    std::lock_guard<std::mutex> work(m_workLock);
    uint32_t done = 0;
    for (bool progress = true; progress && done < steps;) {
        progress = false;
        if (stepManagement()) {
            ++done;
            progress = true;
        }
        for (uint32_t i = 0; i < m_agents.size() && done < steps; ++i) {
            if (stepAgent(i)) {
                ++done;
                progress = true;
            }
        }
    }
    return done;
}

// Tells whether a step's copies still hold. Both a bus reset and an unplugging change m_resets,
// and without a bus there is nobody to write to.
bool Sbp2Node::stillCurrent(uint32_t resets)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_resets == resets && m_bus;
}

Sbp2Node::Transfer Sbp2Node::readHost(uint64_t offset, uint8_t* out, uint32_t length)
{
    Ieee1394Bus* bus = nullptr;
    {
        // m_lock is held just for copying the pointer. Holding it across toHost would block
        // answer() and busReset(), which need it, for the whole transaction.
        std::lock_guard<std::mutex> hold(m_lock);
        bus = m_bus;
    }
    uint8_t phy = 0;
    if (!bus || !bus->phyIdOf(this, phy))
        return Transfer { false, Sbp2::FailureErrorMissingAck };
    // Splits the read into block requests of at most readChunkBytes, in ascending order: two and a
    // half times that length makes two full requests and a half one. A failure ends the transfer
    // at once, with the earlier pieces already in out. Length 0 succeeds without a request.
    for (uint32_t done = 0; done < length;) {
        uint32_t const piece = std::min(length - done, readChunkBytes);
        Ieee1394Packet request;
        request.tcode = TcodeReadBlockRequest;
        request.offset = offset + done;
        request.dataLength = uint16_t(piece);
        Ieee1394Answer const answer = bus->toHost(phy, request);
        if (answer.ack != AckPending || !answer.hasResponse || answer.response.rcode != RcodeComplete)
            return Transfer { false, failureOf(answer) };
        // A response that claims success with another size is a data error; copying it would
        // overrun out or leave a gap in it.
        if (answer.response.data.size() != piece)
            return Transfer { false, Sbp2::FailureErrorData };
        std::copy(answer.response.data.begin(), answer.response.data.end(), out + done);
        done += piece;
    }
    return Transfer { true, 0 };
}

// Sends everything as one packet, unlike readHost, so length has to fit the 16-bit length field.
// The status blocks and login answers written through it are far below that.
Sbp2Node::Transfer Sbp2Node::writeHost(uint64_t offset, uint8_t const* data, uint32_t length)
{
    Ieee1394Bus* bus = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        bus = m_bus;
    }
    uint8_t phy = 0;
    if (!bus || !bus->phyIdOf(this, phy))
        return Transfer { false, Sbp2::FailureErrorMissingAck };
    Ieee1394Packet request;
    request.tcode = TcodeWriteBlockRequest;
    request.offset = offset;
    request.dataLength = uint16_t(length);
    request.data.assign(data, data + length);
    Ieee1394Answer const answer = bus->toHost(phy, request);
    // The host may finish a write with its ack or later with a response, and both count as
    // success.
    bool const good = answer.ack == AckComplete
        || (answer.ack == AckPending && answer.hasResponse && answer.response.rcode == RcodeComplete);
    return good ? Transfer { true, 0 } : Transfer { false, failureOf(answer) };
}

void Sbp2Node::writeStatus(uint64_t fifo, uint64_t orbAddress, uint32_t source, Status const& status)
{
    assert(status.commandSet.size() % QuadletBytes == 0
           && status.commandSet.size() <= Sbp2::StatusBlockMaxBytes - Sbp2::StatusBlockHeaderBytes);
    std::vector<uint8_t> block(Sbp2::StatusBlockHeaderBytes);
    block.insert(block.end(), status.commandSet.begin(), status.commandSet.end());
    uint32_t const quadlets = uint32_t(block.size() / QuadletBytes);
    // The length field holds the quadlets after the first: a bare header of 8 bytes is 2 quadlets
    // and gives 1, and one quadlet of command set status more gives 2. The ORB's address goes
    // along so that the initiator can tell which request has ended.
    putBusQuadlet(&block[0],
                  source << Sbp2::StatusSourceShift | status.response << Sbp2::StatusResponseShift
                      | (status.dead ? uint32_t(Sbp2::StatusDead) : 0u) | (quadlets - 1) << Sbp2::StatusLengthShift
                      | (status.sbpStatus & Sbp2::StatusSbpMask) << Sbp2::StatusSbpShift
                      | uint32_t(orbAddress >> 32 & Sbp2::StatusOrbHighMask));
    putBusQuadlet(&block[4], uint32_t(orbAddress));
    writeHost(fifo, block.data(), uint32_t(block.size()));
}

bool Sbp2Node::stepManagement()
{
    Management work;
    uint32_t resets = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_management.pending)
            return false;
        work = m_management;
        resets = m_resets;
    }
    runManagement(work, resets);
    std::lock_guard<std::mutex> hold(m_lock);
    // After a bus reset the request was already cleared, and m_management may hold a newer one
    // from the initiator. Clearing pending then would lose that one.
    if (m_resets == resets)
        m_management.pending = false;
    return true;
}

void Sbp2Node::runManagement(Management const& work, uint32_t resets)
{
    uint8_t bytes[Sbp2::OrbBytes];
    // The status FIFO's address is inside the ORB, so a failed fetch can only end silently.
    // stepManagement still clears pending, and the initiator can write its request again.
    if (!readHost(work.orb, bytes, Sbp2::OrbBytes).good)
        return; // no status FIFO to tell
    ManagementOrb const orb = managementOrb(bytes);
    expireHeldLogins();
    Status status;
    bool current = true;
    switch (orb.function) {
    case Sbp2::FunctionLogin:
        current = logIn(work, orb, resets, status);
        break;
    case Sbp2::FunctionQueryLogins:
        queryLogins(orb, status);
        break;
    case Sbp2::FunctionReconnect:
    case Sbp2::FunctionLogout:
        current = reconnectOrLogout(work, orb, resets, status);
        break;
    default:
        status.sbpStatus = Sbp2::SbpRequestTypeNotSupported;
        break;
    }
    if (current && stillCurrent(resets))
        writeStatus(orb.fifo, work.orb, Sbp2::SourceOrbListEnds, status);
}

Sbp2Node::ManagementOrb Sbp2Node::managementOrb(uint8_t const* bytes)
{
    uint32_t quadlets[Sbp2::OrbQuadlets];
    for (uint32_t i = 0; i < Sbp2::OrbQuadlets; ++i)
        quadlets[i] = busQuadletAt(&bytes[4 * i]);
    ManagementOrb orb;
    orb.control = quadlets[Sbp2::MgmtFunction];
    orb.function = orb.control >> Sbp2::ManagementFunctionShift & Sbp2::ManagementFunctionMask;
    // The same bits name a LUN in login and query ORBs, but a login ID in reconnect and logout
    // ORBs. That is why logIn looks orb.id up with lunIndex and reconnectOrLogout with byLoginId.
    orb.id = uint16_t(orb.control & Sbp2::ManagementIdMask);
    orb.fifo = addressOf(quadlets[Sbp2::MgmtStatusFifoHigh], quadlets[Sbp2::MgmtStatusFifoLow]);
    orb.response = addressOf(quadlets[Sbp2::MgmtResponseHigh], quadlets[Sbp2::MgmtResponseLow]);
    orb.responseLength = quadlets[Sbp2::MgmtLengths] & Sbp2::ResponseLengthMask;
    return orb;
}

// Logins whose reconnect time ran out are logged out.
void Sbp2Node::expireHeldLogins()
{
    // No timer runs for the deadlines; they are checked when a management ORB arrives, before its
    // function runs. A late reconnect therefore finds no login, and a login of another initiator
    // finds the LUN free.
    auto const now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(m_lock);
    for (Agent& agent : m_agents)
        if (agent.login && agent.login->held && now >= agent.login->holdEnds)
            agent = Agent();
}

// m_lock held.
bool Sbp2Node::lunIndex(uint16_t lun, size_t& index)
{
    for (index = 0; index < m_config.luns.size(); ++index)
        if (m_config.luns[index].lun == lun)
            return true;
    return false;
}

// m_lock held.
bool Sbp2Node::byLoginId(uint16_t loginId, size_t& index)
{
    for (index = 0; index < m_agents.size(); ++index)
        if (m_agents[index].login && m_agents[index].login->id == loginId)
            return true;
    return false;
}

// A transfer of the answer the bus refused, in the status.
void Sbp2Node::answerFailed(Transfer const& written, Status& status)
{
    status.response = Sbp2::RespTransportFailure;
    status.sbpStatus = Sbp2::FailureObjectUnknown << Sbp2::FailureObjectShift | written.error;
}

// A new login of the LUN the ORB names, its answer in the host's response
// buffer. False when a bus reset came meanwhile: no status is written then.
bool Sbp2Node::logIn(Management const& work, ManagementOrb const& orb, uint32_t resets, Status& status)
{
    size_t index = 0;
    Login login;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The checks run from general to particular, and m_agents[index] is read only after
        // lunIndex has found the LUN. A held login, or one of the same initiator, does not stand
        // in the way: the new login replaces it.
        if (m_config.refuseLogin)
            status.sbpStatus = Sbp2::SbpAccessDenied;
        else if (!lunIndex(orb.id, index))
            status.sbpStatus = Sbp2::SbpLunNotSupported;
        else if (orb.responseLength < Sbp2::LoginResponseMinimumBytes)
            status.sbpStatus = Sbp2::SbpFunctionRejected;
        else if (m_agents[index].login && !m_agents[index].login->held
                 && m_agents[index].login->initiator != work.initiator)
            status.sbpStatus = Sbp2::SbpAccessDenied; // another initiator's standing login
        if (status.sbpStatus != Sbp2::SbpNoInfo)
            return true;
        // Login ID 0 is skipped when the counter wraps. An ID is used up even when the answer
        // below cannot be delivered.
        login.id = m_nextLoginId++;
        if (m_nextLoginId == 0)
            m_nextLoginId = 1;
        login.initiator = work.initiator;
        login.statusFifo = orb.fifo;
        // The ORB gives the reconnect time as a power of two: field 3 means 1 << 3 = 8 seconds.
        // The answer below reports it as one less, 7, while busReset counts the full 8.
        login.holdSeconds = 1u << (orb.control >> Sbp2::LoginReconnectShift & Sbp2::LoginReconnectMask);
    }
    uint8_t answer[Sbp2::LoginResponseBytes];
    uint64_t const agent = commandAgentOffset + index * Sbp2::AgentRegisterBytes;
    putBusQuadlet(&answer[0], Sbp2::LoginResponseBytes << Sbp2::LoginResponseLengthShift | login.id);
    putBusQuadlet(&answer[4], uint32_t(agent >> 32)); // node id 0: the unit itself
    putBusQuadlet(&answer[8], uint32_t(agent));
    putBusQuadlet(&answer[12], (login.holdSeconds - 1) & Sbp2::ReconnectHoldMask);
    // The answer goes out before the login is entered. If the host refuses it, the LUN's earlier
    // login and agent are left as they were. A short response buffer gets the front part of the
    // answer, which the check above keeps at LoginResponseMinimumBytes or more.
    Transfer const written = writeHost(orb.response, answer,
                                       std::min<uint32_t>(orb.responseLength, Sbp2::LoginResponseBytes));
    if (!written.good) {
        answerFailed(written, status);
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A bus reset during the write makes the initiator's node ID doubtful, so the login is not
        // entered.
        if (m_resets != resets)
            return false;
        Agent fresh;
        fresh.login = login;
        m_agents[index] = fresh; // a held login of the LUN ends here
    }
    settle(uint32_t(index));
    return true;
}

// The login the ORB's LUN has, if any, in the host's response buffer.
void Sbp2Node::queryLogins(ManagementOrb const& orb, Status& status)
{
    std::vector<uint8_t> answer(Sbp2::QueryLoginsHeaderBytes);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t index = 0;
        if (!lunIndex(orb.id, index)) {
            status.sbpStatus = Sbp2::SbpLunNotSupported;
            return;
        }
        if (m_agents[index].login) {
            answer.resize(answer.size() + Sbp2::QueryLoginsEntryBytes); // the initiator's EUI-64 unknown: 0
            putBusQuadlet(&answer[4], uint32_t(m_agents[index].login->initiator) << 16 | m_agents[index].login->id);
        }
    }
    // The first quadlet carries the size of the whole answer, with the entry if there is one, even
    // when the buffer is shorter and cuts it off. A buffer of length 0 gets no write and counts as
    // success.
    putBusQuadlet(&answer[0], uint32_t(answer.size()) << Sbp2::LoginResponseLengthShift | 1); // one login at most
    uint32_t const length = std::min<uint32_t>(orb.responseLength, uint32_t(answer.size()));
    Transfer const written = length ? writeHost(orb.response, answer.data(), length) : Transfer { true, 0 };
    if (!written.good)
        answerFailed(written, status);
}

// A held login taken up again, or a login ended, by the initiator that may.
// False when a bus reset came meanwhile: no status is written then.
bool Sbp2Node::reconnectOrLogout(Management const& work, ManagementOrb const& orb, uint32_t resets, Status& status)
{
    // This function sends nothing to the host, so the lock can be held from the reset check to the
    // change, and no bus reset can slip in between.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_resets != resets)
        return false;
    size_t index = 0;
    if (!byLoginId(orb.id, index)) {
        status.sbpStatus = Sbp2::SbpLoginIdNotRecognized;
        return true;
    }
    Login& login = *m_agents[index].login;
    bool const holder = login.initiator == work.initiator && !login.held;
    // Node IDs may change with a bus reset, so the stored initiator of a held login is not
    // compared. A reconnect stores the requester's present ID, which registerAnswer then checks. A
    // reconnect by the present holder succeeds and changes nothing.
    bool const reconnectable = login.held;
    if (orb.function == Sbp2::FunctionReconnect) {
        if (!holder && !reconnectable) {
            status.sbpStatus = Sbp2::SbpLoginIdNotRecognized;
            return true;
        }
        // The agent stays in the reset state busReset put it in, so the initiator has to write its
        // ORB pointer again. Command status still goes to the FIFO named at login.
        login.held = false;
        login.initiator = work.initiator;
    } else {
        if (!holder && !login.held) {
            status.sbpStatus = Sbp2::SbpAccessDenied;
            return true;
        }
        m_agents[index] = Agent();
    }
    return true;
}

// TEST UNIT READY until the disk's power-on unit attention is gone (a few tries).
void Sbp2Node::settle(uint32_t index)
{
    constexpr uint32_t tries = 3;
    ScsiExecutor* scsi = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Done once per LUN, not once per login. The mark is set before the commands run and stays
        // even if all tries end in CHECK CONDITION. Without an executor it is not set, so a later
        // login tries again.
        if (m_settled[index] || !m_scsi)
            return;
        m_settled[index] = true;
        scsi = m_scsi;
    }
    uint8_t const testUnitReady[6] = {};
    uint8_t sense[ScsiExecutor::senseBytes];
    for (uint32_t i = 0; i < tries; ++i) {
        ScsiAnswer const answer = scsi->execute(m_config.luns[index].scsiTarget, 0, testUnitReady, sizeof testUnitReady,
                                                ScsiDirection::none, nullptr, 0, sense);
        // Anything but a CHECK CONDITION ends the loop. A disk that reports its attention once
        // answers the first command with it and the second with GOOD, so two commands are sent.
        if (answer.outcome != ScsiOutcome::status || answer.status != scsiCheckCondition)
            return;
    }
}

bool Sbp2Node::stepAgent(uint32_t index)
{
    uint64_t orbAddress = 0;
    uint16_t initiator = 0;
    uint64_t fifo = 0;
    uint32_t resets = 0;
    bool doorbell = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Agent& agent = m_agents[index];
        if (!agent.login || agent.login->held || (!agent.fetch && !agent.doorbell))
            return false;
        // A fetch goes before a doorbell. With both set, this step runs the ORB and keeps the ring
        // for a later step; with the ring alone, it is used up here. Clearing fetch now also lets
        // runOrb recognize a fetch requested while it was working.
        doorbell = !agent.fetch;
        agent.doorbell = agent.doorbell && agent.fetch; // a ring during a fetch is looked at afterwards
        agent.fetch = false;
        orbAddress = agent.orb;
        initiator = agent.login->initiator;
        fifo = agent.login->statusFifo;
        resets = m_resets;
    }
    if (doorbell) {
        // The last ORB's next pointer, read again: a null one leaves the agent suspended.
        uint8_t next[Sbp2::OrbPointerBytes];
        Transfer const read = readHost(orbAddress, next, Sbp2::OrbPointerBytes);
        std::lock_guard<std::mutex> hold(m_lock);
        Agent& agent = m_agents[index];
        // While the pointer was being read, an agent reset or a new ORB pointer may have taken the
        // agent out of the suspended state; what was read is then of no use. A failed read, like a
        // null pointer, leaves the agent suspended for another ring.
        if (m_resets != resets || agent.state != Sbp2::AgentStateSuspended)
            return true;
        uint32_t const high = busQuadletAt(&next[0]);
        if (read.good && !(high & Sbp2::NullOrb)) {
            agent.orb = addressOf(high, busQuadletAt(&next[4])) & ~uint64_t(Sbp2::OrbAlignMask);
            agent.state = Sbp2::AgentStateActive;
            agent.fetch = true;
        }
        return true;
    }
    runOrb(index, orbAddress, initiator, fifo, resets);
    return true;
}

void Sbp2Node::runOrb(uint32_t index, uint64_t orbAddress, uint16_t initiator, uint64_t statusFifo, uint32_t resets)
{
    uint8_t bytes[Sbp2::OrbBytes];
    Transfer const fetched = readHost(orbAddress, bytes, Sbp2::OrbBytes);
    Status status;
    // These starting values serve the case where the ORB cannot be fetched: its notify flag and
    // next pointer are unknown, so the failure is reported and the list counts as ended.
    bool notify = true;
    bool nextNull = true;
    uint64_t next = 0;
    if (!fetched.good) {
        status.response = Sbp2::RespTransportFailure;
        status.sbpStatus = Sbp2::FailureObjectOrb << Sbp2::FailureObjectShift | fetched.error;
        status.dead = true;
    } else {
        uint32_t orb[Sbp2::OrbQuadlets];
        for (uint32_t i = 0; i < Sbp2::OrbQuadlets; ++i)
            orb[i] = busQuadletAt(&bytes[4 * i]);
        nextNull = orb[Sbp2::CmdNextHigh] & Sbp2::NullOrb;
        next = addressOf(orb[Sbp2::CmdNextHigh], orb[Sbp2::CmdNextLow]) & ~uint64_t(Sbp2::OrbAlignMask);
        uint32_t const flags = orb[Sbp2::CmdFlags];
        notify = flags & Sbp2::OrbNotify;
        switch (flags >> Sbp2::OrbRequestFormatShift & Sbp2::OrbRequestFormatMask) {
        case Sbp2::FormatNormal:
            status = runCommand(index, orb, initiator);
            break;
        case Sbp2::FormatDummy:
            status.sbpStatus = Sbp2::SbpDummyOrbCompleted;
            break;
        default:
            status.sbpStatus = Sbp2::SbpRequestTypeNotSupported;
            status.dead = true;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Agent& agent = m_agents[index];
        // A bus reset or an agent reset meanwhile: the command is dropped without status.
        if (m_resets != resets || !m_bus || agent.state != Sbp2::AgentStateActive || agent.fetch)
            return;
        if (status.dead) {
            agent.state = Sbp2::AgentStateDead;
        } else if (nextNull) {
            // The agent keeps the address of the ORB just run, not the null pointer, because a
            // doorbell makes stepAgent read that ORB's next pointer once more.
            agent.state = Sbp2::AgentStateSuspended;
            agent.orb = orbAddress;
        } else {
            agent.orb = next;
            agent.fetch = true;
        }
    }
    // The agent's new state is in place before the status goes out, so an initiator that reacts to
    // the status at once does not meet an agent still marked active. A failure is reported even
    // when the ORB did not ask for notification.
    bool const failed = status.dead || status.response != Sbp2::RespRequestComplete
        || (status.sbpStatus != Sbp2::SbpNoInfo && status.sbpStatus != Sbp2::SbpDummyOrbCompleted);
    if (notify || failed)
        writeStatus(statusFifo, orbAddress, nextNull ? Sbp2::SourceOrbListEnds : Sbp2::SourceOrbListGoesOn, status);
}

Sbp2Node::Status Sbp2Node::runCommand(uint32_t index, uint32_t const* orb, uint16_t initiator)
{
    Status status;
    // Each refusal kills the agent: the rest of the list is not run until the initiator resets the
    // agent and hands in a new pointer.
    auto fail = [&](uint32_t response, uint32_t sbpStatus) {
        status.response = response;
        status.sbpStatus = sbpStatus;
        status.dead = true;
        return status;
    };
    auto transport = [&](uint32_t object, uint32_t error) {
        return fail(Sbp2::RespTransportFailure, object << Sbp2::FailureObjectShift | error);
    };
    uint32_t const flags = orb[Sbp2::CmdFlags];
    if ((flags >> Sbp2::CmdSpeedShift & Sbp2::CmdSpeedMask) > m_config.speed)
        return fail(Sbp2::RespRequestComplete, Sbp2::SbpSpeedNotSupported);
    // Counts bytes when the data address points at the data itself, but entries when it points at
    // a page table.
    uint32_t const dataSize = flags & Sbp2::CmdDataSizeMask;
    uint16_t const dataNode = uint16_t(orb[Sbp2::CmdDataHigh] >> Sbp2::AddressNodeShift);
    uint64_t const data = addressOf(orb[Sbp2::CmdDataHigh], orb[Sbp2::CmdDataLow]);
    Ieee1394Bus* bus = nullptr;
    ScsiExecutor* scsi = nullptr;
    std::function<void(uint8_t const*)> hook;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        bus = m_bus;
        scsi = m_scsi;
        hook = m_commandHook;
    }
    uint8_t phy = 0;
    if (!bus || !bus->phyIdOf(this, phy))
        return transport(Sbp2::FailureObjectUnknown, Sbp2::FailureErrorMissingAck);

    // The data's pieces in the initiator's RAM, neighbours joined.
    std::vector<ScsiSegment> segments;
    // Joins pieces that touch, to stay within the executor's segment limit: 0x1000 bytes at 0x1000
    // followed by 0x800 bytes at 0x2000 become one segment of 0x1800. The end is computed in 64
    // bits and the sum of lengths is checked first, so neither can wrap. Empty pieces are skipped
    // without asking the bus.
    auto add = [&](uint64_t offset, uint32_t length) {
        if (length == 0)
            return true;
        if (!bus->physicalReach(phy, offset, length))
            return false;
        if (!segments.empty() && uint64_t(segments.back().physical) + segments.back().length == offset
            && segments.back().length <= UINT32_MAX - length)
            segments.back().length += length;
        else
            segments.push_back({ uint32_t(offset), length });
        return true;
    };
    if (dataSize != 0) {
        // The data lies with the initiator: the bus carries nothing to third parties.
        if (dataNode != initiator)
            return transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress);
        if (!(flags & Sbp2::CmdPageTablePresent)) {
            if (!add(data, dataSize))
                return transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress);
        } else {
            // The table may list pieces of any length only in the format with page size 0. The
            // entry count is limited before the table is allocated, since it comes straight from
            // the ORB.
            if ((flags >> Sbp2::CmdPageSizeShift & Sbp2::CmdPageSizeMask) != 0)
                return fail(Sbp2::RespRequestComplete, Sbp2::SbpPageSizeNotSupported);
            if (dataSize > Sbp2::PageTableMaxEntries)
                return fail(Sbp2::RespRequestComplete, Sbp2::SbpResourcesUnavailable);
            if (data & Sbp2::OrbAlignMask)
                return transport(Sbp2::FailureObjectPageTable, Sbp2::FailureErrorAddress);
            std::vector<uint8_t> table(size_t(dataSize) * Sbp2::PageTableEntryBytes);
            Transfer const read = readHost(data, table.data(), uint32_t(table.size()));
            if (!read.good)
                return transport(Sbp2::FailureObjectPageTable, read.error);
            // Each entry holds the piece's length and the upper part of its offset in the first
            // quadlet and the lower part in the second. The first piece out of reach ends the
            // command before the disk has seen any of it.
            for (uint32_t i = 0; i < dataSize; ++i) {
                uint32_t const head = busQuadletAt(&table[i * Sbp2::PageTableEntryBytes]);
                uint64_t const base = addressOf(head, busQuadletAt(&table[i * Sbp2::PageTableEntryBytes + 4]));
                if (!add(base, head >> Sbp2::SegmentLengthShift & Sbp2::SegmentLengthMask))
                    return transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress);
            }
        }
    }
    if (!scsi)
        return fail(Sbp2::RespRequestComplete, Sbp2::SbpUnspecifiedError);
    if (segments.size() > scsi->segmentLimit())
        return fail(Sbp2::RespRequestComplete, Sbp2::SbpResourcesUnavailable);

    // The ORB's quadlets were turned into numbers when it was read; writing them back in bus order
    // restores the command's bytes, so 0x28000000 starts with opcode 0x28 again. The whole command
    // block is passed on, however short the command is.
    uint8_t cdb[Sbp2::CommandBlockBytes];
    for (uint32_t i = 0; i < Sbp2::CommandBlockBytes / QuadletBytes; ++i)
        putBusQuadlet(&cdb[4 * i], orb[Sbp2::CmdCommandBlock + i]);
    // Called without m_lock, so the hook may use logins(). It must not call runPending, whose
    // m_workLock this thread holds. Commands refused by the checks above do not reach it.
    if (hook)
        hook(cdb);
    // Follows the segments rather than the ORB's flag: with no data, or only empty table entries,
    // the direction is none.
    uint8_t const direction = segments.empty()   ? ScsiDirection::none
        : (flags & Sbp2::CmdDirectionFromTarget) ? ScsiDirection::fromDevice
                                                 : ScsiDirection::toDevice;
    uint8_t sense[ScsiExecutor::senseBytes] = {};
    ScsiAnswer const answer = scsi->execute(m_config.luns[index].scsiTarget, 0, cdb, sizeof cdb, direction,
                                            segments.data(), uint32_t(segments.size()), sense);
    if (answer.outcome != ScsiOutcome::status)
        return fail(Sbp2::RespRequestComplete, Sbp2::SbpUnspecifiedError);
    if (answer.status == scsiGood)
        return status;

    // The SCSI status, and the sense of a CHECK CONDITION, in the command set's status.
    status.dead = true;
    uint32_t const senseLength = std::min<uint32_t>(answer.senseLength, ScsiExecutor::senseBytes);
    // Bytes the disk did not deliver read as 0. With 8 bytes of sense, the sense code at byte 12
    // comes out as 0 instead of a leftover.
    auto senseAt = [&](uint32_t at) { return at < senseLength ? sense[at] : uint8_t(0); };
    // The mask removes the valid bit, so 0xF0 is recognized as fixed format 0x70.
    uint8_t const format = senseAt(0) & senseResponseMask;
    bool const fixed = format == senseFixedCurrent || format == senseFixedDeferred;
    bool const descriptor = format == senseDescriptorCurrent || format == senseDescriptorDeferred;
    bool const withSense = answer.status == scsiCheckCondition && (fixed || descriptor);
    // Without usable sense one quadlet is enough, and only the SCSI status byte may be put into
    // it; the other fields need the long form. Both sizes are whole quadlets, as writeStatus
    // requires, and fields not set below stay 0.
    status.commandSet.assign(withSense ? Sbp2::ScsiStatusBytes - Sbp2::StatusBlockHeaderBytes : QuadletBytes, 0);
    // Positions count from the start of the status block, while commandSet begins after its
    // header, hence the subtraction.
    auto put = [&](uint32_t at, uint8_t value) { status.commandSet[at - Sbp2::StatusBlockHeaderBytes] = value; };
    bool const deferred = format == senseFixedDeferred || format == senseDescriptorDeferred;
    put(Sbp2::ScsiStatusByte,
        uint8_t((deferred ? Sbp2::SfmtDeferred : Sbp2::SfmtCurrent) << Sbp2::SfmtShift
                | (answer.status & Sbp2::ScsiStatusMask)));
    if (fixed && withSense) {
        uint8_t const flagsByte = senseAt(fixedSenseKey);
        // Gathers flags from two sense bytes into one. If byte 0 is 0xF0 and the key byte is 0x25,
        // the result has the valid and incorrect length flags and sense key 5.
        put(Sbp2::ScsiSenseKeyByte,
            uint8_t((senseAt(0) & senseValidBit ? uint32_t(Sbp2::SenseValid) : 0u)
                    | (flagsByte & senseFilemarkBit ? uint32_t(Sbp2::SenseFilemark) : 0u)
                    | (flagsByte & senseEndOfMediumBit ? uint32_t(Sbp2::SenseEndOfMedium) : 0u)
                    | (flagsByte & senseIncorrectLengthBit ? uint32_t(Sbp2::SenseIncorrectLength) : 0u)
                    | (flagsByte & Sbp2::SenseKeyMask)));
        put(Sbp2::ScsiSenseCodeByte, senseAt(fixedSenseCode));
        put(Sbp2::ScsiSenseQualifierByte, senseAt(fixedSenseQualifier));
        for (uint32_t i = 0; i < 4; ++i) {
            put(Sbp2::ScsiInformationByte + i, senseAt(fixedInformation + i));
            put(Sbp2::ScsiCommandInformationByte + i, senseAt(fixedCommandInformation + i));
        }
        put(Sbp2::ScsiFruByte, senseAt(fixedFru));
        for (uint32_t i = 0; i < 3; ++i)
            put(Sbp2::ScsiSenseSpecificByte + i, senseAt(fixedSenseSpecific + i));
    } else if (withSense) {
        // Descriptor format keeps these three in other places than fixed format, and its
        // information would be in descriptors, which are not read here. Those fields stay 0 and
        // the valid flag stays clear.
        put(Sbp2::ScsiSenseKeyByte, uint8_t(senseAt(descriptorSenseKey) & Sbp2::SenseKeyMask));
        put(Sbp2::ScsiSenseCodeByte, senseAt(descriptorSenseCode));
        put(Sbp2::ScsiSenseQualifierByte, senseAt(descriptorSenseQualifier));
    }
    return status;
}

}
