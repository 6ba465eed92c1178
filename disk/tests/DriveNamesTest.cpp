// The names of device nodes and disks that the driver services use and the drive
// scan looks for.

#include "platform/drivenames/DriveNames.h"
#include "disk/tests/support/DiskTestEnvironment.h"

#include <set>
#include <string>
#include <vector>

namespace {
using DriveNamesTest = DiskTest;
}

// Pins down the exact names that DriveNames builds and the order in which the scan goes through
// them. Numbers appear as uppercase hexadecimal digits without leading zeros, so node 16 ends in
// 10 and volume 25 in 19. The second test walks nativeScanName from 0 to nativeScanCount and
// checks that the groups join without gaps or repeats.
TEST_F(DriveNamesTest, EachNameFollowsItsBusesPattern)
{
    struct Case {
        Ref<String> name;
        char const* expected;
    } const cases[] = {
        { DriveNames::deviceNode(DriveNames::ideBus, 0), "IDE0" },
        { DriveNames::deviceNode(DriveNames::scsiBus, 10), "SCSIA" },
        { DriveNames::deviceNode(DriveNames::fireWireBus, 15), "FWF" },
        { DriveNames::deviceNode(DriveNames::ahciBus, 16), "AHCI10" },
        { DriveNames::deviceNode(DriveNames::uhciBus, 3), "USBUHCI3" },
        { DriveNames::ideDisk(0, 1, 1), "IDE011" },
        { DriveNames::ideDisk(12, 0, 1), "IDEC01" },
        { DriveNames::scsiDisk(0, 5, 0), "SCSI050" },
        { DriveNames::scsiDisk(1, 15, 0), "SCSI1F0" },
        { DriveNames::fireWireDisk(0, 1), "FW0BD1" },
        { DriveNames::fireWireDisk(3, 11), "FW3BDB" },
        { DriveNames::ahciDisk(0, 2, 0), "AHCI020" },
        { DriveNames::usbDisk(DriveNames::ehciBus, 0, 1, 2), "USBEHCI0BD12" },
        { DriveNames::usbDisk(DriveNames::ohciBus, 15, 14, 13), "USBOHCIFBDED" },
        { DriveNames::hostPhysicalDisk(0), "W32_PHYS_BD0" },
        { DriveNames::hostPhysicalDisk(255), "W32_PHYS_BDFF" },
        { DriveNames::hostVolume(25), "W32_VOL_BD19" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(toStd(c.name), c.expected);
}

TEST_F(DriveNamesTest, TheScanTriesEveryBusInItsOrder)
{
    uint32_t const count = DriveNames::nativeScanCount();
    // The groups are 16 * 2 * 2 IDE names, 16 * 16 SCSI, 4 * 16 FireWire, 8 * 8 AHCI and 16 * 16 *
    // 16 for each of three USB buses. The ASSERT guards the fixed indexes used below.
    ASSERT_EQ(count, 64u + 256u + 64u + 64u + 3u * 4096u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(toStd(DriveNames::nativeScanName(i)));
    EXPECT_EQ(toStd(DriveNames::nativeScanName(count)), "<empty>");
    // A set drops duplicates, so an equal size proves that no name is tried twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), count);

    // The first names, and each group's first and last, with the first number outermost.
    std::vector<std::string> const first(names.begin(), names.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string> { "IDE000", "IDE001", "IDE010", "IDE011", "IDE100" }));
    // The groups start at 0, 64, 320, 384 and 448. SCSI and AHCI names keep their last digit at 0,
    // so their second name already moves the middle digit.
    struct Boundary {
        uint32_t index;
        char const* name;
    } const boundaries[] = {
        { 63, "IDEF11" },
        { 64, "SCSI000" },
        { 65, "SCSI010" },
        { 64 + 255, "SCSIFF0" },
        { 320, "FW0BD0" },
        { 320 + 63, "FW3BDF" },
        { 384, "AHCI000" },
        { 385, "AHCI010" },
        { 384 + 63, "AHCI770" },
        { 448, "USBEHCI0BD00" },
        { 449, "USBEHCI0BD01" },
        { 448 + 4095, "USBEHCIFBDFF" },
        { 448 + 4096, "USBOHCI0BD00" },
        { 448 + 8192, "USBUHCI0BD00" },
        { 448 + 12287, "USBUHCIFBDFF" },
    };
    for (Boundary const& b : boundaries)
        EXPECT_EQ(names[b.index], b.name) << b.index;
}
