#pragma once

// A device model placed on the machine as a PCI function: the machine keeps its
// configuration header (ids, command, base address ranges, interrupt line and
// pin A), routes the accesses to its decoded ranges to it, drives its slot's
// interrupt line from its output and runs its sequencer thread.

#include "hardware/device/DeviceModel.h"
#include "hardware/device/HardwareBus.h"
#include "hardware/device/RamWindow.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/qemu/InterruptLines.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace HostKernel {

class ModelFunction : private InterruptOutput {
public:
    // source: the model's own source of the interrupt lines.
    ModelFunction(std::unique_ptr<DeviceModel> model, uint8_t slot, uint32_t source, InterruptLines& lines,
                  uint8_t* ram, uint32_t ramSize, MachineLog log);
    ~ModelFunction() override;

    uint8_t slot() const { return m_slot; }
    DeviceModel& model() { return *m_model; }

    // Configuration space: dword aligned offsets below 256.
    uint32_t configRead(uint32_t offset);
    void configWrite(uint32_t offset, uint32_t value);

    // True (and the access done) when the address lies in one of its ranges with
    // decoding on.
    bool decodesPort(uint16_t port, uint32_t width);
    bool portRead(uint16_t port, uint32_t width, uint32_t& value);
    bool portWrite(uint16_t port, uint32_t width, uint32_t value);
    bool registerRead(uint32_t address, uint32_t width, uint32_t& value);
    bool registerWrite(uint32_t address, uint32_t width, uint32_t value);

    // Attaches the model (scsi: its SCSI bus or null) and starts its sequencer.
    void start(ScsiExecutor* scsi);
    // Stops the sequencer and lowers the output.
    void stop();

private:
    void setLevel(bool asserted) override;
    // The range holding [address, address + width) of the kind, with decoding on.
    bool decoded(uint8_t kind, uint32_t address, uint32_t width, uint32_t& bar, uint32_t& offset);
    // Calls access(bar, offset) when the address is decoded.
    template <typename Access> bool routed(uint8_t kind, uint32_t address, uint32_t width, Access access);

    std::unique_ptr<DeviceModel> m_model;
    uint8_t m_slot;
    uint32_t m_source;
    InterruptLines& m_lines;
    RamWindow m_dma;
    SequencerThread m_sequencer;

    std::mutex m_lock; // the header below
    uint32_t m_command = 0;
    uint32_t m_bar[PciFunctionEntry::barCount] = {};
    uint8_t m_interruptLine = 0;
    uint8_t m_drivenLine = 0; // the line the output asserts now; 0 none
};

}
