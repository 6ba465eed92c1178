/*
 * Answers the eight numbered description calls of a block device from one array, so a driver fills
 * slots instead of overriding each call.
 */
#pragma once

#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevice.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// A BlockDevice whose description texts are a table its driver fills; a text
// never set answers empty.
class DescribedBlockDevice : public BlockDevice {
public:
    static constexpr uint32_t descriptionCount = BlockDevChannel::descriptionCount;

    // Each of these reads the slot of its own number with a fixed index, so descriptionCount must
    // stay at least 8 or info7 would read past the array.
    Ref<String> info0() override { return m_descriptions[0]; }
    Ref<String> info1() override { return m_descriptions[1]; }
    Ref<String> info2() override { return m_descriptions[2]; }
    Ref<String> info3() override { return m_descriptions[3]; }
    Ref<String> info4() override { return m_descriptions[4]; }
    Ref<String> info5() override { return m_descriptions[5]; }
    Ref<String> info6() override { return m_descriptions[6]; }
    Ref<String> info7() override { return m_descriptions[7]; }

protected:
    DescribedBlockDevice() = default;

    Ref<String> m_descriptions[descriptionCount];
};
