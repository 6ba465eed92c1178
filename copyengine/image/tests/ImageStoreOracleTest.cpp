// The FAT image store writes files in pieces that mtools reads back and fsck.fat
// finds clean, on FAT16 and FAT32 volumes made by mkfs.fat.

#include "copyengine/image/FATImageStore.h"

#include "copyengine/image/tests/support/StoreTestSupport.h"

using namespace fatfiles;

namespace {

class ImageStoreOracleTest : public FatFilesTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        FatFilesTest::SetUp();
        image = makeFat(GetParam());
    }

    Ref<FATImageStore> store()
    {
        Ref<FATVolume> volume = open(image);
        return volume ? FATImageStore::create(volume) : Ref<FATImageStore>();
    }

    std::string extract(std::string const& path)
    {
        std::string const target = scratch.path("extracted");
        std::remove(target.c_str());
        std::string const result = mtools("mcopy -n -i " + fattest::quoted(image) + " " + fattest::quoted("::" + path)
                                          + " " + fattest::quoted(target));
        return fattest::readFile(target);
    }

    bool listed(std::string const& path)
    {
        return fattest::run("MTOOLS_SKIP_CHECK=1 mdir -b -i " + fattest::quoted(image) + " "
                            + fattest::quoted("::" + path) + " >/dev/null 2>&1")
                   .exitCode
            == 0;
    }

    // The pieces of a file as the tools list them, in order, until one is missing.
    std::vector<std::string> pieces(std::string const& path)
    {
        std::vector<std::string> found;
        for (uint32_t k = 0; listed(storetest::pieceName(path, k)); ++k)
            found.push_back(extract(storetest::pieceName(path, k)));
        return found;
    }

    void expectClean()
    {
        fattest::FsckReport const report = fattest::fsck(image);
        EXPECT_TRUE(report.clean) << report.output;
    }

    std::string image;
};

TEST_P(ImageStoreOracleTest, FilesAreSplitBelowTheLimitAndReadBackWhole)
{
    using Case = storetest::SplitCase;
    // Commits move whole to a new piece; one larger than any piece is spread.
    Case const cases[] = {
        { "Korvane Images/a.img/small", 0x7FFFFFFF, 3000, 700, 1 },
        { "Korvane Images/a.img/split", 3000, 10000, 1000, 5 },
        { "Korvane Images/b.img/spread", 3000, 10000, 0x20000, 4 },
        { "top level", 0x1001, 0x1000 * 3, 0x800, 3 },
    };
    std::vector<std::string> contents;
    {
        Ref<FATImageStore> places = store();
        ASSERT_TRUE(places);
        uint32_t seed = 1;
        for (Case const& c : cases) {
            contents.push_back(pattern(c.length, seed++));
            Ref<OutFilterBase> out = places->createFile(text(c.path), c.limit, 0);
            ASSERT_TRUE(out) << c.path;
            ASSERT_EQ(storetest::commitAll(*out, contents.back(), c.chunk), c.length) << c.path;
            out->eof();
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            Ref<InFilterBase> in = places->openFile(text(cases[i].path));
            EXPECT_EQ(storetest::readAll(*in, 333), contents[i]) << cases[i].path;
            EXPECT_TRUE(places->exists(text(cases[i].path)));
        }
    }
    expectClean();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        std::vector<std::string> const found = pieces(cases[i].path);
        EXPECT_EQ(found.size(), cases[i].expectedPieces);
        std::string joined;
        for (std::string const& piece : found) {
            EXPECT_LT(piece.size(), cases[i].limit);
            joined += piece;
        }
        EXPECT_EQ(joined, contents[i]);
    }
}

TEST_P(ImageStoreOracleTest, TwoFullBuffersBelowTheirLimitGiveTwoPieces)
{
    std::string const bytes = pattern(2 * ImageStore::bufferBytes, 9);
    {
        Ref<FATImageStore> places = store();
        Ref<OutFilterBase> out = places->createFile(text("Korvane Images/x.img/data"), 0x20001, 0);
        ASSERT_EQ(storetest::commitAll(*out, bytes, ImageStore::bufferBytes), bytes.size());
        out->eof();
        // An empty file written only through eof has no piece at all.
        Ref<OutFilterBase> empty = places->createFile(text("Korvane Images/x.img/empty"), 0x20001, 0);
        ASSERT_TRUE(empty);
        empty->eof();
        EXPECT_FALSE(places->exists(text("Korvane Images/x.img/empty")));
        EXPECT_EQ(storetest::readAll(*places->openFile(text("Korvane Images/x.img/empty"))), "");
    }
    expectClean();
    std::vector<std::string> const found = pieces("Korvane Images/x.img/data");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], bytes.substr(0, ImageStore::bufferBytes));
    EXPECT_EQ(found[1], bytes.substr(ImageStore::bufferBytes));
}

TEST_P(ImageStoreOracleTest, AMissingPieceEndsTheFile)
{
    std::string const bytes = pattern(5000, 3);
    {
        Ref<FATImageStore> places = store();
        ASSERT_EQ(storetest::commitAll(*places->createFile(text("dir/F"), 2000, 0), bytes, 1000), bytes.size());
    }
    // A piece takes a commit only while it stays below the limit: 1000 bytes each.
    ASSERT_EQ(pieces("dir/F").size(), 5u);
    mtools("mdel -i " + fattest::quoted(image) + " ::dir/F.1");
    Ref<FATImageStore> places = store();
    EXPECT_EQ(storetest::readAll(*places->openFile(text("dir/F"))), bytes.substr(0, 1000));
    EXPECT_EQ(storetest::readAll(*places->openFile(text("dir/none"))), "");
}

TEST_P(ImageStoreOracleTest, AttributesAndPathsAsTheToolsSeeThem)
{
    {
        Ref<FATImageStore> places = store();
        EXPECT_EQ(str(places->joinPath(text("Korvane Images/"), text("/x.img"))), "Korvane Images/x.img");
        EXPECT_EQ(str(places->joinPath(text("Korvane Images"), text("x.img"))), "Korvane Images/x.img");
        ASSERT_EQ(storetest::commitAll(*places->createFile(text("Korvane Images/x.img/desktop.ini"), 0x7FFFFFFF, 0),
                                       "[.ShellClassInfo]\r\n", 100),
                  19u);
        EXPECT_TRUE(places->setAttribute(text("Korvane Images/x.img/desktop.ini"), text("hidden"), text("true")));
        EXPECT_TRUE(places->setAttribute(text("Korvane Images/x.img"), text("readonly"), text("true")));
        EXPECT_FALSE(places->setAttribute(text("Korvane Images/none"), text("hidden"), text("true")));
        EXPECT_FALSE(places->exists(text("Korvane Images/x.img"))); // a directory is no file
        EXPECT_GT(places->getFreeBlocks(), 0u);
    }
    expectClean();
    std::string const attributes = mtools("mattrib -/ -i " + fattest::quoted(image) + " "
                                          + fattest::quoted("::Korvane Images"));
    EXPECT_NE(attributes.find("\n       R     ::/Korvane Images/x.img\n"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("\n      H      ::/Korvane Images/x.img/desktop.ini\n"), std::string::npos) << attributes;
}

TEST_P(ImageStoreOracleTest, AFullVolumeGivesAShortCommitAndStaysClean)
{
    Ref<FATImageStore> places = store();
    uint64_t const free = places->getFreeBlocks();
    Ref<OutFilterBase> out = places->createFile(text("Korvane Images/big.img/data"), 0x10000, 0);
    std::string const bytes = pattern(size_t(free) * 512 + 4096, 5);
    size_t const taken = storetest::commitAll(*out, bytes, ImageStore::bufferBytes);
    EXPECT_LT(taken, bytes.size());
    EXPECT_GT(taken, bytes.size() / 2);
    out->eof();
    out.release();
    places.release();
    expectClean();
}

INSTANTIATE_TEST_SUITE_P(Fat, ImageStoreOracleTest, ::testing::Values(16u, 32u));

}
