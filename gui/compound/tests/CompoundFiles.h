#pragma once

// The boot medium files the compound library reads, served by the fake kernel:
// the fonts the build made, the icons of the image maker, window.ini and the
// compound ini file.
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "tools/iconmaker/IconArt.h"

#include <fstream>
#include <sstream>
#include <string>

inline std::string builtFont(std::string const& name)
{
    std::ifstream in(std::string(KORVANE_FONT_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void addCompoundFiles(FakeEmbeddedFiles& files)
{
    files.add("window.ini", "[theme]\r\ncompound=compound.ini\r\n");
    files.add("compound.ini", "[compound]\r\n");
    files.add("kvx_b7.fnt", builtFont("kvx_b7.fnt"));
    files.add("kvx_n7.fnt", builtFont("kvx_n7.fnt"));
    for (IconArt::IconFile const& icon : IconArt::files)
        files.add(icon.fileName, GifWriter::encode(IconArt::draw(icon.icon)));
}
