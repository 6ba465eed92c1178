/*
 * Drives a virtio SCSI function by polling: port accesses go through qtest, while the ring, the
 * headers and the data lie in the shared RAM. create runs bringUp, which resets the function,
 * checks its sizes and gives it a ring; only then can execute be called. execute checks a command,
 * writes its headers, queues one descriptor chain, notifies the device and waits for the answer
 * under a lock. Once an answer is lost or does not match, m_broken stays set and later commands
 * fail at once.
 */
#include "hardware/device/ScsiExecutor.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace HostKernel {

namespace {

// The request and response headers lie in the area's last page, after the ring.
constexpr uint32_t headerPage = ScsiExecutor::areaBytes - 0x1000;
// Area 1 starts at 0x88000, so its request lies at 0x8F000 and its response at 0x8F100.
constexpr uint32_t requestOffset = headerPage;
constexpr uint32_t responseOffset = headerPage + 0x100;
constexpr uint32_t ringsBytesLimit = headerPage;
// Put into the response before the command goes out, so a header the device never filled is not
// taken for a good answer.
constexpr uint8_t noResponse = 0xFF;
constexpr uint8_t simpleTask = 0;
constexpr uint32_t headerDescriptors = 2;

// The commands with data a disk target takes from the initiator.
enum Opcode : uint8_t {
    write6 = 0x0A,
    modeSelect6 = 0x15,
    sendDiagnostic = 0x1D,
    write10 = 0x2A,
    writeVerify10 = 0x2E,
    verify10 = 0x2F,
    writeBuffer = 0x3B,
    writeSame10 = 0x41,
    unmap = 0x42,
    modeSelect10 = 0x55,
    write16 = 0x8A,
    writeVerify16 = 0x8E,
    verify16 = 0x8F,
    writeSame16 = 0x93,
    write12 = 0xAA,
    writeVerify12 = 0xAE,
    verify12 = 0xAF,
};

uint32_t deviceConfig(uint32_t field)
{
    return Virtio::DeviceConfig + field;
}

}

std::unique_ptr<ScsiExecutor> ScsiExecutor::create(QtestClient& qtest, uint16_t ioBase, uint8_t* ram, uint32_t ramSize,
                                                   uint32_t area, MachineLog log, std::string const& name)
{
    // The last area, 3, ends at 0xA0000; a higher index would leave the RAM below 640 KiB.
    if (area >= areaCount)
        return nullptr;
    std::unique_ptr<ScsiExecutor> executor(new ScsiExecutor(qtest, ioBase, ram, ramSize, area, log, name));
    if (!executor->bringUp())
        return nullptr;
    return executor;
}

ScsiExecutor::ScsiExecutor(QtestClient& qtest, uint16_t ioBase, uint8_t* ram, uint32_t ramSize, uint32_t area,
                           MachineLog log, std::string const& name)
    : m_qtest(qtest)
    , m_ioBase(ioBase)
    , m_ram(ram)
    , m_window(ram, ramSize, log, name)
    , m_area(firstArea + area * areaBytes)
    , m_log(log)
    , m_name(name)
{
}

// Also runs when bringUp fails, as create then drops the executor; the function is left reset in
// that case too.
ScsiExecutor::~ScsiExecutor()
{
    // A reset ends what the function still does with the rings.
    if (m_qtest.alive())
        m_qtest.out(uint16_t(m_ioBase + Virtio::DeviceStatus), 1, 0);
}

bool ScsiExecutor::bringUp()
{
    auto const port = [this](uint32_t offset) { return uint16_t(m_ioBase + offset); };
    auto const refuse = [this](std::string const& reason) {
        std::string const line = "machine: " + m_name + ": " + reason;
        if (m_log)
            m_log(line.c_str());
        return false;
    };
    // Writing 0 resets the function. The virtio handshake then goes in order: acknowledge, driver,
    // features, queue address and last DriverOk, after which the device may use the ring.
    m_qtest.out(port(Virtio::DeviceStatus), 1, 0);
    m_qtest.out(port(Virtio::DeviceStatus), 1, Virtio::StatusAcknowledge);
    m_qtest.out(port(Virtio::DeviceStatus), 1, Virtio::StatusAcknowledge | Virtio::StatusDriver);
    m_qtest.in(port(Virtio::HostFeatures), 4);
    m_qtest.out(port(Virtio::GuestFeatures), 4, 0); // plain rings, no extras
    uint32_t const cdbSize = m_qtest.in(port(deviceConfig(offsetof(Virtio::ScsiConfig, cdbSize))), 4);
    uint32_t const senseSize = m_qtest.in(port(deviceConfig(offsetof(Virtio::ScsiConfig, senseSize))), 4);
    uint32_t const segMax = m_qtest.in(port(deviceConfig(offsetof(Virtio::ScsiConfig, segMax))), 4);
    // The header structures have fixed command and sense arrays, so other sizes would shift the
    // fields the device reads and writes.
    if (cdbSize != cdbBytes || senseSize != senseBytes)
        return refuse("the virtio SCSI function's command or sense size is not the default");
    m_qtest.out(port(Virtio::QueueSelect), 2, Virtio::FirstRequestQueue);
    uint32_t const size = m_qtest.in(port(Virtio::QueueSize), 2);
    // The legacy function dictates the queue size, so the ring has to fit it: at most 0x7000
    // bytes, or it would run into the header page.
    if (size == 0 || size > Virtio::SplitRing::maxSize || Virtio::ringBytes(size) > ringsBytesLimit
        || !m_ring.attach(m_ram + m_area, m_area, uint16_t(size)))
        return refuse("the virtio SCSI function's request queue of " + std::to_string(size) + " entries does not fit");
    // execute polls the used ring, so the device need not interrupt for a finished request.
    m_ring.setInterrupts(false);
    m_qtest.out(port(Virtio::QueuePfn), 4, m_ring.pfn());
    m_qtest.out(port(Virtio::DeviceStatus), 1,
                Virtio::StatusAcknowledge | Virtio::StatusDriver | Virtio::StatusDriverOk);
    // Reading the status back shows whether the function accepted the set-up.
    uint32_t const status = m_qtest.in(port(Virtio::DeviceStatus), 1);
    if (!m_qtest.alive() || (status & Virtio::StatusFailed) || !(status & Virtio::StatusDriverOk))
        return refuse("the virtio SCSI function does not start");
    // A request takes the two headers besides its list.
    m_segmentLimit = size - headerDescriptors;
    if (segMax != 0 && segMax < m_segmentLimit)
        m_segmentLimit = segMax;
    return true;
}

// A fresh ScsiAnswer already says transportFailure with a residual of 0. The bus stays usable
// unless the caller sets m_broken.
ScsiAnswer ScsiExecutor::fail(char const* reason)
{
    std::string const line = "machine: " + m_name + ": " + reason;
    if (m_log)
        m_log(line.c_str());
    return ScsiAnswer();
}

// Knows only the opcode, not whether data goes with the command: for an empty list the caller has
// to pass none to execute instead, which refuses any other direction there.
uint8_t ScsiExecutor::dataDirection(uint8_t opcode)
{
    switch (opcode) {
    case write6:
    case modeSelect6:
    case sendDiagnostic:
    case write10:
    case writeVerify10:
    // The verify commands count as toDevice because data sent with them is what the target
    // compares with the medium.
    case verify10:
    case writeBuffer:
    case writeSame10:
    case unmap:
    case modeSelect10:
    case write16:
    case writeVerify16:
    case verify16:
    case writeSame16:
    case write12:
    case writeVerify12:
    case verify12:
        return ScsiDirection::toDevice;
    default:
        return ScsiDirection::fromDevice;
    }
}

ScsiAnswer ScsiExecutor::execute(uint8_t target, uint16_t lun, uint8_t const* cdb, uint32_t cdbLength,
                                 uint8_t direction, ScsiSegment const* list, uint32_t count, uint8_t* sense)
{
    // Held until the answer is in, since the ring, the tag and the single pair of headers serve
    // one command at a time. Another caller may thus wait as long as answerTimeoutMs.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_broken || !m_qtest.alive())
        return fail("a SCSI command finds the bus given up");
    if (!cdb || cdbLength == 0 || cdbLength > cdbBytes || !sense)
        return fail("a SCSI command without a command block of 1 to 32 bytes or a sense buffer; refused");
    // Direction none and an empty list go together: none with one segment is refused, and so is
    // fromDevice with no segment.
    if (direction > ScsiDirection::fromDevice || (direction == ScsiDirection::none) != (count == 0) || (count && !list))
        return fail("a SCSI command whose direction does not fit its list; refused");
    // Also keeps the chain, headers included, within the queue size.
    if (count > m_segmentLimit)
        return fail("a SCSI command's list has more segments than the bus takes; refused");
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The device reaches these addresses itself, without RamWindow's copy, so each range is
        // checked here. A segment of length 0 is refused too.
        if (!m_window.holds(list[i].physical, list[i].length))
            return fail("a SCSI command's list leaves the machine's RAM; refused");
        total += list[i].length;
    }
    // Segments may overlap, so their sum can pass 32 bits even though each lies in the RAM; the
    // residual has only 32.
    if (total > 0xFFFFFFFFu)
        return fail("a SCSI command's list is longer than 4 GiB; refused");

    Virtio::ScsiRequestHeader request = {};
    Virtio::setLunAddress(request.lun, target, lun);
    request.tag = ++m_tag;
    request.taskAttribute = simpleTask;
    std::memcpy(request.cdb, cdb, cdbLength);
    std::memcpy(m_ram + m_area + requestOffset, &request, sizeof request);
    Virtio::ScsiResponseHeader response = {};
    response.response = noResponse;
    std::memcpy(m_ram + m_area + responseOffset, &response, sizeof response);

    // What the device reads comes first: the request, then the data it writes out.
    std::vector<Virtio::RingBuffer> buffers;
    buffers.push_back({ m_area + requestOffset, uint32_t(sizeof request), false });
    bool const out = direction == ScsiDirection::toDevice;
    if (out)
        for (uint32_t i = 0; i < count; ++i)
            buffers.push_back({ list[i].physical, list[i].length, false });
    // Virtio wants the buffers the device writes after those it reads. Two segments give request,
    // segment 0, segment 1, response when writing out, and request, response, segment 0, segment 1
    // when reading in.
    buffers.push_back({ m_area + responseOffset, uint32_t(sizeof response), true });
    if (!out)
        for (uint32_t i = 0; i < count; ++i)
            buffers.push_back({ list[i].physical, list[i].length, true });
    uint16_t const chain = m_ring.add(buffers.data(), uint16_t(buffers.size()));
    if (chain == Virtio::SplitRing::noChain)
        return fail("a SCSI command finds the request queue full; refused");
    // The chain has to be visible in the ring before the notify, as the device looks for it then.
    m_ring.publish();
    m_qtest.out(uint16_t(m_ioBase + Virtio::QueueNotify), 2, Virtio::FirstRequestQueue);

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs);
    uint16_t done = 0;
    uint32_t written = 0;
    // Yields for the first 100 polls to catch quick answers, then sleeps 200 microseconds between
    // polls to spare the processor.
    for (uint32_t polls = 0; !m_ring.takeUsed(done, written); ++polls) {
        if (!m_qtest.alive() || std::chrono::steady_clock::now() > deadline) {
            // The reset ends the command inside QEMU: nothing lands in the list afterwards.
            m_broken = true;
            if (m_qtest.alive())
                m_qtest.out(uint16_t(m_ioBase + Virtio::DeviceStatus), 1, 0);
            return fail("a SCSI command got no answer; the bus is reset and given up");
        }
        if (polls < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Only one chain is ever outstanding, so another number means the ring can no longer be relied
    // on.
    if (done != chain) {
        m_broken = true;
        return fail("the virtio SCSI function answered a request it was not given; the bus is given up");
    }
    std::memcpy(&response, m_ram + m_area + responseOffset, sizeof response);
    ScsiAnswer answer;
    switch (response.response) {
    case Virtio::ResponseOk:
        answer.outcome = ScsiOutcome::status;
        answer.status = response.status;
        // The device's count is capped at the list's length: of 4096 bytes, a residual of 512
        // stays 512 and one of 5000 becomes 4096.
        answer.residual = response.residual < total ? response.residual : uint32_t(total);
        // Capped so that the copy stays within both sense buffers; the rest of the caller's buffer
        // is zeroed. The other outcomes leave that buffer untouched.
        answer.senseLength = response.senseLength < senseBytes ? response.senseLength : senseBytes;
        std::memset(sense, 0, senseBytes);
        std::memcpy(sense, response.sense, answer.senseLength);
        return answer;
    // No target at that id looks to the model like a selection timeout on a real bus, with the
    // whole list untransferred.
    case Virtio::ResponseBadTarget:
        answer.outcome = ScsiOutcome::selectionTimeout;
        answer.residual = uint32_t(total);
        return answer;
    default: {
        char reason[96];
        std::snprintf(reason, sizeof reason, "a SCSI command ended with the virtio SCSI response %u",
                      response.response);
        answer = fail(reason);
        // Set after fail, whose fresh answer would otherwise report that nothing was left over.
        // m_broken stays false, so the next command is still tried.
        answer.residual = uint32_t(total);
        return answer;
    }
    }
}

}
