#include "platform/osexec/Binary.h"

#include "platform/loaderproto/BinaryChannel.h"
#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/StartBlock.h"
#include "platform/loaderproto/StartBlockStream.h"
#include "runtime/Debug.h"
#include "runtime/IniFileStream.h"
#include "runtime/KernelCall.h"
#include "runtime/Mon.h"
#include "runtime/OutStrm.h"
#include "runtime/Proc.h"
#include "runtime/RuntimeStart.h"

namespace {

// Process-wide state, made by binaryTransfer before the program runs (or on
// first use in a process that was not entered through it).
struct ClientState {
    Ref<Mon> lock;
    Ref<BinaryChannel> channel;
    Ref<TList<Ref<String>>> arguments;
};
ClientState* clientState = nullptr;

ClientState* state()
{
    if (!clientState) {
        auto* made = new ClientState;
        if (!made)
            return nullptr;
        made->lock = Mon::create();
        made->arguments = TList<Ref<String>>::create();
        if (!made->lock || !made->arguments) {
            delete made;
            return nullptr;
        }
        // A process not started through the stub has no start block: no arguments.
        StartBlock::read(StartBlockStream::create(), *made->arguments, nullptr);
        clientState = made;
    }
    return clientState;
}

// The channel to the loader service, connected on first use; call with the lock held.
BinaryChannel* channel(ClientState* client)
{
    if (!client->channel)
        client->channel = BinaryChannel::create();
    return client->channel.get();
}

}

uint32_t Binary::create(Ref<String> program)
{
    return create(program, Proc::ownPrivilege, nullptr, 0);
}

uint32_t Binary::create(Ref<String> program, uint32_t priority, Ref<String> const* arguments, uint32_t argumentCount)
{
    if (!program || (argumentCount && !arguments) || !IniFileStream::create(program))
        return 0;
    return StartBlock::startProgram(program, priority, arguments, argumentCount);
}

bool Binary::load(Ref<String> name)
{
    ClientState* client = state();
    Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
    Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
    if (!client || !mapped || !entries || !name)
        return false;
    client->lock->lock();
    BinaryChannel* link = channel(client);
    bool loaded = link && link->load(name, *mapped, *entries);
    client->lock->unlock();
    if (!loaded)
        return false;
    KernelTable const* table = KernelCall::table();
    for (uint32_t i = 0; i < entries->count(); ++i)
        reinterpret_cast<ImageEntryPoint>(entries->get(i))(nullptr, 1, const_cast<KernelTable*>(table));
    return true;
}

void* Binary::info(Ref<String> name, Ref<String> symbol)
{
    ClientState* client = state();
    if (!client)
        return nullptr;
    client->lock->lock();
    BinaryChannel* link = channel(client);
    uint32_t address = link ? link->info(name, symbol) : 0;
    client->lock->unlock();
    return reinterpret_cast<void*>(address);
}

uint32_t Binary::argCount()
{
    ClientState* client = state();
    return client ? client->arguments->count() : 0;
}

Ref<String> Binary::arg(uint32_t index)
{
    ClientState* client = state();
    return client ? client->arguments->get(index) : Ref<String>();
}

extern "C" void binaryTransfer(HeapReleaseRoutine releaseHeap, StubMainRoutine, uint32_t programEntry,
                               KernelTable const* kernelTable)
{
    // The stub loads this library with entry(0, 1, 0); when the program imports
    // no runtime library, nothing has started oscore's runtime yet.
    if (!KernelCall::table())
        runtimeStart(kernelTable);
    if (releaseHeap)
        releaseHeap();
    if (!state() || programEntry == 0) {
        Debug::line(programEntry ? "osexec: no memory for the client state" : "osexec: the program has no entry point");
        Proc::exit(failedExit);
        return;
    }
    int code = reinterpret_cast<ImageEntryPoint>(programEntry)(nullptr, 1, const_cast<KernelTable*>(kernelTable));
    Proc::exit(static_cast<uint32_t>(code));
}
