#include "platform/oshostfs/W32FileSys.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostFiles.h"
#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace HostDeviceTest;

namespace {

Ref<String> str(std::string const& text)
{
    return String::create(text.c_str());
}

std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; string && i < string->length(); ++i)
        result += string->at(i);
    return result;
}

std::atomic<bool> hostFunctionsOffered { true };

class W32FileSysTest : public ::testing::Test {
protected:
    W32FileSysTest()
        : kernel(FakeKernel::start())
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = 0;
            if (block.sysArgs[0] == 0x20010 && hostFunctionsOffered)
                block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
        });
    }

    void SetUp() override
    {
        hostFunctionsOffered = true;
        captureLog();
        volume = scratch.path("volume");
        makeDirectory(volume);
        HostKernel::HostDeviceCatalog::instance().configure({}, { volume }, false);
        fs = W32FileSys::create();
        ASSERT_TRUE(fs);
    }

    void TearDown() override
    {
        fs.release();
        HostKernel::HostDeviceCatalog::instance().reset();
        EXPECT_EQ(HostKernel::openFileCount(), 0u);
        FakeKernel* fake = &kernel;
        kernel.answer(KernelCall::sysInfo, [fake](KernelCallBlock& block) { fake->defaultAnswer(block); });
    }

    FakeKernel& kernel;
    ScratchDirectory scratch;
    std::string volume;
    Ref<W32FileSys> fs;
};

}

// The steps the host image store takes to write a piece of an image file.
TEST_F(W32FileSysTest, AnImagePieceIsMadeWrittenAndReadBackAsTheStoreDoesIt)
{
    uint32_t root = fs->open(str("C:"), W32FileSys::directoryKind, 1);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(fs->createEntry(root, str("Korvane Images"), W32FileSys::directoryKind), 1u);
    fs->close(root);
    uint32_t images = fs->open(str("C:\\Korvane Images"), W32FileSys::directoryKind, 1);
    ASSERT_NE(images, 0u);
    EXPECT_EQ(fs->createEntry(images, str("disk.img"), W32FileSys::fileKind), 1u);
    EXPECT_EQ(fs->createEntry(images, str("disk.img"), W32FileSys::fileKind), 0u); // never over a file
    fs->close(images);

    uint32_t piece = fs->open(str("C:\\Korvane Images\\disk.img"), W32FileSys::fileKind, 1);
    ASSERT_NE(piece, 0u);
    EXPECT_TRUE(fs->setSize(piece, 0));
    std::vector<uint8_t> data(0x20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 1);
    EXPECT_EQ(fs->write(piece, 0, 0x20000, data.data()), 0x20000u);
    EXPECT_EQ(fs->write(piece, 0x30000, 4, "tail"), 4u); // a gap reads as zeros
    EXPECT_EQ(fs->size(piece), 0x30004u);
    // A file open for writing is this process's alone.
    EXPECT_EQ(fs->open(str("C:\\Korvane Images\\disk.img"), W32FileSys::fileKind, 1), 0u);
    fs->close(piece);
    fs->close(piece);

    std::vector<uint8_t> const onDisk = readFile(volume + "/Korvane Images/disk.img");
    ASSERT_EQ(onDisk.size(), 0x30004u);
    EXPECT_EQ(memcmp(onDisk.data(), data.data(), data.size()), 0);
    EXPECT_EQ(onDisk[0x2FFFF], 0);

    uint32_t reader = fs->open(str("C:\\Korvane Images\\disk.img"), W32FileSys::fileKind, 0);
    uint32_t second = fs->open(str("C:\\Korvane Images\\disk.img"), W32FileSys::fileKind, 0);
    ASSERT_NE(reader, 0u);
    EXPECT_NE(second, 0u);
    std::vector<uint8_t> back(0x100);
    EXPECT_EQ(fs->read(reader, 0x1FF80, 0x100, back.data()), 0x100u); // on into the gap, which holds zeros
    EXPECT_EQ(memcmp(back.data(), data.data() + 0x1FF80, 0x80), 0);
    EXPECT_EQ(back[0xFF], 0);
    EXPECT_EQ(fs->read(reader, 0x30000, 0x100, back.data()), 4u);
    EXPECT_EQ(memcmp(back.data(), "tail", 4), 0);
    EXPECT_EQ(fs->read(reader, 0x40000, 0x100, back.data()), 0u);
    EXPECT_EQ(fs->write(reader, 0, 1, "x"), 0u); // opened for reading
    fs->close(reader);
    fs->close(second);
}

TEST_F(W32FileSysTest, ListingsHoldTheImageDirectories)
{
    makeDirectory(volume + "/Korvane Images/b.img");
    makeDirectory(volume + "/Korvane Images/a.img");
    writeFile(volume + "/Korvane Images/desktop.ini", "[.ShellClassInfo]\n");
    uint32_t listing = fs->openListing(str("C:\\Korvane Images"), 1, 0);
    ASSERT_NE(listing, 0u);
    ASSERT_EQ(fs->listingCount(listing), 2u);
    EXPECT_EQ(text(fs->listingName(listing, 0)), "a.img");
    EXPECT_EQ(text(fs->listingName(listing, 1)), "b.img");
    EXPECT_FALSE(fs->listingName(listing, 2));
    EXPECT_TRUE(fs->listingIsDirectory(listing, 1));
    // A listing is no file, a file no listing.
    EXPECT_EQ(fs->size(listing), ~0ull);
    fs->close(listing);
    EXPECT_EQ(fs->listingCount(listing), 0u);

    listing = fs->openListing(str("C:\\Korvane Images"), 0, 1);
    ASSERT_EQ(fs->listingCount(listing), 1u);
    EXPECT_EQ(fs->listingSize(listing, 0), 18u);
    EXPECT_FALSE(fs->listingIsDirectory(listing, 0));
    fs->close(listing);
    EXPECT_EQ(fs->openListing(str("C:\\Nothing"), 1, 1), 0u);
}

TEST_F(W32FileSysTest, AttributesFreeSpaceAndPathsThatLeadNowhere)
{
    writeFile(volume + "/desktop.ini", "x");
    uint32_t file = fs->open(str("C:\\desktop.ini"), W32FileSys::fileKind, 1);
    EXPECT_TRUE(fs->setAttributes(file, 1, 0));
    struct stat status;
    stat((volume + "/desktop.ini").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    EXPECT_TRUE(fs->setAttributes(file, 0, 1));
    stat((volume + "/desktop.ini").c_str(), &status);
    EXPECT_NE(status.st_mode & 0200, 0u);
    fs->close(file);

    uint64_t total = 0, free = 0;
    EXPECT_TRUE(fs->freeSpace(str("C:\\"), &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_TRUE(fs->freeSpace(str("c:"), &total, nullptr));
    EXPECT_FALSE(fs->freeSpace(str("D:\\"), &total, &free));
    EXPECT_FALSE(fs->freeSpace(str(""), &total, &free));

    for (char const* path : { "C:\\..\\outside", "C:\\a\\..\\..\\b", "Q:\\x", "x", "" }) {
        EXPECT_EQ(fs->open(str(path), W32FileSys::fileKind, 1), 0u) << path;
        EXPECT_EQ(fs->open(str(path), W32FileSys::directoryKind, 1), 0u) << path;
    }
    EXPECT_EQ(fs->open(Ref<String>(), W32FileSys::fileKind, 0), 0u);
    EXPECT_EQ(fs->open(str("C:\\desktop.ini"), 3, 0), 0u);
    uint32_t root = fs->open(str("C:\\"), W32FileSys::directoryKind, 1);
    EXPECT_EQ(fs->createEntry(root, str("..\\escape"), W32FileSys::directoryKind), 0u);
    EXPECT_EQ(fs->createEntry(root, str(""), W32FileSys::fileKind), 0u);
    EXPECT_EQ(fs->read(root, 0, 1, &total), 0u); // a directory is no file
    fs->close(root);
    EXPECT_NE(stat(scratch.path("escape").c_str(), &status), 0);
    for (uint32_t bogus : { 0u, 99u, 0xFFFFFFFFu }) {
        EXPECT_EQ(fs->read(bogus, 0, 1, &total), 0u);
        EXPECT_EQ(fs->size(bogus), ~0ull);
        EXPECT_FALSE(fs->setAttributes(bogus, 1, 0));
        fs->close(bogus);
    }
}

TEST_F(W32FileSysTest, HandlesAreNumberedFromOneAndNumbersAreReused)
{
    writeFile(volume + "/a", "a");
    uint32_t first = fs->open(str("C:\\a"), W32FileSys::fileKind, 0);
    uint32_t second = fs->open(str("C:\\"), W32FileSys::directoryKind, 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    fs->close(first);
    EXPECT_EQ(fs->open(str("C:\\a"), W32FileSys::fileKind, 1), 1u);
    // Handles still open go with the object (TearDown checks the host's count).
}

TEST_F(W32FileSysTest, OffTheHostEverythingFails)
{
    hostFunctionsOffered = false;
    Ref<W32FileSys> offHost = W32FileSys::create();
    ASSERT_TRUE(offHost);
    EXPECT_EQ(offHost->open(str("C:\\"), W32FileSys::directoryKind, 0), 0u);
    EXPECT_EQ(offHost->openListing(str("C:\\"), 1, 1), 0u);
    uint64_t total = 0;
    EXPECT_FALSE(offHost->freeSpace(str("C:\\"), &total, &total));
}
