// logwriter.exe: saves the run's logs onto a floppy, a USB disk or a host file.
#include "logwriter/LogWriter.h"
#include "platform/osexec/Binary.h"
#include "platform/osterminal/TerminalMan.h"
#include "runtime/Debug.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/StdIO.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    StdIO::stdOut(Debug::out());
    Ref<TerminalMan> terminal = TerminalMan::create(true, true, true, true);
    if (!terminal)
        return 0;
    LogWriter writer(terminal);
    bool const hosted = isHosted();
    writer.run(Binary::argCount() > 1 ? Binary::arg(1) : Ref<String>(), hosted);
    // Under the host the log writer is the run's one program: the host ends with it.
    if (hosted)
        endHostedProgram();
    return 0;
}
