#include "hostkernel/HostMachine.h"

#include "hostkernel/AddonPacket.h"
#include "hostkernel/HostFormat.h"
#include "hostkernel/HostLog.h"
#include "hostkernel/HostSemaphore.h"
#include "hostkernel/HostThread.h"
#include "hostkernel/HostTls.h"
#include "hostkernel/KernelEntry.h"
#include "hostkernel/Process.h"
#include "hostkernel/RegionList.h"
#include "hostkernel/Thread.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <unistd.h>

#define HOST_ENTRY extern "C" __attribute__((force_align_arg_pointer))

namespace HostKernel {

namespace {

sem_t systemMonitor;
sem_t wakeUp;
KernelTable table;
bool machineReady = false;

_Thd* threadToEnd = nullptr;
_Proc* processToRemove = nullptr;

std::atomic<uint8_t> softReset{0};
std::atomic<uint32_t> bootFlagWord{0};

// Live as long as the host.
std::mutex& packetSourceLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::string& packetPath()
{
    static auto* path = new std::string;
    return *path;
}
bool packetIsFile = false;

_Proc* kernelProcess = nullptr;
AddonDirectory* addons = nullptr;
uint8_t* addonPacket = nullptr;
bool addonsParsed = false;

void waitOn(sem_t* semaphore)
{
    while (sem_wait(semaphore) != 0 && errno == EINTR) {
    }
}

HOST_ENTRY void entrySleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
        return;
    timespec span{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

HOST_ENTRY uint32_t entryLastError(uint32_t code)
{
    if (code == kernelReadLastError)
        return tlsLastError();
    setTlsLastError(code);
    return code;
}

HOST_ENTRY KernelCallBlock* entryCallBlock() { return tlsCallBlock(); }

HOST_ENTRY uint32_t entryKernelCall() { return kernelCallEntry(); }

HOST_ENTRY uint32_t entrySignal(uint32_t handle) { return hostSemSignal(handle) ? 1 : 0; }

HOST_ENTRY uint32_t entryWait(uint32_t handle, uint32_t milliseconds) { return hostSemWait(handle, milliseconds) ? 1 : 0; }

HOST_ENTRY uint32_t entryMachineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return machineCommand(command, a, b, c, d);
}

HOST_ENTRY uint32_t entryMachineQuery(uint32_t kind, void* out) { return machineQuery(kind, out); }

void* monitorMain(void*)
{
    for (;;) {
        waitOn(&wakeUp);
        if (_Thd* thread = threadToEnd) {
            threadToEnd = nullptr;
            endThread(thread);
        }
        if (_Proc* process = processToRemove) {
            removeProcess(process);
            processToRemove = nullptr;
        }
        sem_post(&systemMonitor);
    }
    return nullptr;
}

}

uint32_t tickCount()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

bool hostInitMachine()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (sem_init(&systemMonitor, 0, 1) != 0 || sem_init(&wakeUp, 0, 0) != 0)
            return;
        table.sleep = entrySleep;
        table.lastError = entryLastError;
        table.callBlock = entryCallBlock;
        table.kernelCall = entryKernelCall;
        table.signal = entrySignal;
        table.wait = entryWait;
        table.machineCommand = entryMachineCommand;
        table.machineQuery = entryMachineQuery;
        HostThread::setUpSignals();
        setUpFaultSignals();
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, HostThread::minimumStack);
        pthread_t monitor;
        bool started = pthread_create(&monitor, &attributes, monitorMain, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        ready = started;
        machineReady = started;
    });
    return ready;
}

KernelTable const* hostKernelTable() { return machineReady ? &table : nullptr; }

bool sharedMachineAnswer(uint32_t number, uint32_t& answer)
{
    switch (number) {
    case 0:
        answer = tickCount();
        return true;
    case 6:
        answer = 1000;
        return true;
    case 11:
        answer = bootFlags();
        return true;
    case 40:
        answer = 1; // hosted
        return true;
    case 0x8002:
    case 0x4000:
        // 0x4000 asks for a restart: on this host it ends the host, never the machine.
        hostEnd(0);
    case 0x8003:
        answer = takeSoftReset();
        return true;
    case 0x4006:
        answer = 0;
        return true;
    default:
        return false;
    }
}

uint32_t machineCommand(uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t)
{
    uint32_t answer = 0;
    if (sharedMachineAnswer(command, answer))
        return answer;
    if (command == 0xC000) {
        uint32_t size = 0;
        // Every such call loads the packet again.
        return reinterpret_cast<uint32_t>(W32GetAddonAddress(&size));
    }
    return 0;
}

uint32_t machineQuery(uint32_t, void*) { return 0; }

void kernelLock() { waitOn(&systemMonitor); }
void kernelUnlock() { sem_post(&systemMonitor); }
void wakeMonitor() { sem_post(&wakeUp); }

void requestThreadEnd(_Thd* thread) { threadToEnd = thread; }
_Thd* pendingThreadEnd() { return threadToEnd; }
void clearThreadEnd() { threadToEnd = nullptr; }
void requestProcessRemoval(_Proc* process) { processToRemove = process; }
_Proc* pendingProcessRemoval() { return processToRemove; }
void clearProcessRemoval() { processToRemove = nullptr; }

bool w32RequestSoftReset()
{
    softReset.store(1);
    return false;
}

uint32_t takeSoftReset() { return softReset.exchange(0); }

void setBootFlags(uint32_t flags) { bootFlagWord.store(flags); }
uint32_t bootFlags() { return bootFlagWord.load(); }

void setPacketSource(char const* path, bool packetFile)
{
    std::lock_guard<std::mutex> hold(packetSourceLock());
    packetPath() = path ? path : "";
    packetIsFile = packetFile;
}

uint8_t* W32GetAddonAddress(uint32_t* size)
{
    std::string path;
    bool isFile;
    {
        std::lock_guard<std::mutex> hold(packetSourceLock());
        path = packetPath().empty() ? "/proc/self/exe" : packetPath();
        isFile = packetIsFile;
    }
    uint32_t length = 0;
    uint8_t* packet = loadAddonPacket(path.c_str(), isFile, length);
    if (size)
        *size = length;
    return packet;
}

void hostEnd(int code)
{
    hostLogFlush();
    _exit(code);
}

_Proc* selfProcess() { return kernelProcess; }
void setSelfProcess(_Proc* process) { kernelProcess = process; }

RegionList& hostRegions()
{
    static RegionList* regions = new RegionList; // lives as long as the host
    return *regions;
}

AddonDirectory& addonDirectory()
{
    if (!addons)
        addons = new AddonDirectory;
    return *addons;
}

bool addonReady() { return addonsParsed; }

bool parseAddonDirectory()
{
    if (addonsParsed)
        return true;
    uint32_t size = 0;
    addonPacket = W32GetAddonAddress(&size);
    hostPrint("addoncount = 0x%uhw\n", machineCommand(0xC001, 0, 0, 0, 0));
    hostPrint("AddonStart = 0x%uhw\n", reinterpret_cast<uint32_t>(addonPacket));
    AddonDirectory& directory = addonDirectory();
    if (addonPacket && !directory.parse(addonPacket, size))
        hostPrint("add-on packet refused: %t\n", directory.error());
    hostPrint("addoncount = 0x%uhw\n", directory.count());
    if (directory.count() > 0)
        hostPrint("adr = 0x%uhw\n", reinterpret_cast<uint32_t>(directory.data(0)));
    for (uint32_t i = 0; i < directory.count(); ++i)
        hostPrint("Addon %t\n", directory.entry(i).name);
    addonsParsed = true;
    return true;
}

}
