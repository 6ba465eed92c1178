// korvane-fontconv: makes one of the system's ".fnt" fonts from a bitmap font in
// the X bitmap font text form.
//
//   korvane-fontconv SOURCE.bdf OUTPUT.fnt
#include "tools/fontconv/BdfFont.h"
#include "tools/fontconv/FntBuilder.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvane-fontconv SOURCE.bdf OUTPUT.fnt\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "korvane-fontconv: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    BdfFont font;
    std::string error;
    if (!font.parse(text.str(), error)) {
        std::fprintf(stderr, "korvane-fontconv: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::string bytes;
    if (!FntBuilder::build(font, bytes, error)) {
        std::fprintf(stderr, "korvane-fontconv: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "korvane-fontconv: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
