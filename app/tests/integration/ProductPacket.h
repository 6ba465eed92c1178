#pragma once

// The product's add-on packet as choice carries it, for boots of the product in
// another language: its system images and the files of the resources, fonts,
// pictures and icons, with the installed language line of the product texts
// changed. The target that includes it defines KORVANE_PRODUCT_IMAGES,
// KORVANE_PICTURE_DIR and KORVANE_ICON_DIR.
#include "gui/base/tests/integration/ScreenBoot.h"
#include "tools/packet/PacketWriter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The product's add-on packet as choice carries it (its images and the files of the
// resources, fonts, pictures and icons), with the installed language line changed.
inline bool writeProductPacket(std::string const& path, std::string const& language, std::string& error)
{
    std::vector<PacketWriter::AddonFile> files;
    std::ifstream list(KORVANE_PRODUCT_IMAGES);
    for (std::string image; std::getline(list, image);) {
        if (!image.empty())
            files.push_back({ std::filesystem::path(image).filename().string(), ScreenBoot::readFile(image) });
    }
    for (char const* directory : { KORVANE_RESOURCE_DIR, KORVANE_FONT_DIR, KORVANE_PICTURE_DIR, KORVANE_ICON_DIR }) {
        std::error_code failed;
        for (auto const& entry : std::filesystem::recursive_directory_iterator(directory, failed)) {
            if (!entry.is_regular_file())
                continue;
            std::string const name = entry.path().filename().string();
            std::vector<uint8_t> bytes = ScreenBoot::readFile(entry.path().string());
            if (name == "korvane.product.txt") {
                std::string text(bytes.begin(), bytes.end());
                std::string const english = "Installed language: English";
                size_t const at = text.find(english);
                if (at == std::string::npos) {
                    error = "no language line in " + name;
                    return false;
                }
                text.replace(at, english.size(), "Installed language: " + language);
                bytes.assign(text.begin(), text.end());
            }
            files.push_back({ name, bytes });
        }
        if (failed) {
            error = std::string("cannot list ") + directory;
            return false;
        }
    }
    std::vector<uint8_t> const packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(packet.data()), std::streamsize(packet.size()));
    return bool(out);
}
