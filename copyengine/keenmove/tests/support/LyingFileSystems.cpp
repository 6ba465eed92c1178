#include "copyengine/keenmove/tests/support/LyingFileSystems.h"

#include "copyengine/CopyTask.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace kmtest {

std::ostream& operator<<(std::ostream& out, LyingCase const& c)
{
    return out << c.name;
}

std::string lyingCaseName(LyingCase const& c)
{
    std::string name;
    bool gap = false;
    for (char const* p = c.name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            if (gap && !name.empty())
                name += '_';
            name += *p;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

std::vector<LyingCase> const& lyingCases()
{
    static std::vector<LyingCase> const cases {
        { "NTFS bitmap marks a file of 2 MiB free", Hostile::ntfsBitmapLies, GrowthDeclined::none, false },
        { "NTFS record of a file torn", Hostile::ntfsRecordDamaged, GrowthDeclined::fileSystemNotGrown, false },
        { "FAT16 past its entry", Hostile::fatPastEntry, GrowthDeclined::fileSystemPastEntry, false },
        { "NTFS past its entry", Hostile::ntfsPastEntry, GrowthDeclined::fileSystemPastEntry, false },
        { "NTFS past the disk", Hostile::ntfsPastDisk, GrowthDeclined::fileSystemPastEntry, true },
    };
    return cases;
}

void buildLyingSource(fattest::ScratchDir const& scratch, LyingCase const& c, LyingSource& out)
{
    out.disk = hostileDisk(scratch, c.kind);
    ASSERT_EQ(out.disk.volumes.size(), 2u);
    BuiltVolume const& last = out.disk.volumes.back();
    out.grownSectors = out.disk.sectors + 40000;
    out.zeros = scratch.path("zeros.img");
    ASSERT_TRUE(zeroImage(out.zeros, out.grownSectors));
    // The first volume, a plain FAT16 one, is left to the other tests.
    std::string const volume = scratch.path("source-volume");
    ASSERT_TRUE(extract(out.disk.image, last.start, last.sectors, volume));
    out.report = volumeReport(scratch, volume, last);
    if (c.kind == Hostile::ntfsBitmapLies) {
        ASSERT_NE(out.report.find("lost.bin 0 "), std::string::npos) << out.report;
    }
    // (The tools read no volume larger than its device.)
    if (c.declined == GrowthDeclined::fileSystemPastEntry && !c.pastSource) {
        fattest::Runs const used = usedBlocks(scratch, volume, last.fs);
        ASSERT_TRUE(!used.empty() && used.back().second >= cutEntryBlocks) << "no file past the entry";
    }
}

std::string volumeReport(fattest::ScratchDir const& scratch, std::string const& volume, BuiltVolume const& v)
{
    std::ostringstream report;
    if (v.fs == Fs::Ntfs) {
        report << "ntfsfix " << fattest::run("ntfsfix -n " + fattest::quoted(volume)).exitCode << "\n";
        std::string const file = scratch.path("report-file");
        for (std::string const& name : v.ntfsFiles) {
            int const code = fattest::run("ntfscat -f " + fattest::quoted(volume) + " " + name + " > "
                                          + fattest::quoted(file) + " 2>/dev/null")
                                 .exitCode;
            report << name << " " << code << " "
                   << (code == 0 ? fattest::run("md5sum < " + fattest::quoted(file)).output : "\n");
        }
        return report.str();
    }
    std::string const files = scratch.path("report-files");
    report << "fsck " << fattest::run("fsck.fat -n " + fattest::quoted(volume)).exitCode << "\n";
    fattest::CommandResult const copied = fattest::run("rm -rf " + fattest::quoted(files) + " && mkdir "
                                                       + fattest::quoted(files) + " && mcopy -s -n -i "
                                                       + fattest::quoted(volume) + " ::/ " + fattest::quoted(files));
    report << "mcopy " << copied.exitCode << "\n"
           << fattest::run("cd " + fattest::quoted(files) + " && find . -type f | sort | xargs -r md5sum").output;
    return report.str();
}

void expectLyingCopy(fattest::ScratchDir const& scratch, LyingSource const& source, std::string const& target,
                     uint32_t sectors, bool grown)
{
    BuiltDisk const& disk = source.disk;
    BuiltVolume const& last = disk.volumes.back();
    std::string messages;
    EXPECT_TRUE(sfdiskVerify(target, &messages)) << messages;
    std::vector<SfdiskPartition> expected = sfdiskPartitions(disk.image);
    ASSERT_EQ(expected.size(), 2u);
    if (grown)
        expected.back().size = sectors - last.start;
    EXPECT_EQ(tableOf(sfdiskPartitions(target)), tableOf(expected));
    std::string const copied = scratch.path("target-volume");
    ASSERT_TRUE(extract(target, last.start, grown ? sectors - last.start : last.sectors, copied));
    EXPECT_EQ(volumeReport(scratch, copied, last), source.report);
    // The table is the one block a growth changes outside the volumes.
    fattest::Runs volumes;
    if (grown)
        volumes.push_back({ 0, 0 });
    for (BuiltVolume const& v : disk.volumes)
        volumes.push_back({ v.start, v.start + v.sectors - 1 });
    // Every block outside the volumes in place, nothing past the source's end.
    uint32_t const compared = grown ? last.start : disk.sectors;
    EXPECT_EQ(differingBlocks(disk.image, target, complement(volumes, compared)), "");
    if (!grown) {
        EXPECT_EQ(differingBlocks(target, source.zeros, { { disk.sectors, sectors - 1 } }), "");
    }
}

std::string tableOf(std::vector<SfdiskPartition> const& partitions)
{
    std::string text;
    for (auto const& p : partitions) {
        text += std::to_string(p.number) + " " + std::to_string(p.start) + " " + std::to_string(p.size) + " "
            + std::to_string(p.type) + (p.bootable ? " boot" : "") + "\n";
    }
    return text;
}

}
