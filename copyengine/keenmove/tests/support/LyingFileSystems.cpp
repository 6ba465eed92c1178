#include "copyengine/keenmove/tests/support/LyingFileSystems.h"

#include "copyengine/CopyTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>

namespace kmtest {

namespace {

// fsck.fat -n's exit code, and every file mcopy reads with its md5. Where mcopy
// stumbles (a link it takes for damage), what it copied of a file depends on how
// far it read ahead, which the layout decides: then only the names.
std::string fatReport(fattest::ScratchDir const& scratch, std::string const& volume)
{
    std::ostringstream report;
    std::string const files = scratch.path("report-files");
    report << "fsck " << fattest::run("fsck.fat -n " + fattest::quoted(volume)).exitCode << "\n";
    fattest::CommandResult const copied = fattest::run(
        "rm -rf " + fattest::quoted(files) + " && mkdir " + fattest::quoted(files)
        + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + fattest::quoted(volume) + " ::/ " + fattest::quoted(files));
    std::string const each = copied.exitCode == 0 ? "xargs -0 -r md5sum" : "tr '\\0' '\\n'";
    report << "mcopy " << copied.exitCode << "\n"
           << fattest::run("cd " + fattest::quoted(files) + " && find . -type f -print0 | sort -z | " + each).output;
    return report.str();
}

// The lines of one report that the other lacks ("-" the source's, "+" the
// copy's); empty when they hold the same lines.
std::string reportDifference(std::string const& source, std::string const& copy)
{
    auto lines = [](std::string const& text) {
        std::multiset<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.insert(line);
        return out;
    };
    std::multiset<std::string> const from = lines(source);
    std::multiset<std::string> const to = lines(copy);
    std::vector<std::string> missing;
    std::vector<std::string> added;
    std::set_difference(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(missing));
    std::set_difference(to.begin(), to.end(), from.begin(), from.end(), std::back_inserter(added));
    std::string difference;
    for (std::string const& line : missing)
        difference += "- " + line + "\n";
    for (std::string const& line : added)
        difference += "+ " + line + "\n";
    return difference;
}

}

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
        { "NTFS record of a file torn", Hostile::ntfsRecordDamaged, GrowthDeclined::fileSystemDamaged, false },
        { "FAT16 past its entry", Hostile::fatPastEntry, GrowthDeclined::fileSystemPastEntry, false },
        { "NTFS past its entry", Hostile::ntfsPastEntry, GrowthDeclined::fileSystemPastEntry, false },
        { "NTFS past the disk", Hostile::ntfsPastDisk, GrowthDeclined::fileSystemPastEntry, true },
        { "NTFS bad-cluster list holds a file of 1 MiB", Hostile::ntfsBadListHoldsAFile, GrowthDeclined::none, false },
        { "NTFS bad-cluster list holds $MFT from record 16 on", Hostile::ntfsBadListHoldsTheTable, GrowthDeclined::none,
          false },
        { "NTFS stream of 1 MiB in an extension record not in use, marked free", Hostile::ntfsExtensionNotInUse,
          GrowthDeclined::none, false },
        { "NTFS aged by ntfs-3g, healthy, $MFT with an attribute list", Hostile::ntfsAged, GrowthDeclined::none,
          false },
        { "FAT32 root directory, its second cluster marked free", Hostile::fat32RootSecondClusterFree,
          GrowthDeclined::none, false },
        { "FAT16 file of 1050000 bytes, its last cluster marked free", Hostile::fat16FileEndFree, GrowthDeclined::none,
          false },
        { "FAT32 root directory, its only cluster marked free", Hostile::fat32RootClusterFree, GrowthDeclined::none,
          false },
        { "FAT16 subdirectory amid free space, its cluster marked free", Hostile::fat16DirectoryClusterFree,
          GrowthDeclined::none, false },
        { "FAT32 file of 1050000 bytes, its last cluster marked bad", Hostile::fat32FileEndBad, GrowthDeclined::none,
          false },
        { "FAT16 directory of 150 files, its last cluster marked bad", Hostile::fat16DirectoryEndBad,
          GrowthDeclined::none, false },
    };
    return cases;
}

void buildLyingSource(fattest::ScratchDir const& scratch, LyingCase const& c, LyingSource& out)
{
    out.disk = hostileDisk(scratch, c.kind);
    if (out.disk.volumes.empty() && c.kind == Hostile::ntfsAged && !ntfsMountsHere()) {
        out.skipped = "ntfs-3g cannot mount here (it needs the super-user and FUSE)";
        return;
    }
    ASSERT_EQ(out.disk.volumes.size(), 2u);
    BuiltVolume const& last = out.disk.volumes.back();
    out.grownSectors = out.disk.sectors + 40000;
    out.zeros = scratch.path("zeros.img");
    ASSERT_TRUE(zeroImage(out.zeros, out.grownSectors));
    // The first volume, a plain FAT16 one, is left to the other tests.
    std::string const volume = scratch.path("source-volume");
    ASSERT_TRUE(extract(out.disk.image, last.start, last.sectors, volume));
    out.report = volumeReport(scratch, volume, last);
    // A FAT volume whose lying entries are put back is as the tools made it.
    if (!last.damagedEntries.empty()) {
        ASSERT_NE(out.report.find("mended: fsck 0\nmended: mcopy 0\n"), std::string::npos) << out.report;
    }
    // The files the damage is about read on the source.
    struct Damaged {
        Hostile kind;
        char const* line;
    } const damaged[] = {
        { Hostile::ntfsBitmapLies, "lost.bin 0 " },
        { Hostile::ntfsBadListHoldsAFile, "badlisted.bin 0 " },
        { Hostile::ntfsExtensionNotInUse, "streams.bin:big 0 " },
        { Hostile::ntfsAged, "every file: " },
    };
    for (Damaged const& d : damaged) {
        if (c.kind == d.kind) {
            ASSERT_NE(out.report.find(d.line), std::string::npos) << out.report;
        }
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
        if (v.ntfsEveryFile)
            report << ntfsEveryFileDigest(scratch, volume);
        std::string const file = scratch.path("report-file");
        for (std::string const& name : v.ntfsFiles) {
            size_t const colon = name.find(':');
            std::string const which = colon == std::string::npos
                ? name
                : name.substr(0, colon) + " -n " + fattest::quoted(name.substr(colon + 1));
            int const code = fattest::run("ntfscat -f " + fattest::quoted(volume) + " " + which + " > "
                                          + fattest::quoted(file) + " 2>/dev/null")
                                 .exitCode;
            report << name << " " << code << " "
                   << (code == 0 ? fattest::run("md5sum < " + fattest::quoted(file)).output : "\n");
        }
        return report.str();
    }
    report << fatReport(scratch, volume);
    if (v.damagedEntries.empty())
        return report.str();
    // mtools stops at a link it takes for damage: with the lying entries put back
    // as the tools wrote them, every byte a chain holds is read.
    std::string const mended = scratch.path("report-mended");
    fattest::run("cp --sparse=always " + fattest::quoted(volume) + " " + fattest::quoted(mended));
    for (auto const& entry : v.damagedEntries)
        fattest::putImageEntry(mended, entry.first, entry.second);
    std::istringstream lines(fatReport(scratch, mended));
    for (std::string line; std::getline(lines, line);)
        report << "mended: " << line << "\n";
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
    EXPECT_EQ(reportDifference(source.report, volumeReport(scratch, copied, last)), "");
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
