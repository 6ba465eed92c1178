// The U320 model's running program with QEMU's scsi-hd disks on its bus: the
// test plays the host, building control blocks by the chip's layout, posting
// them through register 6 and reading the completion queue, the interrupt
// codes and the pages as the chip layer does.
#include "hardware/device/ScsiExecutor.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/scsi/U320Model.h"
#include "hardware/tests/MachineTestSupport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace U320;
using namespace HostKernel;
using MachineTest::logText;

namespace {

constexpr uint8_t lateRevision = 0x10;
constexpr uint32_t blockBytes = 512;
constexpr uint32_t descriptors = 16;
constexpr uint8_t queueShift = 1; // 8 entries: the tests wrap it
constexpr uint32_t queueEntries = completionEntriesMin << queueShift;
constexpr uint32_t blocksAt = 0x200000;
constexpr uint32_t queueAt = 0x210000;
constexpr uint32_t longCommandAt = 0x211000;
constexpr uint32_t listsAt = 0x220000;
constexpr uint32_t dataAt = 0x300000;
constexpr uint32_t senseAt = 0x2F0000;
constexpr uint8_t senseAllocation = 252;

namespace Op {
enum : uint8_t {
    testUnitReady = 0x00,
    requestSense = 0x03,
    readCapacity10 = 0x25,
    read10 = 0x28,
    write10 = 0x2A,
    read16 = 0x88,
};
}
constexpr uint8_t unitAttention = 0x06;
constexpr uint8_t illegalRequest = 0x05;
constexpr uint8_t lunNotSupported = 0x25;

std::vector<uint8_t> blockCdb(uint8_t operation, uint32_t lba, uint16_t blocks)
{
    return { operation,    0, uint8_t(lba >> 24),   uint8_t(lba >> 16), uint8_t(lba >> 8),
             uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks),    0 };
}

std::vector<uint8_t> fileBytes(std::string const& path, uint32_t offset, uint32_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    return bytes;
}

struct Entry {
    uint32_t address;
    uint32_t length;
};

// What the host asks of one block.
struct Request {
    uint16_t index = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    std::vector<uint8_t> command;
    std::vector<Entry> data; // one entry: single-entry form; none: no data
    uint8_t dataMode = 0; // 0: by the entries
    uint32_t listBus = 0; // where the list lies (more than one entry)
    bool unmarkedList = false; // the list's last entry lacks its mark
};

class U320Commands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qemu = QemuProcess::find();
        if (qemu.empty())
            return;
        directory = new MachineTest::MachineDirectory;
        images[0] = directory->image("t0.img", 5);
        images[1] = directory->image("t1.img", 11);
        images[3] = directory->image("t3.img", 9);
        MachineDescription description;
        std::string error;
        std::string const text = "machine = pc\nmemory = 32M\n";
        if (!parseMachineText(text.data(), text.size(), description, error))
            return;
        ModelPlacement placement;
        auto owned = std::make_unique<U320Model>(U320Model::defaultDevice, lateRevision);
        model = owned.get();
        placement.model = std::move(owned);
        placement.slot = 6;
        for (uint32_t t : { 0u, 1u, 3u }) {
            MachineDisk disk;
            disk.key = "target" + std::to_string(t);
            disk.unit = t;
            disk.path = images[t];
            placement.targets.push_back(disk);
        }
        std::vector<ModelPlacement> models;
        models.push_back(std::move(placement));
        machine = SimulatedMachine::create(description, qemu, MachineTest::collect, error, std::move(models)).release();
        if (!machine)
            setupError = error;
    }

    static void TearDownTestSuite()
    {
        delete machine;
        machine = nullptr;
        delete directory;
        directory = nullptr;
    }

    void SetUp() override
    {
        if (qemu.empty())
            GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
        ASSERT_TRUE(machine) << setupError << "\n" << logText();
        start();
    }

    // Registers as the layer reaches them: below 0x100 through the low range.
    static uint8_t read(uint32_t reg)
    {
        return reg < RegHighWindow ? uint8_t(model->ioRead(U320Model::barLow, reg, 1))
                                   : uint8_t(model->ioRead(U320Model::barHigh, reg - RegHighWindow, 1));
    }
    static void write(uint32_t reg, uint8_t value)
    {
        if (reg < RegHighWindow)
            model->ioWrite(U320Model::barLow, reg, 1, value);
        else
            model->ioWrite(U320Model::barHigh, reg - RegHighWindow, 1, value);
    }
    static void write32(uint32_t reg, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; ++i)
            write(reg + i, uint8_t(value >> (8 * i)));
    }
    static uint8_t* ram(uint32_t physical) { return machine->ram() + physical; }
    static uint32_t blockAddress(uint32_t descriptor) { return blocksAt + descriptor * controlBlockRecordBytes; }

    // A chip reset, the placeholder program of its mode and the queues set up
    // as the layer does it; then the program runs.
    void start()
    {
        write(RegHostControl, HostReset);
        write(RegHostControl, HostPause);
        std::string header = std::string(placeholderHeaderStart) + placeholderModeDigit[1] + placeholderHeaderEnd;
        header.resize(programBytesLate, '\0');
        write(RegProgramAddressLow, 0);
        write(RegProgramAddressHigh, 0);
        for (char c : header)
            write(RegProgramData, uint8_t(c));
        write(RegProgramCounterLow, 0);
        write(RegProgramCounterHigh, 0);

        m_free.clear();
        for (uint32_t d = 0; d < descriptors; ++d)
            m_free.push_back(d);
        m_delivered = 0;
        m_position = 0;
        m_pass = 0;
        m_held.clear();
        write(RegModePointer, ModeConfig);
        write32(RegNextBlock, blockAddress(m_free.front()));
        model->ioWrite(U320Model::barLow, RegDeliveredCount, 2, 0);
        write32(RegCompletionQueue, queueAt);
        write32(RegCompletionQueue2, queueAt);
        write(RegCompletionPass, 0);
        std::memset(ram(queueAt), 0xFF, queueEntries * completionEntryBytes);
        write(RegWaitingHeadLow, 0xFF);
        write(RegWaitingHeadHigh, 0xFF);
        for (uint32_t i = 0; i < 32; ++i)
            write(RegTargetTails + i, 0xFF);
        write(RegModePointer, ModeChannel2);
        write(RegCounterLow, 0);
        write(RegCounterHigh, 0);
        write(RegCompletionSize, queueShift);
        write(RegModePointer, ModeConfig);
        write(RegHostControl, HostInterruptEnable);
        ASSERT_TRUE(model->programRunning());
    }

    // Fills the block of the head descriptor and posts it.
    void post(Request const& r)
    {
        ASSERT_GE(m_free.size(), 2u);
        uint32_t const d = m_free.front();
        m_free.pop_front();
        uint8_t* b = ram(blockAddress(d));
        std::memset(b, 0, controlBlockRecordBytes);
        uint32_t const next = blockAddress(m_free.front());
        std::memcpy(b + CbNextBlock, &next, 4);
        std::memcpy(b + CbIndex, &r.index, 2);
        b[CbCommandLength] = uint8_t(r.command.size());
        if (r.command.size() <= commandBytesInBlock) {
            std::copy(r.command.begin(), r.command.end(), b + CbCommand);
        } else {
            std::copy(r.command.begin(), r.command.end(), ram(longCommandAt));
            std::memcpy(b + CbCommand, &longCommandAt, 4);
        }
        b[CbMessageControl] = MessageUntagged;
        b[CbTargetB] = r.target;
        b[CbLunB] = r.lun;
        if (r.data.empty()) {
            b[CbDataMode] = DataModeNone;
        } else {
            std::memcpy(b + CbDataAddress, &r.data[0].address, 4);
            uint32_t const first = r.data[0].length & dataLengthMask;
            std::memcpy(b + CbDataLength, &first, 3);
            b[CbDataMode] = r.data.size() == 1 ? DataModeSingle : DataModeList;
            std::memcpy(b + CbDataList, &r.listBus, 4);
            for (size_t i = 0; r.data.size() > 1 && i < r.data.size(); ++i) {
                bool const last = i + 1 == r.data.size() && !r.unmarkedList;
                uint32_t const words[2] = { r.data[i].address, r.data[i].length | (last ? dataListLast : 0) };
                std::memcpy(ram(r.listBus + uint32_t(i) * dataListEntryBytes), words, sizeof words);
            }
        }
        if (r.dataMode)
            b[CbDataMode] = r.dataMode;
        m_held[r.index] = d;
        model->ioWrite(U320Model::barLow, RegDeliveredCount, 2, ++m_delivered);
    }

    // Bounded wait for an interrupt status bit.
    static bool waitFor(uint8_t bits)
    {
        for (int i = 0; i < 6000; ++i) {
            if (read(RegInterruptStatus) & bits)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The new completion entries, in the queue's order; their descriptors go
    // back to the free list.
    std::vector<uint16_t> drain()
    {
        std::vector<uint16_t> indices;
        write(RegInterruptAck, InterruptComplete);
        for (;;) {
            uint8_t const* e = ram(queueAt + m_position * completionEntryBytes);
            if (e[completionPassByte] != m_pass)
                break;
            uint16_t const index = uint16_t(e[0] | e[1] << 8);
            indices.push_back(index);
            if (m_held.count(index)) {
                m_free.push_back(m_held[index]);
                m_held.erase(index);
            }
            if (++m_position == queueEntries) {
                m_position = 0;
                ++m_pass;
            }
        }
        return indices;
    }

    // Waits until count entries came, or another interrupt stopped the program.
    std::vector<uint16_t> completions(size_t count)
    {
        std::vector<uint16_t> all;
        while (all.size() < count) {
            if (!waitFor(InterruptComplete | InterruptExceptions))
                break;
            if (read(RegInterruptStatus) & InterruptExceptions)
                break;
            std::vector<uint16_t> const got = drain();
            all.insert(all.end(), got.begin(), got.end());
        }
        return all;
    }

    // The program stopped with the sequencer interrupt: its code.
    static uint8_t stoppedCode()
    {
        if (!waitFor(InterruptExceptions))
            return 0xFF;
        EXPECT_EQ(read(RegInterruptStatus) & InterruptExceptions, InterruptSequencer);
        EXPECT_TRUE(read(RegHostControl) & HostPause);
        return read(RegSequencerCode);
    }

    // The block the interrupted mode names.
    static uint16_t namedBlock() { return uint16_t(read(RegIndexLow) | read(RegIndexHigh) << 8); }

    static void resume(uint8_t acknowledge)
    {
        write(RegInterruptAck, acknowledge);
        write(RegHostControl, HostInterruptEnable);
    }

    // What the layer does with a CHECK CONDITION it wants the sense of: a
    // REQUEST SENSE block in the block's page, first in the waiting queue.
    void senseBlock(uint16_t index, uint8_t target, uint8_t lun)
    {
        std::memset(ram(senseAt), 0xEE, senseAllocation);
        write(RegModePointer, ModeConfig);
        write(RegPageLow, uint8_t(index));
        write(RegPageHigh, uint8_t(index >> 8));
        for (uint32_t i = 0; i <= CbClearB; ++i)
            write(RegPageBytes + i, 0);
        write(RegPageBytes + CbTargetB, target);
        write(RegPageBytes + CbLunB, lun);
        write(RegPageBytes + CbCommandLength, 6);
        write(RegPageBytes + CbDataMode, DataModeSenseBlock);
        uint8_t const command[6] = { Op::requestSense, uint8_t(lun << 5), 0, 0, senseAllocation, 0 };
        for (uint32_t i = 0; i < 6; ++i)
            write(RegPageBytes + CbCommand + i, command[i]);
        write32(RegPageBytes + CbDataAddress, senseAt);
        write(RegPageBytes + CbDataLength, senseAllocation);
        write(RegPageBytes + CbMessageControl, MessageUntagged);
        write(RegPageBytes + CbTargetLink + 1, LinkNoneHigh);
        write(RegPageBytes + CbQueueLink + 1, LinkNoneHigh);
        write(RegWaitingHeadLow, uint8_t(index));
        write(RegWaitingHeadHigh, uint8_t(index >> 8));
        write(RegWaitingTailLow, uint8_t(index));
        write(RegWaitingTailHigh, uint8_t(index >> 8));
        write(RegTargetTails + 2 * target, uint8_t(index));
        write(RegTargetTails + 2 * target + 1, uint8_t(index >> 8));
    }

    // The residual the layer computes from the page: the bytes left of the
    // entry in transfer, and every later entry unless that one was the last.
    static uint32_t pageResidual(uint16_t index, std::vector<Entry> const& data, uint32_t listBus)
    {
        auto const byte = [&](uint32_t offset) { return model->pageByte(index, offset); };
        EXPECT_FALSE(byte(CbDataMode) & DataDone);
        uint32_t const left = byte(CbDataLength) | byte(CbDataLength + 1) << 8 | byte(CbDataLength + 2) << 16;
        if (byte(CbDataMode) & DataResidualWhole)
            return left;
        uint32_t const at = byte(CbDataList) | byte(CbDataList + 1) << 8 | byte(CbDataList + 2) << 16
            | uint32_t(byte(CbDataList + 3)) << 24;
        uint32_t total = left;
        for (size_t i = (at - listBus) / dataListEntryBytes + 1; i < data.size(); ++i)
            total += data[i].length;
        return total;
    }

    // Runs a TEST UNIT READY until it is good: the power-on unit attention goes.
    void settle(uint8_t target)
    {
        for (int tries = 0; tries < 3; ++tries) {
            post({ 90, target, 0, { Op::testUnitReady, 0, 0, 0, 0, 0 }, {} });
            if (!waitFor(InterruptComplete | InterruptExceptions))
                return;
            if (read(RegInterruptStatus) & InterruptComplete) {
                drain();
                return;
            }
            m_free.push_back(m_held[90]);
            m_held.erase(90);
            resume(InterruptSequencer);
        }
    }

    static inline std::string qemu;
    static inline std::string setupError;
    static inline MachineTest::MachineDirectory* directory = nullptr;
    static inline std::string images[4];
    static inline SimulatedMachine* machine = nullptr;
    static inline U320Model* model = nullptr;

    std::deque<uint32_t> m_free;
    std::map<uint16_t, uint32_t> m_held; // index -> descriptor
    uint16_t m_delivered = 0;
    uint32_t m_position = 0;
    uint8_t m_pass = 0;
};

TEST_F(U320Commands, ReadsAndWritesMoveTheDisksDataThroughTheBlocksLists)
{
    settle(3);
    // READ(10) of four blocks into three uneven entries.
    std::vector<Entry> const pieces = { { dataAt, 1000 }, { dataAt + 0x10000, 48 }, { dataAt + 0x20000, 1000 } };
    post({ 7, 3, 0, blockCdb(Op::read10, 5, 4), pieces, 0, listsAt });
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 7 }) << logText();
    std::vector<uint8_t> got;
    for (Entry const& e : pieces)
        got.insert(got.end(), ram(e.address), ram(e.address) + e.length);
    EXPECT_EQ(got, fileBytes(images[3], 5 * blockBytes, 4 * blockBytes));

    // WRITE(10) of two blocks from one entry reaches the image; the other disk is left alone.
    for (uint32_t i = 0; i < 2 * blockBytes; ++i)
        *ram(dataAt + 0x40000 + i) = uint8_t(i * 13 + 1);
    std::vector<uint8_t> const untouched = fileBytes(images[0], 100 * blockBytes, 2 * blockBytes);
    post({ 300, 3, 0, blockCdb(Op::write10, 100, 2), { { dataAt + 0x40000, 2 * blockBytes } } });
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 300 });
    EXPECT_EQ(fileBytes(images[3], 100 * blockBytes, 2 * blockBytes),
              std::vector<uint8_t>(ram(dataAt + 0x40000), ram(dataAt + 0x40000) + 2 * blockBytes));
    EXPECT_EQ(fileBytes(images[0], 100 * blockBytes, 2 * blockBytes), untouched);

    // A 16-byte READ(16) lies outside the block, at the address it carries.
    std::vector<uint8_t> read16(16, 0);
    read16[0] = Op::read16;
    read16[9] = 100; // block 100
    read16[13] = 1;
    post({ 8, 3, 0, read16, { { dataAt + 0x50000, blockBytes } } });
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 8 });
    EXPECT_EQ(std::vector<uint8_t>(ram(dataAt + 0x50000), ram(dataAt + 0x50000) + blockBytes),
              fileBytes(images[3], 100 * blockBytes, blockBytes));
    EXPECT_FALSE(read(RegInterruptStatus) & InterruptExceptions);
}

TEST_F(U320Commands, ACheckConditionStopsWithItsStatusAndTheSenseBlockAnswersWithTheSense)
{
    // Target 1's first command meets the power-on unit attention.
    post({ 20, 1, 0, { Op::testUnitReady, 0, 0, 0, 0, 0 }, {} });
    ASSERT_EQ(stoppedCode(), CodeStatus) << logText();
    EXPECT_EQ(read(RegStatusByte), ScsiStatus::checkCondition);
    EXPECT_EQ(namedBlock(), 20);
    write(RegModePointer, ModeChannel0);
    EXPECT_EQ(namedBlock(), 20) << "every mode names the block";
    EXPECT_TRUE(drain().empty()) << "the block is the host's again";

    // The sense block runs first; its short transfer reports the residual, then it completes.
    senseBlock(20, 1, 0);
    resume(InterruptSequencer);
    ASSERT_EQ(stoppedCode(), CodeResidual);
    EXPECT_EQ(namedBlock(), 20);
    uint32_t const residual = pageResidual(20, { { senseAt, senseAllocation } }, 0);
    EXPECT_GE(senseAllocation - residual, 14u);
    EXPECT_LT(residual, senseAllocation);
    EXPECT_EQ(*ram(senseAt) & 0x7F, 0x70);
    EXPECT_EQ(*ram(senseAt + 2) & 0x0F, unitAttention);
    EXPECT_EQ(*ram(senseAt + senseAllocation - residual), 0xEE) << "nothing beyond the sense";
    resume(InterruptSequencer);
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 20 });
    EXPECT_EQ(read(RegWaitingHeadHigh), LinkNoneHigh);
    EXPECT_EQ(read(RegTargetTails + 3), LinkNoneHigh);

    // The attention is gone: the next command is good.
    post({ 21, 1, 0, { Op::testUnitReady, 0, 0, 0, 0, 0 }, {} });
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 21 });
}

TEST_F(U320Commands, AMissingTargetTimesOutItsSelectionAndAMissingLunAnswersWithItsSense)
{
    post({ 40, 5, 0, { Op::testUnitReady, 0, 0, 0, 0, 0 }, {} });
    ASSERT_TRUE(waitFor(InterruptExceptions));
    EXPECT_EQ(read(RegInterruptStatus) & InterruptExceptions, InterruptScsi);
    write(RegModePointer, ModeConfig);
    EXPECT_EQ(read(RegBusEvents) & BusEventSelectionTimeout, BusEventSelectionTimeout);
    EXPECT_EQ(read(RegBusIndexLow) | read(RegBusIndexHigh) << 8, 40);
    // The chip's lists show the block as its target's only one.
    EXPECT_EQ(read(RegTargetTails + 2 * 5) | read(RegTargetTails + 2 * 5 + 1) << 8, 40);
    EXPECT_EQ(model->pageByte(40, CbTargetLink + 1), LinkNoneHigh);
    EXPECT_TRUE(drain().empty());
    write(RegBusEvents, BusEventSelectionTimeout | BusEventBusFree);
    EXPECT_EQ(read(RegBusEvents), 0);
    // The other event register of this mode clears the same way: the layer's
    // clearing write raises no event.
    write(RegEnables, 0xFF);
    EXPECT_EQ(read(RegEnables), 0);
    m_free.push_back(m_held[40]);
    m_held.erase(40);
    resume(InterruptScsi);

    // Target 0 has no LUN 4: CHECK CONDITION, ILLEGAL REQUEST, LUN not supported.
    settle(0);
    post({ 41, 0, 4, { Op::testUnitReady, 0, 0, 0, 0, 0 }, {} });
    ASSERT_EQ(stoppedCode(), CodeStatus) << logText();
    EXPECT_EQ(read(RegStatusByte), ScsiStatus::checkCondition);
    senseBlock(41, 0, 4);
    resume(InterruptSequencer);
    ASSERT_EQ(stoppedCode(), CodeResidual);
    EXPECT_EQ(*ram(senseAt + 2) & 0x0F, illegalRequest);
    EXPECT_EQ(*ram(senseAt + 12), lunNotSupported);
    resume(InterruptSequencer);
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 41 });
}

TEST_F(U320Commands, AShortTransferNamesTheEntryInTransferAndWhatIsLeftOfIt)
{
    settle(3);
    // READ CAPACITY(10) gives 8 bytes; the list has room for 100: 4 + 6 + 90.
    std::vector<uint8_t> const capacity = { Op::readCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    std::vector<Entry> const room = { { dataAt, 4 }, { dataAt + 0x100, 6 }, { dataAt + 0x200, 90 } };
    post({ 50, 3, 0, capacity, room, 0, listsAt });
    ASSERT_EQ(stoppedCode(), CodeResidual) << logText();
    EXPECT_EQ(namedBlock(), 50);
    EXPECT_EQ(model->pageByte(50, CbDataLength), 2) << "4 of the second entry's 6 bytes moved";
    EXPECT_EQ(pageResidual(50, room, listsAt), 92u);
    EXPECT_TRUE(drain().empty()) << "the entry follows once the host let the program go on";
    resume(InterruptSequencer);
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 50 });

    // A single entry: the page says the residual is all that is left.
    post({ 51, 3, 0, capacity, { { dataAt, 100 } } });
    ASSERT_EQ(stoppedCode(), CodeResidual);
    EXPECT_TRUE(model->pageByte(51, CbDataMode) & DataResidualWhole);
    EXPECT_EQ(pageResidual(51, { { dataAt, 100 } }, 0), 92u);
    resume(InterruptSequencer);
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 51 });
    uint32_t const lastBlock = MachineTest::imageBytes / blockBytes - 1;
    EXPECT_EQ(uint32_t(*ram(dataAt)) << 24 | *ram(dataAt + 1) << 16 | *ram(dataAt + 2) << 8 | *ram(dataAt + 3),
              lastBlock);
}

// Blocks the chip cannot take stop the program before anything moves.
TEST_F(U320Commands, BadBlocksStopTheProgramAndMoveNothing)
{
    struct Case {
        char const* what;
        uint16_t index;
        uint8_t target;
        uint8_t commandLength; // 0: the WRITE(10)'s own
        uint8_t dataMode;
        bool unmarkedList;
        uint32_t listBus;
        uint8_t interrupt;
    };
    uint32_t const outside = machine->ramSize() - 4;
    Case const cases[] = {
        { "an index beyond the pages", controlBlockPagesMax, 3, 0, 0, false, listsAt, InterruptSequencer },
        { "a target beyond the bus", 60, 16, 0, 0, false, listsAt, InterruptSequencer },
        { "no command", 60, 3, 0xFF, 0, false, listsAt, InterruptSequencer },
        { "a command longer than the chip takes", 60, 3, longCommandBytes + 1, 0, false, listsAt, InterruptSequencer },
        { "an unknown data mode", 60, 3, 0, 7, false, listsAt, InterruptSequencer },
        { "a list without its last mark", 60, 3, 0, 0, true, listsAt, InterruptSequencer },
        { "a list outside the RAM", 60, 3, 0, 0, false, outside, InterruptDmaError },
    };
    std::vector<uint8_t> const before = fileBytes(images[3], 0, 4 * blockBytes);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        uint32_t const entries = c.unmarkedList ? dataListEntriesMax : 2;
        std::vector<Entry> data;
        for (uint32_t i = 0; i < entries; ++i)
            data.push_back({ dataAt + i * blockBytes, blockBytes });
        // Posted while the program stands, edited, then fetched once it runs again.
        write(RegHostControl, HostPause);
        Request r { c.index, c.target, 0, blockCdb(Op::write10, 0, uint16_t(entries)), data, c.dataMode, listsAt };
        r.unmarkedList = c.unmarkedList;
        post(r);
        uint8_t* block = ram(blockAddress(m_held[c.index]));
        if (c.listBus == outside)
            std::memcpy(block + CbDataList, &outside, 4);
        if (c.commandLength)
            block[CbCommandLength] = c.commandLength == 0xFF ? 0 : c.commandLength;
        write(RegHostControl, HostInterruptEnable);
        ASSERT_TRUE(waitFor(InterruptExceptions));
        EXPECT_EQ(read(RegInterruptStatus) & InterruptExceptions, c.interrupt);
        if (c.interrupt == InterruptSequencer) {
            EXPECT_EQ(read(RegSequencerCode), CodeBadBlock);
        }
        EXPECT_TRUE(read(RegHostControl) & HostPause);
        EXPECT_TRUE(drain().empty());
    }
    EXPECT_EQ(fileBytes(images[3], 0, 4 * blockBytes), before);

    // A host chain that leads out of the RAM: a bus-master error.
    start();
    write(RegHostControl, HostPause);
    write32(RegNextBlock, machine->ramSize() - controlBlockRecordBytes / 2);
    write(RegHostControl, HostInterruptEnable);
    model->ioWrite(U320Model::barLow, RegDeliveredCount, 2, 1);
    ASSERT_TRUE(waitFor(InterruptExceptions));
    EXPECT_EQ(read(RegInterruptStatus) & InterruptExceptions, InterruptDmaError);
}

TEST_F(U320Commands, BlocksInFlightCompleteTargetByTargetAndWrapTheQueue)
{
    settle(0);
    settle(3);
    // Posted while the program stands: it finds all of them at once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        write(RegHostControl, HostPause);
        std::vector<uint16_t> posted;
        for (uint16_t k = 0; k < 6; ++k) {
            uint8_t const target = k < 3 ? 0 : 3;
            uint16_t const index = uint16_t(100 + round * 10 + k);
            post({ index, target, 0, blockCdb(Op::read10, 10 * k, 2), { { dataAt + k * 0x1000u, 2 * blockBytes } } });
            posted.push_back(index);
        }
        write(RegHostControl, HostInterruptEnable);
        std::vector<uint16_t> const done = completions(6);
        ASSERT_EQ(done.size(), 6u) << logText();
        EXPECT_NE(done, posted) << "targets take turns";
        std::vector<uint16_t> sorted = done;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, posted);
        for (uint16_t k = 0; k < 6; ++k)
            EXPECT_EQ(std::vector<uint8_t>(ram(dataAt + k * 0x1000u), ram(dataAt + k * 0x1000u) + 2 * blockBytes),
                      fileBytes(images[k < 3 ? 0 : 3], 10 * k * blockBytes, 2 * blockBytes))
                << k;
    }
    EXPECT_GE(m_pass, 1u) << "the queue wrapped";
}

// An armed watch address stops the program where it passes it, between two
// blocks; once the host took the watch away, posted blocks run again.
TEST_F(U320Commands, AnArmedWatchAddressStopsTheProgramBetweenBlocks)
{
    settle(3);
    constexpr uint16_t watch = 0x0394 >> 2;
    write(RegMatchLow, uint8_t(watch));
    write(RegModePointer, ModeEnables);
    write(RegMatchHigh, uint8_t(watch >> 8));
    write(RegSequencerControl, read(RegSequencerControl) | SequencerMatchEnable);
    ASSERT_TRUE(waitFor(InterruptExceptions));
    EXPECT_EQ(read(RegInterruptStatus) & InterruptExceptions, InterruptBreakpoint);
    EXPECT_TRUE(read(RegHostControl) & HostPause);
    write(RegModePointer, ModeConfig);
    EXPECT_EQ(read(RegMatchLow) | read(RegMatchHigh) << 8, watch) << "in every mode";
    EXPECT_EQ(read(RegProgramCounterLow) | read(RegProgramCounterHigh) << 8, watch + 2);
    post({ 60, 3, 0, { Op::testUnitReady, 0, 0, 0, 0, 0 }, {} });
    write(RegMatchLow, 0);
    write(RegMatchHigh, MatchOff);
    write(RegSequencerControl, read(RegSequencerControl) & ~SequencerMatchEnable);
    resume(InterruptBreakpoint);
    EXPECT_EQ(completions(1), std::vector<uint16_t> { 60 });
}

// Register accesses go on while commands run: the host pauses and lets the
// program go again in the middle of them, as the interrupt entry does, and
// reads and writes registers all the while. Nothing is lost or doubled.
TEST_F(U320Commands, RegisterAccessesGoOnWhileCommandsRunAndPausesLoseNothing)
{
    settle(3);
    std::atomic<bool> stop { false };
    std::thread other([&] {
        while (!stop) {
            read(RegInterruptStatus);
            model->pageByte(3, 0);
            write(RegPageLow, 3);
        }
    });
    std::vector<uint16_t> done;
    for (uint16_t k = 0; k < 12; ++k) {
        post({ uint16_t(200 + k),
               3,
               0,
               blockCdb(Op::read10, 64 * k, 64),
               { { dataAt + k * 0x10000u, 64 * blockBytes } } });
        write(RegHostControl, HostPause);
        std::this_thread::sleep_for(std::chrono::milliseconds(k % 3));
        write(RegHostControl, HostInterruptEnable);
        if (m_free.size() < 4) {
            std::vector<uint16_t> const got = completions(1);
            done.insert(done.end(), got.begin(), got.end());
        }
    }
    while (done.size() < 12) {
        std::vector<uint16_t> const got = completions(1);
        if (got.empty())
            break;
        done.insert(done.end(), got.begin(), got.end());
    }
    stop = true;
    other.join();
    std::sort(done.begin(), done.end());
    ASSERT_EQ(done.size(), 12u) << logText();
    for (uint16_t k = 0; k < 12; ++k) {
        EXPECT_EQ(done[k], 200 + k);
        EXPECT_EQ(std::vector<uint8_t>(ram(dataAt + k * 0x10000u), ram(dataAt + k * 0x10000u) + 64 * blockBytes),
                  fileBytes(images[3], 64 * k * blockBytes, 64 * blockBytes))
            << k;
    }
}

}
