// The one forwarding face of windows, drives and partitions: every operation that
// a class does not answer itself reaches the inner device unchanged.

#include "disk/BlockDevWindow.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"

#include <string>

using ForwardingBlockDevTest = DiskTest;

// Puts a window, a drive and a partition over one memory device and checks that each passes texts,
// flags and numbers through from it. The second test builds a window over an empty reference,
// where transfers must report 0 blocks and the other questions must answer zero or an empty text.
// Both tests go through the BlockDev interface, as a caller would that does not know which class
// it holds.
TEST_F(ForwardingBlockDevTest, TextsFlagsAndNumbersReachTheInnerDevice)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2000);
    // The entry gives the drive a partition 0, which is needed as the third face.
    putTable(*memory, 0, { rawEntry(0x83, 100, 500) });
    for (uint32_t i = 0; i < BlockDev::descriptionCount; ++i)
        memory->setDescription(i, "text " + std::to_string(i));
    memory->setFlagMaskValue(0x70F);
    Ref<Disk> disk = Disk::create(memory, str("SCSI000"));
    ASSERT_TRUE(disk);
    struct Face {
        char const* name;
        Ref<BlockDev> device;
        uint32_t spare;
    } const faces[] = {
        { "window", BlockDevWindow::create(memory, 10, 19), 7 },
        { "drive", Ref<BlockDev>(disk), 0 },
        { "partition", Ref<BlockDev>(disk->partition(0)), 0 },
    };
    uint32_t flags = 0x1000;
    for (Face const& face : faces) {
        ASSERT_TRUE(face.device) << face.name;
        for (uint32_t i = 0; i < BlockDev::descriptionCount; ++i)
            EXPECT_EQ(toStd(face.device->description(i)), "text " + std::to_string(i)) << face.name << " " << i;
        EXPECT_EQ(face.device->flagMask(), 0x70Fu) << face.name;
        // Each face gets a new value, 0x1001 to 0x1003, so a value left by the face before cannot
        // pass the check.
        face.device->setFlags(++flags);
        EXPECT_EQ(face.device->flags(), flags) << face.name;
        EXPECT_EQ(face.device->cacheSize(), 0x1234u) << face.name;
        EXPECT_EQ(face.device->spare(), face.spare) << face.name;
        EXPECT_EQ(face.device->blockSize(), 512u) << face.name;
    }
}

TEST_F(ForwardingBlockDevTest, WithoutAnInnerDeviceEverythingAnswersNothing)
{
    Ref<BlockDev> window = BlockDevWindow::create(Ref<BlockDev>(), 0, 10);
    uint8_t block[512] = {};
    EXPECT_EQ(window->read(0, 1, block), 0u);
    EXPECT_EQ(window->write(0, 1, block), 0u);
    EXPECT_EQ(window->readShared(0, 1, 0), 0u);
    EXPECT_EQ(window->writeShared(0, 1, 0), 0u);
    // Neither call has a device to go to, and both must simply return. flags() answering 0 further
    // down shows that the window does not keep the value itself.
    window->attach(PMem::create(4096, false, 0));
    window->setFlags(0x2000000);
    for (uint32_t i = 0; i < BlockDev::descriptionCount; ++i)
        EXPECT_FALSE(window->description(i)) << i;
    EXPECT_EQ(window->blockSize(), 0u);
    EXPECT_EQ(window->flagMask(), 0u);
    EXPECT_EQ(window->flags(), 0u);
    EXPECT_EQ(window->cacheSize(), 0u);
    EXPECT_EQ(window->spare(), 0u);
}
