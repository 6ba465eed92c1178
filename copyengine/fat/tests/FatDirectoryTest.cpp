/*
 * Runs files and directories of FAT volumes through their public calls and checks the raw 32-byte
 * entries, the free cluster count, the log and the image file. A test opens an image as a
 * FATVolume, reaches items by path through the volume or by name through a directory, and reads
 * entries back by index. References decide when things happen: releasing a file closes it and
 * brings its entry up to date, and tests that compare or check an image let the volume go out of
 * scope first. FailingDirectory replaces the disk by an array where a failed write is needed.
 */
#include "copyengine/fat/tests/support/FatFilesTestSupport.h"

#include "copyengine/fat/FatChainDirectory.h"
#include "copyengine/fat/FatEntryInfo.h"

#include <cstring>

using namespace fatfiles;

namespace {

// The string keeps zero bytes, since it is built with a length. A failed read is reported with its
// index but does not stop the test.
std::string entryBytes(FATDirBase& directory, uint32_t index)
{
    uint8_t entry[FatNames::entryBytes] = {};
    EXPECT_TRUE(directory.readEntry(index, entry)) << index;
    return std::string(reinterpret_cast<char*>(entry), sizeof entry);
}

// entryInfo counts items, not raw entries, so the loop ends at the first number without an item
// even if more entries are in use.
std::vector<std::string> listing(FATDirBase& directory)
{
    std::vector<std::string> names;
    FatEntryInfo info;
    for (uint32_t n = 0; directory.entryInfo(n, &info); ++n)
        names.push_back(str(info.name));
    return names;
}

class FatDirectoryTest : public FatFilesTest {};

// A directory of 16 entries in memory whose writes of name entries to one index
// fail; claiming and deleting entries there still works.
class FailingDirectory final : public FATDirBase {
public:
    FailingDirectory(Ref<FATVolume> const& volume, uint32_t failingIndex)
        : FATDirBase(volume)
        , m_failingIndex(failingIndex)
    {
    }

    bool writeEntry(uint32_t index, uint8_t const* entry) override
    {
        if (index >= 16)
            return false;
        // A claim is a first byte of 0x01 with attribute 0. The attribute has to be tested too,
        // because a long-name entry with sequence number 1 also starts with 0x01 but has attribute
        // 0x0F, and that write must fail.
        bool const claimOrDeletion = (entry[0] == 0x01 || entry[0] == FatNames::deletedMarker) && entry[11] == 0;
        if (index == m_failingIndex && !claimOrDeletion)
            return false;
        std::memcpy(m_entries[index], entry, FatNames::entryBytes);
        return true;
    }
    bool readEntry(uint32_t index, uint8_t* entry) override
    {
        if (index >= 16)
            return false;
        std::memcpy(entry, m_entries[index], FatNames::entryBytes);
        return true;
    }
    // Cluster 0 and isRoot together present this as a fixed root directory, which lies outside the
    // clusters.
    uint32_t firstCluster() override { return 0; }
    bool isRoot() override { return true; }

    uint8_t firstByte(uint32_t index) const { return m_entries[index][0]; }

private:
    uint32_t m_failingIndex;
    // Zeroed entries read as the end of the directory, so the array starts out empty.
    uint8_t m_entries[16][FatNames::entryBytes] = {};
};

}

TEST_F(FatDirectoryTest, ANewItemGetsLongNameEntriesBeforeItsNumberedShortEntry)
{
    Ref<FATVolume> volume = open(makeFat(16));
    Ref<FATDirBase> root = volume->rootDirectory();
    ASSERT_TRUE(root);
    Ref<FatDirEntry> item = root->create(text("Backup of drive 1.img"), false);
    ASSERT_TRUE(item);
    // The name has 21 characters and a long-name entry holds 13, so it needs two entries, with the
    // short one after them at index 2.
    EXPECT_EQ(item->firstIndex(), 0u);
    EXPECT_EQ(item->shortIndex(), 2u);

    std::string const shortEntry = entryBytes(*root, 2);
    EXPECT_EQ(shortEntry.substr(0, 11), "BACKUP~1IMG");
    EXPECT_EQ(uint8_t(shortEntry[11]), 0x00);
    // The checksum of the 11 short-name bytes is repeated in the long-name entries and ties them
    // to this short entry.
    uint8_t const sum = FatNames::checksum(reinterpret_cast<uint8_t const*>(shortEntry.data()));
    // The parts are stored last first: index 0 has sequence number 2 with the last-part flag 0x40,
    // giving 0x42, and index 1 has number 1.
    for (auto [index, sequence] : { std::pair<uint32_t, uint8_t> { 0, 0x42 }, { 1, 0x01 } }) {
        std::string const entry = entryBytes(*root, index);
        EXPECT_EQ(uint8_t(entry[0]), sequence);
        EXPECT_EQ(uint8_t(entry[11]), 0x0F);
        EXPECT_EQ(uint8_t(entry[13]), sum);
    }
    // Dates and times from the volume's clock.
    auto le16 = [&](size_t at) { return uint16_t(uint8_t(shortEntry[at]) | uint8_t(shortEntry[at + 1]) << 8); };
    EXPECT_EQ(le16(14), fixedTime);
    EXPECT_EQ(le16(16), fixedDate);
    EXPECT_EQ(le16(18), fixedDate);
    EXPECT_EQ(le16(22), fixedTime);
    EXPECT_EQ(le16(24), fixedDate);
    // A first byte of 0 marks the end of the directory right after the new item.
    EXPECT_EQ(entryBytes(*root, 3)[0], '\0');

    FatEntryInfo info;
    ASSERT_TRUE(root->entryInfo(0, &info));
    EXPECT_EQ(str(info.name), "Backup of drive 1.img");
    // The date sits from bit 32 up and the time from bit 8. The access stamp has a date but no
    // time.
    EXPECT_EQ(info.created, uint64_t(fixedDate) << 32 | uint64_t(fixedTime) << 8);
    EXPECT_EQ(info.accessed, uint64_t(fixedDate) << 32);
    // Three raw entries make one item, so item 1 does not exist.
    EXPECT_FALSE(root->entryInfo(1, &info));
}

TEST_F(FatDirectoryTest, ShortNamesAreMadeUniqueInTheirDirectory)
{
    Ref<FATVolume> volume = open(makeFat(12));
    Ref<FATDirBase> root = volume->rootDirectory();
    struct Case {
        char const* name;
        char const* shortName;
    };
    // create does not refuse a name that is already there; it makes just the short name unique, so
    // the second "data" becomes DATA~1. A name that has to be altered gets a number at once: "my
    // file" loses its space and becomes MYFILE~1.
    Case const cases[] = {
        { "data", "DATA       " },
        { "data", "DATA~1     " },
        { "my file.txt", "MYFILE~1TXT" },
        { "my file.txt", "MYFILE~2TXT" },
        { "A rather long name of more than thirty-two characters.image", "ARATHE~1IMA" },
        { "README.TXT", "README  TXT" },
    };
    for (Case const& c : cases) {
        Ref<FatDirEntry> item = root->create(text(c.name), false);
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(entryBytes(*root, item->shortIndex()).substr(0, 11), c.shortName) << c.name;
    }
    // Found by long or short name, in any letter case.
    for (char const* name :
         { "MY FILE.TXT", "myfile~2.txt", "a rather long name of more than thirty-two characters.IMAGE", "Readme.Txt" })
        EXPECT_TRUE(root->find(text(name))) << name;
    // The extension is part of the name, so the name without it finds nothing.
    EXPECT_FALSE(root->find(text("my file")));
}

TEST_F(FatDirectoryTest, OpeningAnOpenItemGivesTheSameObjectAndOtherDirectoriesOtherOnes)
{
    Ref<FATVolume> volume = open(makeFat(32));
    // openCreate makes the last part of a path, not the directories leading to it.
    Ref<FatFile> first = volume->openFile(text("a/data"), FileSystem::openCreate | FileSystem::openWrite);
    ASSERT_FALSE(first); // the directory a does not exist
    ASSERT_TRUE(volume->openDirectory(text("a"), FileSystem::openCreate));
    ASSERT_TRUE(volume->openDirectory(text("b"), FileSystem::openCreate));
    first = volume->openFile(text("a/data"), FileSystem::openCreate | FileSystem::openWrite);
    ASSERT_TRUE(first);
    EXPECT_EQ(volume->openFile(text("a/DATA"), 0), first);
    EXPECT_EQ(volume->openFile(text("A/data"), FileSystem::openWrite), first);
    Ref<FatFile> other = volume->openFile(text("b/data"), FileSystem::openCreate | FileSystem::openWrite);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    // A closed file is opened anew.
    FatFile* const old = first.get();
    first.release();
    Ref<FatFile> again = volume->openFile(text("a/data"), 0);
    ASSERT_TRUE(again);
    // The first object was writable, so being read-only shows that this is a new one. Comparing
    // addresses would prove nothing, since memory can be reused.
    EXPECT_TRUE(again->isReadOnly());
    (void)old;
}

TEST_F(FatDirectoryTest, WritingTenBytesToANewFileSetsItsEntryAtOnceAndClosingKeepsTheSize)
{
    Ref<FATVolume> volume = open(makeFat(16));
    uint64_t const freeBefore = volume->getFreeBlocks();
    Ref<FatFile> file = volume->openFile(text("ten.bin"), FileSystem::openCreate | FileSystem::openWrite);
    ASSERT_TRUE(file);
    // Holding the entry on its own lets the test read it after the file has been closed.
    Ref<FatDirEntry> entry = file->entry();
    EXPECT_EQ(entry->firstCluster(), 0u);
    EXPECT_EQ(file->write("0123456789", 10), 10u);
    EXPECT_NE(entry->firstCluster(), 0u);
    EXPECT_EQ(entry->size(), 10u);
    // The FAT16 root directory has a fixed area, so the new entry costs no cluster and the ten
    // bytes take one.
    EXPECT_EQ(volume->getFreeBlocks(), freeBefore - 1);
    EXPECT_EQ(file->write("abc", 3), 3u);
    EXPECT_EQ(entry->size(), 10u); // the rest waits for the close
    file.release();
    EXPECT_EQ(entry->size(), 13u);
    Ref<FatFile> reopened = volume->openFile(text("ten.bin"), 0);
    EXPECT_EQ(readAll(*reopened), "0123456789abc");
}

TEST_F(FatDirectoryTest, SeekStaysWithinTheFile)
{
    Ref<FATVolume> volume = open(makeFat(12));
    Ref<FatFile> file = volume->openFile(text("s"), FileSystem::openCreate | FileSystem::openWrite);
    ASSERT_TRUE(writeAll(*file, std::string(100, 'x')));
    struct Case {
        uint32_t from;
        int64_t offset;
        bool relative;
        uint64_t expected;
    };
    // Relative moves are clamped to the range 0 to 100: 50 + 80 gives 100 and 50 - 80 gives 0. An
    // absolute position past the end is clamped as well, but a negative one is ignored and leaves
    // 50. INT64_MIN covers an offset that cannot be negated without overflow.
    Case const cases[] = {
        { 50, 10, true, 60 },    { 50, 80, true, 100 }, { 50, 0, true, 50 },
        { 50, -20, true, 30 },   { 50, -80, true, 0 },  { 50, 70, false, 70 },
        { 50, 500, false, 100 }, { 50, -1, false, 50 }, { 50, INT64_MIN, true, 0 },
    };
    for (Case const& c : cases) {
        file->seek(c.from, false);
        file->seek(c.offset, c.relative);
        EXPECT_EQ(file->tell(), c.expected) << c.offset << " " << c.relative;
    }
}

TEST_F(FatDirectoryTest, AttributesByNameSystemSetsReadOnlyToo)
{
    Ref<FATVolume> volume = open(makeFat(12));
    Ref<FatFile> file = volume->openFile(text("desktop.ini"), FileSystem::openCreate | FileSystem::openWrite);
    ASSERT_TRUE(file);
    Ref<FATDirBase> root = volume->rootDirectory();
    auto attribute = [&] { return uint8_t(entryBytes(*root, file->entry()->shortIndex())[11]); };
    // Attribute names are case-sensitive, so "System" changes nothing.
    file->setAttribute(text("System"), text("true"));
    EXPECT_EQ(attribute(), 0x00);
    file->setAttribute(text("system"), text("true"));
    // System is 0x04 and brings read-only, 0x01, with it; hidden then adds 0x02 for 0x07.
    EXPECT_EQ(attribute(), 0x05);
    file->setAttribute(text("hidden"), text("true"));
    EXPECT_EQ(attribute(), 0x07);
    // "yes" does not count as true, so it clears the read-only bit: 0x07 becomes 0x06.
    file->setAttribute(text("readonly"), text("yes"));
    EXPECT_EQ(attribute(), 0x06);
    file->setAttribute(text("system"), text("false"));
    EXPECT_EQ(attribute(), 0x02);
}

TEST_F(FatDirectoryTest, FreeEntryOnlyLogs)
{
    Log::instance()->setLevel(LogLevel::Warning);
    Ref<FATVolume> volume = open(makeFat(12));
    Ref<FATDirBase> root = volume->rootDirectory();
    ASSERT_TRUE(root->create(text("keep"), false));
    std::string const before = entryBytes(*root, 1);
    root->freeEntry(1);
    EXPECT_EQ(entryBytes(*root, 1), before);
    EXPECT_NE(logText().find("WARNING] FATDirBase::freeEntry not implemented!"), std::string::npos);
}

TEST_F(FatDirectoryTest, NamesThatAreNotLegalReachNothingAndWriteNothing)
{
    std::string const image = makeFat(16);
    {
        Ref<FATVolume> volume = open(image);
        ASSERT_TRUE(volume->openDirectory(text("dir"), FileSystem::openCreate));
        ASSERT_TRUE(volume->openFile(text("dir/inner"), FileSystem::openCreate | FileSystem::openWrite));
    }
    // The volume has been closed by now, so the file holds all that it wrote.
    std::string const before = fattest::readFile(image);
    {
        Ref<FATVolume> volume = open(image);
        // Both flags are set so that a name slipping through the check would create something and
        // change the image.
        uint32_t const flags = FileSystem::openCreate | FileSystem::openWrite;
        for (char const* path : { "", "/abs", "dir/", "dir//inner", ".", "..", "dir/..", "dir/../dir/inner",
                                  "dir/./inner", "a:b", "what?", "dir\\inner", "trailing.", "trailing " }) {
            EXPECT_FALSE(volume->openFile(text(path), flags)) << path;
            EXPECT_FALSE(volume->openDirectory(text(path), flags)) << path;
        }
        // 256 characters are one more than a long name may have.
        EXPECT_FALSE(volume->openFile(text(std::string(256, 'n')), flags));
        // The directory checks names itself, so calls that bypass the path lookup are covered too.
        EXPECT_FALSE(volume->rootDirectory()->create(text(".."), true));
        EXPECT_FALSE(volume->rootDirectory()->find(text("..")));
        // The kinds do not mix: a directory is no file, a file no directory.
        EXPECT_FALSE(volume->openFile(text("dir"), flags));
        EXPECT_FALSE(volume->openDirectory(text("dir/inner"), flags));
        EXPECT_FALSE(volume->openFile(text("dir/inner/x"), flags));
    }
    EXPECT_EQ(fattest::readFile(image), before);
    EXPECT_NE(logText().find("Illegal file name: ..\r\n"), std::string::npos) << logText();
}

TEST_F(FatDirectoryTest, ReadOnlyFilesNeitherGrowNorShrinkUntilOpenedForWriting)
{
    Ref<FATVolume> volume = open(makeFat(12));
    {
        Ref<FatFile> file = volume->openFile(text("f"), FileSystem::openCreate | FileSystem::openWrite);
        ASSERT_TRUE(writeAll(*file, "content"));
    }
    Ref<FatFile> reader = volume->openFile(text("f"), 0);
    // The writer above is closed, so this object was opened without write access; write returns 0
    // and truncate leaves the seven bytes alone.
    EXPECT_EQ(reader->write("x", 1), 0u);
    reader->seek(0, false);
    reader->truncate();
    EXPECT_EQ(reader->getSize(), 7u);
    EXPECT_EQ(readAll(*reader), "content");
    // Opening it for writing while it is open makes the one object writable.
    ASSERT_EQ(volume->openFile(text("f"), FileSystem::openWrite), reader);
    reader->seek(3, false);
    reader->truncate();
    EXPECT_EQ(readAll(*reader), "con");
}

TEST_F(FatDirectoryTest, FilesOfAVolumeThatIsGoneDoNothing)
{
    Ref<FATVolume> volume = open(makeFat(12));
    Ref<FatFile> file = volume->openFile(text("f"), FileSystem::openCreate | FileSystem::openWrite);
    Ref<FATDirBase> root = volume->rootDirectory();
    ASSERT_TRUE(writeAll(*file, "abc"));
    // Files and directories do not keep their volume alive. After this release their calls report
    // nothing read, nothing written, size 0 or failure, although both objects still exist.
    volume.release();
    char buffer[4];
    file->seek(0, false);
    EXPECT_EQ(file->read(buffer, 3), 0u);
    EXPECT_EQ(file->write("x", 1), 0u);
    EXPECT_EQ(file->getSize(), 0u);
    EXPECT_EQ(root->allocEntries(1), -1);
    EXPECT_FALSE(root->find(text("f")));
    uint8_t entry[32];
    EXPECT_FALSE(root->readEntry(0, entry));
}

TEST_F(FatDirectoryTest, AFullFixedRootDirectoryRefusesNewItemsWithoutDamage)
{
    std::string const image = scratch.path("small-root.img");
    // 16 root entries of 32 bytes fill a single sector, and a FAT12 root directory cannot grow by
    // further clusters.
    ASSERT_TRUE(fattest::makeImage(image, 4096, "-F 12 -s 1 -r 16"));
    {
        Ref<FATVolume> volume = open(image);
        Ref<FATDirBase> root = volume->rootDirectory();
        // Each item takes two entries: 8 fit into 16.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(volume->openFile(text("file" + std::to_string(i) + ".txt"), FileSystem::openCreate)) << i;
        EXPECT_FALSE(volume->openFile(text("one too many.txt"), FileSystem::openCreate));
        EXPECT_FALSE(volume->openDirectory(text("dir"), FileSystem::openCreate));
        // Not even one entry is left, so the refusals above are not just a lack of enough
        // neighbouring entries.
        EXPECT_EQ(root->allocEntries(1), -1);
        EXPECT_EQ(listing(*root).size(), 8u);
    }
    fattest::FsckReport const report = fattest::fsck(image);
    EXPECT_TRUE(report.clean) << report.output;
}

TEST_F(FatDirectoryTest, BrokenLongNameSetsLeaveTheShortNameAndTheItemsAfterThem)
{
    Log::instance()->setLevel(LogLevel::Warning);
    Ref<FATVolume> volume = open(makeFat(16));
    Ref<FATDirBase> root = volume->rootDirectory();
    ASSERT_TRUE(root->create(text("first long name.txt"), false)); // entries 0-2
    ASSERT_TRUE(root->create(text("second long name.txt"), false)); // entries 3-5
    ASSERT_TRUE(root->create(text("third.txt"), false)); // entries 6-7
    uint8_t entry[32];

    // A wrong checksum in the first set, a wrong order in the second.
    ASSERT_TRUE(root->readEntry(1, entry));
    // Entry 1 no longer matches the checksum of its short entry, so the long name is dropped and
    // the short one is listed.
    entry[13] ^= 0xFF;
    ASSERT_TRUE(root->writeEntry(1, entry));
    ASSERT_TRUE(root->readEntry(3, entry));
    // 0x43 announces three parts, but part 1 follows directly and part 2 is absent.
    entry[0] = 0x43;
    ASSERT_TRUE(root->writeEntry(3, entry));

    EXPECT_EQ(listing(*root), (std::vector<std::string> { "FIRSTL~1.TXT", "SECOND~1.TXT", "third.txt" }));
    EXPECT_FALSE(root->find(text("first long name.txt")));
    EXPECT_FALSE(root->find(text("long name.txt")));
    EXPECT_TRUE(root->find(text("FIRSTL~1.TXT")));
    EXPECT_TRUE(root->find(text("third.txt")));
    EXPECT_NE(logText().find("Broken long name entries at index 0"), std::string::npos) << logText();

    // A set whose short entry is gone: its entries are skipped, the rest is found.
    ASSERT_TRUE(root->readEntry(7, entry));
    // 0xE5 deletes the short entry at 7 and leaves its long-name entry at 6 without an owner. That
    // entry is not reused: the new item needs two entries and takes 7 and 8.
    entry[0] = 0xE5;
    ASSERT_TRUE(root->writeEntry(7, entry));
    EXPECT_FALSE(root->find(text("third.txt")));
    Ref<FatDirEntry> made = root->create(text("fourth.txt"), false);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->firstIndex(), 7u); // reuses the deleted entry and the end after it
    EXPECT_TRUE(root->find(text("fourth.txt")));
}

TEST_F(FatDirectoryTest, ALoopingChainIsRefusedAndNothingIsWritten)
{
    std::string const image = makeFat(16);
    uint32_t cluster = 0;
    {
        Ref<FATVolume> volume = open(image);
        Ref<FatFile> file = volume->openFile(text("looped"), FileSystem::openCreate | FileSystem::openWrite);
        // Three clusters of 512 bytes. The link below relies on them being consecutive, as they
        // are on a fresh volume.
        ASSERT_TRUE(writeAll(*file, pattern(3 * 512, 1)));
        cluster = file->firstCluster();
        // The file is closed before its chain is bent, so that its own last writes come first.
        file.release();
        // The third cluster links back to the first.
        ASSERT_TRUE(volume->setEntry(cluster + 2, cluster));
    }
    std::string const before = fattest::readFile(image);
    {
        Ref<FATVolume> volume = open(image);
        // The chain is checked on opening, for reading as well as for writing, so no read can run
        // round the loop.
        EXPECT_FALSE(volume->openFile(text("looped"), FileSystem::openWrite));
        EXPECT_FALSE(volume->openFile(text("looped"), 0));
    }
    EXPECT_EQ(fattest::readFile(image), before);
    EXPECT_NE(logText().find("Chain too long / cycle detected"), std::string::npos) << logText();
    EXPECT_NE(logText().find("Broken cluster chain from cluster"), std::string::npos) << logText();
}

TEST_F(FatDirectoryTest, TruncateGivesTheClustersAfterThePositionBack)
{
    std::string const image = makeFat(32);
    {
        Ref<FATVolume> volume = open(image);
        uint64_t const freeBefore = volume->getFreeBlocks();
        Ref<FatFile> file = volume->openFile(text("big"), FileSystem::openCreate | FileSystem::openWrite);
        std::string const bytes = pattern(10 * 512 + 7, 2);
        ASSERT_TRUE(writeAll(*file, bytes));
        // 10 * 512 + 7 bytes need 11 clusters.
        EXPECT_EQ(volume->getFreeBlocks(), freeBefore - 11);
        // Position 1537 lies one byte into the fourth cluster, so that cluster stays and seven are
        // freed.
        file->seek(3 * 512 + 1, false);
        file->truncate();
        EXPECT_EQ(volume->getFreeBlocks(), freeBefore - 4);
        EXPECT_EQ(readAll(*file), bytes.substr(0, 3 * 512 + 1));
        file->seek(0, false);
        file->truncate();
        // An empty file has no chain. Cluster 0 must stand in both the file and its entry, or the
        // entry would point at freed clusters.
        EXPECT_EQ(file->firstCluster(), 0u);
        EXPECT_EQ(file->entry()->firstCluster(), 0u);
        EXPECT_EQ(volume->getFreeBlocks(), freeBefore);
        // Writing again shows that an emptied file can start a new chain; fsck then checks that no
        // cluster was lost on the way.
        ASSERT_TRUE(writeAll(*file, "again"));
    }
    fattest::FsckReport const report = fattest::fsck(image);
    EXPECT_TRUE(report.clean) << report.output;
}

TEST_F(FatDirectoryTest, AWriteBeyondTheFreeSpaceWritesNothing)
{
    std::string const image = makeFat(12);
    Ref<FATVolume> volume = open(image);
    Ref<FatFile> file = volume->openFile(text("huge"), FileSystem::openCreate | FileSystem::openWrite);
    uint64_t const freeBytes = volume->getFreeBlocks() * 512;
    // One cluster more than there is room for. The write is refused as a whole instead of storing
    // the part that fits.
    std::string const bytes(size_t(freeBytes + 512), 'z');
    EXPECT_EQ(file->write(bytes.data(), uint32_t(bytes.size())), 0u);
    EXPECT_EQ(file->getSize(), 0u);
    EXPECT_EQ(volume->getFreeBlocks() * 512, freeBytes);
    // Exactly the free space still fits, which shows that the refused write kept no cluster.
    EXPECT_EQ(file->write(bytes.data(), uint32_t(freeBytes)), uint32_t(freeBytes));
    EXPECT_EQ(volume->getFreeBlocks(), 0u);
}

TEST_F(FatDirectoryTest, AShortEntryThatCannotBeWrittenGivesBackEveryClaimedEntry)
{
    Log::instance()->setLevel(LogLevel::Warning);
    Ref<FATVolume> volume = open(makeFat(16));
    // "a long name.txt" takes two long-name entries (0, 1) and its short entry (2).
    Ref<FailingDirectory> directory(new FailingDirectory(volume, 2));
    EXPECT_FALSE(directory->create(text("a long name.txt"), false));
    EXPECT_NE(logText().find("[0 WARNING] Couldn't create base entry\r\n"), std::string::npos) << logText();
    for (uint32_t index = 0; index < 3; ++index)
        EXPECT_EQ(directory->firstByte(index), FatNames::deletedMarker) << index;
    // The entry after the claimed ones still marks the end, so the clean-up did not reach past
    // them.
    EXPECT_EQ(directory->firstByte(3), 0);
    EXPECT_TRUE(listing(*directory).empty());
}

TEST_F(FatDirectoryTest, ALongNameEntryThatCannotBeWrittenLeavesTheOthersWritten)
{
    Log::instance()->setLevel(LogLevel::Warning);
    Ref<FATVolume> volume = open(makeFat(16));
    // Entry 1 carries the first 13 characters.
    Ref<FailingDirectory> directory(new FailingDirectory(volume, 1));
    // An item lives by its short entry, so losing part of the long name gives a warning and not a
    // failure.
    Ref<FatDirEntry> item = directory->create(text("a long name.txt"), false);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortIndex(), 2u);
    EXPECT_NE(logText().find("[0 WARNING] Couldn't add long name entry\r\n"), std::string::npos) << logText();
    // The last part of the name, number 2 with the flag 0x40, is written even though part 1 is
    // not.
    EXPECT_EQ(directory->firstByte(0), 0x42);
    EXPECT_EQ(entryBytes(*directory, 2).substr(0, 11), "ALONGN~1TXT");
}
