// startup.exe: what every new process runs first. It reads its start block,
// asks the loader service for the program named there, maps the sections it is
// given, calls the library entry points, loads the client library osexec.dll
// the same way and hands the program's entry to its binaryTransfer.
#include "platform/loaderproto/BinaryChannel.h"
#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/LoaderLog.h"
#include "platform/loaderproto/StartBlock.h"
#include "platform/loaderproto/StartBlockStream.h"
#include "platform/loaderproto/StartEnvironment.h"
#include "runtime/Debug.h"
#include "runtime/Heap.h"
#include "runtime/Proc.h"
#include "runtime/RuntimeStart.h"
#include "runtime/Sys.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr char const module[] = "osexec.client.startup";
constexpr uint32_t tellProcessName = 0x20005;

// Process-wide state of the stub; none of it is ever released.
struct StubState {
    Ref<BinaryChannel> channel;
    Ref<TList<Ref<String>>> arguments;
    Ref<StartEnvironment> environment;
};
StubState* state = nullptr;

[[noreturn]] void giveUp(char const* why)
{
    LoaderLog::text(why);
    Proc::exit(failedExit);
    for (;;) {}
}

void callEntry(uint32_t address, KernelTable const* kernelTable)
{
    reinterpret_cast<ImageEntryPoint>(address)(nullptr, 1, const_cast<KernelTable*>(kernelTable));
}

// Asks for the binary and maps its sections; its entry addresses go to entries.
bool load(Ref<String> const& name, TList<uint32_t>& entries)
{
    Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
    if (!mapped)
        giveUp("no memory for a request");
    bool loaded = state->channel->load(name, *mapped, entries);
    for (uint32_t i = 0; i < mapped->count(); ++i)
        LoaderLog::hex("shmem map ", mapped->get(i));
    for (uint32_t i = 0; i < entries.count(); ++i)
        LoaderLog::hex("call ep ", entries.get(i));
    return loaded;
}

bool startupLoadImage(char const* nameText)
{
    Ref<String> name = String::create(nameText);
    LoaderLog::text("load image ", name);
    Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
    if (!entries || !load(name, *entries))
        return false;
    for (uint32_t i = 0; i < entries->count(); ++i)
        callEntry(entries->get(i), nullptr);
    return true;
}

uint32_t startupInfo(char const* binary, char const* symbol)
{
    return state->channel->info(String::create(binary), String::create(symbol));
}

void releaseHeap()
{
    LOADER_TRACE(module);
    Heap::releaseCache();
    LOADER_TRACE(module);
}

void startupMain(KernelTable const* kernelTable)
{
    Ref<String> program = state->arguments->get(0);
    if (char* text = program->cstr()) {
        Sys::info(tellProcessName, reinterpret_cast<uint32_t>(text));
        Heap::free(text);
    }

    Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
    if (!entries || !load(program, *entries))
        giveUp("the loader service cannot load the program");
    // Every entry but the last is a library's; the last is the program's own.
    uint32_t const count = entries->count();
    for (uint32_t i = 0; i + 1 < count; ++i)
        callEntry(entries->get(i), kernelTable);
    uint32_t programEntry = count ? entries->get(count - 1) : 0;

    startupLoadImage(clientLibraryName);
    uint32_t transfer = startupInfo(clientLibraryName, binaryTransferSymbol);
    LoaderLog::hex("Transferfunction = ", transfer);
    if (transfer == 0)
        giveUp("no binaryTransfer in osexec.dll; the program is not entered");
    reinterpret_cast<BinaryTransferRoutine>(transfer)(releaseHeap, startupMain, programEntry, kernelTable);
}

}

int startupEntry(void*, unsigned, void* kernelTable)
{
    auto const* table = static_cast<KernelTable const*>(kernelTable);
    runtimeStart(table);
    stdIoStart();
    StdIO::stdOut(Debug::out());
    LOADER_TRACE(module);

    state = new StubState;
    if (!state)
        Proc::exit(failedExit);
    state->channel = BinaryChannel::create();
    if (!state->channel)
        giveUp("cannot reach the loader service");
    state->arguments = TList<Ref<String>>::create();
    state->environment = StartEnvironment::create();
    if (!state->arguments || !state->environment)
        giveUp("no memory for the start-up state");
    if (!StartBlock::read(StartBlockStream::create(), *state->arguments, state->environment.get())
        || state->arguments->count() == 0)
        giveUp("start block shorter than it claims");

    startupMain(table);
    return 0;
}

extern "C" int imageMain(void* module, unsigned reason, void* kernelTable)
{
    return startupEntry(module, reason, kernelTable);
}
