// The boot tests' copy helper, run over two drives of the drive list on the test
// kernel: a copy that a small target cut short must fail its checks.

#include "copyengine/sectorcopy/tests/support/ListedDriveCopy.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

TEST(ListedDriveCopyTest, PassesOnlyWhenTheTargetTookEveryBlock)
{
    FakeKernel& kernel = FakeKernel::start();
    ScratchDir dir;
    ASSERT_TRUE(writePatternImage(dir.path("source.img"), 1000));
    struct Case {
        uint32_t targetBlocks;
        int failedChecks;
        char const* line;
    } const cases[] = {
        { 1000, 0, "listed blocks=1000 read-errors=0 write-errors=0 verify-errors=0 not-copied=0" },
        { 1200, 0, "listed blocks=1000 read-errors=0 write-errors=0 verify-errors=0 not-copied=0" },
        { 800, 1, "listed blocks=800 read-errors=0 write-errors=0 verify-errors=0 not-copied=200" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.targetBlocks);
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), c.targetBlocks, 0x5A));
        Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
        drives->ins(
            0, Disk::create(Ref<BlockDev>(ImageFileBlockDev::open(dir.path("source.img"))), String::create("SOURCE")));
        drives->ins(
            1, Disk::create(Ref<BlockDev>(ImageFileBlockDev::open(dir.path("target.img"))), String::create("TARGET")));
        DriveList::replace(drives);
        size_t const before = kernel.debugText().size();

        IntegrationCheck checks("listed");
        ListedDriveCopy::run(checks, "listed ", String::create("SOURCE"), String::create("TARGET"));
        int const exitCode = checks.finish();
        std::string const text = kernel.debugText().substr(before);
        EXPECT_EQ(exitCode, c.failedChecks ? 1 : 0) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("passed, " + std::to_string(c.failedChecks) + " failed"), std::string::npos) << text;
        DriveList::replace(Ref<TList<Ref<Disk>>>());
    }
}

}
