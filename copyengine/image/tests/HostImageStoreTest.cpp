// The host image store writes files in pieces on a host volume; ls, stat and cat
// see what it wrote.

#include "copyengine/image/W32ImageStore.h"

#include "copyengine/image/tests/support/HostVolumeTestSupport.h"
#include "copyengine/image/tests/support/StoreTestSupport.h"

using fatfiles::pattern;
using fatfiles::str;
using fatfiles::text;
using hostvolume::isFile;
using hostvolume::modeOf;

namespace {

class HostImageStoreTest : public hostvolume::HostVolumeTest {
protected:
    std::string cat(std::vector<std::string> const& paths)
    {
        std::string command = "cat";
        for (std::string const& path : paths)
            command += " " + fattest::quoted(hostPath(path));
        return fattest::run(command + " 2>/dev/null").output;
    }

    // The pieces of a file that exist, in order.
    std::vector<std::string> pieces(std::string const& path)
    {
        std::vector<std::string> found;
        for (uint32_t k = 0; isFile(hostPath(storetest::pieceName(path, k))); ++k)
            found.push_back(storetest::pieceName(path, k));
        return found;
    }
};

TEST_F(HostImageStoreTest, FilesAreSplitBelowTheLimitAndReadBackWhole)
{
    Ref<W32ImageStore> store = W32ImageStore::create(fs, hostvolume::driveC);
    ASSERT_TRUE(store);
    EXPECT_EQ(str(store->joinPath(store->prefix(), text("Korvane Images"))), "C:\\Korvane Images");
    EXPECT_EQ(str(store->joinPath(text("Korvane Images\\"), text("\\x.img"))), "Korvane Images\\x.img");
    using Case = storetest::SplitCase;
    Case const cases[] = {
        { "Korvane Images\\a.img\\small", 0x7FFFFFFF, 3000, 700, 1 },
        { "Korvane Images\\a.img\\split", 3000, 10000, 1000, 5 },
        { "Korvane Images\\b.img\\spread", 3000, 10000, 0x20000, 4 },
        { "Korvane Images\\b.img\\data", 0x20001, 0x40000, 0x20000, 2 },
    };
    uint32_t seed = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        std::string const bytes = pattern(c.length, seed++);
        Ref<OutFilterBase> out = store->createFile(text(c.path), c.limit, 0);
        ASSERT_TRUE(out);
        ASSERT_EQ(storetest::commitAll(*out, bytes, c.chunk), c.length);
        out->eof();
        out.release();
        EXPECT_TRUE(store->exists(text(c.path)));
        EXPECT_EQ(storetest::readAll(*store->openFile(text(c.path)), 333), bytes);

        std::string path = c.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::vector<std::string> const found = pieces(path);
        EXPECT_EQ(found.size(), c.expectedPieces);
        for (std::string const& piece : found)
            EXPECT_LT(std::stoull(fattest::run("stat -c %s " + fattest::quoted(hostPath(piece))).output), c.limit);
        EXPECT_EQ(cat(found), bytes);
    }
    EXPECT_EQ(fattest::run("ls " + fattest::quoted(hostPath("Korvane Images/a.img"))).output,
              "small\nsplit\nsplit.1\nsplit.2\nsplit.3\nsplit.4\n");
    EXPECT_GT(store->getFreeBlocks(), 0u);
    EXPECT_EQ(storetest::readAll(*store->openFile(text("Korvane Images\\none"))), "");
}

TEST_F(HostImageStoreTest, AMissingPieceEndsTheFileAndAnEmptyFileHasNone)
{
    Ref<W32ImageStore> store = W32ImageStore::create(fs, hostvolume::driveC);
    std::string const bytes = pattern(5000, 3);
    ASSERT_EQ(storetest::commitAll(*store->createFile(text("dir\\F"), 2000, 0), bytes, 1000), bytes.size());
    ASSERT_EQ(std::remove(hostPath("dir/F.1").c_str()), 0);
    EXPECT_EQ(storetest::readAll(*store->openFile(text("dir\\F"))), bytes.substr(0, 1000));

    Ref<OutFilterBase> empty = store->createFile(text("dir\\empty"), 2000, 0);
    ASSERT_TRUE(empty);
    empty->eof();
    EXPECT_FALSE(isFile(hostPath("dir/empty")));
}

TEST_F(HostImageStoreTest, ADirectoryThatCannotBeMadeRefusesTheFileWithAWarning)
{
    HostDeviceTest::writeFile(hostPath("blocker"), "a file");
    Ref<W32ImageStore> store = W32ImageStore::create(fs, hostvolume::driveC);
    EXPECT_FALSE(store->createFile(text("blocker\\x.img\\x.img"), 0x7FFFFFFF, 0));
    EXPECT_NE(logText().find("[0 WARNING] Couldn't create Korvane Images directory"), std::string::npos) << logText();
    EXPECT_FALSE(W32ImageStore::create(fs, 26));
}

TEST_F(HostImageStoreTest, AttributesChangeOnlyTheWriteBitsOfFiles)
{
    Ref<W32ImageStore> store = W32ImageStore::create(fs, hostvolume::driveC);
    ASSERT_EQ(storetest::commitAll(*store->createFile(text("Korvane Images\\x.img\\desktop.ini"), 0x7FFFFFFF, 0),
                                   "[.ShellClassInfo]\r\n", 100),
              19u);
    std::string const file = hostPath("Korvane Images/x.img/desktop.ini");
    std::string const directory = hostPath("Korvane Images/x.img");
    EXPECT_TRUE(store->setAttribute(text("Korvane Images\\x.img\\desktop.ini"), text("readonly"), text("true")));
    EXPECT_EQ(modeOf(file) & 0222, 0u);
    EXPECT_TRUE(store->setAttribute(text("Korvane Images\\x.img\\desktop.ini"), text("hidden"), text("false")));
    EXPECT_NE(modeOf(file) & 0200, 0u);
    // The image directory must take the image's later files.
    EXPECT_TRUE(store->setAttribute(text("Korvane Images\\x.img"), text("readonly"), text("true")));
    EXPECT_NE(modeOf(directory) & 0200, 0u);
    EXPECT_FALSE(store->setAttribute(text("Korvane Images\\none"), text("hidden"), text("true")));
}

}
