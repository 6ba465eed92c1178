#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"

#include "copyengine/ntfs/NTFSVolume.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/Sfdisk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kmtest {

using fattest::CommandResult;
using fattest::quoted;
using fattest::run;

namespace {

bool writeRandom(std::string const& image, uint32_t first, uint32_t count, uint32_t seed)
{
    if (count == 0)
        return true;
    std::mt19937 random(seed);
    std::string bytes(size_t(count) * 512, '\0');
    for (char& c : bytes)
        c = char(random());
    fattest::writeAt(image, uint64_t(first) * 512, bytes.data(), bytes.size());
    return true;
}

bool place(std::string const& image, std::string const& volume, uint32_t start)
{
    return run("dd if=" + quoted(volume) + " of=" + quoted(image) + " bs=512 seek=" + std::to_string(start)
               + " conv=notrunc status=none")
               .exitCode
        == 0;
}

bool makeFat(fattest::ScratchDir const& scratch, std::string const& volume, PartitionSpec const& p, uint32_t hidden,
             uint32_t seed)
{
    Fs const fs = p.fs;
    uint32_t const sectors = p.sectors;
    uint32_t sectorsPerCluster = fs == Fs::Fat32 ? 1 : 4;
    if (p.fatSectorsPerCluster != 0)
        sectorsPerCluster = p.fatSectorsPerCluster;
    std::string options;
    switch (fs) {
    case Fs::Fat12:
        options = "-F 12";
        break;
    case Fs::Fat16:
        options = "-F 16";
        break;
    default:
        options = "-F 32";
        break;
    }
    options += " -s " + std::to_string(sectorsPerCluster) + " -h " + std::to_string(hidden);
    if (!fattest::makeImage(volume, sectors, options))
        return false;
    if (!p.filled)
        return true;
    std::string const files = scratch.path("files-" + std::to_string(seed));
    run("rm -rf " + quoted(files) + " && mkdir -p " + quoted(files));
    // About a third of the volume in files, some of them deleted again.
    uint32_t const maxBytes = sectors * 512 / 3 / 12;
    return fattest::fillAndFragment(volume, files, seed, 16, maxBytes > 1024 ? maxBytes : 1024);
}

bool makeNtfs(fattest::ScratchDir const& scratch, std::string const& volume, uint32_t sectors, uint32_t hidden,
              uint32_t seed, std::vector<std::string>& names, uint32_t clusterBytes = 4096)
{
    if (run("truncate -s " + std::to_string(uint64_t(sectors) * 512) + " " + quoted(volume)).exitCode != 0)
        return false;
    fattest::CommandResult const made = run("mkntfs -F -Q -q -s 512 -c " + std::to_string(clusterBytes) + " -p "
                                            + std::to_string(hidden) + " -H 16 -S 63 -L KEENMOVE " + quoted(volume));
    if (made.exitCode != 0)
        return false;
    std::mt19937 random(seed);
    uint64_t const budget = uint64_t(sectors) * 512 / 3;
    uint64_t used = 0;
    auto copyIn = [&](uint64_t size) {
        std::string bytes(size_t(size), '\0');
        for (char& c : bytes)
            c = char(random());
        std::string const name = "file" + std::to_string(names.size()) + ".bin";
        std::string const host = scratch.path("ntfs-" + name);
        std::ofstream(host, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        names.push_back(name);
        used += size;
        return run("ntfscp -f -q " + quoted(volume) + " " + quoted(host) + " " + name).exitCode == 0;
    };
    for (int i = 0; i < 12; ++i) {
        if (!copyIn(i % 4 == 0 ? random() % 600 : random() % (budget / 10 + 1)))
            return false;
    }
    // The files took inodes 64 on, in order: emptying some leaves holes in the map,
    // which a last file partly fills.
    for (int inode = 65; inode < 76; inode += 3) {
        if (run("ntfstruncate -q " + quoted(volume) + " " + std::to_string(inode) + " 0").exitCode != 0)
            return false;
    }
    return copyIn(used < budget ? (budget - used) / 2 : 4096);
}

}

char const* fsName(Fs fs)
{
    switch (fs) {
    case Fs::Fat12:
        return "FAT12";
    case Fs::Fat16:
        return "FAT16";
    case Fs::Fat32:
        return "FAT32";
    case Fs::Ntfs:
        return "NTFS";
    default:
        return "none";
    }
}

bool zeroImage(std::string const& image, uint32_t sectors)
{
    std::remove(image.c_str());
    return run("truncate -s " + std::to_string(uint64_t(sectors) * 512) + " " + quoted(image)).exitCode == 0;
}

bool extract(std::string const& image, uint32_t start, uint32_t sectors, std::string const& out)
{
    return run("dd if=" + quoted(image) + " of=" + quoted(out) + " bs=512 skip=" + std::to_string(start)
               + " count=" + std::to_string(sectors) + " conv=sparse status=none")
               .exitCode
        == 0;
}

bool buildDisk(fattest::ScratchDir const& scratch, std::string const& name, DiskSpec const& spec, BuiltDisk& out,
               std::string& message)
{
    out = BuiltDisk();
    out.image = scratch.path(name + ".img");
    out.sectors = spec.sectors;
    if (!zeroImage(out.image, spec.sectors)) {
        message = "cannot make " + out.image;
        return false;
    }
    uint32_t seed = 1;
    if (spec.partitions.empty()) {
        BuiltVolume volume { 0, spec.sectors, spec.wholeFs, {} };
        std::string const file = scratch.path(name + "-whole.vol");
        PartitionSpec whole { 0, spec.sectors, 0, spec.wholeFs, false };
        bool made = spec.wholeFs == Fs::Ntfs ? makeNtfs(scratch, file, spec.sectors, 0, seed, volume.ntfsFiles)
                                             : makeFat(scratch, file, whole, 0, seed);
        if (!made || !place(out.image, file, 0)) {
            message = std::string("cannot make the ") + fsName(spec.wholeFs) + " volume";
            return false;
        }
        // Boot code that reads like a partition entry (type 7 over blocks 100 to
        // 1099), with the boot sector's 0x55AA after it: the copy must see one
        // volume, not a partition table. The backup boot sectors get it too.
        uint8_t const entry[16] = { 0, 1, 1, 0, 0x07, 0xFE, 0xFF, 0xFF, 100, 0, 0, 0, 0xE8, 3, 0, 0 };
        fattest::writeAt(out.image, 0x1BE, entry, sizeof entry);
        if (spec.wholeFs == Fs::Ntfs)
            fattest::writeAt(out.image, uint64_t(spec.sectors - 1) * 512 + 0x1BE, entry, sizeof entry);
        // FAT32 keeps its backup in block 6.
        if (spec.wholeFs == Fs::Fat32)
            fattest::writeAt(out.image, 6 * 512 + 0x1BE, entry, sizeof entry);
        out.volumes.push_back(volume);
        return true;
    }

    // Random bytes everywhere outside the data partitions but sector 0: the boot
    // code area, the gaps, the extended tables' neighbourhood and the tail.
    Runs data;
    for (auto const& p : spec.partitions) {
        if (p.fs != Fs::None)
            data.push_back({ p.start, p.start + p.sectors - 1 });
    }
    data = fattest::merged(data);
    for (auto const& gap : complement(data, spec.sectors)) {
        uint32_t const first = gap.first == 0 ? 1 : gap.first;
        if (first <= gap.second)
            writeRandom(out.image, first, gap.second - first + 1, seed++);
    }

    if (spec.rawTable) {
        if (spec.partitions.size() > 4) {
            message = "a raw table holds four entries";
            return false;
        }
        for (size_t i = 0; i < spec.partitions.size(); ++i) {
            PartitionSpec const& p = spec.partitions[i];
            uint8_t entry[16] = { 0, 0xFE, 0xFF, 0xFF, p.type, 0xFE, 0xFF, 0xFF };
            for (int b = 0; b < 4; ++b) {
                entry[8 + b] = uint8_t(p.start >> (8 * b));
                entry[12 + b] = uint8_t(p.sectors >> (8 * b));
            }
            fattest::writeAt(out.image, 0x1BE + 16 * i, entry, sizeof entry);
        }
        uint8_t const signature[2] = { 0x55, 0xAA };
        fattest::writeAt(out.image, 510, signature, sizeof signature);
    } else {
        std::ostringstream script;
        script << "label: dos\nunit: sectors\n\n";
        for (auto const& p : spec.partitions)
            script << "start=" << p.start << ", size=" << p.sectors << ", type=" << std::hex << unsigned(p.type)
                   << std::dec << "\n";
        std::string messages;
        if (!sfdiskApply(out.image, script.str(), &messages)) {
            message = "sfdisk refused the table: " + messages;
            return false;
        }
    }
    for (auto const& p : spec.partitions) {
        if (p.fs == Fs::None)
            continue;
        BuiltVolume volume { p.start, p.sectors, p.fs, {}, p.ntfsClusterBytes };
        std::string const file = scratch.path(name + "-" + std::to_string(p.start) + ".vol");
        bool const made = p.fs == Fs::Ntfs
            ? makeNtfs(scratch, file, p.sectors, p.start, seed, volume.ntfsFiles, p.ntfsClusterBytes)
            : makeFat(scratch, file, p, p.start, seed);
        ++seed;
        if (!made || !place(out.image, file, p.start)) {
            message = std::string("cannot make the ") + fsName(p.fs) + " volume at " + std::to_string(p.start);
            return false;
        }
        out.volumes.push_back(volume);
    }
    return true;
}

namespace {

uint64_t readLe(std::string const& image, uint64_t at, int bytes)
{
    std::string const field = fattest::readBytes(image, at, size_t(bytes));
    uint64_t value = 0;
    for (int b = bytes - 1; b >= 0 && size_t(b) < field.size(); --b)
        value = value << 8 | uint8_t(field[size_t(b)]);
    return value;
}

void writeLe(std::string const& image, uint64_t at, uint64_t value, int bytes)
{
    uint8_t field[8];
    for (int b = 0; b < bytes; ++b)
        field[b] = uint8_t(value >> (8 * b));
    fattest::writeAt(image, at, field, size_t(bytes));
}

// The first run {lcn, length} of the unnamed data of a file (an inode number
// or a path), as ntfsinfo prints it.
std::pair<uint64_t, uint64_t> firstRun(std::string const& volume, std::string const& file)
{
    std::string const which = file[0] == '/' ? "-F " + fattest::quoted(file) : "-i " + file;
    CommandResult const info = run("ntfsinfo -f -v " + which + " " + fattest::quoted(volume));
    size_t const data = info.output.find("$DATA");
    size_t const list = info.output.find("Runlist:", data == std::string::npos ? 0 : data);
    EXPECT_NE(list, std::string::npos) << info.output;
    if (list == std::string::npos)
        return { 0, 0 };
    std::istringstream lines(info.output.substr(list));
    std::string line;
    std::getline(lines, line); // the heading
    std::getline(lines, line);
    std::istringstream fields(line);
    std::string vcn;
    std::string lcn;
    std::string length;
    fields >> vcn >> lcn >> length;
    return { std::stoull(lcn, nullptr, 16), std::stoull(length, nullptr, 16) };
}

// Where a named stream of a file lies: the record that holds it and its first
// run, as ntfsinfo prints them.
struct StreamPlace {
    uint64_t record = 0;
    uint64_t lcn = 0;
    uint64_t length = 0;
};

StreamPlace namedStreamOf(std::string const& volume, std::string const& file, std::string const& name)
{
    CommandResult const info = run("ntfsinfo -f -v -F " + quoted(file) + " " + quoted(volume));
    std::vector<std::string> lines;
    std::istringstream text(info.output);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    StreamPlace place;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Attribute name:") == std::string::npos
            || lines[i].find("'" + name + "'") == std::string::npos)
            continue;
        for (size_t j = i; j-- > 0;) {
            size_t const at = lines[j].find("from mft record ");
            if (lines[j].find("Dumping attribute") != std::string::npos && at != std::string::npos) {
                place.record = std::stoull(lines[j].substr(at + 16));
                break;
            }
        }
        for (size_t k = i; k + 1 < lines.size(); ++k) {
            if (lines[k].find("Runlist:") == std::string::npos)
                continue;
            std::istringstream fields(lines[k + 1]);
            std::string vcn, lcn, length;
            fields >> vcn >> lcn >> length;
            place.lcn = std::stoull(lcn, nullptr, 16);
            place.length = std::stoull(length, nullptr, 16);
            return place;
        }
    }
    ADD_FAILURE() << "no stream " << name << " of " << file << ":\n" << info.output;
    return place;
}

// Whether the MiB of the volume behind the cluster is free in its bitmap.
bool freeMebibyteBehind(fattest::ScratchDir const& scratch, std::string const& volume, uint64_t lastCluster,
                        uint32_t clusterBytes)
{
    uint64_t const first = (lastCluster + 1) * (clusterBytes / 512);
    uint64_t const end = first + (1 << 20) / 512;
    for (auto const& used : fattest::ntfsUsedMapOf(scratch, volume)) {
        if (used.first < end && used.second >= first)
            return false;
    }
    return true;
}

// The bad-cluster list of the volume made to hold [first, first + count), through
// the engine's own record writer (ntfsinfo reads the list back).
void listAsBad(std::string const& volume, uint64_t first, uint64_t count)
{
    Ref<NTFSVolume> ntfs = NTFSVolume::create(ImageFileBlockDev::open(volume));
    ASSERT_TRUE(ntfs);
    uint64_t const clusters = ntfs->boot()->totalClusters();
    uint32_t const clusterBytes = ntfs->boot()->clusterBytes();
    Ref<NtfsRecord> record = ntfs->readRecord(8);
    ASSERT_TRUE(record);
    Ref<NtfsAttribute> bad = record->findAttribute(NtfsAttribute::dataType, "$Bad");
    Ref<NtfsRunList> runs = NtfsRunList::create();
    ASSERT_TRUE(bad && runs);
    runs->ins(0, NtfsRun { 0, first, true });
    runs->ins(1, NtfsRun { first, count, false });
    runs->ins(2, NtfsRun { 0, clusters - first - count, true });
    Ref<NtfsAttribute> listed = bad->rebuilt(*runs, clusters * clusterBytes, 0, clusterBytes);
    ASSERT_TRUE(listed && record->replaceAttribute(bad, listed));
    ASSERT_TRUE(ntfs->writeRecord(8, *record));
    CommandResult const info = run("ntfsinfo -f -v -i 8 " + quoted(volume));
    std::ostringstream seen;
    seen << std::hex << "0x" << first << "\t\t0x" << count;
    EXPECT_NE(info.output.find(seen.str()), std::string::npos) << info.output;
}

// Clears the bitmap's bits of the clusters [first, first + count) in whole bytes.
void markFree(std::string const& volume, uint64_t first, uint64_t count, uint32_t clusterBytes)
{
    std::pair<uint64_t, uint64_t> const bitmap = firstRun(volume, "6");
    uint64_t const from = (first + 7) / 8;
    uint64_t const end = (first + count) / 8;
    std::string const zeros(size_t(end - from), '\0');
    fattest::writeAt(volume, bitmap.first * clusterBytes + from, zeros.data(), zeros.size());
}

std::string randomBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// A new file of the volume from these bytes, or a named stream of it.
void copyIn(fattest::ScratchDir const& scratch, std::string const& volume, std::string const& name,
            std::string const& stream, std::string const& bytes)
{
    std::string const host = scratch.path("copy-in");
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    std::string const attribute = stream.empty() ? std::string() : " -N " + quoted(stream);
    EXPECT_EQ(run("ntfscp -f -q" + attribute + " " + quoted(volume) + " " + quoted(host) + " " + name).exitCode, 0)
        << name << ":" << stream;
}

// A healthy NTFS aged through ntfs-3g: 4 KiB files until it is full, every other
// one deleted, then 5785 empty files. Its names: a few of the files.
bool makeAgedNtfs(fattest::ScratchDir const& scratch, std::string const& volume, uint32_t sectors, uint32_t hidden,
                  std::vector<std::string>& names)
{
    if (run("rm -f " + quoted(volume) + " && truncate -s " + std::to_string(uint64_t(sectors) * 512) + " "
            + quoted(volume))
                .exitCode
            != 0
        || run("mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(hidden) + " -H 16 -S 63 -L AGED " + quoted(volume))
                .exitCode
            != 0)
        return false;
    NtfsMount mount(scratch, volume, false);
    if (mount.path().empty())
        return false;
    std::mt19937 random(105);
    std::string bytes(4096, '\0');
    uint32_t made = 0;
    for (;; ++made) {
        for (char& c : bytes)
            c = char(random());
        std::string const path = mount.path() + "/f" + std::to_string(made);
        int const file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0)
            break;
        bool written = write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        written = close(file) == 0 && written;
        if (!written) {
            unlink(path.c_str());
            break;
        }
    }
    for (uint32_t i = 1; i < made; i += 2)
        unlink((mount.path() + "/f" + std::to_string(i)).c_str());
    for (uint32_t i = 0; i < 5785; ++i) {
        int const file = open((mount.path() + "/e" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (file < 0 || close(file) != 0)
            return false;
    }
    names = { "f0", "f2", "f" + std::to_string((made - 1) & ~1u), "e0", "e5784" };
    return made > 1000;
}

// Damages the NTFS volume of a last partition as the kind asks; the names of its
// files grow by the one added.
void damageNtfs(fattest::ScratchDir const& scratch, std::string const& volume, Hostile kind,
                std::vector<std::string>& names)
{
    uint32_t const clusterBytes = 4096;
    if (kind == Hostile::ntfsBadListHoldsAFile) {
        copyIn(scratch, volume, "badlisted.bin", "", randomBytes(1 << 20, 105));
        names.push_back("badlisted.bin");
        std::pair<uint64_t, uint64_t> const file = firstRun(volume, "/badlisted.bin");
        EXPECT_EQ(file.second, 256u) << "the file lies in pieces";
        EXPECT_TRUE(freeMebibyteBehind(scratch, volume, file.first + file.second - 1, clusterBytes));
        listAsBad(volume, file.first, file.second);
    } else if (kind == Hostile::ntfsBadListHoldsTheTable) {
        // Records of 1024 bytes: record 16 starts in the table's fifth cluster.
        std::pair<uint64_t, uint64_t> const table = firstRun(volume, "0");
        EXPECT_GT(table.second, 4u);
        listAsBad(volume, table.first + 4, table.second - 4);
    } else if (kind == Hostile::ntfsExtensionNotInUse) {
        // Enough small streams that the file's record overflows into extension
        // records, the large one among them; a spacer file of 1 MiB written
        // right after it is emptied again, so that a free MiB lies behind it.
        std::string const small = randomBytes(100, 7);
        copyIn(scratch, volume, "streams.bin", "", small);
        for (int i = 1; i <= 14; ++i) {
            if (i == 7) {
                copyIn(scratch, volume, "streams.bin", "big", randomBytes(1 << 20, 106));
                copyIn(scratch, volume, "spacer.bin", "", std::string(1 << 20, '\0'));
            }
            copyIn(scratch, volume, "streams.bin", "s" + std::to_string(i), small);
        }
        CommandResult const spacer = run("ntfsinfo -f -F /spacer.bin " + quoted(volume));
        size_t const inode = spacer.output.find("Dumping Inode ");
        ASSERT_NE(inode, std::string::npos) << spacer.output;
        EXPECT_EQ(run("ntfstruncate -f -q " + quoted(volume) + " "
                      + std::to_string(std::stoull(spacer.output.substr(inode + 14))) + " 0")
                      .exitCode,
                  0);
        names.push_back("streams.bin");
        names.push_back("streams.bin:big");
        names.push_back("streams.bin:s14");
        StreamPlace const big = namedStreamOf(volume, "/streams.bin", "big");
        EXPECT_EQ(big.length, 256u) << "the stream lies in pieces";
        EXPECT_GE(big.record, 16u);
        EXPECT_TRUE(freeMebibyteBehind(scratch, volume, big.lcn + big.length - 1, clusterBytes));
        uint64_t const flags = readLe(volume, 0x30, 8) * clusterBytes + big.record * 1024 + 0x16;
        writeLe(volume, flags, readLe(volume, flags, 2) & ~uint64_t(1), 2);
        markFree(volume, big.lcn, big.length, clusterBytes);
    } else if (kind == Hostile::ntfsBitmapLies) {
        std::string bytes(2 << 20, '\0');
        std::mt19937 random(98);
        for (char& c : bytes)
            c = char(random());
        std::string const host = scratch.path("lost.bin");
        std::ofstream(host, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(run("ntfscp -f -q " + fattest::quoted(volume) + " " + fattest::quoted(host) + " lost.bin").exitCode,
                  0);
        names.push_back("lost.bin");
        std::pair<uint64_t, uint64_t> const file = firstRun(volume, "/lost.bin");
        std::pair<uint64_t, uint64_t> const bitmap = firstRun(volume, "6");
        EXPECT_GE(file.second, 256u) << "the file lies in pieces";
        // Whole bytes of the file's bits cleared: a few dozen bytes.
        uint64_t const first = (file.first + 7) / 8;
        uint64_t const end = (file.first + file.second) / 8;
        std::string const zeros(size_t(end - first), '\0');
        fattest::writeAt(volume, bitmap.first * clusterBytes + first, zeros.data(), zeros.size());
    } else if (kind == Hostile::ntfsRecordDamaged) {
        // The first file's record: its first stride no longer ends in the update
        // sequence number.
        uint64_t const mft = readLe(volume, 0x30, 8) * clusterBytes;
        uint64_t const at = mft + 64 * 1024 + 510;
        std::string const byte = fattest::readBytes(volume, at, 1);
        uint8_t const flipped = uint8_t(byte[0] ^ 0x5A);
        fattest::writeAt(volume, at, &flipped, 1);
    }
}

// The FAT damages: what the volume holds, and the entry that lies.

bool isFatDamage(Hostile kind)
{
    return kind >= Hostile::fat32RootSecondClusterFree;
}

bool fat32Damage(Hostile kind)
{
    return kind == Hostile::fat32RootSecondClusterFree || kind == Hostile::fat32RootClusterFree
        || kind == Hostile::fat32FileEndBad;
}

// mtools on a volume file.
bool mtools(std::string const& command)
{
    CommandResult const done = run("MTOOLS_SKIP_CHECK=1 " + command);
    EXPECT_EQ(done.exitCode, 0) << command << "\n" << done.output;
    return done.exitCode == 0;
}

class FatFiller {
public:
    FatFiller(fattest::ScratchDir const& scratch, std::string const& volume)
        : m_scratch(scratch)
        , m_volume(volume)
    {
    }

    // A file of pseudo-random bytes at that path of the volume (empty: no cluster).
    bool put(std::string const& path, uint32_t bytes)
    {
        std::string const host = m_scratch.path("fat-file");
        std::string content(bytes, '\0');
        std::mt19937 random(++m_seed);
        for (char& c : content)
            c = char(random());
        std::ofstream(host, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(bytes));
        return mtools("mcopy -o -i " + fattest::quoted(m_volume) + " " + fattest::quoted(host) + " "
                      + fattest::quoted("::/" + path));
    }
    bool makeDirectory(std::string const& path)
    {
        return mtools("mmd -i " + fattest::quoted(m_volume) + " " + fattest::quoted("::/" + path));
    }
    bool remove(std::string const& path)
    {
        return mtools("mdel -i " + fattest::quoted(m_volume) + " " + fattest::quoted("::/" + path));
    }
    // The clusters of an item's chain.
    std::vector<uint32_t> clusters(std::string const& path) { return fattest::clustersOf(m_volume, "/" + path); }
    // A file of a MiB and more, put in to be deleted again: the free MiB behind what was put in before it.
    bool spacer(std::string const& name) { return put(name, (1 << 20) + 64 * 1024); }

private:
    fattest::ScratchDir const& m_scratch;
    std::string m_volume;
    uint32_t m_seed = 105;
};

// The FAT32 root directory's chain, from the boot sector's root cluster.
std::vector<uint32_t> rootChain(std::string const& volume)
{
    std::vector<uint32_t> chain { uint32_t(readLe(volume, 0x2C, 4)) };
    for (uint32_t next = fattest::imageEntry(volume, chain.back()); next >= 2 && next < 0x0FFFFFF7 && chain.size() < 64;
         next = fattest::imageEntry(volume, next))
        chain.push_back(next);
    return chain;
}

// Makes the entry of the cluster lie in every FAT copy; the volume remembers what it held.
void lie(std::string const& volume, BuiltVolume& built, uint32_t cluster, uint32_t value)
{
    uint32_t const clusterBytes = uint32_t(readLe(volume, 0x0B, 2) * readLe(volume, 0x0D, 1));
    // Nothing in use right behind it: the gap bridging cannot hide its loss.
    for (uint32_t k = 1; k <= (1u << 20) / clusterBytes; ++k)
        EXPECT_EQ(fattest::imageEntry(volume, cluster + k), 0u) << "cluster " << cluster + k << " is in use";
    built.damagedEntries.push_back({ cluster, fattest::imageEntry(volume, cluster) });
    fattest::putImageEntry(volume, cluster, value);
}

// Fills the last volume as the kind asks and makes its one entry lie.
void damageFat(fattest::ScratchDir const& scratch, std::string const& volume, Hostile kind, BuiltVolume& built)
{
    FatFiller files(scratch, volume);
    uint32_t const bad = fat32Damage(kind) ? 0x0FFFFFF7 : 0xFFF7;
    auto before = [&] {
        files.put("a first file before the damage.bin", 1300000);
        files.put("a second file before the damage.bin", (1 << 20) + 12345);
    };
    auto after = [&] { files.put("a file after the free MiB.bin", 1200000); };
    switch (kind) {
    case Hostile::fat32RootSecondClusterFree: {
        before();
        // Empty files (no cluster of their own) until the root takes its second cluster.
        for (int i = 1; rootChain(volume).size() < 2 && i < 200; ++i)
            files.put("name number " + std::to_string(i) + " of the root directory.txt", 0);
        std::vector<uint32_t> const root = rootChain(volume);
        ASSERT_EQ(root.size(), 2u);
        files.spacer("spacer.bin");
        after();
        for (int i = 1; i <= 3; ++i)
            files.put("a later name " + std::to_string(i) + ".txt", 1000 * i);
        files.remove("spacer.bin");
        lie(volume, built, root[1], 0);
        break;
    }
    case Hostile::fat16FileEndFree:
    case Hostile::fat32FileEndBad: {
        before();
        std::string const name = "the file whose last cluster lies.bin";
        files.put(name, 1050000);
        std::vector<uint32_t> const chain = files.clusters(name);
        ASSERT_FALSE(chain.empty());
        files.spacer("spacer.bin");
        after();
        files.remove("spacer.bin");
        lie(volume, built, chain.back(), kind == Hostile::fat16FileEndFree ? 0 : bad);
        break;
    }
    case Hostile::fat32RootClusterFree: {
        files.spacer("spacer.bin");
        before();
        for (int i = 1; i <= 5; ++i)
            files.put("a name in the root " + std::to_string(i) + ".txt", 3000 * i);
        files.remove("spacer.bin");
        std::vector<uint32_t> const root = rootChain(volume);
        ASSERT_EQ(root.size(), 1u);
        lie(volume, built, root[0], 0);
        break;
    }
    case Hostile::fat16DirectoryClusterFree: {
        before();
        files.spacer("spacer one.bin");
        std::string const directory = "a directory amid free space";
        files.makeDirectory(directory);
        files.spacer("spacer two.bin");
        files.put(directory + "/a large file in it.bin", 1100000);
        for (int i = 1; i <= 5; ++i)
            files.put(directory + "/a small file " + std::to_string(i) + ".txt", 700 * i);
        std::vector<uint32_t> const chain = files.clusters(directory);
        ASSERT_EQ(chain.size(), 1u);
        after();
        files.remove("spacer one.bin");
        files.remove("spacer two.bin");
        lie(volume, built, chain[0], 0);
        break;
    }
    case Hostile::fat16DirectoryEndBad: {
        before();
        files.makeDirectory("MANY");
        // ".", ".." and 126 files fill two clusters of 64 entries; an empty 127th
        // takes the third cluster, which no data follows.
        for (int i = 1; i <= 126; ++i)
            files.put("MANY/F" + std::to_string(i) + ".TXT", 1500 + 10 * i);
        files.put("MANY/F127.TXT", 0);
        std::vector<uint32_t> const chain = files.clusters("MANY");
        ASSERT_EQ(chain.size(), 3u);
        files.spacer("spacer.bin");
        for (int i = 128; i <= 150; ++i)
            files.put("MANY/F" + std::to_string(i) + ".TXT", i == 150 ? 1100000 : 4000 + i);
        files.remove("spacer.bin");
        lie(volume, built, chain.back(), bad);
        break;
    }
    default:
        break;
    }
}

// A FAT16 partition, then the last one with the damaged FAT volume and a tail.
BuiltDisk fatDamageDisk(fattest::ScratchDir const& scratch, Hostile kind)
{
    bool const fat32 = fat32Damage(kind);
    uint32_t const lastStart = 22528;
    uint32_t const lastBlocks = fat32 ? 614400 : 60000;
    DiskSpec spec;
    spec.sectors = lastStart + lastBlocks + 1000;
    PartitionSpec last { lastStart, lastBlocks, uint8_t(fat32 ? 0x0C : 0x06), fat32 ? Fs::Fat32 : Fs::Fat16, false };
    last.fatSectorsPerCluster = fat32 ? 8 : 4;
    last.filled = false;
    spec.partitions = { { 2048, 20480, 0x06, Fs::Fat16, false }, last };
    BuiltDisk disk;
    std::string message;
    EXPECT_TRUE(buildDisk(scratch, "lying-fat", spec, disk, message)) << message;
    if (disk.volumes.size() != 2)
        return disk;
    std::string const volume = scratch.path("lying-fat-last.vol");
    EXPECT_TRUE(extract(disk.image, lastStart, lastBlocks, volume));
    damageFat(scratch, volume, kind, disk.volumes.back());
    EXPECT_TRUE(place(disk.image, volume, lastStart));
    return disk;
}

}

BuiltDisk hostileDisk(fattest::ScratchDir const& scratch, Hostile kind)
{
    if (isFatDamage(kind))
        return fatDamageDisk(scratch, kind);
    if (kind >= Hostile::ntfsBitmapLies) {
        bool const fat = kind == Hostile::fatPastEntry;
        bool const aged = kind == Hostile::ntfsAged;
        uint32_t const lastStart = 22528;
        uint32_t const lastBlocks = aged ? 34816 : 60000;
        DiskSpec spec;
        spec.sectors = lastStart + lastBlocks + 1000;
        spec.partitions = { { 2048, 20480, 0x06, Fs::Fat16, false },
                            { lastStart, lastBlocks, uint8_t(fat ? 0x06 : 0x07), fat ? Fs::Fat16 : Fs::Ntfs, false } };
        BuiltDisk disk;
        std::string message;
        EXPECT_TRUE(buildDisk(scratch, "lying", spec, disk, message)) << message;
        std::string const volume = scratch.path("lying-last.vol");
        EXPECT_TRUE(extract(disk.image, lastStart, lastBlocks, volume));
        if (aged) {
            if (!makeAgedNtfs(scratch, volume, lastBlocks, lastStart, disk.volumes.back().ntfsFiles))
                return BuiltDisk();
            disk.volumes.back().ntfsEveryFile = true;
            CommandResult const table = run("ntfsinfo -f -i 0 " + quoted(volume));
            EXPECT_NE(table.output.find("$ATTRIBUTE_LIST"), std::string::npos) << "$MFT has no attribute list";
        } else if (!fat) {
            damageNtfs(scratch, volume, kind, disk.volumes.back().ntfsFiles);
        }
        if (kind == Hostile::ntfsPastDisk)
            writeLe(volume, 0x28, spec.sectors - lastStart + 2000, 8);
        EXPECT_EQ(run("dd if=" + fattest::quoted(volume) + " of=" + fattest::quoted(disk.image)
                      + " bs=512 seek=" + std::to_string(lastStart) + " conv=notrunc status=none")
                      .exitCode,
                  0);
        if (kind == Hostile::fatPastEntry || kind == Hostile::ntfsPastEntry || kind == Hostile::ntfsPastDisk)
            writeLe(disk.image, 0x1BE + 16 + 12, cutEntryBlocks, 4);
        return disk;
    }

    DiskSpec spec;
    spec.sectors = 2048 + 20480 + 20480 + 1000;
    spec.rawTable = kind == Hostile::overlap || kind == Hostile::entryPastEnd;
    uint32_t const second = kind == Hostile::overlap ? 18432 : 22528;
    spec.partitions = { { 2048, 20480, 0x06, Fs::Fat16, false }, { second, 20480, 0x06, Fs::Fat16, false } };
    BuiltDisk disk;
    std::string message;
    EXPECT_TRUE(kmtest::buildDisk(scratch, "hostile", spec, disk, message)) << message;
    switch (kind) {
    case Hostile::entryPastEnd: {
        uint32_t const count = spec.sectors; // from 22528: far past the end
        uint8_t const bytes[4] = { uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24) };
        fattest::writeAt(disk.image, 0x1BE + 16 + 12, bytes, sizeof bytes);
        break;
    }
    case Hostile::diskShorter:
        disk.sectors = 22528 + 10000;
        EXPECT_EQ(fattest::run("truncate -s " + std::to_string(uint64_t(disk.sectors) * 512) + " "
                               + fattest::quoted(disk.image))
                      .exitCode,
                  0);
        disk.volumes.pop_back();
        break;
    case Hostile::gpt: {
        std::string messages;
        EXPECT_TRUE(sfdiskApply(disk.image,
                                "label: gpt\nunit: sectors\n\nstart=2048, size=20480, "
                                "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nstart=22528, size=20480, "
                                "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
                                &messages))
            << messages;
        break;
    }
    default:
        break;
    }
    if (kind == Hostile::overlap)
        disk.volumes.erase(disk.volumes.begin()); // the second volume was made over its tail
    return disk;
}

namespace {

bool mounted(std::string const& folder)
{
    std::ifstream mounts("/proc/mounts");
    std::string const field = " " + folder + " ";
    for (std::string line; std::getline(mounts, line);) {
        if (line.find(field) != std::string::npos)
            return true;
    }
    return false;
}

// Whether the child ended within the deadline (it is then reaped).
bool ended(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        pid_t const done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}

NtfsMount::NtfsMount(fattest::ScratchDir const& scratch, std::string const& image, bool readOnly)
{
    std::string pattern = scratch.path("mount-XXXXXX");
    if (pattern.empty() || !mkdtemp(pattern.data()))
        return;
    m_folder = pattern;
    // ntfs-3g stays a child of ours (no_detach): its end, after the volume is
    // written back, can be waited for.
    std::string const options = readOnly ? "no_detach,ro" : "no_detach";
    m_child = fork();
    if (m_child == 0) {
        int const null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("ntfs-3g", "ntfs-3g", "-o", options.c_str(), image.c_str(), m_folder.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_child < 0)
        return;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!mounted(m_folder)) {
        int status = 0;
        if (waitpid(m_child, &status, WNOHANG) == m_child) {
            m_child = -1;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_path = m_folder;
}

NtfsMount::~NtfsMount()
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (!m_path.empty()) {
        while (mounted(m_path) && run("umount " + fattest::quoted(m_path)).exitCode != 0
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (m_child > 0 && !ended(m_child, deadline)) {
        kill(m_child, SIGTERM);
        ended(m_child, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    if (!m_path.empty() && mounted(m_path))
        run("umount -l " + fattest::quoted(m_path));
    if (!m_folder.empty())
        rmdir(m_folder.c_str());
}

bool ntfsMountsHere()
{
    return geteuid() == 0 && access("/dev/fuse", R_OK | W_OK) == 0 && run("command -v ntfs-3g").exitCode == 0;
}

std::string ntfsEveryFileDigest(fattest::ScratchDir const& scratch, std::string const& image)
{
    NtfsMount mount(scratch, image, true);
    if (mount.path().empty())
        return "not mounted by ntfs-3g\n";
    CommandResult const listed = run("cd " + quoted(mount.path())
                                     + " && find . -type f | wc -l && find . -type f -print0 | LC_ALL=C sort -z"
                                       " | xargs -0 -r md5sum | md5sum");
    return "every file: " + listed.output + "\n";
}

Runs usedBlocks(fattest::ScratchDir const& scratch, std::string const& volumeImage, Fs fs)
{
    if (fs == Fs::Ntfs)
        return fattest::ntfsUsedMapOf(scratch, volumeImage);
    Runs const used = fattest::usedMapOf(volumeImage);
    fattest::FsckReport const report = fattest::fsck(volumeImage);
    uint32_t const clusters = fattest::clustersWithin(used, report);
    if (clusters != report.usedClusters) {
        ADD_FAILURE() << fsName(fs) << ": the table maps " << clusters << " clusters in use, fsck.fat counts "
                      << report.usedClusters << "\n"
                      << report.output;
        return {};
    }
    return used;
}

std::string compareVolumes(fattest::ScratchDir const& scratch, std::string const& sourceVolume,
                           std::string const& targetVolume, BuiltVolume const& volume)
{
    std::ostringstream problems;
    if (volume.fs == Fs::Ntfs) {
        fattest::CommandResult const check = run("ntfsfix -n " + quoted(targetVolume));
        if (check.exitCode != 0)
            problems << "ntfsfix -n: " << check.output << "\n";
        std::string const a = scratch.path("file-a");
        std::string const b = scratch.path("file-b");
        for (auto const& name : volume.ntfsFiles) {
            fattest::CommandResult const compared = run("ntfscat " + quoted(sourceVolume) + " " + name + " > "
                                                        + quoted(a) + " && ntfscat " + quoted(targetVolume) + " " + name
                                                        + " > " + quoted(b) + " && cmp " + quoted(a) + " " + quoted(b));
            if (compared.exitCode != 0)
                problems << "file " << name << ": " << compared.output << "\n";
        }
        if (volume.ntfsFiles.size() < 3)
            problems << "the source volume holds too few files to compare\n";
        return problems.str();
    }
    fattest::FsckReport const report = fattest::fsck(targetVolume);
    if (!report.clean)
        problems << "fsck.fat -n: " << report.remarks << report.output << "\n";
    std::string const a = scratch.path("files-a");
    std::string const b = scratch.path("files-b");
    run("rm -rf " + quoted(a) + " " + quoted(b) + " && mkdir -p " + quoted(a) + " " + quoted(b));
    fattest::CommandResult const ra = run("mcopy -s -n -i " + quoted(sourceVolume) + " ::/ " + quoted(a));
    fattest::CommandResult const rb = run("mcopy -s -n -i " + quoted(targetVolume) + " ::/ " + quoted(b));
    if (ra.exitCode != 0 || rb.exitCode != 0)
        problems << "mcopy: " << ra.output << rb.output << "\n";
    fattest::CommandResult const diff = run("diff -r " + quoted(a) + " " + quoted(b));
    if (diff.exitCode != 0)
        problems << "files differ: " << diff.output << "\n";
    fattest::CommandResult const count = run("find " + quoted(a) + " -type f | wc -l");
    if (std::stoi(count.output) < 3)
        problems << "the source volume holds too few files to compare: " << count.output << "\n";
    return problems.str();
}

std::string differingBlocks(std::string const& a, std::string const& b, Runs const& runs, uint32_t offset)
{
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::ostringstream out;
    uint32_t reported = 0;
    std::string ba(512, '\0');
    std::string bb(512, '\0');
    for (auto const& r : runs) {
        for (uint64_t block = r.first; block <= r.second; ++block) {
            fa.seekg(std::streamoff((block + offset) * 512));
            fb.seekg(std::streamoff((block + offset) * 512));
            fa.read(&ba[0], 512);
            fb.read(&bb[0], 512);
            if (!fa || !fb || ba != bb) {
                if (reported++ < 8)
                    out << (block + offset) << " ";
                fa.clear();
                fb.clear();
            }
        }
    }
    if (reported > 8)
        out << "... (" << reported << " blocks)";
    return out.str();
}

Runs complement(Runs const& runs, uint32_t sectors)
{
    Runs out;
    uint64_t cursor = 0;
    for (auto const& r : fattest::merged(runs)) {
        if (cursor < r.first)
            out.push_back({ uint32_t(cursor), r.first - 1 });
        cursor = uint64_t(r.second) + 1;
    }
    if (cursor < sectors)
        out.push_back({ uint32_t(cursor), sectors - 1 });
    return out;
}

Ref<KeenmoveJob> copyImage(std::string const& source, std::string const& target, Options const& options)
{
    return copyDevices(ImageFileBlockDev::open(source), ImageFileBlockDev::open(target), options);
}

Ref<KeenmoveJob> copyDevices(Ref<BlockDev> const& from, Ref<BlockDev> const& to, Options const& options)
{
    if (!from || !to)
        return {};
    KeenmoveOptions jobOptions;
    jobOptions.bufferBytes = 0x100000;
    jobOptions.deferErrors = options.deferErrors;
    jobOptions.verify = options.verify;
    jobOptions.overlapIo = options.overlapIo;
    jobOptions.resize = options.resize;
    jobOptions.noSkip = options.noSkip;
    Ref<KeenmoveJob> job = KeenmoveJob::create(from, to, jobOptions);
    if (!job)
        return {};
    job->start();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!job->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return job->isFinished() ? job : Ref<KeenmoveJob>();
}

}
