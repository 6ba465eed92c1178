#pragma once

#include "loader/server/ClientTable.h"
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

class BinaryClient;

// The loader service: owns the port "/binary", keeps one client record per
// process that connects, starts the programs of "autostart.ini" through the
// start-up stub and answers the load, symbol, name and address requests one at
// a time on one thread. The port's connection handler (accept, closed) is this
// object too: it registers and drops client records.
class BinaryServer : public ConMan {
public:
    // Registers the port; empty when memory is short.
    static Ref<BinaryServer> create();
    ~BinaryServer() override;

    // registerClient: a process's first connection makes its record, further
    // ones share it. Always admits.
    bool accept(Ref<Connection> connection) override;
    // dropClient: the record goes with its process's last connection.
    void closed(Ref<Connection> connection) override;

    // Starts the programs of "autostart.ini", then answers requests until the
    // port closes.
    virtual void run();
    // Starts the program through the start-up stub with a start block naming it
    // and its arguments; the new process's id, 0 when nothing was started.
    virtual uint32_t startProcess(Ref<String> name, uint32_t priority, Ref<String> const* arguments,
                                  uint32_t argumentCount);
    virtual void autostart();
    virtual uint32_t loadImage(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer);
    virtual uint32_t ignoreRequest(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer);
    virtual uint32_t info(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer);
    virtual uint32_t processName(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer);
    virtual uint32_t addressInfo(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer);

    Ref<Chn> port();
    // The record of a process, or empty (for tests and diagnostics).
    Ref<BinaryClient> clientOfProcess(uint32_t processId);

    static constexpr uint32_t defaultPriority = 16;

private:
    BinaryServer() = default;
    // Answers one request.
    void serve(Ref<InMsg> const& request);
    int32_t indexOfProcess(uint32_t processId);

    Ref<Chn> m_port;
    Ref<TList<uint32_t>> m_clientIds;
    Ref<TList<uint32_t>> m_processIds;
    Ref<ClientTable> m_clients;
};
