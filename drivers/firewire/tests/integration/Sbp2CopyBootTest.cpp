// Drives copied between an SBP-2 disk and an AHCI disk through the system's own
// drivers, as the application runs the copy: on a pc machine the host's OHCI
// model has one remote node whose SBP-2 unit holds one disk, and an AHCI port
// holds the other. The read-only source has a partition table and a FAT16
// volume with files, the larger target is empty. copybench.exe starts the disk
// services with the application's drive scan and runs the sector copy from
// FW0BD0 onto AHCI000, or back the other way. The target then holds the
// source's bytes (cmp) and table (sfdisk); the source image never changes.
#include "app/tests/integration/BootCopyFixture.h"

#include <gtest/gtest.h>
#include <string>

using namespace BootCopyFixture;

namespace {

constexpr char const serviceLog[] = "fw.0.log";
constexpr char const sbp2Drive[] = "FW0BD0";
constexpr char const ahciDrive[] = "AHCI000";

// Which disk the source is.
enum class Direction { fromSbp2, toSbp2 };

class Sbp2CopyBoot : public BootCopy {
protected:
    Sbp2CopyBoot()
        : BootCopy("sbp2-copy")
    {
    }

    // The sector copy's line, the target's bytes and table, the untouched source.
    void checkSectorCopy(Direction direction)
    {
        bool const fromSbp2 = direction == Direction::fromSbp2;
        // The source is read only.
        std::string const ahciDisk = "[ahci 4]\nport0 = " + (fromSbp2 ? target() : source()) + "\n"
            + (fromSbp2 ? "" : "port0.readonly = yes\n");
        std::string const sbp2Disk = "[ohci1394 6]\nsbp2 = " + (fromSbp2 ? source() : target()) + "\n"
            + (fromSbp2 ? "sbp2.readonly = yes\n" : "");
        CopyExtras extras;
        extras.serviceLog = serviceLog;
        expectSectorCopy(copy({ "sectorcopy", fromSbp2 ? sbp2Drive : ahciDrive, fromSbp2 ? ahciDrive : sbp2Drive,
                                ahciDisk + "\n" + sbp2Disk },
                              extras));
    }
};

}

TEST_F(Sbp2CopyBoot, SectorCopyGivesTheAhciTargetTheSbp2SourcesBytes)
{
    checkSectorCopy(Direction::fromSbp2);
}

TEST_F(Sbp2CopyBoot, SectorCopyWritesTheAhciSourcesBytesOntoTheSbp2Target)
{
    checkSectorCopy(Direction::toSbp2);
}
