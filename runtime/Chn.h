#pragma once

#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/InMsg.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// A server's named port. Its receive loop admits clients (asking the ConMan),
// notes the ones that go away, and hands out their messages one by one; several
// threads may receive on one port at once.
class OSCORE_API Chn : public Object {
public:
    // Registers a port under the name (its first 31 characters); without a name
    // the port is reached only by its identifier. A failed registration still
    // gives a Chn, with portId 0. Empty only when no memory is left.
    static Ref<Chn> create(Ref<ConMan> conMan);
    static Ref<Chn> create(Ref<ConMan> conMan, Ref<String> name);

    ~Chn() override;

    virtual bool isOpen();
    // Closes every connection and the port; receivers end with an empty Ref.
    virtual void close();
    virtual uint32_t portId();
    // The next message of an admitted, live client; empty on time-out or once
    // the port is closed.
    virtual Ref<InMsg> receive(uint32_t milliseconds);
    virtual Ref<InMsg> receive();
    virtual void lock();
    virtual void unlock();
    virtual Ref<ConMan> conMan();
    virtual void registerPort(Ref<String> name);
    // Fetches one port event from the kernel: its kind (KernelPortEvent) and
    // three values.
    virtual uint32_t nextEvent(uint32_t* first, uint32_t* value, uint32_t* third);
    virtual void addConnection(Ref<Connection> connection);
    virtual void removeConnection(Ref<Connection> connection);

private:
    Chn(Ref<ConMan> const& conMan, Ref<Mon> const& monitor);

    // The admitted connection whose token the kernel reported, or empty.
    Ref<Connection> connectionFor(uint32_t token);
    void admit(uint32_t handle, uint32_t peerValue);

    uint32_t m_portHandle;
    uint8_t m_open;
    uint32_t m_portId;
    Ref<ConMan> m_conMan;
    uint32_t m_eventHandle;
    Ref<Mon> m_monitor;
    Ref<Connection>* m_connections;
    uint32_t m_connectionCount;
    // Threads waiting for a port event; close wakes that many.
    int32_t m_waiting;
};
