// The installer's packet ("install.dat") read whole from any bytes, as the
// installer reads it: the items it keeps fit in the file (no id's item taken
// twice, nothing allocated past what the file holds), and the medium's file list
// stops at its first missing name, each file beside its own name.
#include "launcher/DatPacket.h"
#include "launcher/install/InstallPacket.h"
#include "platform/packetformat/PacketFormat.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/MemoryFile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const path = memoryFile(data, size);
    int const handle = datOpen(path.c_str(), true, PacketFormat::installerTag);
    InstallPacket packet;
    bool const loaded = handle != datInvalidHandle && InstallPacket::load(handle, packet);
    datLastError();
    if (handle != datInvalidHandle)
        datClose(handle);
    if (!loaded)
        return 0;
    uint64_t held = 0;
    std::vector<InstallPacket::CdFile> const files = packet.cdFiles();
    fuzzCheck(files.size() <= InstallItem::cdFileLimit);
    for (uint16_t i = 0; i < files.size(); ++i) {
        fuzzCheck(!files[i].name.empty() && files[i].name == packet.text(uint16_t(InstallItem::firstCdFileName + i)));
        fuzzCheck(files[i].data == &packet.bytes(uint16_t(InstallItem::firstCdFileData + i)));
        held += files[i].name.size() + files[i].data->size();
    }
    if (files.size() < InstallItem::cdFileLimit)
        fuzzCheck(packet.text(uint16_t(InstallItem::firstCdFileName + files.size())).empty());
    for (uint16_t id : { InstallItem::readme, InstallItem::floppySystemArea, InstallItem::kernelMap,
                         InstallItem::volumeBootCode, InstallItem::bootLoader, InstallItem::masterBootCode })
        held += packet.bytes(id).size();
    fuzzCheck(held <= size);
    return 0;
}
