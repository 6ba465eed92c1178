#pragma once

// The SCSI commands of a device model, executed by QEMU's scsi-hd behind a
// virtio SCSI function that the host drives itself (hidden from the programs'
// PCI table) over qtest: the request's data descriptors are the driver's own
// scatter list in the machine's RAM, so the data moves between the disk and
// those addresses without a copy. One command at a time; every wait is bounded.

#include "hardware/device/RamWindow.h"
#include "hardware/qemu/QtestClient.h"
#include "platform/virtio/VirtioRing.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace HostKernel {

// One piece of a scatter list: a range of the machine's RAM.
struct ScsiSegment {
    uint32_t physical;
    uint32_t length;
};

namespace ScsiDirection {
enum : uint8_t {
    none = 0,
    toDevice = 1, // the list is written to the target
    fromDevice = 2, // the target's data lands in the list
};
}

namespace ScsiOutcome {
enum : uint8_t {
    status = 0, // the target answered with a SCSI status
    selectionTimeout = 1, // no target answers at that id
    transportFailure = 2, // the command did not reach the target or its answer got lost
};
}

// The SCSI status bytes the models look at.
namespace ScsiStatus {
enum : uint8_t {
    good = 0x00,
    checkCondition = 0x02,
    conditionMet = 0x04,
    intermediate = 0x10,
    intermediateConditionMet = 0x14,
};
}

// The SCSI messages the models look at.
namespace ScsiMessage {
enum : uint8_t {
    busDeviceReset = 0x0C,
};
}

struct ScsiAnswer {
    uint8_t outcome = ScsiOutcome::transportFailure;
    uint8_t status = 0; // the SCSI status byte, for outcome status
    uint32_t residual = 0; // bytes of the list not transferred
    uint32_t senseLength = 0; // sense bytes given back
};

class ScsiExecutor {
public:
    static constexpr uint32_t cdbBytes = Virtio::ScsiCdbBytes;
    static constexpr uint32_t senseBytes = Virtio::ScsiSenseBytes;
    static constexpr uint32_t answerTimeoutMs = 30000;
    // RAM below 640 KiB the executors keep their rings and headers in: out of
    // reach of the programs' PMem and of the models' DMA (both from 1 MiB up).
    static constexpr uint32_t areaBytes = 0x8000;
    static constexpr uint32_t firstArea = 0x80000;
    static constexpr uint32_t areaCount = 4;

    // Brings up the function whose I/O range starts at ioBase, with its rings
    // in area (0 .. areaCount - 1). Null, the reason logged, when it does not come up.
    static std::unique_ptr<ScsiExecutor> create(QtestClient& qtest, uint16_t ioBase, uint8_t* ram, uint32_t ramSize,
                                                uint32_t area, MachineLog log, std::string const& name);
    ~ScsiExecutor();

    // The way the data of a command with data moves, as a target knows it
    // from the opcode: for a model whose command blocks do not say (on a real
    // bus the target's phase does). Opcodes not known here read from the device.
    static uint8_t dataDirection(uint8_t opcode);

    // Runs the command on the target's LUN with the data of the list (count
    // segments, each inside the RAM from 1 MiB up). sense: senseBytes bytes, filled
    // for a CHECK CONDITION.
    ScsiAnswer execute(uint8_t target, uint16_t lun, uint8_t const* cdb, uint32_t cdbLength, uint8_t direction,
                       ScsiSegment const* list, uint32_t count, uint8_t* sense);
    // The most segments a command's list may have.
    uint32_t segmentLimit() const { return m_segmentLimit; }

private:
    ScsiExecutor(QtestClient& qtest, uint16_t ioBase, uint8_t* ram, uint32_t ramSize, uint32_t area, MachineLog log,
                 std::string const& name);
    bool bringUp();
    ScsiAnswer fail(char const* reason);

    QtestClient& m_qtest;
    uint16_t m_ioBase;
    uint8_t* m_ram;
    RamWindow m_window;
    uint32_t m_area;
    MachineLog m_log;
    std::string m_name;
    std::mutex m_lock;
    Virtio::SplitRing m_ring;
    uint32_t m_segmentLimit = 0;
    uint64_t m_tag = 0;
    bool m_broken = false;
};

}
