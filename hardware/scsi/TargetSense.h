#pragma once

// The sense the targets of a chip model keep after a CHECK CONDITION until the
// unit's next command. QEMU's disk hands its sense over with the status and
// keeps nothing for a later REQUEST SENSE, which a chip's layer sends; the
// model answers that one from here.

#include "hardware/device/DeviceModel.h"
#include "hardware/device/ScsiExecutor.h"

#include <cstdint>
#include <vector>

namespace HostKernel {

class TargetSense {
public:
    static constexpr uint8_t requestSenseOpcode = 0x03;
    static constexpr uint8_t allocationByte = 4; // REQUEST SENSE's allocation length

    // What a command other than that REQUEST SENSE makes the unit forget.
    void forget(uint8_t target, uint8_t unit);
    // A device reset: every unit of the target.
    void forgetTarget(uint8_t target);
    // A bus reset: every target.
    void forgetAll() { m_kept.clear(); }
    void keep(uint8_t target, uint8_t unit, uint8_t const* sense, uint32_t length);
    // REQUEST SENSE: the kept sense into the list, as far as the allocation
    // length and the list take (answered: the unit kept some; it is then gone).
    ScsiAnswer requestSense(DmaWindow& dma, uint8_t target, uint8_t unit, uint8_t const* cdb,
                            std::vector<ScsiSegment> const& list, bool& answered);

private:
    struct Kept {
        uint8_t target;
        uint8_t unit;
        uint32_t length;
        uint8_t bytes[ScsiExecutor::senseBytes];
    };
    std::vector<Kept> m_kept;
};

}
