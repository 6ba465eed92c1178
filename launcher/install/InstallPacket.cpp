#include "launcher/install/InstallPacket.h"

#include "launcher/DatPacket.h"

#include <set>
#include <sys/stat.h>

bool InstallPacket::load(int handle, InstallPacket& packet)
{
    std::vector<DatEntry> directory = datReadDirectory(handle);
    uint8_t header[14];
    if (directory.empty() && !datReadHeader(handle, header))
        return false;
    // The packet's items do not overlap, so together they fit in the file;
    // ids sharing one large region must not multiply what is allocated.
    struct stat status {};
    if (fstat(handle, &status) != 0 || status.st_size < 0)
        return false;
    std::set<uint16_t> counted;
    uint64_t total = 0;
    for (DatEntry const& entry : directory) {
        if (counted.insert(entry.id).second)
            total += entry.size;
    }
    if (total > uint64_t(status.st_size))
        return false;
    for (DatEntry const& entry : directory) {
        if (packet.has(entry.id))
            continue; // the first entry of an id wins, as the reader's lookup does
        std::vector<uint8_t> bytes = datReadItem(handle, entry.id, directory);
        if (bytes.empty() && entry.size != 0)
            return false;
        packet.set(entry.id, std::move(bytes));
    }
    return true;
}

std::vector<uint8_t> const& InstallPacket::bytes(uint16_t id) const
{
    static std::vector<uint8_t> const none;
    auto found = m_items.find(id);
    return found == m_items.end() ? none : found->second;
}

std::string InstallPacket::text(uint16_t id) const
{
    std::vector<uint8_t> const& item = bytes(id);
    return std::string(item.begin(), item.end());
}

std::vector<InstallPacket::CdFile> InstallPacket::cdFiles() const
{
    std::vector<CdFile> files;
    for (uint16_t i = 0; i < InstallItem::cdFileLimit; ++i) {
        std::string name = text(uint16_t(InstallItem::firstCdFileName + i));
        if (name.empty())
            break;
        files.push_back({ name, &bytes(uint16_t(InstallItem::firstCdFileData + i)) });
    }
    return files;
}
