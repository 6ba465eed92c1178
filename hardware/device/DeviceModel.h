#pragma once

// A device of the simulated machine modelled by the host itself (for the
// controllers QEMU has no model of). The machine places it in a PCI slot, keeps
// its configuration header (ids, command, ranges, interrupt line), sends it the
// accesses to its ranges and gives it the machine's RAM for its DMA, an
// interrupt output and a thread of its own.
//
// Range accesses arrive on the programs' threads, the sequencer step on the
// model's own thread, both at once: the model guards its own state.

#include <cstdint>

namespace HostKernel {

class ScsiExecutor;
class SequencerThread;

// The machine's RAM as a model's DMA engine reaches it: every transfer is checked
// against the RAM's bounds and fails whole (nothing moved, the refusal logged)
// when it leaves them.
class DmaWindow {
public:
    virtual ~DmaWindow() = default;
    virtual bool read(uint32_t physical, void* buffer, uint32_t length) = 0;
    virtual bool write(uint32_t physical, void const* buffer, uint32_t length) = 0;
};

// The model's INTx output, which the machine routes to its slot's interrupt line
// (shared with the other functions on that line).
class InterruptOutput {
public:
    virtual ~InterruptOutput() = default;
    virtual void setLevel(bool asserted) = 0;
};

// What the machine gives a model; valid while the model is attached.
struct ModelServices {
    DmaWindow& dma;
    InterruptOutput& interrupt;
    SequencerThread& sequencer;
    ScsiExecutor* scsi; // the model's SCSI bus; null when the model has no targets
};

class DeviceModel {
public:
    // The model's own configuration registers start here; below lies the header
    // the machine keeps.
    static constexpr uint32_t ownConfigStart = 0x40;
    // The class code of the SCSI host adapters: mass storage, SCSI.
    static constexpr uint32_t scsiStorageClass = 0x010000;

    virtual ~DeviceModel() = default;

    // Ids, revision, class and the sizes and kinds of its ranges (sizes are powers
    // of two: at least 4 for ports, 16 for memory).
    virtual uint16_t vendorId() = 0;
    virtual uint16_t deviceId() = 0;
    virtual uint8_t revisionId() = 0;
    virtual uint32_t classCode() = 0; // class << 16 | subclass << 8 | programming interface
    virtual uint32_t subsystemIds() = 0; // subsystem id << 16 | subsystem vendor id
    virtual uint32_t barSize(uint32_t bar) = 0; // 0: no range
    virtual uint8_t barKind(uint32_t bar) = 0; // BarKind

    // Its own configuration registers: dword aligned offsets from ownConfigStart
    // up to 256.
    virtual uint32_t configRead(uint32_t offset) = 0;
    virtual void configWrite(uint32_t offset, uint32_t value) = 0;

    // Accesses within a range: offset from its base, width 1, 2 or 4.
    virtual uint32_t ioRead(uint32_t bar, uint32_t offset, uint32_t width) = 0;
    virtual void ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) = 0;
    virtual uint32_t memoryRead(uint32_t bar, uint32_t offset, uint32_t width) = 0;
    virtual void memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) = 0;

    // Called once before the first access and before the sequencer starts.
    virtual void attach(ModelServices const& services) = 0;
    // Called once the sequencer has stopped, before the machine lets go of the
    // services: threads of the model's own end here.
    virtual void detach() {}
    // The sequencer's work, on the model's own thread: after each wake-up, and
    // at least every SequencerThread::idleWakeMs while the thread runs.
    virtual void sequencerStep() = 0;
};

}
