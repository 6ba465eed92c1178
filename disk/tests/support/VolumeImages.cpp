// Image files beyond 2 GiB on the 32-bit host.
#define _FILE_OFFSET_BITS 64

#include "disk/tests/support/VolumeImages.h"

#include <fstream>
#include <sstream>

namespace volumetest {

char const* fsName(Fs fs)
{
    switch (fs) {
    case Fs::none:
        return "none";
    case Fs::fat12:
        return "FAT12";
    case Fs::fat16:
        return "FAT16";
    case Fs::fat32:
        return "FAT32";
    case Fs::ntfs:
        return "NTFS";
    }
    return "?";
}

bool formatVolume(std::string const& file, Volume const& volume, std::string* messages)
{
    if (!makeImage(file, volume.size))
        return false;
    std::string const hidden = std::to_string(volume.hidden);
    std::string const geometry = std::to_string(volume.heads) + "/" + std::to_string(volume.sectors);
    std::string command;
    switch (volume.fs) {
    case Fs::none:
        return true;
    case Fs::fat12:
    case Fs::fat16:
    case Fs::fat32: {
        char const* bits = volume.fs == Fs::fat12 ? "12" : volume.fs == Fs::fat16 ? "16" : "32";
        // Small FAT16 volumes need clusters of one sector to reach the FAT16 cluster count.
        std::string clusters = volume.fs == Fs::fat16 && volume.size < 0x10000 ? "-s 1 " : "";
        if (volume.clusterSectors != 0)
            clusters = "-s " + std::to_string(volume.clusterSectors) + " ";
        command = "mkfs.fat -a " + clusters + "-F " + std::string(bits) + " -h " + hidden + " -g " + geometry
            + " -i 1A2B3C4D " + quoted(file);
        break;
    }
    case Fs::ntfs:
        command = "mkntfs -F -Q -q -s 512 -p " + hidden + " -H " + std::to_string(volume.heads) + " -S "
            + std::to_string(volume.sectors) + " " + quoted(file);
        break;
    }
    int rc = 0;
    std::string const out = runCommand(command + " 2>&1", &rc);
    if (messages)
        *messages = out;
    return rc == 0;
}

bool buildDrive(ScratchDir const& dir, std::string const& image, uint64_t sectors, std::string const& script,
                std::vector<Volume> const& volumes)
{
    if (!makeImage(image, sectors) || !sfdiskApply(image, script))
        return false;
    std::string const file = dir.path("volume.tmp");
    for (Volume const& volume : volumes) {
        if (!formatVolume(file, volume) || !copySectors(file, 0, image, volume.start, volume.size))
            return false;
    }
    runCommand("rm -f " + quoted(file));
    return true;
}

bool copySectors(std::string const& from, uint64_t fromStart, std::string const& to, uint64_t toStart, uint64_t count)
{
    int rc = 0;
    runCommand("dd if=" + quoted(from) + " of=" + quoted(to) + " bs=512 skip=" + std::to_string(fromStart)
                   + " seek=" + std::to_string(toStart) + " count=" + std::to_string(count)
                   + " conv=notrunc,sparse status=none 2>&1",
               &rc);
    return rc == 0;
}

std::vector<uint8_t> bytesAt(std::string const& image, uint64_t offset, size_t length)
{
    std::vector<uint8_t> data(length);
    std::ifstream file(image, std::ios::binary);
    file.seekg(std::streamoff(offset));
    file.read(reinterpret_cast<char*>(data.data()), std::streamsize(length));
    return data;
}

void putBytes(std::string const& image, uint64_t offset, std::vector<uint8_t> const& bytes)
{
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> le16(uint16_t value)
{
    return { uint8_t(value), uint8_t(value >> 8) };
}

std::vector<uint8_t> le32(uint32_t value)
{
    return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
}

std::string minfoField(std::string const& image, uint64_t startSector, std::string const& name)
{
    std::string const out = runCommand("MTOOLS_SKIP_CHECK=1 minfo -i "
                                       + quoted(image + "@@" + std::to_string(startSector * 512)) + " :: 2>&1");
    std::istringstream lines(out);
    std::string line;
    std::string const prefix = name + ": ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return "<no " + name + ">";
}

bool FsckResult::clean() const
{
    return exitCode == 0 && output.find("differences") == std::string::npos
        && output.find("Dirty bit") == std::string::npos;
}

FsckResult fsckFat(std::string const& volumeFile)
{
    FsckResult result;
    result.output = runCommand("fsck.fat -n -b " + quoted(volumeFile) + " 2>&1", &result.exitCode);
    return result;
}

std::string blkidUuid(std::string const& volumeFile)
{
    std::string const out = runCommand("blkid -p -s UUID -o value " + quoted(volumeFile) + " 2>/dev/null");
    std::string uuid;
    for (char c : out) {
        if (c != '\n')
            uuid += c;
    }
    return uuid;
}

std::string fileInfo(std::string const& file)
{
    return runCommand("file -b " + quoted(file) + " 2>&1");
}

}
