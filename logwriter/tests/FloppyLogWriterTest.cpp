// The floppy writer's calls in every state, over floppy images made by mkfs.fat
// and checked by fsck.fat and mtools.
#include "logwriter/FloppyLogWriter.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/Sfdisk.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr char const* name1 = "KORVX001LOG";

class FloppyLogWriterTest : public ::testing::Test {
protected:
    FloppyLogWriterTest() { FakeKernel::start(); }
    void TearDown() override { clearTestDevices(); }

    std::string floppy(std::string const& options = "")
    {
        std::string const image = files.path("floppy.img");
        std::remove(image.c_str());
        runCommand("mkfs.fat -C " + options + " " + quoted(image) + " 1440 >/dev/null 2>&1");
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        EXPECT_TRUE(device);
        registerTestDevice("/dev/floppy/0", Ref<BlockDev>(device));
        return image;
    }

    static std::string fileText(std::string const& path)
    {
        std::vector<uint8_t> const bytes = HostDeviceTest::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    static int fsck(std::string const& image)
    {
        int code = -1;
        runCommand("fsck.fat -n " + quoted(image) + " 2>&1", &code);
        return code;
    }

    ScratchDir files;
};

}

TEST_F(FloppyLogWriterTest, callsOutOfOrderFailWithTheirCodes)
{
    FloppyLogWriter writer;
    struct Case {
        char const* what;
        std::function<bool()> call;
        uint32_t code; // 0: not looked at
    };
    for (Case const& c : std::vector<Case> {
             { "find before open", [&] { return writer.logFloppyFindName(name1); }, FloppyLogWriter::notInitialised },
             { "create before open", [&] { return writer.logFloppyCreate(name1); }, FloppyLogWriter::notInitialised },
             { "put before open", [&] { return writer.logFloppyPutByte('x'); }, FloppyLogWriter::notOpenForWriting },
             { "close before open", [&] { return writer.logFloppyClose(); }, FloppyLogWriter::notOpenForWriting },
             { "open of no device", [&] { return writer.logFloppyOpen(String::create("/dev/floppy/0")); }, 0 },
             { "find without device", [&] { return writer.logFloppyFindName(name1); },
               FloppyLogWriter::notInitialised },
             { "create without device", [&] { return writer.logFloppyCreate(name1); }, FloppyLogWriter::alreadyOpen },
         }) {
        EXPECT_FALSE(c.call()) << c.what;
        if (c.code) {
            EXPECT_EQ(writer.logFloppyLastError(), c.code) << c.what;
        }
    }

    // A device without a FAT file system.
    std::string const image = files.path("blank.img");
    ASSERT_TRUE(::makeImage(image, uint64_t(2880)));
    registerTestDevice("/dev/floppy/0", Ref<BlockDev>(ImageFileBlockDev::open(image)));
    EXPECT_FALSE(writer.logFloppyOpen(String::create("/dev/floppy/0")));
    EXPECT_FALSE(writer.logFloppyCreate(name1));
    EXPECT_EQ(writer.logFloppyLastError(), FloppyLogWriter::noFileSystem);
}

TEST_F(FloppyLogWriterTest, aFileTakesItsBytesAndAFoundFileIsOnlyRead)
{
    std::string const image = floppy();
    FloppyLogWriter writer;
    ASSERT_TRUE(writer.logFloppyOpen(String::create("/dev/floppy/0")));
    EXPECT_FALSE(writer.logFloppyFindName(name1));
    EXPECT_EQ(writer.logFloppyLastError(), FloppyLogWriter::nameNotFound);
    ASSERT_TRUE(writer.logFloppyCreate(name1));
    // The new, empty file is on the floppy at once.
    EXPECT_EQ(runCommand("mdir -b -i " + quoted(image) + " ::"), "::/KORVX001.LOG\n");
    EXPECT_FALSE(writer.logFloppyCreate("KORVX002LOG"));
    EXPECT_EQ(writer.logFloppyLastError(), FloppyLogWriter::alreadyOpen);
    // Exactly one sector: the file holds one cluster.
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_TRUE(writer.logFloppyPutByte(uint8_t('a' + i % 26)));
    EXPECT_TRUE(writer.logFloppyClose());
    EXPECT_FALSE(writer.logFloppyClose());
    EXPECT_EQ(writer.logFloppyLastError(), FloppyLogWriter::notOpenForWriting);

    ASSERT_TRUE(writer.logFloppyFindName(name1));
    EXPECT_FALSE(writer.logFloppyPutByte('x'));
    EXPECT_EQ(writer.logFloppyLastError(), FloppyLogWriter::notOpenForWriting);
    EXPECT_TRUE(writer.logFloppyClose());
    writer.logFloppyFree();
    writer.logFloppyFree();

    EXPECT_EQ(fsck(image), 0);
    std::string expected;
    for (uint32_t i = 0; i < 512; ++i)
        expected += char('a' + i % 26);
    std::string const out = files.path("out");
    runCommand("mcopy -i " + quoted(image) + " ::KORVX001.LOG " + quoted(out));
    EXPECT_EQ(fileText(out), expected);
}

TEST_F(FloppyLogWriterTest, aFullRootDirectoryAndBadNamesRefuseTheFile)
{
    std::string const image = floppy("-r 16");
    std::string const small = files.path("small");
    std::ofstream(small) << "x";
    std::string copies;
    for (int i = 0; i < 16; ++i)
        copies += "mcopy -i " + quoted(image) + " " + quoted(small) + " ::F" + std::to_string(i) + ".TXT && ";
    ASSERT_EQ(runCommand(copies + "echo ok"), "ok\n");
    FloppyLogWriter writer;
    ASSERT_TRUE(writer.logFloppyOpen(String::create("/dev/floppy/0")));
    EXPECT_FALSE(writer.logFloppyCreate(name1));
    EXPECT_EQ(writer.logFloppyLastError(), FloppyLogWriter::rootDirectoryFull);
    for (char const* bad : { "korvx001log", "KORV*001LOG", "        LOG", "KORV X01LOG" })
        EXPECT_FALSE(FloppyLogWriter::dottedName(bad)) << bad;
    EXPECT_TRUE(FloppyLogWriter::dottedName("KORVX001LOG")->equals("KORVX001.LOG"));
    EXPECT_TRUE(FloppyLogWriter::dottedName("README     ")->equals("README"));
    writer.logFloppyFree();
    EXPECT_EQ(fsck(image), 0);
}
