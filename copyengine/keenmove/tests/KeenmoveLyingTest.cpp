// A disk whose last file system lies about itself (its table or bitmap, a record,
// its size), copied by used areas onto a target of its size and, with growth,
// onto a larger one (the rows and what a copy must leave: LyingFileSystems.h; the
// image and restore of the same disks: copyengine_image_restore_test). No file
// that the source's own tools read is lost; a file system whose records cannot be
// read or that is larger than its entry is copied as on a target of its size, its
// entry kept, and the task says why; one larger than the disk is refused by the
// copy onto a disk of its size, which keeps every byte. The driver program exits
// with its own code for a growth it declined.

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "copyengine/keenmove/tests/support/LyingFileSystems.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

using kmtest::LyingCase;

class KeenmoveLyingTest : public ::testing::TestWithParam<LyingCase> {
protected:
    static void SetUpTestSuite()
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    fattest::ScratchDir scratch;
};

TEST_P(KeenmoveLyingTest, NoFileOfALyingFileSystemIsLost)
{
    LyingCase const& c = GetParam();
    kmtest::LyingSource source;
    ASSERT_NO_FATAL_FAILURE(kmtest::buildLyingSource(scratch, c, source));
    for (bool const resize : { false, true }) {
        SCOPED_TRACE(resize ? "grown" : "same size");
        uint32_t const sectors = resize ? source.grownSectors : source.disk.sectors;
        bool const grown = resize && c.declined == GrowthDeclined::none;
        bool const refused = c.pastSource && !resize;
        std::string const target = scratch.path("copy-target.img");
        ASSERT_TRUE(kmtest::zeroImage(target, sectors));
        kmtest::Options options;
        options.resize = resize;
        Ref<KeenmoveJob> job = kmtest::copyImage(source.disk.image, target, options);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->getErrorCode(), refused ? CopyError::FileSystemPastSource : 0u);
        EXPECT_EQ(job->getGrowthDeclined(), resize ? c.declined : GrowthDeclined::none);
        if (refused)
            EXPECT_EQ(kmtest::differingBlocks(target, source.zeros, { { 0, sectors - 1 } }), "") << "written";
        else
            kmtest::expectLyingCopy(scratch, source, target, sectors, grown);
        if (resize) {
            std::string const driven = scratch.path("driven.img");
            ASSERT_TRUE(kmtest::zeroImage(driven, sectors));
            HostProgram driver(KORVANE_KEENMOVE_DRIVER, { "--resize", source.disk.image, driven });
            ASSERT_TRUE(driver.wait(300));
            EXPECT_EQ(driver.status(), grown ? 0 : 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, KeenmoveLyingTest, ::testing::ValuesIn(kmtest::lyingCases()),
                         [](::testing::TestParamInfo<LyingCase> const& info) {
                             return kmtest::lyingCaseName(info.param);
                         });

}
