// A drive copied from an AHCI disk onto an IDE disk through the system's own
// drivers, as the application runs the copy: on a pc machine a read-only AHCI
// disk holds a partition table and a FAT16 volume with files, and a larger IDE
// disk is empty. copybench.exe starts the disk services with the application's
// drive scan and runs the copy that the copy set-up plans from the wizard's
// options from AHCI000 onto IDE000. After the sector copy the target holds the
// source's bytes (cmp) and table (sfdisk); after the used-area copy that takes
// the enlargement offered for the larger target, the target's volume grew, is
// clean (fsck.fat) and holds the files (mcopy). The source image never changes.
#include "app/tests/integration/BootCopyFixture.h"

#include <gtest/gtest.h>
#include <string>

using namespace BootCopyFixture;

namespace {

class AhciCopyBoot : public BootCopy {
protected:
    AhciCopyBoot()
        : BootCopy("ahci-copy")
    {
    }

    std::string copyOntoIde(std::string const& name)
    {
        return copy({ name, "AHCI000", "IDE000",
                      "[ide]\nprimary.master = " + target() + "\n\n[ahci 4]\nport0 = " + source()
                          + "\nport0.readonly = yes\n" });
    }
};

}

TEST_F(AhciCopyBoot, SectorCopyGivesTheTargetTheSourcesBytes)
{
    expectSectorCopy(copyOntoIde("sectorcopy"));
}

TEST_F(AhciCopyBoot, UsedAreaCopyGrowsTheVolumeOnTheTarget)
{
    std::string const answer = copyOntoIde("keenmove-grow");
    EXPECT_EQ(MachineBoot::answerCounts(answer, "keenmove-grow").find("keenmove-grow blocks "), 0u) << answer;
    EXPECT_NE(answer.find(" read-errors 0 write-errors 0 "), std::string::npos) << answer;
    for (std::string const& fault : FatCopyFixture::checkGrownTarget(target(), work()))
        ADD_FAILURE() << fault << "\n" << answer;
    expectSourceUnchanged();
}
