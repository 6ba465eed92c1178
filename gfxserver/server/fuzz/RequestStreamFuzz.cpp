// Feeds arbitrary request streams to the graphics server's dispatcher: a stream
// of messages, each a client byte (0 and 1 pick a client, 2 disconnects and
// reconnects the first), a code byte (an index into the codes of the protocol), a
// little-endian u16 length and that many bytes of request data.
#include "gfxserver/server/DisplayService.h"
#include "gfxserver/server/tests/support/FakeSharedMemory.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"
#include "platform/osgeometry/tests/support/MemoryStreams.h"

#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t codes[] = { 100, 101, 102, 103, 104,  105,  106,  107,  108,  109,  110,  111,  112, 113,
                               114, 115, 116, 117, 118,  119,  120,  121,  122,  123,  124,  125,  126, 128,
                               201, 202, 300, 301, 303,  400,  401,  402,  500,  501,  502,  600,  601, 602,
                               603, 800, 900, 901, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 2000, 129 };

GraphicDriverBase* load(Ref<String> const& name)
{
    if (!name->equals("rec.drv"))
        return nullptr;
    return new RecordingDriver({ { 24, 16, 32, false }, { 8, 8, 8, false } });
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = kernelWithSharedMemory();
    kernel.setRecording(false);
    Ref<IniFile> config = IniFile::create(String::create("none.ini"));
    Ref<IniSection> defaults = IniSection::create(String::create("default"));
    defaults->addEntry(IniEntry::create(String::create(""), String::create("rec.drv")));
    config->addSection(defaults);
    Ref<IdTable> graphicIds = IdTable::create(true);
    Ref<IdTable> bitmapIds = IdTable::create(true);
    DriverStack display(graphicIds, config);
    DriverChoice choice(display, config, load);
    if (!choice.loadDriver(String::create("rec.drv"), 0))
        abort();
    Ref<Desktop> desktop = Desktop::create(&display);
    display.setDesktop(desktop.get());
    {
        Ref<DisplayService> service = DisplayService::create(
            { &display, &choice, desktop.get(), graphicIds, bitmapIds }, config, false);
        uint32_t clients[2] = { service->addClient(1), service->addClient(2) };
        size_t at = 0;
        while (at + 4 <= size) {
            uint8_t const who = data[at] % 3;
            uint8_t const index = data[at + 1];
            uint32_t const code = index < sizeof codes / sizeof codes[0] ? codes[index] : index;
            size_t const length = data[at + 2] | size_t(data[at + 3]) << 8;
            at += 4;
            size_t const taken = length < size - at ? length : size - at;
            if (who == 2) {
                service->removeClient(clients[0]);
                clients[0] = service->addClient(1);
            }
            MemoryIn in(std::string(reinterpret_cast<char const*>(data + at), taken));
            MemoryOut out;
            service->onRequest(code, *service->client(clients[who == 1 ? 1 : 0]), in, out);
            at += taken;
        }
    }
    // Every view left the desktop with its client.
    if (desktop->count() != 0)
        abort();
    return 0;
}
