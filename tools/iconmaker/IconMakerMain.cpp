// korvane-iconmaker DIRECTORY: writes the standard dialog's icons into DIRECTORY.
#include "tools/iconmaker/IconArt.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-iconmaker DIRECTORY\n");
        return 2;
    }
    for (IconArt::IconFile const& file : IconArt::files) {
        std::string const bytes = GifWriter::encode(IconArt::draw(file.icon));
        std::string const path = std::string(argv[1]) + "/" + file.fileName;
        // An empty encoding opens no file, so a refused picture takes the same failure path as a
        // file that cannot be opened.
        FILE* out = bytes.empty() ? nullptr : std::fopen(path.c_str(), "wb");
        bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // Buffered bytes may reach the disk only at the close, so a failing fclose turns a
        // seemingly good write into a failure.
        if (out && std::fclose(out) != 0)
            written = false;
        if (!written) {
            std::fprintf(stderr, "korvane-iconmaker: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
