// korvane-view: shows the host kernel's video memory in a window and sends keys
// and pointer events back. The host side of that link arrives with the display
// work; until then the viewer only checks its arguments and its SDL library.
#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

void printUsage()
{
    std::printf("usage: korvane-view --version\n"
                "       korvane-view --host SOCKET   (show a running host's screen)\n");
}

}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        SDL_version linked;
        SDL_GetVersion(&linked);
        std::printf("korvane-view 0.1 (SDL %u.%u.%u)\n", linked.major, linked.minor, linked.patch);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--host") == 0) {
        std::fprintf(stderr, "korvane-view: this host does not offer a screen yet\n");
        return 1;
    }
    printUsage();
    return 2;
}
