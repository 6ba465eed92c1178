// A program image that uses the threads, ports, system calls and files of oscore
// through its import library, deriving its own thread body and connection
// manager from oscore's interfaces.
#include "runtime/Chn.h"
#include "runtime/ChnLink.h"
#include "runtime/Debug.h"
#include "runtime/EmbFile.h"
#include "runtime/IniFileStream.h"
#include "runtime/Mon.h"
#include "runtime/Proc.h"
#include "runtime/ShMem.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/VMem.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {

class Counter : public Exec {
public:
    void run() override { ++runs; }
    int runs = 0;
};

class Doorman : public ConMan {
public:
    bool accept(Ref<Connection> connection) override { return connection->peerValue() != 0; }
    void closed(Ref<Connection>) override {}
};

}

extern "C" int imageMain(void*, unsigned, void*)
{
    Ref<Counter> counter(new Counter);
    Ref<Thd> thread = Thd::create(Ref<Exec>(counter), Thd::machinePriority, 0x4000, String::create("user"));
    thread->start();
    thread->wait();

    Ref<Mon> monitor = Mon::create();
    monitor->lock();
    monitor->unlock();

    Ref<Chn> port = Chn::create(Ref<ConMan>(new Doorman), String::create("/user"));
    Ref<ChnLink> link = ChnLink::create(String::create("/user"), 0);
    Ref<OutMsg> request = OutMsg::create();
    request->setCode(1);
    Ref<InMsg> answer = link ? link->call(request, 100) : Ref<InMsg>();
    port->close();

    Ref<EmbFile> file = EmbFile::open(String::create("autostart.ini"));
    Ref<IniFileStream> stream = IniFileStream::create(String::create("/autostart.ini"));
    Ref<ShMem> shared = ShMem::create(4096, 2);
    Debug::out()->write("user\r\n", 6);
    void* page = VMem::commit(4096);
    VMem::free(page);
    return counter->runs + int(Sys::info(0) & 1) + int(Proc::id() & 1) + (answer ? 1 : 0) + (file ? 1 : 0)
        + (stream ? 1 : 0) + (shared ? 1 : 0);
}
