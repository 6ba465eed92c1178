// korvane-imagemaker: draws the application's pictures into GIF files.
//
//   korvane-imagemaker DIRECTORY     every picture the application loads
//
// The names come from the application's own list of its resources, so a name the
// application asks for and nobody draws stops the build.
#include "app/model/ResourceNames.h"
#include "tools/imagemaker/GifWriter.h"
#include "tools/imagemaker/Pictures.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-imagemaker DIRECTORY\n");
        return 2;
    }
    std::string const directory = argv[1];
#define IMAGEMAKER_NAME(name, file) file,
    std::vector<std::string> const names = { APP_IMAGE_LIST(IMAGEMAKER_NAME) APP_ANIMATION_LIST(IMAGEMAKER_NAME) };
#undef IMAGEMAKER_NAME
    for (std::string const& name : names) {
        Picture const picture = makePicture(name);
        if (picture.frames.empty()) {
            std::fprintf(stderr, "korvane-imagemaker: nothing draws %s\n", name.c_str());
            return 1;
        }
        std::string error;
        std::vector<uint8_t> const bytes = GifWriter::write(picture.width, picture.height, picture.frames, error);
        if (bytes.empty()) {
            std::fprintf(stderr, "korvane-imagemaker: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        std::string const path = directory + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "korvane-imagemaker: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
