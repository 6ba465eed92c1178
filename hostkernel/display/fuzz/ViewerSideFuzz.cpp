// The viewer's side of the link: the host's packets as korvane-view takes them,
// each a u8 length and that many bytes, the first the hello. Whatever the host
// sends, every mode the viewer takes lies inside the video memory, and every
// damage rectangle it paints reads pixels of the mode only; a packet it refuses
// leaves what it shows unchanged (and ends the viewer).
#include "hostkernel/display/ViewerProtocol.h"
#include "runtime/fuzz/support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

using namespace ViewerProtocol;

namespace {

bool same(Screen const& a, Screen const& b)
{
    return a.memoryBytes == b.memoryBytes && a.width == b.width && a.height == b.height && a.pitch == b.pitch;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    size_t at = 0;
    auto packet = [&](uint8_t const*& bytes, uint32_t& length) {
        if (at >= size)
            return false;
        length = data[at++];
        if (length > size - at)
            length = uint32_t(size - at);
        bytes = data + at;
        at += length;
        return true;
    };
    uint8_t const* bytes = nullptr;
    uint32_t length = 0;
    Hello hello;
    if (!packet(bytes, length) || !readHello(bytes, length, hello))
        return 0;
    fuzzCheck(hello.title[titleBytes - 1] == 0);
    if (!modeFits(hello.memoryBytes, hello.width, hello.height, hello.pitch))
        return 0;
    Screen screen = { hello.memoryBytes, hello.width, hello.height, hello.pitch };
    while (packet(bytes, length)) {
        Screen const before = screen;
        Damage damage;
        bool isDamage = false;
        if (!takeHostMessage(bytes, length, screen, damage, isDamage)) {
            fuzzCheck(same(screen, before));
            return 0;
        }
        fuzzCheck(screen.memoryBytes == hello.memoryBytes);
        fuzzCheck(modeFits(screen.memoryBytes, screen.width, screen.height, screen.pitch));
        if (isDamage) {
            fuzzCheck(same(screen, before));
            fuzzCheck(damage.left < damage.right && damage.right <= screen.width);
            fuzzCheck(damage.top < damage.bottom && damage.bottom <= screen.height);
            // The last pixel painted ends inside the memory.
            fuzzCheck(uint64_t(damage.bottom - 1) * screen.pitch + uint64_t(damage.right) * 4 <= screen.memoryBytes);
        }
    }
    return 0;
}
