#pragma once

#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// The server's side of one client's connection to a port (see Chn).
class OSCORE_API Connection : public Object {
public:
    // Over a kernel connection handle; peerValue is what the kernel reported
    // with the connection (the client's process). Empty when no memory is left.
    static Ref<Connection> create(uint32_t handle, uint32_t peerValue);

    ~Connection() override;

    virtual bool isAlive();
    // Closes the kernel connection (once).
    virtual void close();
    virtual uint32_t peerValue();
    // A value for the server's own use, 0 at creation.
    virtual uint32_t userValue();
    virtual void setUserValue(uint32_t value);
    // Answers the client's connection request: a non-zero value admits it and
    // comes back with its messages, 0 refuses it.
    virtual void signal(uint32_t value);

private:
    Connection(uint32_t handle, uint32_t peerValue, Ref<Mon> const& monitor);

    uint32_t m_handle;
    uint32_t m_peerValue;
    uint32_t m_userValue;
    uint8_t m_alive;
    Ref<Mon> m_monitor;
};
