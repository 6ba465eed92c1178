// Drives: creation, bus codes, geometry, the host description and the
// block-device face.

#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/WeakRef.h"

#include <cstring>

namespace {

class DiskModelTest : public DiskTest {
protected:
    Ref<MemoryBlockDev> registered(char const* name, uint32_t blocks = 1000)
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(blocks);
        registerTestDevice(name, memory);
        return memory;
    }

    // A host volume's description: eight texts, then the three numbers.
    static std::string volumeDescription(char const* disk, char const* extents, char const* label)
    {
        return std::string("first line\nlogical\nthird\n") + extents + "\n" + disk + "\nsixth\nFAT32\n" + label
            + "\n10\n0x20\n3";
    }
};

}

TEST_F(DiskModelTest, CreateNeedsADeviceWithBlocksOnTheSystemsOwnDisks)
{
    EXPECT_FALSE(Disk::create(str("IDE000")));
    registered("IDE000", 0);
    EXPECT_FALSE(Disk::create(str("IDE000")));
    setHosted(true);
    Ref<Disk> kept = Disk::create(str("IDE000"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->blockCount(), 0u);
    EXPECT_EQ(kept->partitionCount(), 0u);

    registered("IDE001", 1000);
    Ref<Disk> disk = Disk::create(str("IDE001"));
    ASSERT_TRUE(disk);
    EXPECT_TRUE(disk->name()->equals("IDE001"));
    EXPECT_EQ(disk->blockCount(), 1000u);
    EXPECT_FALSE(Disk::create(Ref<BlockDev>(), str("x")));
}

TEST_F(DiskModelTest, BusCodeComesFromTheNameOnTheSystemsOwnDisks)
{
    struct Case {
        char const* name;
        uint32_t bus;
    } const cases[] = {
        { "IDE010", DiskBus::ide },
        { "SCSI0A0", DiskBus::scsi },
        { "USBEHCI0BD00", DiskBus::usb },
        { "FW0BD3", DiskBus::fireWire },
        { "AHCI120", DiskBus::ahci },
        { "SCS", DiskBus::ide },
        { "", DiskBus::ide },
    };
    for (Case const& c : cases) {
        Ref<Disk> disk = Disk::create(MemoryBlockDev::create(100), str(c.name));
        EXPECT_EQ(disk->busType(), c.bus) << c.name;
        EXPECT_EQ(Disk::createEngineView(MemoryBlockDev::create(100), str(c.name))->busType(), c.bus) << c.name;
    }
}

TEST_F(DiskModelTest, BusCodeComesFromTheBusTextUnderTheHost)
{
    setHosted(true);
    struct Case {
        char const* bus;
        uint32_t code;
    } const cases[] = { { "usb", DiskBus::usb },
                        { "SCSI", DiskBus::scsi },
                        { "1394", DiskBus::fireWire },
                        { "Fw", DiskBus::fireWire },
                        { "ATA", DiskBus::ide } };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
        memory->setDescription(0, c.bus);
        EXPECT_EQ(Disk::create(memory, str("AHCI000"))->busType(), c.code) << c.bus;
        // The engine's drive goes by the name alone.
        EXPECT_EQ(Disk::createEngineView(memory, str("AHCI000"))->busType(), DiskBus::ahci) << c.bus;
    }
    EXPECT_EQ(Disk::create(MemoryBlockDev::create(100), str("SCSI000"))->busType(), DiskBus::ide);
}

TEST_F(DiskModelTest, GeometryComesFromTheIdentifyRecordOfIdeDrivesOnly)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    memory->setIdentify(980, 15, 17);
    DiskGeometry geometry = Disk::create(memory, str("IDE000"))->geometry();
    EXPECT_EQ(geometry.cylinders, 980u);
    EXPECT_EQ(geometry.heads, 15u);
    EXPECT_EQ(geometry.sectorsPerTrack, 17u);

    memory->failIdentify();
    geometry = Disk::create(memory, str("IDE000"))->geometry();
    EXPECT_EQ(geometry.cylinders, 1u);
    EXPECT_EQ(geometry.heads, 16u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);

    memory->setIdentify(980, 15, 17);
    geometry = Disk::create(memory, str("SCSI000"))->geometry();
    EXPECT_EQ(geometry.cylinders, 0u);
    EXPECT_EQ(geometry.heads, 0u);
    EXPECT_EQ(geometry.sectorsPerTrack, 0u);
}

TEST_F(DiskModelTest, HostDescriptionIsReadUnderTheHostOnly)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    memory->setDescription(7, volumeDescription("4", "1 3  5 x", "DATA"));
    memory->setDescription(4, "device name");

    Ref<Disk> own = Disk::create(memory, str("IDE000"));
    EXPECT_FALSE(own->isHostVolume());
    EXPECT_EQ(own->hostExtentCount(), 0u);
    EXPECT_EQ(toStd(own->description7()), volumeDescription("4", "1 3  5 x", "DATA"));

    setHosted(true);
    Ref<Disk> volume = Disk::create(memory, str("W32_VOL_BD4"));
    EXPECT_TRUE(volume->isHostVolume());
    EXPECT_EQ(volume->hostDiskNumber(), 4u);
    EXPECT_EQ(volume->hostDescNumber1(), 10u);
    EXPECT_EQ(volume->hostDescNumber2(), 0x20u);
    EXPECT_EQ(volume->hostDescNumber3(), 3u);
    EXPECT_EQ(toStd(volume->hostDescText7()), "FAT32");
    EXPECT_EQ(toStd(volume->hostDescText8()), "DATA");
    EXPECT_EQ(toStd(volume->description7()), "first line");
    ASSERT_EQ(volume->hostExtentCount(), 4u);
    EXPECT_EQ(volume->hostExtentDisk(0), 1u);
    EXPECT_EQ(volume->hostExtentDisk(1), 3u);
    EXPECT_EQ(volume->hostExtentDisk(2), 5u);
    EXPECT_EQ(volume->hostExtentDisk(3), Disk::noNumber);
    EXPECT_EQ(volume->hostExtentDisk(4), Disk::noNumber);

    memory->setDescription(7, volumeDescription("D", "", "DATA"));
    Ref<Disk> unparsed = Disk::create(memory, str("W32_VOL_BD4"));
    EXPECT_EQ(unparsed->hostDiskNumber(), Disk::noNumber);
    EXPECT_EQ(unparsed->hostExtentCount(), 0u);
}

TEST_F(DiskModelTest, DisplayNameOfAHostVolumeShowsLabelAndLetter)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    memory->setDescription(4, "device name");
    memory->setDescription(7, volumeDescription("3", "0", "N/A"));
    EXPECT_EQ(toStd(Disk::create(memory, str("x"))->displayName()), "device name");

    setHosted(true);
    EXPECT_EQ(toStd(Disk::create(memory, str("x"))->displayName()), "[T340] (D:)");
    memory->setDescription(7, volumeDescription("3", "0", ""));
    EXPECT_EQ(toStd(Disk::create(memory, str("x"))->displayName()), "[T340] (D:)");
    memory->setDescription(7, volumeDescription("2", "0", "DATA"));
    Ref<Disk> volume = Disk::create(memory, str("x"));
    EXPECT_EQ(toStd(volume->displayName()), "DATA (C:)");
    EXPECT_EQ(toStd(volume->description4()), "DATA (C:)");

    // " - DYN" when the host disk of the first extent is dynamic.
    Ref<MemoryBlockDev> physical = MemoryBlockDev::create(100);
    physical->setDescription(7, "bus\nphysical\n\n\n0\n\n\n\n0\n0\n0");
    Ref<Disk> hostDisk = Disk::create(physical, str("W32_PHYS_BD0"));
    Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
    drives->ins(0, hostDisk);
    drives->ins(1, volume);
    DriveList::replace(drives);
    EXPECT_EQ(volume->firstHostDisk(), hostDisk);
    EXPECT_EQ(toStd(volume->displayName()), "DATA (C:)");
    hostDisk->setDynamic(true);
    EXPECT_EQ(toStd(volume->displayName()), "DATA (C:) - DYN");
    EXPECT_EQ(hostDisk->busType(), DiskBus::dynamicDisk);
    volume->setDynamic(true);
    EXPECT_EQ(volume->busType(), DiskBus::dynamicHostVolume);
    EXPECT_TRUE(volume->sameDevice(hostDisk));
    EXPECT_TRUE(hostDisk->sameDevice(volume));
}

TEST_F(DiskModelTest, SameDeviceComparesHostNumbersAndExtents)
{
    setHosted(true);
    auto drive = [](char const* description) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
        memory->setDescription(7, description);
        return Disk::create(memory, str("x"));
    };
    Ref<Disk> disk1 = drive("b\nphysical\n\n\n1\n\n\n\n0\n0\n0");
    Ref<Disk> disk2 = drive("b\nphysical\n\n\n2\n\n\n\n0\n0\n0");
    Ref<Disk> volumeOn2 = drive("b\nlogical\n\n2 7\n4\n\n\n\n0\n0\n0");
    Ref<Disk> otherVolumeOn2 = drive("b\nlogical\n\n2\n5\n\n\n\n0\n0\n0");
    EXPECT_TRUE(disk1->sameDevice(disk1));
    EXPECT_FALSE(disk1->sameDevice(disk2));
    EXPECT_TRUE(volumeOn2->sameDevice(disk2));
    EXPECT_TRUE(disk2->sameDevice(volumeOn2));
    EXPECT_FALSE(volumeOn2->sameDevice(disk1));
    EXPECT_FALSE(volumeOn2->sameDevice(otherVolumeOn2));
    EXPECT_FALSE(disk1->sameDevice(Ref<Disk>()));
}

TEST_F(DiskModelTest, EngineViewIgnoresTheDynamicFlag)
{
    Ref<Disk> disk = Disk::createEngineView(MemoryBlockDev::create(100), str("SCSI000"));
    disk->setDynamic(true);
    EXPECT_EQ(disk->busType(), DiskBus::scsi);
    Ref<Disk> app = Disk::create(MemoryBlockDev::create(100), str("SCSI000"));
    app->setDynamic(true);
    EXPECT_TRUE(app->isDynamic());
    EXPECT_EQ(app->busType(), DiskBus::dynamicDisk);
    app->setBusCode(DiskBus::usb);
    app->setDynamic(false);
    EXPECT_EQ(app->busType(), DiskBus::usb);
}

TEST_F(DiskModelTest, LockAndUpdateRequestsAreDeviceFlags)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    Ref<Disk> disk = Disk::create(memory, str("IDE000"));
    memory->setFlags(0x3);
    EXPECT_FALSE(disk->isLocked());
    disk->lock();
    disk->lock();
    EXPECT_TRUE(disk->isLocked());
    EXPECT_EQ(memory->flags(), 0x2000003u);
    disk->unlock();
    disk->unlock();
    EXPECT_EQ(memory->flags(), 0x3u);
    disk->requestDiskUpdate();
    disk->requestVolumeUpdate();
    EXPECT_EQ(memory->flagWrites(), (std::vector<uint32_t> { 0x3, 0x2000003, 0x3, 0x4000000, 0x8000000 }));
}

TEST_F(DiskModelTest, BlockDevFaceForwardsToTheDevice)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(100);
    memory->block(5)[0] = 0x5A;
    memory->setDescription(2, "two");
    Ref<Disk> disk = Disk::create(memory, str("IDE000"));
    uint8_t block[512] = {};
    EXPECT_EQ(disk->read(5, 1, block), 1u);
    EXPECT_EQ(block[0], 0x5A);
    block[1] = 0xA5;
    EXPECT_EQ(disk->write(6, 1, block), 1u);
    EXPECT_EQ(memory->block(6)[1], 0xA5);
    EXPECT_EQ(toStd(disk->description(2)), "two");
    EXPECT_EQ(disk->description(8), Ref<String>());
    EXPECT_EQ(disk->cacheSize(), 0x1234u);
    EXPECT_EQ(disk->spare(), 0u);
    EXPECT_EQ(disk->device(), Ref<BlockDev>(memory));

    Ref<PMem> shared = PMem::create(4096, false, 0);
    disk->attach(shared);
    EXPECT_EQ(memory->attached(), shared);
    EXPECT_EQ(disk->readShared(5, 2, 1024), 2u);
    EXPECT_EQ(shared->address(1024)[0], 0x5A);
}

TEST_F(DiskModelTest, PartitionsKeepTheirDriveUsableButFormNoCycle)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2000);
    putTable(*memory, 0, { rawEntry(0x83, 100, 500) });
    memory->block(101)[0] = 0x77;
    Ref<Disk> disk = Disk::create(memory, str("IDE000"));
    WeakRef<Disk> watch(disk);
    Ref<Partition> partition = disk->partition(0);
    disk.release();
    EXPECT_FALSE(watch.isAlive());
    uint8_t block[512] = {};
    EXPECT_EQ(partition->read(1, 1, block), 1u);
    EXPECT_EQ(block[0], 0x77);
    EXPECT_TRUE(partition->driveName()->equals("IDE000"));
}
