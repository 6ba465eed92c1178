// korvane.exe: the disk-copy application. Opens its log, builds the controller and
// hands over to the toolkit's application thread.
#include "app/controller/AppController.h"
#include "app/model/ProgramStart.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/Sem.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t logSizeLimit = 0x20000;

}

extern "C" int imageMain(void*, unsigned, void*)
{
    if (!isHosted())
        waitForInputService();
    StdIO::stdOut(FileLog::out(String::create("korvane.log"), false, logSizeLimit));
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        (out << " main = ")->radix(16)->operator<<(reinterpret_cast<uint32_t>(&imageMain))->endl();
    Ref<AppController> controller = makeController();
    if (controller)
        controller->run();
    // The program lives on in the toolkit's thread and the workers; the first
    // thread only keeps the process.
    Ref<Sem> forever = Sem::create(0);
    for (;;) {
        if (forever)
            forever->wait();
    }
    return 0;
}
