// The add-on packet the build appends to choice: the product's images and the
// fonts the build makes, each as built, and the files of resources/, but no image
// that only the tests use;
// the chooser packet with its icon, and the installer packet with the medium.
#include "hostkernel/machine/AddonPacket.h"
#include "launcher/DatPacket.h"
#include "launcher/install/InstallPacket.h"
#include "platform/packetformat/PacketFormat.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packet {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ~Packet() { std::free(bytes); }
};

std::vector<uint8_t> readFile(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}

TEST(ChoicePacket, holdsTheProductImagesAndNoTestImage)
{
    Packet packet;
    packet.bytes = HostKernel::loadAddonPacket(KORVANE_CHOICE, false, packet.size);
    ASSERT_NE(packet.bytes, nullptr) << "no add-on packet in " << KORVANE_CHOICE;
    HostKernel::AddonDirectory directory;
    ASSERT_TRUE(directory.parse(packet.bytes, packet.size)) << directory.error();

    // The system build's product list: each image is in the packet as built.
    std::ifstream list(KORVANE_PRODUCT_IMAGE_LIST);
    ASSERT_TRUE(list) << KORVANE_PRODUCT_IMAGE_LIST;
    std::set<std::string> expected;
    for (std::string line; std::getline(list, line);) {
        if (line.empty())
            continue;
        fs::path image(line);
        expected.insert(image.filename().string());
        int32_t index = directory.find(image.filename().string().c_str());
        ASSERT_GE(index, 0) << image.filename() << " is missing";
        std::vector<uint8_t> built = readFile(image);
        ASSERT_EQ(directory.entry(uint32_t(index)).size, built.size()) << image.filename();
        EXPECT_TRUE(std::equal(built.begin(), built.end(), directory.data(uint32_t(index)))) << image.filename();
    }
    std::error_code code;
    for (auto const& entry : fs::recursive_directory_iterator(KORVANE_RESOURCE_DIR, code))
        if (entry.is_regular_file())
            expected.insert(entry.path().filename().string());
    // The fonts, pictures and dialog icons the build makes, each as made.
    for (char const* made : { KORVANE_FONT_DIR, KORVANE_PICTURE_DIR, KORVANE_ICON_DIR }) {
        for (auto const& entry : fs::directory_iterator(made, code)) {
            if (!entry.is_regular_file())
                continue;
            std::string const name = entry.path().filename().string();
            expected.insert(name);
            int32_t index = directory.find(name.c_str());
            ASSERT_GE(index, 0) << name << " is missing";
            std::vector<uint8_t> built = readFile(entry.path());
            ASSERT_EQ(directory.entry(uint32_t(index)).size, built.size()) << name;
            EXPECT_TRUE(std::equal(built.begin(), built.end(), directory.data(uint32_t(index)))) << name;
        }
    }

    std::set<std::string> packed;
    for (uint32_t i = 0; i < directory.count(); ++i)
        packed.insert(directory.entry(i).name);
    EXPECT_EQ(packed, expected);

    // Whatever the list says, these must be there and these must not.
    for (char const* name :
         { "oscore.dll",           "ostextio.dll", "osinifile.dll",   "osexec.dll",       "osexec.srv",
           "startup.exe",          "osdisks.dll",  "oshostdisks.dll", "oshostfs.dll",     "osdevreg.dll",
           "osdevsvc.dll",         "osclock.dll",  "osrandom.dll",    "copyengine.dll",   "default.fnt",
           "kvx_n7.fnt",           "kvx_b7.fnt",   "kvx_b13.fnt",     "korvane.i18n.txt", "korvane.product.txt",
           "korvane.sheep.ani.gif" })
        EXPECT_GE(directory.find(name), 0) << name << " is missing";
    for (char const* name : { "smoke.exe", "smokelib.dll", "windowsimport.dll", "oscoreuser.exe", "oscorebuiltin.exe",
                              "threadsuser.exe", "pefixbase.dll", "pefixuser.dll", "pefixprog.exe", "ldrtestlib.dll",
                              "ldrtesta.exe", "drvscan.exe", "hdcheck.exe", "hkbootdriver.srv", "bootchild.exe" })
        EXPECT_LT(directory.find(name), 0) << name << " is a test image";
}

TEST(ChoicePacket, holdsTheChoosersIconAndTheInstallersMedium)
{
    datUseExecutable(KORVANE_CHOICE);
    int chooser = datOpen("missing-choice.dat", true, PacketFormat::chooserTag);
    ASSERT_NE(chooser, datInvalidHandle) << datLastError();
    for (uint32_t size : { 48u, 32u, 16u })
        EXPECT_FALSE(datLoadIcon(chooser, 1000, size).empty()) << size;
    EXPECT_EQ(datGetString(chooser, 10000), "Korvane");
    datClose(chooser);
    EXPECT_EQ(datLastError(), DatError::none);

    EXPECT_TRUE(exeHasPacket(PacketFormat::installerTag));
    int installer = datOpen("missing-install.dat", true, PacketFormat::installerTag);
    ASSERT_NE(installer, datInvalidHandle) << datLastError();
    InstallPacket packet;
    ASSERT_TRUE(InstallPacket::load(installer, packet));
    datClose(installer);
    EXPECT_EQ(datLastError(), DatError::none);
    std::vector<uint8_t> const& code = packet.bytes(InstallItem::volumeBootCode);
    ASSERT_FALSE(code.empty());
    EXPECT_LE(code.size(), 446u);
    EXPECT_EQ(code.back(), 'n'); // the load record's end
    EXPECT_LE(packet.bytes(InstallItem::masterBootCode).size(), 440u);
    EXPECT_EQ(packet.bytes(InstallItem::floppySystemArea).size(), 33u * 512);
    std::vector<std::string> names;
    for (auto const& file : packet.cdFiles())
        names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string> { "README.TXT", "KERNEL.MAP", "BOOTLDR.SYS" }));
    for (uint16_t id : { InstallItem::readme, InstallItem::kernelMap, InstallItem::bootLoader })
        EXPECT_FALSE(packet.bytes(id).empty()) << id;
    datUseExecutable(nullptr);
}
