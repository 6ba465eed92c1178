/*
 * Lets a test hand command blocks to a chip model and learn which slots finished. start() comes
 * first; post() then writes a block and its list into guest memory and advances queueIn, and
 * nextCompletion() takes the finished slots from the ring in order. posted, ringRead and ringPhase
 * are this side's copy of the queue positions. start() zeroes the chip's registers but not these,
 * so it belongs on a fresh object.
 */
#pragma once

// A U160 model on a machine with QEMU's disk at one target, driven the way the
// layer drives it: the program loaded, the queues set up, blocks built by the
// mode's layout and posted, the completion ring and the stops read.

#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/scsi/U160Model.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/U160TestBlocks.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace HostKernel::U160Testing {

using namespace U160;

constexpr uint32_t ringAt = 0x200000;
constexpr uint32_t ringEntries = 4;
constexpr uint32_t blocksAt = 0x201000;
// One list area serves all slots: a post with a nonempty list overwrites the previous list, so a
// command still using its list must end first.
constexpr uint32_t listAt = 0x208000;
constexpr uint8_t target = 2;

// One mode's board on a machine with the disk at the target; the test plays
// the layer through the model's registers.
template <class Model> struct U160OnBus {
    U160OnBus(uint8_t mode, std::string const& qemu, std::string const& image)
        : blocks { mode, blocksAt, listAt }
    {
        MachineDescription description;
        std::string error;
        std::string const text = "machine = pc\nmemory = 32M\n";
        EXPECT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
        ModelPlacement placement;
        auto owned = std::make_unique<Model>(U160Model::board(mode));
        // Taken before ownership moves into the placement and on into create(); register access
        // through it needs the model to be still alive.
        model = owned.get();
        placement.model = std::move(owned);
        placement.slot = 6;
        MachineDisk disk;
        disk.key = "target2";
        disk.unit = target;
        disk.path = image;
        placement.targets.push_back(disk);
        std::vector<ModelPlacement> models;
        models.push_back(std::move(placement));
        machine = SimulatedMachine::create(description, qemu, MachineTest::collect, error, std::move(models));
        // gtest's ASSERT macros return, which a constructor cannot use, so a failed creation is
        // only recorded and leaves machine null; ram() must not be called then.
        EXPECT_TRUE(machine) << error << MachineTest::logText();
    }

    uint8_t reg(uint32_t index) { return uint8_t(model->ioRead(U160Model::barPorts, index, 1)); }
    void set(uint32_t index, uint8_t value) { model->ioWrite(U160Model::barPorts, index, 1, value); }
    void setWord(uint8_t first, uint32_t value)
    {
        // Low byte first: 0x00201000 goes out as 00, 10, 20, 00 to four consecutive registers.
        for (uint32_t i = 0; i < 4; ++i)
            set(first + i, uint8_t(value >> (8 * i)));
    }
    uint32_t slotWord(uint8_t slot, uint8_t offset)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i)
            value |= uint32_t(model->slotByte(slot, offset + i)) << (8 * i);
        return value;
    }
    uint8_t* ram(uint32_t physical) { return machine->ram() + physical; }
    ModeRegisters const& variables() { return modeRegisterTable[blocks.mode]; }
    void programAt(uint32_t entry)
    {
        set(RegSequencerAddressLow, instructionLow(entry));
        set(RegSequencerAddressHigh, instructionHigh(entry));
    }
    void run()
    {
        // The entry address goes in first, because the next write leaves out HostPause and so lets
        // the sequencer go.
        programAt(entryIdle);
        set(RegHostControl, HostInterruptEnable);
    }

    // The placeholder program and the queues as the layer sets them up.
    void start()
    {
        uint8_t const mode = blocks.mode;
        ModeRegisters const& r = variables();
        set(RegHostControl, HostChipReset);
        set(RegHostControl, HostPause);
        std::string header = std::string(placeholderHeaderStart) + char('0' + mode) + placeholderHeaderEnd;
        // Zero padding to the mode's full program size, so that the load covers all of it.
        header.resize(programBytesByMode[mode], '\0');
        set(RegSequencerControl, SequencerLoad);
        programAt(0);
        for (char c : header)
            set(RegSequencerProgram, uint8_t(c));
        set(RegSequencerControl, SequencerRun);
        if (modeHasSlots(mode)) {
            setWord(r.nextFreeAddress, blocks.blockAddress(0));
            set(r.selectionHead, slotLast);
            set(r.selectionHead + 1, slotLast);
        } else {
            setWord(blockAreaRegister[mode], blocksAt);
        }
        set(r.nextSlot, 0);
        set(r.queueIn, 0);
        set(r.queueOut, 0);
        setWord(r.ringAddress, ringAt);
        // The fill must differ from 0, the ringPhase of the first pass, or nextCompletion() would
        // take an unwritten entry for a finished one.
        std::memset(ram(ringAt), ringEmpty, ringEntries * ringEntryBytes);
        set(r.slotCount, mode == Mode0 || mode == Mode3 ? uint8_t(ringEntries) : 0);
        set(RegScsiInterruptEnable, scsiInterruptsEnabled);
        run();
    }

    void put(uint8_t slot, std::vector<uint8_t> const& bytes)
    {
        std::memcpy(ram(blocks.blockAddress(slot)), bytes.data(), bytes.size());
    }
    void post(uint8_t slot, std::vector<uint8_t> const& cdb, std::vector<U160TestBlocks::Element> const& list)
    {
        std::vector<uint8_t> listBytes;
        put(slot, blocks.commandBlock(target, cdb, uint8_t(slot + 1), list, listBytes));
        // The list must be in memory before queueIn moves, since that write announces the block.
        // The first post writes 1, and the count wraps after 255.
        if (!listBytes.empty())
            std::memcpy(ram(listAt), listBytes.data(), listBytes.size());
        set(variables().queueIn, ++posted);
    }

    // Bounded wait for any of the interrupt status bits.
    uint8_t waitFor(uint8_t bits)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        uint8_t status = reg(RegInterruptStatus);
        while (!(status & bits) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            status = reg(RegInterruptStatus);
        }
        // On a time-out this is the last status read, without the wanted bits, so callers test it
        // again.
        return status;
    }
    // The next ring entry's slot, once it is there (ringEmpty when it never comes).
    uint8_t nextCompletion()
    {
        uint8_t const* entry = ram(ringAt + ringRead * ringEntryBytes);
        // On failure nothing is acknowledged or advanced, and a later call looks at the same
        // entry.
        if (!(waitFor(InterruptCompletions) & InterruptCompletions) || entry[ringPhaseOffset] != ringPhase)
            return ringEmpty;
        set(RegInterruptAck, InterruptCompletions);
        // After four completions the index returns to 0 and the expected phase becomes 1, so the
        // fifth is told apart from the old entry there, which still carries phase 0.
        if (++ringRead == ringEntries) {
            ringRead = 0;
            ++ringPhase;
        }
        return entry[ringSlotOffset];
    }

    U160TestBlocks blocks;
    Model* model = nullptr;
    std::unique_ptr<SimulatedMachine> machine;
    uint8_t posted = 0;
    uint32_t ringRead = 0;
    uint8_t ringPhase = 0;
};

}
