// The process entry of osexec.srv, the first process of the system. The host
// enters it as entry(0, 1, kernel table); the runtime is built into the image.
#include "loader/server/BinaryServer.h"
#include "runtime/Debug.h"
#include "runtime/Proc.h"
#include "runtime/RuntimeStart.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

int binaryServerMain(void*, unsigned, void* kernelTable)
{
    runtimeStart(static_cast<KernelTable const*>(kernelTable));
    stdIoStart();
    StdIO::stdOut(Debug::out());
    if (Ref<BinaryServer> server = BinaryServer::create())
        server->run();
    Proc::exit(0);
    return 0;
}

extern "C" int imageMain(void* module, unsigned reason, void* kernelTable)
{
    return binaryServerMain(module, reason, kernelTable);
}
