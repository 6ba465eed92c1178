// What this layer writes must read back with mtools and pass fsck.fat, and what
// mtools writes must read back here, on FAT12, FAT16 and FAT32 volumes made by
// mkfs.fat.

#include "copyengine/fat/tests/support/FatFilesTestSupport.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/FatEntryInfo.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace fatfiles;

namespace {

class FatFilesOracleTest : public FatFilesTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    std::string image() const { return m_image; }

    void SetUp() override
    {
        FatFilesTest::SetUp();
        m_image = makeFat(GetParam());
    }

    // mcopy of one file out of the image.
    std::string extract(std::string const& path)
    {
        std::string const target = scratch.path("extracted");
        std::remove(target.c_str());
        mtools("mcopy -n -i " + fattest::quoted(m_image) + " " + fattest::quoted("::" + path) + " "
               + fattest::quoted(target));
        return fattest::readFile(target);
    }

    // The long names that mdir -/ -a lists, with their sizes ("<DIR>" for directories).
    std::map<std::string, std::string> mdirListing()
    {
        std::string const output = mtools("mdir -/ -a -i " + fattest::quoted(m_image) + " ::");
        std::map<std::string, std::string> found;
        std::istringstream lines(output);
        std::string line;
        std::string directory;
        while (std::getline(lines, line)) {
            if (line.rfind("Directory for ::", 0) == 0) {
                directory = line.substr(16);
                while (!directory.empty() && (directory.back() == '\r' || directory.back() == ' '))
                    directory.pop_back();
                if (!directory.empty() && directory.back() == '/')
                    directory.pop_back();
                if (!directory.empty() && directory[0] == '/')
                    directory.erase(0, 1);
                continue;
            }
            // "SHORT    EXT      size date time  long name"
            if (line.size() < 42 || line[0] == ' ')
                continue;
            std::istringstream words(line.substr(13));
            std::string size;
            words >> size;
            std::string const longName = line.size() > 42 ? line.substr(42) : std::string();
            std::string name = longName.empty() ? line.substr(0, 12) : longName;
            while (!name.empty() && (name.back() == ' ' || name.back() == '\r'))
                name.pop_back();
            if (name == "." || name == "..")
                continue;
            found[(directory.empty() ? "" : directory + "/") + name] = size;
        }
        return found;
    }

    fattest::FsckReport check()
    {
        fattest::FsckReport report = fattest::fsck(m_image);
        EXPECT_TRUE(report.clean) << report.output;
        return report;
    }

private:
    std::string m_image;
};

}

TEST_P(FatFilesOracleTest, WhatWeCreateListsExtractsAndChecksCleanWithTheTools)
{
    std::map<std::string, std::string> files = {
        { "Korvane Images/Backup of drive 1.img/Backup of drive 1.img", pattern(700, 1) },
        { "Korvane Images/Backup of drive 1.img/data", pattern(5 * 512 + 3, 2) },
        { "Korvane Images/desktop.ini", "[.ShellClassInfo]\r\nIconFile=korvane.ico\r\n" },
        { "Korvane Images/korvane.ico", pattern(1500, 3) },
        { "README.TXT", "plain" },
        { "empty file", "" },
        { "a name of exactly 26 chars", pattern(512, 4) },
    };
    {
        Ref<FATVolume> volume = open(image());
        ASSERT_TRUE(volume);
        ASSERT_TRUE(volume->openDirectory(text("Korvane Images"), FileSystem::openCreate | FileSystem::openWrite));
        ASSERT_TRUE(volume->openDirectory(text("Korvane Images/Backup of drive 1.img"), FileSystem::openCreate));
        for (auto const& [path, bytes] : files) {
            Ref<FatFile> file = volume->openFile(text(path), FileSystem::openCreate | FileSystem::openWrite);
            ASSERT_TRUE(file) << path;
            // In pieces that do not match the clusters.
            for (size_t at = 0; at < bytes.size(); at += 333)
                ASSERT_EQ(file->write(bytes.data() + at, uint32_t(std::min<size_t>(333, bytes.size() - at))),
                          std::min<size_t>(333, bytes.size() - at));
        }
        Ref<FatFile> ini = volume->openFile(text("Korvane Images/desktop.ini"), FileSystem::openWrite);
        ini->setAttribute(text("system"), text("true"));
        ini->setAttribute(text("hidden"), text("true"));
        volume->flush();
    }
    check();
    std::map<std::string, std::string> const listed = mdirListing();
    for (auto const& [path, bytes] : files) {
        ASSERT_TRUE(listed.count(path)) << path << "\n" << mtools("mdir -/ -a -i " + fattest::quoted(image()) + " ::");
        EXPECT_EQ(extract(path), bytes) << path;
    }
    EXPECT_EQ(listed.at("Korvane Images"), "<DIR>");
    EXPECT_EQ(listed.size(), files.size() + 2);
    std::string const attributes = mtools("mattrib -i " + fattest::quoted(image()) + " "
                                          + fattest::quoted("::Korvane Images/desktop.ini"));
    EXPECT_EQ(attributes.substr(0, 10), "     SHR  ") << attributes;
    EXPECT_EQ(mtools("mattrib -i " + fattest::quoted(image()) + " ::README.TXT").substr(0, 10), "          ");
}

TEST_P(FatFilesOracleTest, WhatTheToolsWriteReadsBackHere)
{
    std::string const source = scratch.path("source");
    ASSERT_EQ(fattest::run("mkdir -p " + fattest::quoted(source + "/Sub Dir")).exitCode, 0);
    std::map<std::string, std::string> files = {
        { "Sub Dir/A file with a long name.bin", pattern(3000, 7) },
        { "Sub Dir/short.txt", "short" },
        { "top level.dat", pattern(513, 8) },
    };
    for (auto const& [path, bytes] : files)
        std::ofstream(source + "/" + path, std::ios::binary) << bytes;
    mtools("mcopy -s -i " + fattest::quoted(image()) + " " + fattest::quoted(source + "/Sub Dir") + " "
           + fattest::quoted(source + "/top level.dat") + " ::");
    Ref<FATVolume> volume = open(image());
    for (auto const& [path, bytes] : files) {
        Ref<FatFile> file = volume->openFile(text(path), 0);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(readAll(*file), bytes) << path;
    }
    Ref<FATDirBase> sub = volume->openDirectory(text("sub dir"), 0);
    ASSERT_TRUE(sub);
    std::map<std::string, uint64_t> listed;
    FatEntryInfo info;
    for (uint32_t n = 0; sub->entryInfo(n, &info); ++n)
        listed[str(info.name)] = info.size;
    EXPECT_EQ(listed,
              (std::map<std::string, uint64_t> {
                  { ".", 0 }, { "..", 0 }, { "A file with a long name.bin", 3000 }, { "SHORT.TXT", 5 } }));
}

TEST_P(FatFilesOracleTest, DirectoriesGrowByClustersAndReuseDeletedEntries)
{
    // With one sector per cluster a directory cluster holds 16 entries: 40 items
    // of three entries each take eight clusters.
    std::set<std::string> names;
    {
        Ref<FATVolume> volume = open(image());
        ASSERT_TRUE(volume->openDirectory(text("many"), FileSystem::openCreate));
        for (int i = 0; i < 40; ++i) {
            std::string const name = "many/entry number " + std::to_string(i) + ".bin";
            Ref<FatFile> file = volume->openFile(text(name), FileSystem::openCreate | FileSystem::openWrite);
            ASSERT_TRUE(file) << name;
            ASSERT_TRUE(writeAll(*file, pattern(size_t(i) * 37, uint32_t(i))));
            names.insert(name);
        }
        if (GetParam() == 32) {
            // The FAT32 root is a chain too.
            for (int i = 0; i < 12; ++i) {
                std::string const name = "root item with a longer name " + std::to_string(i);
                ASSERT_TRUE(volume->openFile(text(name), FileSystem::openCreate)) << name;
                names.insert(name);
            }
        }
    }
    check();
    std::map<std::string, std::string> listed = mdirListing();
    for (std::string const& name : names)
        EXPECT_TRUE(listed.count(name)) << name;
    EXPECT_EQ(extract("many/entry number 39.bin"), pattern(39 * 37, 39));

    // The tools delete some; new items take the freed entries.
    mtools("mdel -i " + fattest::quoted(image()) + " " + fattest::quoted("::many/entry number 3.bin") + " "
           + fattest::quoted("::many/entry number 17.bin"));
    {
        Ref<FATVolume> volume = open(image());
        EXPECT_FALSE(volume->openFile(text("many/entry number 3.bin"), 0));
        Ref<FatFile> file = volume->openFile(text("many/new one"), FileSystem::openCreate | FileSystem::openWrite);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->entry()->firstIndex(), 2u + 3 * 3); // where entry number 3 was
        ASSERT_TRUE(writeAll(*file, "new"));
    }
    check();
    listed = mdirListing();
    EXPECT_FALSE(listed.count("many/entry number 3.bin"));
    EXPECT_TRUE(listed.count("many/new one"));
    EXPECT_EQ(extract("many/new one"), "new");
}

TEST_P(FatFilesOracleTest, RewritingAndTruncatingKeepChainsAndSizesRight)
{
    {
        Ref<FATVolume> volume = open(image());
        Ref<FatFile> file = volume->openFile(text("changing.bin"), FileSystem::openCreate | FileSystem::openWrite);
        ASSERT_TRUE(writeAll(*file, pattern(4000, 11)));
        file->seek(1000, false);
        ASSERT_TRUE(writeAll(*file, std::string(100, 'M')));
        file->seek(0, true);
        file->seek(2500, false);
        file->truncate();
        file->seek(0, false);
        file->seek(2500, true);
        ASSERT_TRUE(writeAll(*file, "tail"));
    }
    check();
    std::string expected = pattern(4000, 11).substr(0, 2500) + "tail";
    expected.replace(1000, 100, std::string(100, 'M'));
    EXPECT_EQ(extract("changing.bin"), expected);
}

// Media byte 0xF0 at the largest cluster count of a width: entry 0 reads 0xFF0 /
// 0xFFF0, below the highest clusters 0xFF1-0xFF5 / 0xFFF1-0xFFF5. mtools fills the
// volume with two files: A over clusters 2 to 0xFF0 / 0xFFF0 (its end then set to
// the lowest end mark), B over the last five (ended with mtools' own 0xFFF /
// 0xFFFF). Whatever entry 0 holds, a link at or above the end mark ends a chain and
// every lower one is followed: both files read whole here, as mtools reads them.
TEST_F(FatFilesTest, ChainsReachTheHighestClustersWhateverEntryZeroHolds)
{
    struct Width {
        uint32_t fatBits;
        uint32_t clusters; // the most the width holds: clusters 2 to 0xFF5 / 0xFFF5
        uint32_t mediaEntry; // entry 0 with media 0xF0, and A's last cluster
        uint32_t lowestEnd;
        uint32_t highestEnd;
        uint32_t entryZero[5];
    };
    Width const widths[] = {
        { 12, 4084, 0xFF0, 0xFF8, 0xFFF, { 0, 0xF8, 0xFF0, 0xFF8, 0xFFF } },
        { 16, 65524, 0xFFF0, 0xFFF8, 0xFFFF, { 0, 0xF8, 0xFFF0, 0xFFF8, 0xFFFF } },
    };
    Log::instance()->setLevel(LogLevel::Warning);
    for (Width const& w : widths) {
        SCOPED_TRACE("FAT" + std::to_string(w.fatBits));
        std::string const image = scratch.path("media-f0.img");
        ASSERT_TRUE(fattest::makeImageWithClusters(image, w.fatBits, w.clusters, 1, "-M 0xF0"));
        ASSERT_EQ(fattest::imageEntry(image, 0), w.mediaEntry);
        uint32_t const last = w.clusters + 1;
        struct File {
            char const* name;
            std::string bytes;
            uint32_t first;
            uint32_t count;
        };
        File const files[] = {
            { "A.BIN", pattern(size_t(w.mediaEntry - 1) * 512, 1), 2, w.mediaEntry - 1 },
            { "B.BIN", pattern(size_t(last - w.mediaEntry) * 512 - 100, 2), w.mediaEntry + 1, last - w.mediaEntry },
        };
        for (File const& file : files) {
            std::ofstream(scratch.path(file.name), std::ios::binary) << file.bytes;
            ASSERT_EQ(fattest::run("mcopy -i " + fattest::quoted(image) + " " + fattest::quoted(scratch.path(file.name))
                                   + " ::/" + file.name)
                          .exitCode,
                      0);
        }
        ASSERT_EQ(fattest::imageEntry(image, w.mediaEntry - 1), w.mediaEntry); // a link to 0xFF0
        ASSERT_EQ(fattest::imageEntry(image, last - 1), last); // a link to 0xFF5
        ASSERT_EQ(fattest::imageEntry(image, last), w.highestEnd); // B ends with 0xFFF
        fattest::putImageEntry(image, w.mediaEntry, w.lowestEnd); // A ends with 0xFF8
        fattest::FsckReport const report = fattest::fsck(image);
        ASSERT_TRUE(report.clean) << report.output;

        for (uint32_t entryZero : w.entryZero) {
            SCOPED_TRACE(testing::Message() << "entry 0 = 0x" << std::hex << entryZero);
            fattest::putImageEntry(image, 0, entryZero);
            clearLog();
            Ref<FATVolume> volume = FATVolume::create(GuardedBlockDev::create(ImageFileBlockDev::open(image), false));
            ASSERT_TRUE(volume);
            for (File const& file : files) {
                SCOPED_TRACE(file.name);
                std::string const extracted = scratch.path("extracted");
                std::remove(extracted.c_str());
                mtools("mcopy -n -i " + fattest::quoted(image) + " ::/" + file.name + " " + fattest::quoted(extracted));
                EXPECT_TRUE(fattest::readFile(extracted) == file.bytes) << "mtools reads the whole file";

                Ref<ClusterRunList> chain = volume->readChain(file.first);
                ASSERT_TRUE(chain);
                ASSERT_EQ(chain->count(), 1u);
                EXPECT_EQ(chain->get(0).first, file.first);
                EXPECT_EQ(chain->get(0).count, file.count);
                Ref<FatFile> opened = volume->openFile(text(file.name), 0);
                ASSERT_TRUE(opened);
                EXPECT_TRUE(readAll(*opened) == file.bytes);
            }
            EXPECT_EQ(logText().find("Cluster links outside the clusters"), std::string::npos) << logText();
        }
    }
}

// A table that marks free a cluster that a chain or an item claims: a file's
// last cluster, a subdirectory's only cluster (and its item's), in every width. A file written then (as the log writer
// writes, through the FileSystem face) takes other clusters. With the lying entries put back, mtools reads every file
// as it went in and fsck.fat finds the volume clean.
TEST_P(FatFilesOracleTest, AFileWrittenNeverTakesAClusterAChainClaims)
{
    uint32_t const bits = GetParam();
    struct Case {
        char const* what;
        char const* path; // the item whose chain lies
        bool directory;
    };
    Case const cases[] = {
        { "a file's last cluster marked free", "TAIL.BIN", false },
        { "a subdirectory's cluster marked free", "SUB", true },
    };
    Log::instance()->setLevel(LogLevel::Error);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const image = makeFat(bits);
        std::string const host = scratch.path("host-file");
        std::map<std::string, std::string> files;
        auto put = [&](std::string const& path, std::string const& bytes) {
            files[path] = bytes;
            std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
            ASSERT_EQ(fattest::run("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + fattest::quoted(image) + " "
                                   + fattest::quoted(host) + " " + fattest::quoted("::/" + path))
                          .exitCode,
                      0);
        };
        put("FIRST.BIN", pattern(3000, 1));
        if (c.directory) {
            mtools("mmd -i " + fattest::quoted(image) + " ::/SUB");
            put("SUB/INNER.BIN", pattern(1500, 2));
        } else {
            put("TAIL.BIN", pattern(5000, 3));
        }
        // The last cluster written is the highest in use: the lie makes it the lowest free one.
        std::vector<uint32_t> const chain = fattest::clustersOf(image, std::string("/") + c.path);
        ASSERT_FALSE(chain.empty());
        uint32_t const lying = chain.back();
        std::vector<std::pair<uint32_t, uint32_t>> lies { { lying, fattest::imageEntry(image, lying) } };
        if (c.directory) {
            uint32_t const inner = fattest::clustersOf(image, "/SUB/INNER.BIN").front();
            lies.push_back({ inner, fattest::imageEntry(image, inner) });
        }
        for (auto const& lie : lies)
            fattest::putImageEntry(image, lie.first, 0);
        // FSInfo without a hint where free clusters start: the search begins at cluster 2.
        if (bits == 32) {
            uint8_t const unknown[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
            fattest::writeAt(image, 512 + 0x1EC, unknown, sizeof unknown);
        }

        files["KORVX001.LOG"] = pattern(6 * 512 + 7, 99);
        {
            Ref<FATVolume> volume = open(image);
            ASSERT_TRUE(volume);
            Ref<FatFile> file = volume->openFile(text("KORVX001.LOG"), FileSystem::openCreate | FileSystem::openWrite);
            ASSERT_TRUE(file);
            EXPECT_TRUE(writeAll(*file, files["KORVX001.LOG"]));
            volume->flush();
        }
        for (auto const& lie : lies)
            fattest::putImageEntry(image, lie.first, lie.second);
        expectFilesReadAndClean(image, files);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, FatFilesOracleTest, ::testing::Values(12u, 16u, 32u),
                         [](::testing::TestParamInfo<uint32_t> const& info) {
                             return "Fat" + std::to_string(info.param);
                         });

// A FAT32 table that marks the root directory's last cluster free (its end mark
// lost, the first cluster's or a later one's): a file written then takes other
// clusters, so the root directory and every name in it stay. mtools refuses such a
// table: with the end mark put back, it reads every file and fsck.fat finds the
// volume clean.
TEST_F(FatFilesTest, AFileWrittenNeverTakesTheRootDirectorysClusterATableMarksFree)
{
    struct Case {
        char const* what;
        uint32_t keptFiles; // with long names: 7 need a second root cluster
    };
    Case const cases[] = { { "one root cluster", 1 }, { "the second of two", 7 } };
    Log::instance()->setLevel(LogLevel::Error);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const image = makeFat(32);
        std::map<std::string, std::string> files;
        for (uint32_t i = 0; i < c.keptFiles; ++i) {
            std::string const name = "kept file number " + std::to_string(i) + ".txt";
            files[name] = pattern(700 + i, i + 1);
            std::ofstream(scratch.path("kept"), std::ios::binary) << files[name];
            ASSERT_EQ(fattest::run("mcopy -i " + fattest::quoted(image) + " " + fattest::quoted(scratch.path("kept"))
                                   + " " + fattest::quoted("::/" + name))
                          .exitCode,
                      0);
        }
        // mkfs.fat puts the root directory at cluster 2.
        std::vector<uint32_t> root { 2 };
        for (uint32_t next = fattest::imageEntry(image, 2); next >= 2 && next < 0x0FFFFFF8 && root.size() < 4;
             next = fattest::imageEntry(image, next))
            root.push_back(next);
        ASSERT_EQ(root.size(), c.keptFiles == 1 ? 1u : 2u);
        uint32_t const endMark = fattest::imageEntry(image, root.back());
        fattest::putImageEntry(image, root.back(), 0);
        // FSInfo (sector 1) without a hint where free clusters start: the search
        // begins at cluster 2.
        {
            std::fstream fsInfo(image, std::ios::in | std::ios::out | std::ios::binary);
            uint8_t const unknown[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
            fsInfo.seekp(512 + 0x1EC);
            fsInfo.write(reinterpret_cast<char const*>(unknown), sizeof unknown);
        }

        std::string const name = "KORVX001.LOG";
        files[name] = pattern(6 * 512 + 7, 99);
        {
            Ref<FATVolume> volume = open(image);
            ASSERT_TRUE(volume);
            Ref<FatFile> file = volume->openFile(text(name), FileSystem::openCreate | FileSystem::openWrite);
            ASSERT_TRUE(file);
            EXPECT_TRUE(writeAll(*file, files[name]));
            volume->flush();
        }
        fattest::putImageEntry(image, root.back(), endMark);
        expectFilesReadAndClean(image, files);
    }
}
