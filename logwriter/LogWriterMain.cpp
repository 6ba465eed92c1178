// logwriter.exe: saves the run's logs onto a floppy, a USB disk or a host file.
#include "logwriter/LogWriter.h"
#include "platform/hostcall/HostFunction.h"
#include "platform/osexec/Binary.h"
#include "platform/osterminal/TerminalMan.h"
#include "runtime/Debug.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/StdIO.h"

namespace {

// The longest reason handed to the host whole.
constexpr uint32_t longestReason = 1023;

// Tells the host why the host file holds the logs not at all or not whole, so that
// choice says it and ends with status 1; this program's own result stays 0.
void tellHost(Ref<String> const& failure)
{
    auto const notSaved = HostCall::hostLibraryFunction<HostCall::Logs::NotSaved>(HostCall::logsLibrary,
                                                                                  HostCall::Logs::notSavedName);
    if (!failure || !notSaved)
        return;
    char reason[longestReason + 1] = {};
    failure->copyTo(0, failure->length() < longestReason ? failure->length() : longestReason, reason);
    notSaved(reason);
}

}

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
    if (hosted) {
        tellHost(writer.hostFailure());
        endHostedProgram();
    }
    return 0;
}
